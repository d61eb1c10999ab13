// The store's hardest invariant, stated once: how reads and writes meet this
// process's cache and the change counter that every process shares
// (change_counter.h). Included by the files that implement Store.
#pragma once

#include <sqlite3.h>

#include <cstdint>

#include "store/store.h"

namespace hivekit::store {

// A read: take the counter; when the cache is valid at that reading, let it
// answer; otherwise query the store, and keep the answer in the cache only when
// the counter was quiet before the query and has not moved since.
// askCache() answers from the cache and says whether it could; query(fromCache)
// asks the store, knowing whether the cache holds at that reading (the query may
// then begin from what it holds, as askCache may: a key's id); keep(tag) puts
// the answer in the cache under tag.
template <typename AskCache, typename Query, typename Keep>
Status Store::readThroughCache(AskCache askCache, Query query, Keep keep) {
  const CounterReading before = counter_.read();
  const bool valid = cache_.validAt(before);
  if (valid && askCache()) return status::kSuccess;
  const Status status = query(valid);
  if (status == status::kSuccess && before.quiet() && counter_.read() == before) keep(before.pre);
  return status;
}

// A question only the cache may answer, with no query behind it: askCache() is
// asked when the cache is valid at the counter's reading.
template <typename AskCache>
bool Store::cacheAnswers(AskCache askCache) {
  return cache_.validAt(counter_.read()) && askCache();
}

// One read transaction for the statements of one read: they see one state of
// the store, which is taken and let go once rather than once a statement. Begun
// on demand, where a read takes more than one statement; within a transaction
// already open (a write's), that one serves.
class Store::ReadSnapshot {
 public:
  explicit ReadSnapshot(Store* store) : store_(store) {}
  ReadSnapshot(const ReadSnapshot&) = delete;
  ReadSnapshot& operator=(const ReadSnapshot&) = delete;
  ~ReadSnapshot() {
    if (begun_) store_->endRead();
  }

  Status begin() {
    if (!sqlite3_get_autocommit(store_->db_)) return status::kSuccess;
    const Status status = store_->beginRead();
    begun_ = status == status::kSuccess;
    return status;
  }

 private:
  Store* store_;
  bool begun_ = false;
};

// A write: BEGIN IMMEDIATE takes the store's write lock, the change counter
// announces the write, and the destructor rolls back what was not committed.
// The store's files are looked at under the lock and again after the commit,
// each time only when the folder watch saw their names change (or there is no
// watch): a write that finds them replaced, moved or deleted answers
// kKeyDeleted, and the caller opens the store anew and writes again, so that no
// acknowledged write goes to a file that no other process reads. The look under
// the lock must stay: a write through an -shm or a counter that other processes
// no longer use takes a lock they do not see, which no look afterwards undoes.
// So must the looks at the store file's content, under the lock and after the
// commit: a write on top of a WAL that the file no longer matches (a copy put
// back under the process) is made again once the store is opened anew, which
// sets that WAL aside.
class Store::WriteTransaction {
 public:
  explicit WriteTransaction(Store* store) : store_(store) {}
  WriteTransaction(const WriteTransaction&) = delete;
  WriteTransaction& operator=(const WriteTransaction&) = delete;
  ~WriteTransaction() {
    if (active_) abort();
  }

  Status begin() {
    // Without the shared counter a write would leave other processes' caches stale.
    if (!store_->counter_.available()) return status::kAccessDenied;
    if (store_->counter_.broken()) return replaced();
    const Status status = store_->check(StatementUse(store_->statements_[kBeginWrite]).step());
    if (status != status::kSuccess) return status;
    const std::uint64_t writes = store_->counter_.databaseWrites();
    if (!store_->filesStillInPlace() || store_->writtenFromOutside(writes) ||
        !store_->fileAsClosed() || !store_->walAsRecorded(true)) {
      StatementUse(store_->statements_[kRollback]).step();
      return replaced();
    }
    std::uint64_t previous = 0;
    ticket_ = store_->counter_.beginWrite(&previous);
    // Nothing was written since the cache was filled: it can follow this write.
    coherent_ = !store_->cache_.tagged() || store_->cache_.taggedWith(previous);
    active_ = true;
    return status::kSuccess;
  }

  Status commit() {
    const Status status = store_->check(StatementUse(store_->statements_[kCommit]).step());
    if (status != status::kSuccess) {
      abort();
      return status;
    }
    active_ = false;
    store_->counter_.endWrite(ticket_);
    // The commit may have landed in a file replaced under the write lock, or
    // on top of a WAL the store file no longer matches: it is made again in the
    // store opened anew.
    const std::uint64_t writes = store_->counter_.databaseWrites();
    const bool quiet = store_->folderWatch_.quiet();
    if (!quiet && !store_->filesInPlace(true)) return replaced();
    if (store_->writtenFromOutside(writes) || !store_->fileAsClosed() || !store_->walAsRecorded()) {
      return replaced();
    }
    // The files were looked at under the lock and since: the counter this write
    // moved needs no second look at the next call, unless the watch saw a
    // change that this look at the data files alone did not account for.
    if (quiet || !store_->folderWatch_.available()) store_->lastChecked_ = store_->counter_.read();
    return status::kSuccess;
  }

  // After a commit: the cache, updated with this write's changes, is current.
  bool cacheCoherent() const { return coherent_; }
  std::uint64_t ticket() const { return ticket_; }

 private:
  void abort() {
    if (!sqlite3_get_autocommit(store_->db_)) {
      StatementUse(store_->statements_[kRollback]).step();
    }
    active_ = false;
    store_->counter_.endWrite(ticket_);
    store_->cache_.clear();
  }

  Status replaced() {
    store_->replaced_ = true;
    store_->cache_.clear();
    return status::kKeyDeleted;
  }

  Store* store_;
  bool active_ = false;
  bool coherent_ = false;
  std::uint64_t ticket_ = 0;
};

// change() makes the write's changes inside one write transaction. After the
// commit the cache follows them (follow() notes them) when it was current
// before the write, and is retagged with the write's ticket; otherwise it is
// emptied, since another process wrote meanwhile.
template <typename Change, typename Follow>
Status Store::writeThroughCache(Change change, Follow follow) {
  WriteTransaction transaction(this);
  Status status = transaction.begin();
  if (status == status::kSuccess) status = change();
  if (status == status::kSuccess) status = transaction.commit();
  if (status != status::kSuccess) return status;
  if (transaction.cacheCoherent()) {
    follow();
    cache_.retag(transaction.ticket());
  } else {
    cache_.clear();
  }
  return status::kSuccess;
}

}  // namespace hivekit::store
