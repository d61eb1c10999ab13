// The process's one store and the lock that guards it: the registry functions
// and the command's operations may be called from any thread, so every use goes
// through a ProcessStore, which holds the lock for its lifetime.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "common/status.h"
#include "store/store.h"

namespace hivekit::store {

// What a call does with the store: reading creates nothing, so a missing store
// is made only by a write.
enum class StoreUse { kNone, kRead, kWrite };

// The process's store and lock (process_store.cc).
struct ProcessState;

// What a layer above keeps beside the process's store, under the same lock: made
// at its first use in each process, so a child of fork starts without its
// parent's.
class ProcessCompanion {
 public:
  virtual ~ProcessCompanion() = default;
};

class ProcessStore {
 public:
  // Locks. Unless use is kNone, opens the store when it is not open yet, or
  // anew when its files were replaced since; the file is the one
  // resolveStorePath names at the first use in the process, when whether the
  // process is elevated is settled too. A store that failed to open is tried
  // again at most once a second; a missing one at every call.
  explicit ProcessStore(StoreUse use);
  ProcessStore(const ProcessStore&) = delete;
  ProcessStore& operator=(const ProcessStore&) = delete;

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
  const std::string& storePath();
  // This process's Companion, made at the first call.
  template <typename Companion>
  Companion& companion() {
    std::unique_ptr<ProcessCompanion>& made = companionSlot();
    if (made == nullptr) made = std::make_unique<Companion>();
    return static_cast<Companion&>(*made);
  }

  // Counts the JavaScript environments (the main thread, each worker) that use
  // the registry; when the last one ends, the store is closed, so that the last
  // process to close leaves it one file.
  static void beginUse();
  static void endUse();

 private:
  std::unique_ptr<ProcessCompanion>& companionSlot();

  ProcessState* state_;  // this process's, for as long as the access lasts
  std::unique_lock<std::mutex> lock_;
  Status status_;
};

}  // namespace hivekit::store
