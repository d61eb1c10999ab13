// The store's write transaction, shared by the files that implement Store.
#pragma once

#include <sqlite3.h>

#include <cstdint>

#include "platform/standin/store.h"

namespace hivekit::standin {

// A write: BEGIN IMMEDIATE takes the store's write lock, the change counter
// announces the write, and the destructor rolls back what was not committed.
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
    const Status status = store_->check(StatementUse(store_->statements_[kBeginWrite]).step());
    if (status != status::kSuccess) return status;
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

  Store* store_;
  bool active_ = false;
  bool coherent_ = false;
  std::uint64_t ticket_ = 0;
};

}  // namespace hivekit::standin
