// Fingerprints of database files and WAL headers.
#include "store/sqlite/database_fingerprint.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <vector>

namespace hivekit::store {
namespace {

constexpr std::uint64_t kHashStart = 0xCBF29CE484222325u;  // FNV-1a, 64 bits

// Continues from the hash passed in, so chained calls give the same result as one call over the
// joined bytes. The product wraps at 64 bits.
std::uint64_t hashed(std::uint64_t hash, const unsigned char* bytes, std::size_t size) {
  for (std::size_t i = 0; i < size; ++i) hash = (hash ^ bytes[i]) * 0x100000001B3u;
  return hash;
}

std::uint32_t bigEndianAt(const unsigned char* bytes) {
  // Each byte is widened before its shift: as a promoted int, a byte of 0x80 or more shifted by 24
  // would not fit. Bytes 37 7F 06 82 give 0x377F0682.
  return static_cast<std::uint32_t>(bytes[0]) << 24 | static_cast<std::uint32_t>(bytes[1]) << 16 |
         static_cast<std::uint32_t>(bytes[2]) << 8 | bytes[3];
}

std::uint32_t littleEndianAt(const unsigned char* bytes) {
  return static_cast<std::uint32_t>(bytes[3]) << 24 | static_cast<std::uint32_t>(bytes[2]) << 16 |
         static_cast<std::uint32_t>(bytes[1]) << 8 | bytes[0];
}

// The page size a database header gives (bytes 16 and 17; 1 is 65536), or 0
// when it gives none SQLite would accept.
std::uint32_t pageSizeOf(const unsigned char* header) {
  const std::uint32_t size = static_cast<std::uint32_t>(header[16]) << 8 | header[17];
  if (size == 1) return 65536;
  // A power of two shares no bit with the number below it: 4096 & 4095 is 0, while 1000 & 999 is
  // not, so 1000 is refused.
  if (size < 512 || (size & (size - 1)) != 0) return 0;
  return size;
}

constexpr std::uint32_t kWalMagic = 0x377F0682;  // and + 1: checksums of big-endian words
constexpr std::uint32_t kWalVersion = 3007000;
constexpr std::size_t kWalHeaderSize = 32;

}  // namespace

// Slots 0 and 1 fill once and stay; slots 2 and 3 slide along with later writes. Writing 5, 9, 12,
// 20, 31 leaves {5, 9, 20, 31}.
void SampledPages::addWritten(std::uint32_t written) {
  if (written <= 1) return;  // page 1 is in the fingerprint whole
  if (page[0] == 0 || page[0] == written) {
    page[0] = written;
  } else if (page[1] == 0 || page[1] == written) {
    page[1] = written;
  } else if (page[3] != written) {
    // While slot 3 is still empty there is nothing to move down, and slot 2 stays as it is.
    page[2] = page[3] != 0 ? page[3] : page[2];
    page[3] = written;
  }
}

// Reads the header first, as only that tells how long a page is, then page 1 whole, then the
// sampled pages. When a read fails, *fingerprint may be partly filled, so its contents count only
// on true.
bool readDatabaseFingerprint(sqlite3_file* file, const SampledPages& sampled,
                             DatabaseFingerprint* fingerprint) {
  sqlite3_int64 size = 0;
  if (file == nullptr || file->pMethods == nullptr ||
      file->pMethods->xFileSize(file, &size) != SQLITE_OK) {
    return false;
  }
  *fingerprint = DatabaseFingerprint{};
  fingerprint->size = static_cast<std::uint64_t>(size);
  unsigned char header[100] = {};
  // Short reads fill with zeros: a file cut short has those in its fingerprint.
  int code = file->pMethods->xRead(file, header, sizeof header, 0);
  if (code != SQLITE_OK && code != SQLITE_IOERR_SHORT_READ) return false;
  fingerprint->header = headerWordOf(header);
  const std::uint32_t pageSize = pageSizeOf(header);
  if (pageSize == 0) {
    // Without a usable page size only the 100 header bytes are hashed, and sampled stays 0.
    fingerprint->pageOne = hashed(kHashStart, header, sizeof header);
    return true;
  }
  std::vector<unsigned char> page(pageSize);
  code = file->pMethods->xRead(file, page.data(), static_cast<int>(pageSize), 0);
  if (code != SQLITE_OK && code != SQLITE_IOERR_SHORT_READ) return false;
  fingerprint->pageOne = hashed(kHashStart, page.data(), page.size());
  std::uint64_t hash = kHashStart;
  for (const std::uint32_t number : sampled.page) {
    if (number == 0) continue;
    // Pages count from 1: with 4096-byte pages, page 3 starts at 8192. The cast makes the product
    // 64 bits wide, for files beyond 4 GiB.
    code = file->pMethods->xRead(file, page.data(), static_cast<int>(pageSize),
                                 static_cast<sqlite3_int64>(number - 1) * pageSize);
    if (code != SQLITE_OK && code != SQLITE_IOERR_SHORT_READ) return false;
    // The number goes into the hash too, so the same bytes found at another page give another
    // result.
    hash = hashed(hash, reinterpret_cast<const unsigned char*>(&number), sizeof number);
    hash = hashed(hash, page.data(), page.size());
  }
  fingerprint->sampled = hash;
  return true;
}

std::uint64_t walSaltsOf(const unsigned char* header) {
  const std::uint32_t magic = bigEndianAt(header);
  const std::uint32_t pageSize = bigEndianAt(header + 8);
  // Clearing the lowest bit lets both magics pass; that bit is used below to pick the byte order.
  if ((magic & ~1u) != kWalMagic || bigEndianAt(header + 4) != kWalVersion || pageSize < 512 ||
      pageSize > 65536 || (pageSize & (pageSize - 1)) != 0) {
    return 0;
  }
  // SQLite's checksum of the first 24 bytes, as 32-bit words of the byte order
  // the magic names.
  const bool bigEndian = (magic & 1u) != 0;
  std::uint32_t first = 0;
  std::uint32_t second = 0;
  for (std::size_t at = 0; at < 24; at += 8) {
    // Three rounds of two words each. The order matters: first takes in the old second, then
    // second takes in the new first, both wrapping at 32 bits.
    first += (bigEndian ? bigEndianAt(header + at) : littleEndianAt(header + at)) + second;
    second += (bigEndian ? bigEndianAt(header + at + 4) : littleEndianAt(header + at + 4)) + first;
  }
  // The stored checksums are read as big-endian whichever order the magic names for the summed
  // words.
  if (first != bigEndianAt(header + 24) || second != bigEndianAt(header + 28)) return 0;
  const std::uint64_t salts =
      static_cast<std::uint64_t>(bigEndianAt(header + 16)) << 32 | bigEndianAt(header + 20);
  // A valid header whose salts are both zero gives 1, which keeps 0 free to mean no WAL.
  return salts != 0 ? salts : 1;
}

std::uint64_t walSaltsAt(const std::string& path) {
  // O_NOFOLLOW refuses a symbolic link at path, and O_NONBLOCK keeps the open from waiting on a
  // FIFO.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return 0;
  unsigned char header[kWalHeaderSize] = {};
  // A file shorter than 32 bytes gives a short read, which counts as no WAL.
  const bool read = pread(fd, header, sizeof header, 0) == static_cast<ssize_t>(sizeof header);
  ::close(fd);
  return read ? walSaltsOf(header) : 0;
}

}  // namespace hivekit::store
