// Keeps a store's WAL bounded. SQLite's own checkpoint backfills the WAL into
// the store file, but the WAL starts again from its beginning only when no
// reader is using it, which readers in tight loops never allow: it then grows
// for as long as they run. After each commit this looks at the WAL's length,
// which SQLite hands over at no cost, and past a bound makes the next writer
// start from the WAL's beginning.
#pragma once

#include <sqlite3.h>

#include <chrono>

namespace hivekit::store {

// At this many pages in the WAL (about 4 MiB at the store's 1 KiB pages) a commit
// checkpoints what no reader still needs, as SQLite's automatic checkpoint would.
inline constexpr int kWalCheckpointPages = 4000;
// At this many, where the last checkpoint took less than kFastCheckpoint, its
// syncs included. Every commit appends to the WAL's index a hash entry that
// SQLite finds by probing past the entries of the same page, so that a write
// costs more the longer the WAL grows since it began again (a setting written
// over and over: some 15% of a committed write, on average, at 4,000 pages); each
// checkpoint costs two syncs. Where they are fast, checkpoints at a quarter of
// the pages cost less than the probing they save; where a sync takes
// milliseconds (a spinning disk, many SSDs), four times the syncs would cost
// more, and the WAL keeps its longer bound.
inline constexpr int kWalShortCheckpointPages = 1000;
inline constexpr auto kFastCheckpoint = std::chrono::milliseconds(1);
// Past this many (about 16 MiB) a commit waits briefly for the readers of older
// frames, so that the WAL restarts; SQLite then cuts it back to its size limit.
inline constexpr int kWalRestartPages = 16384;
// How long a commit past that bound waits for readers and for another writer.
inline constexpr int kWalRestartPatienceMs = 100;
// A restart that could not be made is tried again no sooner than this later.
inline constexpr int kWalRetryIntervalMs = 200;

// Under a file-size limit (ulimit -f) the WAL can grow no further than the
// limit: both bounds then shrink so that the WAL restarts within half of it.

// One connection's bound. A restart that a reader holding one snapshot for long
// (a large export) keeps from happening is tried again only kWalRetryIntervalMs
// later, so that writes meanwhile do not each wait: they spend at most a third
// of their time waiting for that reader.
class WalBound {
 public:
  // Installs the check on db, in place of SQLite's automatic checkpoint;
  // busyHandler and its context are the connection's own, put back after a
  // restart's shorter wait. The bound must outlive the connection.
  void install(sqlite3* db, int (*busyHandler)(void*, int), void* busyContext);

 private:
  static int afterCommit(void* bound, sqlite3* db, const char* schema, int pages);

  // The bounds in pages, for db's page size under this process's file-size
  // limit; worked out at the first commit that could pass them.
  void settleBounds(sqlite3* db, const char* schema);

  int (*busyHandler_)(void*, int) = nullptr;
  void* busyContext_ = nullptr;
  long long sizeLimit_ = -1;  // the file-size limit, or -1: none
  bool settled_ = false;
  int checkpointCap_ = kWalCheckpointPages;  // no checkpoint comes later, under the size limit
  int restartPages_ = kWalRestartPages;
  std::chrono::steady_clock::time_point nextRestart_;  // no restart is tried before
  int checkpointPages_ = kWalCheckpointPages;          // as the last checkpoint found the syncs
  int copiedPages_ = 0;  // of the WAL into the store file, as this connection last saw
};

}  // namespace hivekit::store
