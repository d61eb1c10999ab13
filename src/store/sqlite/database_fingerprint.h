// What a store file and its WAL hold, in a few words: enough to tell the file
// a WAL was written on top of from one put in its place or written by something
// other than the store (a saved copy put back), and a WAL of this file from
// another's, whatever their names, inodes or times say. Each costs a few pages
// read.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <cstring>
#include <string>

namespace hivekit::store {

// Pages of the database file whose bytes the fingerprint holds besides page 1:
// some of those the last checkpoint wrote, where a saved copy put back differs
// from the file even when page 1 does not. 0: none.
struct SampledPages {
  static constexpr int kCount = 4;
  std::uint32_t page[kCount] = {};

  // Adds a page written; keeps the first two and the last two.
  void addWritten(std::uint32_t written);
};

struct DatabaseFingerprint {
  std::uint64_t size = 0;
  // Bytes 24..31 of the header as they lie in the file: SQLite's change counter
  // and the page count, which every checkpoint that writes page 1 changes.
  std::uint64_t header = 0;
  std::uint64_t pageOne = 0;  // a hash of page 1
  std::uint64_t sampled = 0;  // a hash of the sampled pages, their numbers with their bytes

  bool operator==(const DatabaseFingerprint& other) const {
    return size == other.size && header == other.header && pageOne == other.pageOne &&
           sampled == other.sampled;
  }
  bool operator!=(const DatabaseFingerprint& other) const { return !(*this == other); }
};

// Reads the fingerprint of what file, a database file open through SQLite, holds
// now; false when it cannot be read.
bool readDatabaseFingerprint(sqlite3_file* file, const SampledPages& sampled,
                             DatabaseFingerprint* fingerprint);

// The header word of DatabaseFingerprint from the first 32 bytes of a file.
inline std::uint64_t headerWordOf(const unsigned char* start) {
  std::uint64_t word = 0;
  std::memcpy(&word, start + 24, sizeof word);
  return word;
}

// The salts of the WAL whose first 32 bytes are header, as one word (salt-1 in
// the high half), when it is a valid WAL header: every frame of a WAL carries
// them, and SQLite draws new ones whenever the WAL starts again from its
// beginning. 0 for anything SQLite would not read as a WAL, which holds nothing.
std::uint64_t walSaltsOf(const unsigned char* header);
// walSaltsOf the WAL file at path; 0 when it is absent, empty or unreadable.
std::uint64_t walSaltsAt(const std::string& path);

}  // namespace hivekit::store
