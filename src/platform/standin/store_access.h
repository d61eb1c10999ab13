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

class StoreAccess {
 public:
  // Locks. With openStore, opens the store when it is not open yet; the file is
  // the one resolveStorePath names at the first use in the process. A store that
  // failed to open is tried again at most once a second.
  explicit StoreAccess(bool openStore = true);
  StoreAccess(const StoreAccess&) = delete;
  StoreAccess& operator=(const StoreAccess&) = delete;

  // 0 when store() may be used; otherwise why the store cannot be.
  Status status() const { return status_; }
  Store& store();
  KeyHandleTable& handles();
  const std::string& storePath();

 private:
  std::unique_lock<std::mutex> lock_;
  Status status_;
};

}  // namespace hivekit::standin
