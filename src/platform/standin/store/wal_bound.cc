// The WAL's bound, checked in SQLite's WAL hook after every commit.
#include "platform/standin/store/wal_bound.h"

#include <chrono>
#include <thread>

namespace hivekit::standin {
namespace {

// A restart waits for readers and writers for kWalRestartPatienceMs at most: a
// commit that cannot restart the WAL leaves it to a later one.
int waitBriefly(void* context, int attempt) {
  auto* start = static_cast<std::chrono::steady_clock::time_point*>(context);
  const auto now = std::chrono::steady_clock::now();
  if (attempt == 0) *start = now;
  if (now - *start >= std::chrono::milliseconds(kWalRestartPatienceMs)) return 0;
  std::this_thread::sleep_for(std::chrono::microseconds(attempt < 6 ? 20L << attempt : 1000L));
  return 1;
}

// Called by SQLite once a commit is in the WAL and its write lock released,
// with the number of pages the WAL holds. A failed checkpoint costs the commit
// nothing: it stays committed, and the next commit tries again.
int afterCommit(void* context, sqlite3* db, const char* schema, int pages) {
  if (pages < kWalCheckpointPages) return SQLITE_OK;
  if (pages < kWalRestartPages) {
    sqlite3_wal_checkpoint_v2(db, schema, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
    return SQLITE_OK;
  }
  const auto* normal = static_cast<const BusyHandler*>(context);
  std::chrono::steady_clock::time_point start;
  sqlite3_busy_handler(db, waitBriefly, &start);
  sqlite3_wal_checkpoint_v2(db, schema, SQLITE_CHECKPOINT_RESTART, nullptr, nullptr);
  sqlite3_busy_handler(db, normal->handler, normal->context);
  return SQLITE_OK;
}

}  // namespace

void boundWal(sqlite3* db, const BusyHandler* normal) {
  sqlite3_wal_hook(db, afterCommit, const_cast<BusyHandler*>(normal));
}

}  // namespace hivekit::standin
