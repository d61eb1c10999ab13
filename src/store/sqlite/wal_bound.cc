// The WAL's bound, checked in SQLite's WAL hook after every commit.
#include "store/sqlite/wal_bound.h"

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>

namespace hivekit::store {
namespace {

using Clock = std::chrono::steady_clock;

// Short sleeps first, so that a restart goes on soon after what it waits for.
void pause(int attempt) {
  std::this_thread::sleep_for(std::chrono::microseconds(attempt < 6 ? 20L << attempt : 1000L));
}

// A restart waits for readers and writers until its deadline: a commit that
// cannot restart the WAL by then leaves it to a later one.
int waitBriefly(void* context, int attempt) {
  if (Clock::now() >= *static_cast<Clock::time_point*>(context)) return 0;
  pause(attempt);
  return 1;
}

}  // namespace

void WalBound::install(sqlite3* db, int (*busyHandler)(void*, int), void* busyContext) {
  busyHandler_ = busyHandler;
  busyContext_ = busyContext;
  nextRestart_ = Clock::time_point();
  struct rlimit limit {};
  sizeLimit_ = getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY
                   ? static_cast<long long>(limit.rlim_cur)
                   : -1;
  settled_ = sizeLimit_ < 0;
  checkpointCap_ = kWalCheckpointPages;
  restartPages_ = kWalRestartPages;
  checkpointPages_ = kWalCheckpointPages;
  copiedPages_ = 0;
  sqlite3_wal_hook(db, afterCommit, this);
}

void WalBound::settleBounds(sqlite3* db, const char* schema) {
  settled_ = true;
  int pageSize = 0;
  sqlite3_stmt* statement = nullptr;
  const std::string sql = std::string("PRAGMA \"") + schema + "\".page_size";
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) == SQLITE_OK &&
      sqlite3_step(statement) == SQLITE_ROW) {
    pageSize = sqlite3_column_int(statement, 0);
  }
  sqlite3_finalize(statement);
  if (pageSize <= 0) return;
  constexpr int kFrameHeader = 24;
  const long long frames = sizeLimit_ / (pageSize + kFrameHeader);
  restartPages_ =
      static_cast<int>(std::max(8LL, std::min<long long>(kWalRestartPages, frames / 2)));
  checkpointCap_ = std::min(kWalCheckpointPages, std::max(4, restartPages_ / 2));
}

// Called by SQLite once a commit is in the WAL and its write lock released,
// with the number of pages the WAL holds. A failed checkpoint costs the commit
// nothing: it stays committed.
int WalBound::afterCommit(void* context, sqlite3* db, const char* schema, int pages) {
  auto* bound = static_cast<WalBound*>(context);
  if (!bound->settled_) bound->settleBounds(db, schema);
  // A WAL that readers of older pages keep from beginning again grows past the
  // bound: it is checkpointed again once a bound's worth of pages came after
  // those its last checkpoint here copied, not at every commit, each of which
  // would cost two syncs. Fewer pages than that means it began again.
  if (pages < bound->copiedPages_) bound->copiedPages_ = 0;
  const bool due =
      pages - bound->copiedPages_ >= std::min(bound->checkpointPages_, bound->checkpointCap_);
  const bool restart = pages >= bound->restartPages_;
  if (!due && !restart) return SQLITE_OK;
  const Clock::time_point now = Clock::now();
  if (!restart || now < bound->nextRestart_) {
    if (!due) return SQLITE_OK;
    int copied = 0;
    sqlite3_wal_checkpoint_v2(db, schema, SQLITE_CHECKPOINT_PASSIVE, nullptr, &copied);
    bound->copiedPages_ = copied > 0 ? copied : 0;
    // One that another process's checkpoint left nothing to do is quick: the
    // next, a quarter of the pages on, finds slow syncs again.
    bound->checkpointPages_ =
        Clock::now() - now < kFastCheckpoint ? kWalShortCheckpointPages : kWalCheckpointPages;
    return SQLITE_OK;
  }
  Clock::time_point deadline = now + std::chrono::milliseconds(kWalRestartPatienceMs);
  sqlite3_busy_handler(db, waitBriefly, &deadline);
  int code = SQLITE_BUSY;
  // Another process's checkpoint fails this one at once, without the busy
  // handler: it is tried again until the deadline.
  for (int attempt = 0;; ++attempt) {
    code = sqlite3_wal_checkpoint_v2(db, schema, SQLITE_CHECKPOINT_RESTART, nullptr, nullptr);
    if (code != SQLITE_BUSY || Clock::now() >= deadline) break;
    pause(attempt);
  }
  sqlite3_busy_handler(db, bound->busyHandler_, bound->busyContext_);
  bound->copiedPages_ = 0;
  if (code != SQLITE_OK) {
    bound->nextRestart_ = Clock::now() + std::chrono::milliseconds(kWalRetryIntervalMs);
  }
  return SQLITE_OK;
}

}  // namespace hivekit::store
