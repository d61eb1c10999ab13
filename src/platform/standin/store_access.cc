// Process-wide state of the stand-in registry, created at first use and never
// destroyed, so that no thread can outlive it at exit.
#include "platform/standin/store_access.h"

#include <pthread.h>

#include <chrono>

#include "platform/standin/store/location.h"

namespace hivekit::standin {
namespace {

constexpr auto kRetryInterval = std::chrono::seconds(1);

struct ProcessState {
  std::mutex mutex;
  bool pathResolved = false;
  std::string path;
  Store store;
  Status failure = status::kSuccess;  // of the last attempt to open, while closed
  bool attempted = false;
  std::chrono::steady_clock::time_point lastAttempt;
  KeyHandleTable handles;
};

ProcessState* state = nullptr;

// A child of fork must not use its parent's SQLite connection; the lock is held
// across the fork so that the child's copy of the state is consistent.
void lockBeforeFork() { state->mutex.lock(); }
void unlockInParent() { state->mutex.unlock(); }
void resetInChild() {
  state->store.abandon();
  state->attempted = false;
  state->mutex.unlock();
}

ProcessState& processState() {
  static ProcessState* const created = [] {
    state = new ProcessState();
    pthread_atfork(lockBeforeFork, unlockInParent, resetInChild);
    return state;
  }();
  return *created;
}

}  // namespace

StoreAccess::StoreAccess(bool openStore) : lock_(processState().mutex), status_(status::kSuccess) {
  ProcessState& current = processState();
  if (!current.pathResolved) {
    current.path = resolveStorePath();
    current.pathResolved = true;
  }
  if (!openStore) return;
  if (current.store.isOpen() && current.store.damaged()) {
    current.store.close();
    current.failure = status::kRegistryCorrupt;
    current.attempted = false;
  }
  if (current.store.isOpen()) return;

  const auto now = std::chrono::steady_clock::now();
  if (current.attempted && now - current.lastAttempt < kRetryInterval) {
    status_ = current.failure;
    return;
  }
  current.attempted = true;
  current.lastAttempt = now;
  current.failure = current.store.open(current.path);
  status_ = current.failure;
}

Store& StoreAccess::store() { return processState().store; }

KeyHandleTable& StoreAccess::handles() { return processState().handles; }

const std::string& StoreAccess::storePath() { return processState().path; }

}  // namespace hivekit::standin
