// The process's one store, its handle table and the lock that guards both: the
// registry functions may be called from any thread, so every use goes through a
// StoreAccess, which holds the lock for its lifetime.
#pragma once

#include <mutex>
#include <string>

#include "common/status.h"
#include "common/types.h"
#include "platform/standin/key_handles.h"
#include "platform/standin/store/store.h"

namespace hivekit::standin {

// What a call does with the store: reading creates nothing, so a missing store
// is made only by a write.
enum class StoreUse { kNone, kRead, kWrite };

// The process's store, handles and lock (store_access.cc).
struct ProcessState;

class StoreAccess {
 public:
  // Locks. Unless use is kNone, opens the store when it is not open yet, or
  // anew when its files were replaced since; the file is the one
  // resolveStorePath names at the first use in the process, when whether the
  // process is elevated is settled too. A store that failed to open is tried
  // again at most once a second; a missing one at every call.
  explicit StoreAccess(StoreUse use);
  StoreAccess(const StoreAccess&) = delete;
  StoreAccess& operator=(const StoreAccess&) = delete;

  // 0 when store() may be used; otherwise why the store cannot be
  // (kFileNotFound: a read of a store not made yet).
  Status status() const { return status_; }
  // The store's own words for why it cannot be used: which file, and why.
  const std::string& problem();
  // Opens the store anew, for a write that found its files replaced; the new
  // status. With create, a store deleted meanwhile is made again.
  Status reopen(bool create);
  Store& store();
  // Whether the process asked to write as an elevated administrator does
  // (HIVEKIT_ELEVATED=1 at its first use of the store); otherwise it writes as
  // a standard user, who may not change HKEY_LOCAL_MACHINE.
  bool elevated() const;
  KeyHandleTable& handles();
  // The listing of a predefined key, which has no open key of its own to hold it.
  ValueListing& rootListing();
  const std::string& storePath();

  // Counts the JavaScript environments (the main thread, each worker) that use
  // the registry; when the last one ends, the store is closed, so that the last
  // process to close leaves it one file.
  static void beginUse();
  static void endUse();

 private:
  ProcessState* state_;  // this process's, for as long as the access lasts
  std::unique_lock<std::mutex> lock_;
  Status status_;
};

}  // namespace hivekit::standin
