// The WAL-index lock table's locks: its guard, its slots and the record locks
// that prove their holders alive, and the overflow.
#include "platform/standin/store/shm_lock_table.h"

#ifdef __linux__
#include <fcntl.h>
#include <sched.h>
#include <sqlite3.h>

#include <thread>

#include "platform/standin/store/shm_lock_layout.h"
#include "platform/standin/store/shm_record_locks.h"

namespace hivekit::standin {

using shm_layout::kIdentityBase;
using shm_layout::kIdentityRange;
using shm_layout::kOverflowLockBase;
using shm_layout::kOverflowUserByte;
using shm_layout::kRead0;
using shm_layout::kSlotByteBase;
using shm_layout::kSqliteLockBase;
using shm_layout::load;
using shm_layout::store;

namespace {

// Frees a slot: its locks first, so that none is seen held by a free slot.
void freeSlot(SlotRecord* record) {
  // Both words change only under the table's guard, which each caller of freeSlot holds.
  store(&record->masks, 0u);
  store(&record->owned, 0u);
}

}  // namespace

// Takes the guard by swapping its word from 0 to this process's identity. The first 64 failures
// only yield the processor; after that the thread sleeps 20 microseconds between tries until
// kGuardWait has passed, then gives up with SQLITE_BUSY. On success the caller must call
// unlockGuard.
int ShmLockTable::lockGuard() {
  // The clock is read only once the guard has been found taken.
  std::chrono::steady_clock::time_point deadline{};
  for (int attempt = 0;; ++attempt) {
    std::uint64_t holder = 0;
    // A failed exchange leaves the current holder's identity in holder, which the test for a dead
    // holder below relies on.
    if (__atomic_compare_exchange_n(&table_->guard, &holder, identity_, false, __ATOMIC_SEQ_CST,
                                    __ATOMIC_SEQ_CST)) {
      return SQLITE_OK;
    }
    if (attempt == 0) deadline = std::chrono::steady_clock::now() + kGuardWait;
    if (attempt < 64) {
      sched_yield();
      continue;
    }
    // An identity equal to our own means another thread of this process is inside. Its byte cannot
    // be probed, since F_GETLK does not report a process's own locks, so that case is only waited
    // out. A value of kIdentityRange or more has no byte at all and counts as dead.
    const bool late = std::chrono::steady_clock::now() > deadline;
    // Once a while, and before giving up: a holder whose identity byte no
    // process holds died inside, and each change it could have made is one
    // word of its own slot, or a claim that its dead slot byte disowns.
    if ((attempt == 64 || late) && holder != identity_ &&
        (holder >= kIdentityRange ||
         !byteHeldElsewhere(fd_, kIdentityBase + static_cast<off_t>(holder)))) {
      // The exchange expects the dead holder's identity, so of several waiters that found it dead
      // only one takes over; the rest go round again.
      if (__atomic_compare_exchange_n(&table_->guard, &holder, identity_, false, __ATOMIC_SEQ_CST,
                                      __ATOMIC_SEQ_CST)) {
        reclaimDead();
        return SQLITE_OK;
      }
      continue;
    }
    if (late) return SQLITE_BUSY;
    std::this_thread::sleep_for(std::chrono::microseconds(20));
  }
}

void ShmLockTable::unlockGuard() { store(&table_->guard, std::uint64_t{0}); }

// Sees locks of other processes only. For a slot of this process it would answer false, so callers
// test ownSlots_ first.
bool ShmLockTable::slotAlive(int slot) const {
  return byteHeldElsewhere(fd_, kSlotByteBase + slot);
}

// An upper bound for scans, raised by claim. The count is read from shared memory, so it is capped
// at kSlotCount to keep a wrong value from indexing past the slots.
int ShmLockTable::slotsUsed() const {
  const std::uint32_t used = load(&table_->slotsUsed);
  return used < static_cast<std::uint32_t>(kSlotCount) ? static_cast<int>(used) : kSlotCount;
}

// Frees each slot that is recorded as owned but whose byte no process holds. The guard must be
// held: otherwise a slot could change hands between the probe and the freeing.
void ShmLockTable::reclaimDead() {
  for (int slot = 0, used = slotsUsed(); slot < used; ++slot) {
    SlotRecord& record = table_->slots[slot];
    if (!ownSlots_[slot] && load(&record.owned) != 0 && !slotAlive(slot)) freeSlot(&record);
  }
  clearUnusedOverflow();
}

// Drops the overflowInUse flag, which a holder that died cannot drop itself. Call it under the
// guard and without ownMutex_, which it locks itself and which is not recursive.
void ShmLockTable::clearUnusedOverflow() {
  if (load(&table_->overflowInUse) == 0) return;
  {
    // This process's holders have to be counted here, because the probe of kOverflowUserByte below
    // cannot see its own read lock.
    const std::lock_guard<std::mutex> own(ownMutex_);
    if (overflowHolders_ != 0) return;
  }
  if (!byteHeldElsewhere(fd_, kOverflowUserByte)) store(&table_->overflowInUse, 0u);
}

// Looks for a free slot twice, the second time after reclaimDead, and falls back to the overflow.
// On failure holder has neither, and lock then refuses it with SQLITE_IOERR_LOCK.
int ShmLockTable::claim(ShmLockHolder* holder) {
  const int code = lockGuard();
  if (code != SQLITE_OK) return code;
  for (int round = 0; round < 2 && holder->slot < 0; ++round) {
    if (round == 1) reclaimDead();
    for (int slot = 0; slot < kSlotCount; ++slot) {
      SlotRecord& record = table_->slots[slot];
      // The byte is locked before owned is set, so a slot never shows as owned while its living
      // owner's byte is free. A byte that another process still holds makes the scan move on.
      if (load(&record.owned) != 0 || !setByteLock(fd_, F_WRLCK, kSlotByteBase + slot)) continue;
      store(&record.masks, 0u);
      store(&record.owned, 1u);
      ownSlots_.set(static_cast<std::size_t>(slot));
      // Taking slot 5 while slotsUsed is 5 raises it to 6, so that scans reach the new slot.
      if (static_cast<std::uint32_t>(slot) >= load(&table_->slotsUsed))
        store(&table_->slotsUsed, static_cast<std::uint32_t>(slot) + 1);
      holder->slot = slot;
      break;
    }
  }
  int result = SQLITE_OK;
  if (holder->slot < 0) {
    const std::lock_guard<std::mutex> own(ownMutex_);
    // One read lock on the byte stands for all of this process's overflow holders, so only the
    // first takes it. Being a read lock, it can be held by several processes at once.
    if (overflowHolders_ == 0 && !setByteLock(fd_, F_RDLCK, kOverflowUserByte)) {
      result = SQLITE_BUSY;
    } else {
      ++overflowHolders_;
      store(&table_->overflowInUse, 1u);
      holder->overflow = true;
    }
  } else {
    clearUnusedOverflow();
  }
  unlockGuard();
  return result;
}

void ShmLockTable::release(ShmLockHolder* holder) {
  // Clears whatever holder has of all eight locks; unlocking takes no guard and ignores those it
  // does not hold.
  lock(holder, 0, 8, SQLITE_SHM_UNLOCK | SQLITE_SHM_EXCLUSIVE);
  // Under the guard, so that no claim, of this process or another, sees the
  // slot free while its byte is still held, or the byte let go while the slot
  // is still recorded (another thread here would take the byte over unseen).
  while (lockGuard() != SQLITE_OK) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  if (holder->slot >= 0) {
    freeSlot(&table_->slots[holder->slot]);
    ownSlots_.reset(static_cast<std::size_t>(holder->slot));
    setByteLock(fd_, F_UNLCK, kSlotByteBase + holder->slot);
  } else if (holder->overflow) {
    {
      const std::lock_guard<std::mutex> own(ownMutex_);
      // Unlocking the byte drops it for the whole process, so it waits for the last holder.
      if (--overflowHolders_ == 0) setByteLock(fd_, F_UNLCK, kOverflowUserByte);
    }
    clearUnusedOverflow();
  }
  unlockGuard();
  *holder = ShmLockHolder{};
}

// Tests the request against every other owned slot. A slot's masks keep shared locks in the low
// eight bits and exclusive ones in the next eight. Call it under the guard, since it frees dead
// slots that stand in the way.
bool ShmLockTable::slotsAllow(const ShmLockHolder& holder, std::uint32_t mask, bool exclusive) {
  for (int slot = 0, used = slotsUsed(); slot < used; ++slot) {
    if (slot == holder.slot) continue;
    SlotRecord& record = table_->slots[slot];
    if (load(&record.owned) == 0) continue;
    const std::uint32_t masks = load(&record.masks);
    // With masks 0x0108 (lock 0 exclusive, lock 3 shared), an exclusive request for lock 3 tests
    // 0x08 against 0x0109 and conflicts; a shared one tests it against 0x01 and passes.
    const std::uint32_t held = exclusive ? (masks | masks >> 8) : masks >> 8;
    if ((held & mask) == 0) continue;
    // Liveness is probed only once a conflict is found, so a request without one makes no system
    // call here.
    if (ownSlots_[slot] || slotAlive(slot)) return false;
    freeSlot(&record);
  }
  return true;
}

// Record locks never conflict within one process, so overflow holders of the same process are told
// apart by these counts instead. The caller holds ownMutex_.
bool ShmLockTable::ownOverflowAllows(const ShmLockHolder& holder, std::uint32_t mask,
                                     bool exclusive) const {
  for (int index = 0; index < 8; ++index) {
    const std::uint32_t bit = 1u << index;
    if ((mask & bit) == 0) continue;
    const bool mine = holder.overflow;
    if ((overflowExclusive_ & bit) != 0 && !(mine && (holder.exclusive & bit) != 0)) return false;
    // The holder's own share does not stand in its way: a count of 2 that includes it leaves 1,
    // which still refuses an exclusive request.
    const int shared = overflowShared_[index] - (mine && (holder.shared & bit) != 0 ? 1 : 0);
    if (exclusive && shared > 0) return false;
  }
  return true;
}

bool ShmLockTable::othersOverflowAllows(const ShmLockHolder& holder, int offset, int count,
                                        bool exclusive) {
  // A slot's holder only probes the overflow's bytes, and skips even that system call while no one
  // uses the overflow.
  if (!holder.overflow) {
    if (load(&table_->overflowInUse) == 0) return true;
    return !byteHeldElsewhere(fd_, kOverflowLockBase + offset, count,
                              exclusive ? F_WRLCK : F_RDLCK);
  }
  // An overflow holder's lock is its process's record lock on the lock's byte,
  // taken unless another of its holders keeps that lock already.
  for (int index = offset; index < offset + count; ++index) {
    if (!exclusive && overflowShared_[index] > 0) continue;
    if (setByteLock(fd_, exclusive ? F_WRLCK : F_RDLCK, kOverflowLockBase + index)) continue;
    // A refusal part way gives back the bytes before it: failing at 5 in a request for 3 to 5
    // unlocks 3 and 4. A shared request passes over those with a count, whose lock other holders
    // here still rely on.
    for (int taken = offset; taken < index; ++taken) {
      if (exclusive || overflowShared_[taken] == 0)
        setByteLock(fd_, F_UNLCK, kOverflowLockBase + taken);
    }
    return false;
  }
  return true;
}

// Both masks must name only locks the holder has, or the counts would fall below their true
// number. A byte is unlocked once no holder in this process needs it, shared or exclusive.
void ShmLockTable::letGoOfOverflow(std::uint32_t shared, std::uint32_t held) {
  const std::lock_guard<std::mutex> own(ownMutex_);
  for (int index = 0; index < 8; ++index) {
    const std::uint32_t bit = 1u << index;
    if ((shared & bit) != 0) --overflowShared_[index];
    if ((held & bit) != 0)
      overflowExclusive_ = static_cast<std::uint8_t>(overflowExclusive_ & ~bit);
    if (((shared | held) & bit) != 0 && overflowShared_[index] == 0 &&
        (overflowExclusive_ & bit) == 0) {
      setByteLock(fd_, F_UNLCK, kOverflowLockBase + index);
    }
  }
}

int ShmLockTable::lock(ShmLockHolder* holder, int offset, int count, int flags) {
  if (offset < 0 || count < 1 || offset + count > 8) return SQLITE_IOERR_LOCK;
  // An offset of 3 and a count of 5 give 31 << 3, or 0xF8.
  const std::uint32_t mask = ((1u << count) - 1) << offset;
  const bool exclusive = (flags & SQLITE_SHM_EXCLUSIVE) != 0;
  const std::uint32_t read0 = 1u << kRead0;
  if ((flags & SQLITE_SHM_UNLOCK) != 0) {
    // Cut down to what holder really has, so unlocking a lock it does not hold changes nothing.
    const std::uint32_t shared = holder->shared & mask;
    const std::uint32_t held = holder->exclusive & mask;
    if (holder->overflow) {
      letGoOfOverflow(shared, held);
    } else if (holder->slot >= 0) {
      // One atomic step on the holder's own word, which is why unlocking needs no guard. Letting
      // go of shared lock 3 and exclusive lock 0 clears 0x0108.
      __atomic_and_fetch(&table_->slots[holder->slot].masks, ~(shared | held << 8),
                         __ATOMIC_SEQ_CST);
    }
    if ((held & read0) != 0) setByteLock(fd_, F_UNLCK, kSqliteLockBase + kRead0);
    holder->shared = static_cast<std::uint8_t>(holder->shared & ~mask);
    holder->exclusive = static_cast<std::uint8_t>(holder->exclusive & ~mask);
    return SQLITE_OK;
  }
  if (holder->slot < 0 && !holder->overflow) return SQLITE_IOERR_LOCK;
  // Asking again for locks already held must stop here, or an overflow count would rise twice for
  // one holder and fall only once.
  if (!exclusive && (holder->shared & mask) == mask) return SQLITE_OK;
  if (exclusive && (holder->exclusive & mask) == mask) return SQLITE_OK;
  // The tests and the recording below form one step for all processes only while the guard is
  // held.
  const int code = lockGuard();
  if (code != SQLITE_OK) return code;
  int result = SQLITE_OK;
  if (!slotsAllow(*holder, mask, exclusive)) {
    result = SQLITE_BUSY;
  } else {
    const std::lock_guard<std::mutex> own(ownMutex_);
    const bool takesRead0Byte = exclusive && (mask & read0) != 0;
    if (!ownOverflowAllows(*holder, mask, exclusive)) {
      result = SQLITE_BUSY;
    } else if (takesRead0Byte && !setByteLock(fd_, F_WRLCK, kSqliteLockBase + kRead0)) {
      // This test comes last because for an overflow holder it also takes the record locks; after
      // it nothing can refuse the request, so only the READ(0) byte needs undoing.
      result = SQLITE_BUSY;  // a stock reader of the database alone
    } else if (!othersOverflowAllows(*holder, offset, count, exclusive)) {
      if (takesRead0Byte) setByteLock(fd_, F_UNLCK, kSqliteLockBase + kRead0);
      result = SQLITE_BUSY;
    } else if (holder->overflow) {
      for (int index = offset; index < offset + count; ++index) {
        if (exclusive) {
          overflowExclusive_ = static_cast<std::uint8_t>(overflowExclusive_ | (1u << index));
        } else {
          ++overflowShared_[index];
        }
      }
    } else {
      __atomic_or_fetch(&table_->slots[holder->slot].masks, exclusive ? mask << 8 : mask,
                        __ATOMIC_SEQ_CST);
    }
  }
  // These copies are what a later unlock goes by, so they change only when the lock was granted.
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

}  // namespace hivekit::standin
#endif  // __linux__
