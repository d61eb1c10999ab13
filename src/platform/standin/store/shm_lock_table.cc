// The WAL-index lock table: its shared layout, the record locks that prove its
// holders alive, and the locks themselves.
#include "platform/standin/store/shm_lock_table.h"

#ifdef __linux__
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <sqlite3.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

namespace hivekit::standin {

namespace {

// Bytes of the -shm file used as fcntl record locks. SQLite's unix VFS locks
// 120 + lock index and, for its DMS protocol, 128; the rest are this table's.
constexpr off_t kSqliteLockBase = 120;
constexpr off_t kDmsByte = 128;
constexpr off_t kInitByte = 136;       // held for writing while a process makes the table
constexpr off_t kOverflowByte = 137;   // held for reading by every process using the overflow
constexpr off_t kFcntlUserByte = 138;  // held for reading by a process locking with fcntl
constexpr off_t kSlotByteBase = 256;   // + slot: held for writing by the slot's owner
constexpr int kRead0 = 3;              // the lock index of READ(0)

constexpr std::uint64_t kMark = 0x316C6D68736B7668;  // "hvkshml1", little-endian
constexpr auto kInitWait = std::chrono::milliseconds(200);

}  // namespace

// A slot: the owner's pid (0: free) and its locks, shared in bits 0..7 and
// exclusive in bits 8..15. Written by its owner, and by whoever finds it dead.
struct SlotRecord {
  std::uint32_t pid;
  std::uint32_t masks;
};

struct SharedLockTable {
  std::uint64_t mark;  // kMark once the table is made
  pthread_mutex_t guard;
  std::uint32_t overflowShared[8];  // counts of overflow holders, by lock
  std::uint32_t overflowExclusive;  // by bit
  // Every slot ever owned lies below this: the scans for holders stop there,
  // so that a lock costs a look at the slots in use, not at all of them.
  std::uint32_t slotsUsed;
  SlotRecord slots[ShmLockTable::kSlotCount];
};
static_assert(sizeof(SharedLockTable) <= ShmLockTable::kTableBytes, "the table fits its page");

namespace {

template <typename T>
T load(const T* word) {
  return __atomic_load_n(word, __ATOMIC_SEQ_CST);
}
template <typename T>
void store(T* word, T value) {
  __atomic_store_n(word, value, __ATOMIC_SEQ_CST);
}

// Frees a slot: its locks first, so that none is seen held by a free slot.
void freeSlot(SlotRecord* record) {
  store(&record->masks, 0u);
  store(&record->pid, 0u);
}

// A record lock on one byte, never waiting; false when another process holds a
// conflicting one (or the call fails).
bool setByteLock(int fd, short type, off_t start, off_t length = 1) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = start;
  lock.l_len = length;
  int result;
  do {
    result = fcntl(fd, F_SETLK, &lock);
  } while (result != 0 && errno == EINTR);
  return result == 0;
}

// Whether another process holds any lock on the byte at start. A failed query
// counts as held, which keeps a holder's locks rather than losing them.
bool byteHeldElsewhere(int fd, off_t start) {
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = start;
  lock.l_len = 1;
  if (fcntl(fd, F_GETLK, &lock) != 0) return true;
  return lock.l_type != F_UNLCK;
}

// The standing read locks of a process using the table: every lock but READ(0).
bool takeStandingLocks(int fd) {
  if (!setByteLock(fd, F_RDLCK, kSqliteLockBase, kRead0)) return false;
  if (setByteLock(fd, F_RDLCK, kSqliteLockBase + kRead0 + 1, 8 - kRead0 - 1)) return true;
  setByteLock(fd, F_UNLCK, kSqliteLockBase, kRead0);
  return false;
}

int makeTable(int fd, SharedLockTable** made) {
  struct stat info {};
  if (fstat(fd, &info) != 0) return SQLITE_IOERR_SHMOPEN;
  SharedLockTable* table = nullptr;
  if (info.st_size >= ShmLockTable::kTableOffset + static_cast<off_t>(ShmLockTable::kTableBytes)) {
    void* mapped = mmap(nullptr, ShmLockTable::kTableBytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd,
                        ShmLockTable::kTableOffset);
    if (mapped == MAP_FAILED) return SQLITE_IOERR_SHMMAP;
    table = static_cast<SharedLockTable*>(mapped);
    if (load(&table->mark) == kMark) {
      *made = table;
      return SQLITE_OK;
    }
    munmap(mapped, ShmLockTable::kTableBytes);
  }
  // Real zero bytes, so that a full disk fails here and never through the
  // mapping; the mutex is made in place, and the mark written last.
  static const char kZeroPage[ShmLockTable::kTableBytes] = {};
  if (pwrite(fd, kZeroPage, sizeof kZeroPage, ShmLockTable::kTableOffset) !=
      static_cast<ssize_t>(sizeof kZeroPage)) {
    return SQLITE_IOERR_SHMSIZE;
  }
  void* mapped = mmap(nullptr, ShmLockTable::kTableBytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd,
                      ShmLockTable::kTableOffset);
  if (mapped == MAP_FAILED) return SQLITE_IOERR_SHMMAP;
  table = static_cast<SharedLockTable*>(mapped);
  pthread_mutexattr_t attributes;
  pthread_mutexattr_init(&attributes);
  pthread_mutexattr_setpshared(&attributes, PTHREAD_PROCESS_SHARED);
  pthread_mutexattr_setrobust(&attributes, PTHREAD_MUTEX_ROBUST);
  const int made_ = pthread_mutex_init(&table->guard, &attributes);
  pthread_mutexattr_destroy(&attributes);
  if (made_ != 0) {
    munmap(mapped, ShmLockTable::kTableBytes);
    return SQLITE_IOERR_SHMOPEN;
  }
  store(&table->mark, kMark);
  *made = table;
  return SQLITE_OK;
}

}  // namespace

int ShmLockTable::join(int fd, std::unique_ptr<ShmLockTable>* joined) {
  // Another process holds the byte only while it makes the table.
  const auto deadline = std::chrono::steady_clock::now() + kInitWait;
  while (!setByteLock(fd, F_WRLCK, kInitByte)) {
    if (errno != EAGAIN && errno != EACCES) return SQLITE_IOERR_LOCK;
    if (std::chrono::steady_clock::now() > deadline) return SQLITE_BUSY;
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
  SharedLockTable* table = nullptr;
  const int code = makeTable(fd, &table);
  setByteLock(fd, F_UNLCK, kInitByte);
  if (code != SQLITE_OK) return code;
  if (!takeStandingLocks(fd)) {
    munmap(table, kTableBytes);
    return SQLITE_BUSY;
  }
  // A process of ours that holds fcntl locks now would not see the table's.
  if (byteHeldElsewhere(fd, kFcntlUserByte)) {
    setByteLock(fd, F_UNLCK, kSqliteLockBase, 8);
    munmap(table, kTableBytes);
    return SQLITE_BUSY;
  }
  std::unique_ptr<ShmLockTable> made(new ShmLockTable(fd, table));
  made->pid_ = static_cast<std::uint32_t>(getpid());
  joined->swap(made);
  return SQLITE_OK;
}

bool ShmLockTable::markFcntlUser(int fd, bool held) {
  return setByteLock(fd, held ? F_RDLCK : F_UNLCK, kFcntlUserByte);
}

bool ShmLockTable::takeDmsLock(int fd) { return setByteLock(fd, F_RDLCK, kDmsByte); }

ShmLockTable::~ShmLockTable() {
  setByteLock(fd_, F_UNLCK, kSqliteLockBase, 8);
  munmap(table_, kTableBytes);
}

int ShmLockTable::lockGuard() {
  // The clock is read only once the guard has been found taken.
  std::chrono::steady_clock::time_point deadline{};
  for (int attempt = 0;; ++attempt) {
    const int result = pthread_mutex_trylock(&table_->guard);
    if (result == 0) return SQLITE_OK;
    if (result == EOWNERDEAD) {
      // Its holder died inside: each change it could have made is one word of
      // its own slot, or a claim that its dead slot byte disowns.
      pthread_mutex_consistent(&table_->guard);
      reclaimDead();
      return SQLITE_OK;
    }
    if (result != EBUSY) return SQLITE_IOERR_LOCK;
    if (attempt == 0) deadline = std::chrono::steady_clock::now() + kGuardWait;
    if (attempt < 64) {
      sched_yield();
      continue;
    }
    if (std::chrono::steady_clock::now() > deadline) return SQLITE_BUSY;
    std::this_thread::sleep_for(std::chrono::microseconds(20));
  }
}

void ShmLockTable::unlockGuard() { pthread_mutex_unlock(&table_->guard); }

bool ShmLockTable::slotAlive(int slot) const {
  return byteHeldElsewhere(fd_, kSlotByteBase + slot);
}

bool ShmLockTable::overflowInUseElsewhere() const { return byteHeldElsewhere(fd_, kOverflowByte); }

int ShmLockTable::slotsUsed() const {
  const std::uint32_t used = load(&table_->slotsUsed);
  return used < static_cast<std::uint32_t>(kSlotCount) ? static_cast<int>(used) : kSlotCount;
}

void ShmLockTable::reclaimDead() {
  for (int slot = 0, used = slotsUsed(); slot < used; ++slot) {
    SlotRecord& record = table_->slots[slot];
    const std::uint32_t pid = load(&record.pid);
    if (pid != 0 && pid != pid_ && !slotAlive(slot)) {
      freeSlot(&record);
    }
  }
  clearUnusedOverflow();
}

bool ShmLockTable::clearUnusedOverflow() {
  if (load(&overflowHolders_) != 0 || overflowInUseElsewhere()) return false;
  for (std::uint32_t& count : table_->overflowShared) store(&count, 0u);
  store(&table_->overflowExclusive, 0u);
  return true;
}

int ShmLockTable::claim(ShmLockHolder* holder) {
  const int code = lockGuard();
  if (code != SQLITE_OK) return code;
  if (!checkedOwnPid_) {
    // Slots recorded under this pid before this process joined are a dead
    // process's whose pid was reused.
    for (SlotRecord& record : table_->slots) {
      if (load(&record.pid) == pid_) {
        freeSlot(&record);
      }
    }
    checkedOwnPid_ = true;
  }
  for (int round = 0; round < 2 && holder->slot < 0; ++round) {
    if (round == 1) reclaimDead();
    for (int slot = 0; slot < kSlotCount; ++slot) {
      SlotRecord& record = table_->slots[slot];
      if (load(&record.pid) != 0 || !setByteLock(fd_, F_WRLCK, kSlotByteBase + slot)) continue;
      store(&record.masks, 0u);
      store(&record.pid, pid_);
      if (static_cast<std::uint32_t>(slot) >= load(&table_->slotsUsed))
        store(&table_->slotsUsed, static_cast<std::uint32_t>(slot) + 1);
      holder->slot = slot;
      break;
    }
  }
  int result = SQLITE_OK;
  if (holder->slot < 0) {
    if (!setByteLock(fd_, F_RDLCK, kOverflowByte)) {
      result = SQLITE_BUSY;
    } else {
      clearUnusedOverflow();
      __atomic_add_fetch(&overflowHolders_, 1, __ATOMIC_SEQ_CST);
      holder->overflow = true;
    }
  }
  unlockGuard();
  return result;
}

void ShmLockTable::release(ShmLockHolder* holder) {
  lock(holder, 0, 8, SQLITE_SHM_UNLOCK | SQLITE_SHM_EXCLUSIVE);
  // Under the mutex, so that no claim, of this process or another, sees the
  // slot free while its byte is still held, or the byte let go while the slot
  // is still recorded (another thread here would take the byte over unseen).
  while (lockGuard() != SQLITE_OK) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  if (holder->slot >= 0) {
    SlotRecord& record = table_->slots[holder->slot];
    freeSlot(&record);
    setByteLock(fd_, F_UNLCK, kSlotByteBase + holder->slot);
  } else if (holder->overflow && __atomic_sub_fetch(&overflowHolders_, 1, __ATOMIC_SEQ_CST) == 0) {
    setByteLock(fd_, F_UNLCK, kOverflowByte);
  }
  unlockGuard();
  *holder = ShmLockHolder{};
}

// Whether holder may take mask (exclusively or shared) as far as other
// holders are concerned; the dead among them lose their locks on the way.
bool ShmLockTable::conflictsFree(const ShmLockHolder& holder, std::uint32_t mask, bool exclusive) {
  for (int slot = 0, used = slotsUsed(); slot < used; ++slot) {
    if (slot == holder.slot) continue;
    SlotRecord& record = table_->slots[slot];
    const std::uint32_t pid = load(&record.pid);
    if (pid == 0) continue;
    const std::uint32_t masks = load(&record.masks);
    const std::uint32_t held = exclusive ? (masks | masks >> 8) : masks >> 8;
    if ((held & mask) == 0) continue;
    if (pid == pid_ || slotAlive(slot)) return false;
    freeSlot(&record);
  }
  std::uint32_t othersExclusive = load(&table_->overflowExclusive);
  bool othersShared = false;
  if (holder.overflow) othersExclusive &= ~std::uint32_t{holder.exclusive};
  for (int index = 0; index < 8; ++index) {
    if ((mask & (1u << index)) == 0) continue;
    std::uint32_t count = load(&table_->overflowShared[index]);
    if (holder.overflow && (holder.shared & (1u << index)) != 0) --count;
    if (count != 0) othersShared = true;
  }
  const bool overflowConflict = (othersExclusive & mask) != 0 || (exclusive && othersShared);
  return !overflowConflict || clearUnusedOverflow();
}

int ShmLockTable::lock(ShmLockHolder* holder, int offset, int count, int flags) {
  if (offset < 0 || count < 1 || offset + count > 8) return SQLITE_IOERR_LOCK;
  const std::uint32_t mask = ((1u << count) - 1) << offset;
  const bool exclusive = (flags & SQLITE_SHM_EXCLUSIVE) != 0;
  const std::uint32_t read0 = 1u << kRead0;
  if ((flags & SQLITE_SHM_UNLOCK) != 0) {
    const std::uint32_t shared = holder->shared & mask;
    const std::uint32_t held = holder->exclusive & mask;
    if (holder->overflow) {
      for (int index = 0; index < 8; ++index) {
        if ((shared & (1u << index)) != 0)
          __atomic_sub_fetch(&table_->overflowShared[index], 1u, __ATOMIC_SEQ_CST);
      }
      __atomic_and_fetch(&table_->overflowExclusive, ~held, __ATOMIC_SEQ_CST);
    } else if (holder->slot >= 0) {
      __atomic_and_fetch(&table_->slots[holder->slot].masks, ~(shared | held << 8),
                         __ATOMIC_SEQ_CST);
    }
    if ((held & read0) != 0) setByteLock(fd_, F_UNLCK, kSqliteLockBase + kRead0);
    holder->shared = static_cast<std::uint8_t>(holder->shared & ~mask);
    holder->exclusive = static_cast<std::uint8_t>(holder->exclusive & ~mask);
    return SQLITE_OK;
  }
  if (holder->slot < 0 && !holder->overflow) return SQLITE_IOERR_LOCK;
  if (!exclusive && (holder->shared & mask) == mask) return SQLITE_OK;
  if (exclusive && (holder->exclusive & mask) == mask) return SQLITE_OK;
  const int code = lockGuard();
  if (code != SQLITE_OK) return code;
  int result = SQLITE_OK;
  if (!conflictsFree(*holder, mask, exclusive)) {
    result = SQLITE_BUSY;
  } else if (exclusive && (mask & read0) != 0 &&
             !setByteLock(fd_, F_WRLCK, kSqliteLockBase + kRead0)) {
    result = SQLITE_BUSY;  // a stock reader of the database alone
  } else if (holder->overflow) {
    if (exclusive) {
      __atomic_or_fetch(&table_->overflowExclusive, mask, __ATOMIC_SEQ_CST);
    } else {
      __atomic_add_fetch(&table_->overflowShared[offset], 1u, __ATOMIC_SEQ_CST);
    }
  } else {
    __atomic_or_fetch(&table_->slots[holder->slot].masks, exclusive ? mask << 8 : mask,
                      __ATOMIC_SEQ_CST);
  }
  if (result == SQLITE_OK) {
    if (exclusive) {
      holder->exclusive = static_cast<std::uint8_t>(holder->exclusive | mask);
    } else {
      holder->shared = static_cast<std::uint8_t>(holder->shared | mask);
    }
  }
  unlockGuard();
  return result;
}

bool ShmLockTable::holds(const ShmLockHolder& holder, int index) const {
  const std::uint32_t bit = 1u << index;
  if (holder.overflow) {
    return (load(&table_->overflowExclusive) & bit) != 0 ||
           ((holder.shared & bit) != 0 && load(&table_->overflowShared[index]) != 0);
  }
  if (holder.slot < 0) return false;
  const std::uint32_t masks = load(&table_->slots[holder.slot].masks);
  return ((masks | masks >> 8) & bit) != 0;
}

}  // namespace hivekit::standin
#endif  // __linux__
