// Process-wide state of the stand-in registry, created at first use and never
// destroyed, so that no thread can outlive it at exit.
#include "store/process_store.h"

#include <pthread.h>
#include <sqlite3.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "store/files/location.h"

namespace hivekit::store {
namespace {

constexpr auto kRetryInterval = std::chrono::seconds(1);

// Counts the forks this process came out of: moved on in the child of every
// fork, by a handler that takes no lock and allocates nothing.
std::atomic<unsigned> forkGeneration{0};
void noteForkInChild() { forkGeneration.fetch_add(1, std::memory_order_relaxed); }

}  // namespace

struct ProcessState {
  explicit ProcessState(unsigned made) : generation(made), owner(getpid()) {}

  const unsigned generation;  // the state, and its connection, belong to this process alone
  const pid_t owner;
  std::mutex mutex;
  bool pathResolved = false;
  std::string path;
  bool elevated = false;  // settled with the path
  Store store;
  Status failure = status::kSuccess;  // of the last attempt to open, while closed
  bool attempted = false;
  std::chrono::steady_clock::time_point lastAttempt;
  std::unique_ptr<ProcessCompanion> companion;  // the layer above's
  int users = 0;                                // environments that use the registry
  // In a child of fork, the parent's state: never used, never destroyed (that
  // would close the parent's connection), kept as it was.
  ProcessState* inherited = nullptr;
};

namespace {

std::atomic<ProcessState*> currentState{nullptr};
// The generation whose state is being made, by one thread; a value left by the
// parent is stale in a child.
std::atomic<unsigned> replacing{~0u};

// A child of fork must never use its parent's connection: closing it would
// release SQLite's locks and could checkpoint or remove the parent's files. The
// child leaves the parent's state as it found it and makes its own. Nothing is
// locked across fork, so a thread waiting for the store never holds up another
// thread's fork (child_process). When no thread held the parent's state at the
// fork, its copy is consistent: the connection is abandoned, the counter's
// mapping let go and the store's path kept; otherwise the copy is left alone.
ProcessState* stateFor(unsigned generation, ProcessState* inherited) {
  auto* made = new ProcessState(generation);
  made->inherited = inherited;
  if (inherited != nullptr && inherited->mutex.try_lock()) {
    inherited->store.abandon();
    made->pathResolved = inherited->pathResolved;
    made->path = inherited->path;
    made->elevated = inherited->elevated;
    made->users = inherited->users;
  }
  return made;
}

// At exit the store is closed as well, for processes whose environment ends
// without its clean-up hooks (a process that exits without Node, the command).
// A thread still inside a call at exit keeps the lock: the store is then left
// as a killed process leaves it, which is safe. A child of fork that never used
// the store has nothing of its own to close.
void closeAtExit() {
  ProcessState* state = currentState.load(std::memory_order_acquire);
  if (state == nullptr || state->owner != getpid()) return;
  std::unique_lock<std::mutex> lock(state->mutex, std::try_to_lock);
  if (lock.owns_lock()) state->store.close();
}

ProcessState& processState() {
  const unsigned generation = forkGeneration.load(std::memory_order_relaxed);
  for (;;) {
    ProcessState* state = currentState.load(std::memory_order_acquire);
    if (state != nullptr && state->generation == generation) return *state;
    unsigned previous = replacing.load();
    if (previous != generation && replacing.compare_exchange_strong(previous, generation)) {
      ProcessState* made = stateFor(generation, state);
      currentState.store(made, std::memory_order_release);
      if (state == nullptr) {
        // SQLite is configured before its first use or not at all: here, before the
        // process's first connection. It keeps no count of the memory in use, which
        // costs a global mutex for every allocation and free it makes.
        sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
        // A child inherits both.
        pthread_atfork(nullptr, nullptr, noteForkInChild);
        std::atexit(closeAtExit);
      }
      return *made;
    }
    std::this_thread::yield();  // another thread of this process is making it
  }
}

// HIVEKIT_ELEVATED=1: the process writes as an elevated administrator.
bool elevatedByEnvironment() {
  const char* value = std::getenv("HIVEKIT_ELEVATED");
  return value != nullptr && std::strcmp(value, "1") == 0;
}

Status openStore(ProcessState& current, bool create) {
  current.attempted = true;
  current.lastAttempt = std::chrono::steady_clock::now();
  current.failure = current.store.open(current.path, create);
  return current.failure;
}

}  // namespace

ProcessStore::ProcessStore(StoreUse use)
    : state_(&processState()), lock_(state_->mutex), status_(status::kSuccess) {
  ProcessState& current = *state_;
  if (!current.pathResolved) {
    current.path = resolveStorePath();
    current.elevated = elevatedByEnvironment();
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

Status ProcessStore::reopen(bool create) {
  status_ = openStore(*state_, create);
  return status_;
}

const std::string& ProcessStore::problem() { return state_->store.problem(); }

Store& ProcessStore::store() { return state_->store; }

bool ProcessStore::elevated() const { return state_->elevated; }

const std::string& ProcessStore::storePath() { return state_->path; }

std::unique_ptr<ProcessCompanion>& ProcessStore::companionSlot() { return state_->companion; }

void ProcessStore::beginUse() {
  ProcessState& current = processState();
  std::lock_guard<std::mutex> lock(current.mutex);
  ++current.users;
}

void ProcessStore::endUse() {
  ProcessState& current = processState();
  std::lock_guard<std::mutex> lock(current.mutex);
  if (current.users > 0 && --current.users == 0) {
    current.store.close();
    current.attempted = false;
  }
}

}  // namespace hivekit::store
