// The SIGBUS handler behind guarded mappings. It is installed when the first
// guarded mapping is made, and hands every fault it does not own to the handler
// it displaced. Others may install their own handler later without passing
// faults on (libuv does for process.on('SIGBUS'), and puts back the default
// when the listener goes): the guard then installs itself again in front, the
// other handler becoming the one it passes faults on to.
#include "store/sqlite/mapping_guard.h"

#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <mutex>

namespace hivekit::store {
namespace {

// A process maps its store's counter and the start of its file, and after a fork
// may keep its parent's: a few slots are plenty, and the handler reads them
// without a lock.
constexpr int kSlots = 8;

struct Slot {
  std::atomic<std::uintptr_t> start{0};
  std::atomic<std::size_t> length{0};
};

Slot slots[kSlots];
std::mutex slotsMutex;  // serialises the writers of the slots and of displaced, never the handler
std::atomic<int> faultsTaken{0};

// The handler displaced, in one of two copies: the one being written is never
// the one the handler reads.
struct sigaction displaced[2];
std::atomic<int> displacedIndex{0};

std::size_t pageRounded(std::size_t length) {
  const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  return (length + page - 1) / page * page;
}

void passOn(int signal, siginfo_t* info, void* context) {
  const struct sigaction& previousAction = displaced[displacedIndex.load()];
  if ((previousAction.sa_flags & SA_SIGINFO) != 0 && previousAction.sa_sigaction != nullptr) {
    previousAction.sa_sigaction(signal, info, context);
  } else if (previousAction.sa_handler != SIG_DFL && previousAction.sa_handler != SIG_IGN) {
    previousAction.sa_handler(signal);
  } else {
    // The default action, as if no handler had been installed: the fault recurs
    // when this returns, or the signal sent is delivered once it is unblocked.
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    sigaction(SIGBUS, &fallback, nullptr);
    raise(SIGBUS);
  }
}

void onBusError(int signal, siginfo_t* info, void* context) {
  // Only faults raised by the kernel carry the address of a touched page.
  if (info != nullptr && info->si_code > 0) {
    const auto address = reinterpret_cast<std::uintptr_t>(info->si_addr);
    for (Slot& slot : slots) {
      const std::uintptr_t start = slot.start.load();
      const std::size_t length = slot.length.load();
      if (start == 0 || address < start || address >= start + length) continue;
      // mmap is a plain system call: safe here, though POSIX does not list it.
      const int savedErrno = errno;
      void* replaced = mmap(reinterpret_cast<void*>(start), length, PROT_READ | PROT_WRITE,
                            MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
      errno = savedErrno;
      if (replaced != MAP_FAILED) {
        faultsTaken.fetch_add(1);
        return;  // the touch is retried, on zeroed memory
      }
    }
  }
  passOn(signal, info, context);
}

bool isInstalled(const struct sigaction& action) {
  return (action.sa_flags & SA_SIGINFO) != 0 && action.sa_sigaction == onBusError;
}

// With slotsMutex held.
void installInFront() {
  struct sigaction current {};
  if (sigaction(SIGBUS, nullptr, &current) != 0 || isInstalled(current)) return;
  const int spare = 1 - displacedIndex.load();
  displaced[spare] = current;
  displacedIndex.store(spare);
  struct sigaction action {};
  action.sa_sigaction = onBusError;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESTART;
  sigemptyset(&action.sa_mask);
  sigaction(SIGBUS, &action, nullptr);
}

}  // namespace

void keepGuardInstalled() {
  // Never waits: a thread holding the lock is mapping, which installs it too, or
  // unmapping, and the next check comes soon.
  std::unique_lock<std::mutex> lock(slotsMutex, std::try_to_lock);
  if (lock.owns_lock()) installInFront();
}

void* mapGuarded(int fd, std::size_t length, bool writable) {
  const std::size_t mapped = pageRounded(length);
  std::lock_guard<std::mutex> lock(slotsMutex);
  installInFront();
  for (Slot& slot : slots) {
    if (slot.start.load() != 0) continue;
    void* mapping =
        mmap(nullptr, mapped, writable ? PROT_READ | PROT_WRITE : PROT_READ, MAP_SHARED, fd, 0);
    if (mapping == MAP_FAILED) return nullptr;
    slot.length.store(mapped);
    slot.start.store(reinterpret_cast<std::uintptr_t>(mapping));
    return mapping;
  }
  return nullptr;  // no free slot: the caller goes without
}

void unmapGuarded(void* mapping, std::size_t length) {
  if (mapping == nullptr) return;
  std::lock_guard<std::mutex> lock(slotsMutex);
  for (Slot& slot : slots) {
    if (slot.start.load() != reinterpret_cast<std::uintptr_t>(mapping)) continue;
    slot.start.store(0);
    slot.length.store(0);
  }
  munmap(mapping, pageRounded(length));
}

int guardedFaults() { return faultsTaken.load(); }

}  // namespace hivekit::store
