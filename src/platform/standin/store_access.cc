// Process-wide state of the stand-in registry, created at first use and never
// destroyed, so that no thread can outlive it at exit.
#include "platform/standin/store_access.h"

#include <pthread.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdlib>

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
  ValueListing rootListing;
  int users = 0;  // environments that use the registry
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

// At exit the store is closed as well, for processes whose environment ends
// without its clean-up hooks (a process that exits without Node, the command).
// A thread still inside a call at exit keeps the lock: the store is then left
// as a killed process leaves it, which is safe.
void closeAtExit() {
  std::unique_lock<std::mutex> lock(state->mutex, std::try_to_lock);
  if (lock.owns_lock()) state->store.close();
}

ProcessState& processState() {
  static ProcessState* const created = [] {
    // SQLite is configured before its first use or not at all: here, before the
    // process's first connection. It keeps no count of the memory in use, which
    // costs a global mutex for every allocation and free it makes.
    sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
    state = new ProcessState();
    pthread_atfork(lockBeforeFork, unlockInParent, resetInChild);
    std::atexit(closeAtExit);
    return state;
  }();
  return *created;
}

Status openStore(ProcessState& current, bool create) {
  current.attempted = true;
  current.lastAttempt = std::chrono::steady_clock::now();
  current.failure = current.store.open(current.path, create);
  return current.failure;
}

}  // namespace

StoreAccess::StoreAccess(StoreUse use) : lock_(processState().mutex), status_(status::kSuccess) {
  ProcessState& current = processState();
  if (!current.pathResolved) {
    current.path = resolveStorePath();
    current.pathResolved = true;
  }
  if (use == StoreUse::kNone) return;
  if (current.store.isOpen() && (current.store.damaged() || current.store.mustReopen())) {
    const bool damaged = current.store.damaged();
    current.store.close();
    current.failure = damaged ? status::kRegistryCorrupt : status::kSuccess;
    current.attempted = false;
  }
  if (current.store.isOpen()) return;

  // A store not made yet is looked for at every call, so that the first write of
  // another process is seen at once.
  const bool waiting = current.attempted && current.failure != status::kFileNotFound &&
                       std::chrono::steady_clock::now() - current.lastAttempt < kRetryInterval;
  status_ = waiting ? current.failure : openStore(current, use == StoreUse::kWrite);
}

Status StoreAccess::reopen(bool create) {
  status_ = openStore(processState(), create);
  return status_;
}

const std::string& StoreAccess::problem() { return processState().store.problem(); }

Store& StoreAccess::store() { return processState().store; }

KeyHandleTable& StoreAccess::handles() { return processState().handles; }

ValueListing& StoreAccess::rootListing() { return processState().rootListing; }

const std::string& StoreAccess::storePath() { return processState().path; }

void StoreAccess::beginUse() {
  ProcessState& current = processState();
  std::lock_guard<std::mutex> lock(current.mutex);
  ++current.users;
}

void StoreAccess::endUse() {
  ProcessState& current = processState();
  std::lock_guard<std::mutex> lock(current.mutex);
  if (current.users > 0 && --current.users == 0) {
    current.store.close();
    current.attempted = false;
  }
}

}  // namespace hivekit::standin
