// The registry's use of the process's store: the store and its lock
// (store/process_store.h), and beside them the process's table of open keys.
#pragma once

#include "platform/standin/key_handles.h"
#include "store/cache.h"
#include "store/process_store.h"

namespace hivekit::standin {

class StoreAccess : public ProcessStore {
 public:
  using ProcessStore::ProcessStore;

  KeyHandleTable& handles();
  // The listing of a predefined key, which has no open key of its own to hold it.
  ValueListing& rootListing();
};

}  // namespace hivekit::standin
