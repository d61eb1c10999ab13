// The WAL-index lock table's locks: its guard, its slots and the record locks
// that prove their holders alive, and the overflow's records.
#include "store/wal_index/shm_lock_table.h"

#ifdef __linux__
#include <fcntl.h>
#include <sched.h>
#include <sqlite3.h>

#include <thread>

#include "store/wal_index/shm_lock_layout.h"
#include "store/wal_index/shm_record_locks.h"

namespace hivekit::store {

using shm_layout::kIdentityBase;
using shm_layout::kIdentityRange;
using shm_layout::kRead0;
using shm_layout::kSlotByteBase;
using shm_layout::kSqliteLockBase;
using shm_layout::load;
using shm_layout::store;

namespace {

// Frees a slot: its locks first, so that none is seen held by a free slot.
void freeSlot(SlotRecord* record) {
  store(&record->masks, 0u);
  store(&record->owned, 0u);
}

// Same order as freeSlot: the masks go while the record still has an identity, so a free record
// never shows locks.
void freeOverflowRecord(OverflowRecord* record) {
  store(&record->masks, 0u);
  store(&record->identity, 0u);
}

}  // namespace

// Takes the table-wide guard by swapping 0 for this process's identity. The first 64 attempts
// yield, later ones sleep 20 microseconds, and once kGuardWait has passed the answer is
// SQLITE_BUSY.
int ShmLockTable::lockGuard() {
  // The clock is read only once the guard has been found taken.
  std::chrono::steady_clock::time_point deadline{};
  for (int attempt = 0;; ++attempt) {
    std::uint64_t holder = 0;
    // When the exchange fails it writes the guard's current value into holder, which the death
    // check below relies on; hence holder is reset to 0 for each attempt.
    if (__atomic_compare_exchange_n(&table_->guard, &holder, identity_, false, __ATOMIC_SEQ_CST,
                                    __ATOMIC_SEQ_CST)) {
      return SQLITE_OK;
    }
    if (attempt == 0) deadline = std::chrono::steady_clock::now() + kGuardWait;
    if (attempt < 64) {
      sched_yield();
      continue;
    }
    const bool late = std::chrono::steady_clock::now() > deadline;
    // Once a while, and before giving up: a holder whose identity byte no
    // process holds died inside, and each change it could have made is one
    // word of its own slot, or a claim that its dead slot byte disowns.
    if ((attempt == 64 || late) && holder != identity_ &&
        (holder >= kIdentityRange ||
         !byteHeldElsewhere(fd_, kIdentityBase + static_cast<off_t>(holder)))) {
      // Succeeds only if the guard still names the same dead holder, so when several processes
      // notice the death just one takes over and the others go round again.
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

// Stores 0 without looking at who holds the guard, so only the thread that took it may call this.
void ShmLockTable::unlockGuard() { store(&table_->guard, std::uint64_t{0}); }

// Record locks never conflict with those of the same process, so this can't vouch for a slot owned
// here; callers look at ownSlots_ first.
bool ShmLockTable::slotAlive(int slot) const {
  return byteHeldElsewhere(fd_, kSlotByteBase + slot);
}

// Clamped to the array: a stored count of 300 gives 240, so scans can't run past the slots.
int ShmLockTable::slotsUsed() const {
  const std::uint32_t used = load(&table_->slotsUsed);
  return used < static_cast<std::uint32_t>(kSlotCount) ? static_cast<int>(used) : kSlotCount;
}

// This process's own identity is compared first, as its byte would not show up as held by another.
bool ShmLockTable::identityAlive(std::uint32_t identity) const {
  return identity == identity_ ||
         byteHeldElsewhere(fd_, kIdentityBase + static_cast<off_t>(identity));
}

// Frees the slots and overflow records whose owners are gone. Called with the guard held, so no
// claim can be half made meanwhile.
void ShmLockTable::reclaimDead() {
  for (int slot = 0, used = slotsUsed(); slot < used; ++slot) {
    SlotRecord& record = table_->slots[slot];
    if (!ownSlots_[slot] && load(&record.owned) != 0 && !slotAlive(slot)) freeSlot(&record);
  }
  const std::uint32_t used = load(&table_->overflowUsed);
  for (std::uint32_t index = 0; index < used && index < kOverflowCount; ++index) {
    OverflowRecord& record = table_->overflow[index];
    const std::uint32_t identity = load(&record.identity);
    if (identity != 0 && !identityAlive(identity)) freeOverflowRecord(&record);
  }
}

// Gives the holder a slot or, when all are taken, a share in this process's one overflow record.
// The first round takes what is free; only if that fails does the second pay for checking which
// owners have died.
int ShmLockTable::claim(ShmLockHolder* holder) {
  const int code = lockGuard();
  if (code != SQLITE_OK) return code;
  for (int round = 0; round < 2 && holder->slot < 0; ++round) {
    if (round == 1) reclaimDead();
    for (int slot = 0; slot < kSlotCount; ++slot) {
      SlotRecord& record = table_->slots[slot];
      // The byte is locked before the slot is marked owned, because an owned slot whose byte
      // nobody holds counts as dead and may be freed by others.
      if (load(&record.owned) != 0 || !setByteLock(fd_, F_WRLCK, kSlotByteBase + slot)) continue;
      store(&record.masks, 0u);
      store(&record.owned, 1u);
      ownSlots_.set(static_cast<std::size_t>(slot));
      // Only ever raised: taking slot 5 with the count at 5 makes it 6. Without this the scans
      // would stop short of the new slot and miss its locks.
      if (static_cast<std::uint32_t>(slot) >= load(&table_->slotsUsed))
        store(&table_->slotsUsed, static_cast<std::uint32_t>(slot) + 1);
      holder->slot = slot;
      break;
    }
  }
  int result = SQLITE_OK;
  if (holder->slot < 0) {
    // Where both are needed, the guard is taken before ownMutex_; the reverse order could
    // deadlock.
    const std::lock_guard<std::mutex> own(ownMutex_);
    if (overflowRecord_ < 0 && !takeOverflowRecord()) {
      result = SQLITE_BUSY;
    } else {
      ++overflowHolders_;
      holder->overflow = true;
    }
  }
  unlockGuard();
  return result;
}

// Needs the guard and ownMutex_. Unlike a slot, a record has no byte of its own: its owner is
// proved alive by the byte of the identity stored in it.
bool ShmLockTable::takeOverflowRecord() {
  for (int round = 0; round < 2; ++round) {
    if (round == 1) reclaimDead();
    for (int index = 0; index < kOverflowCount; ++index) {
      OverflowRecord& record = table_->overflow[index];
      if (load(&record.identity) != 0) continue;
      store(&record.masks, 0u);
      store(&record.identity, static_cast<std::uint32_t>(identity_));
      if (static_cast<std::uint32_t>(index) >= load(&table_->overflowUsed))
        store(&table_->overflowUsed, static_cast<std::uint32_t>(index) + 1);
      overflowRecord_ = index;
      return true;
    }
  }
  return false;
}

// Merges the locks of all this process's overflow connections into one word, under ownMutex_. With
// lock 3 shared by two of them and lock 0 held exclusively, it stores 0x100 | 0x08 = 0x108.
void ShmLockTable::publishOverflow() {
  std::uint32_t masks = static_cast<std::uint32_t>(overflowExclusive_) << 8;
  for (int index = 0; index < 8; ++index) {
    if (overflowShared_[index] > 0) masks |= 1u << index;
  }
  store(&table_->overflow[overflowRecord_].masks, masks);
}

void ShmLockTable::release(ShmLockHolder* holder) {
  // Covers all eight locks; the unlock path drops shared and exclusive ones alike, whatever the
  // exclusive flag says.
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
    const std::lock_guard<std::mutex> own(ownMutex_);
    // The record is shared, so only the last overflow connection frees it; -1 then makes the next
    // one take a new record.
    if (--overflowHolders_ == 0) {
      freeOverflowRecord(&table_->overflow[overflowRecord_]);
      overflowRecord_ = -1;
    }
  }
  unlockGuard();
  *holder = ShmLockHolder{};
}

// A shared request conflicts with exclusive locks only, an exclusive one with both kinds. Against
// masks 0x0108, a shared request for lock 3 (mask 0x08) sees 0x01 and passes, while an exclusive
// one sees 0x0109 and conflicts. Needs the guard, as it may free slots.
bool ShmLockTable::slotsAllow(const ShmLockHolder& holder, std::uint32_t mask, bool exclusive) {
  for (int slot = 0, used = slotsUsed(); slot < used; ++slot) {
    if (slot == holder.slot) continue;
    SlotRecord& record = table_->slots[slot];
    if (load(&record.owned) == 0) continue;
    const std::uint32_t masks = load(&record.masks);
    const std::uint32_t held = exclusive ? (masks | masks >> 8) : masks >> 8;
    if ((held & mask) == 0) continue;
    // Checked only on a conflict, so a lock without one costs no system call per slot. A dead
    // owner's slot is freed and the scan goes on.
    if (ownSlots_[slot] || slotAlive(slot)) return false;
    freeSlot(&record);
  }
  return true;
}

// Compares the holder with the other overflow connections of this process, under ownMutex_. Its
// own locks are discounted: if lock 2 has a shared count of 1 and that one is the holder's, the
// count becomes 0 and an exclusive request passes.
bool ShmLockTable::ownOverflowAllows(const ShmLockHolder& holder, std::uint32_t mask,
                                     bool exclusive) const {
  for (int index = 0; index < 8; ++index) {
    const std::uint32_t bit = 1u << index;
    if ((mask & bit) == 0) continue;
    const bool mine = holder.overflow;
    if ((overflowExclusive_ & bit) != 0 && !(mine && (holder.exclusive & bit) != 0)) return false;
    const int shared = overflowShared_[index] - (mine && (holder.shared & bit) != 0 ? 1 : 0);
    if (exclusive && shared > 0) return false;
  }
  return true;
}

// The same rule as slotsAllow, over other processes' records; this process's own is skipped
// because ownOverflowAllows has judged it lock by lock.
bool ShmLockTable::othersOverflowAllows(std::uint32_t mask, bool exclusive) {
  const std::uint32_t used = load(&table_->overflowUsed);
  for (std::uint32_t index = 0; index < used && index < kOverflowCount; ++index) {
    if (static_cast<int>(index) == overflowRecord_) continue;
    OverflowRecord& record = table_->overflow[index];
    const std::uint32_t identity = load(&record.identity);
    if (identity == 0) continue;
    const std::uint32_t masks = load(&record.masks);
    const std::uint32_t held = exclusive ? (masks | masks >> 8) : masks >> 8;
    if ((held & mask) == 0) continue;
    if (identityAlive(identity)) return false;
    freeOverflowRecord(&record);
  }
  return true;
}

// Expects only bits the holder really has, or the counts would drop below the locks still held. An
// exclusive lock has a single holder, so its bit is simply cleared. A shared bit stays published
// until its count reaches 0.
void ShmLockTable::letGoOfOverflow(std::uint32_t shared, std::uint32_t held) {
  const std::lock_guard<std::mutex> own(ownMutex_);
  for (int index = 0; index < 8; ++index) {
    if ((shared & (1u << index)) != 0) --overflowShared_[index];
  }
  overflowExclusive_ = static_cast<std::uint8_t>(overflowExclusive_ & ~held);
  publishOverflow();
}

// Works on a run of the eight locks: offset 3 and count 2 give mask 0x18. Unlocking goes without
// the guard, as it only removes the holder's own bits; locking checks and publishes under the
// guard, so two processes can't both find a lock free.
int ShmLockTable::lock(ShmLockHolder* holder, int offset, int count, int flags) {
  if (offset < 0 || count < 1 || offset + count > 8) return SQLITE_IOERR_LOCK;
  const std::uint32_t mask = ((1u << count) - 1) << offset;
  const bool exclusive = (flags & SQLITE_SHM_EXCLUSIVE) != 0;
  const std::uint32_t read0 = 1u << kRead0;
  if ((flags & SQLITE_SHM_UNLOCK) != 0) {
    // Reduced to what the holder has, so unlocking a lock it doesn't hold changes nothing.
    const std::uint32_t shared = holder->shared & mask;
    const std::uint32_t held = holder->exclusive & mask;
    if (holder->overflow) {
      letGoOfOverflow(shared, held);
    } else if (holder->slot >= 0) {
      __atomic_and_fetch(&table_->slots[holder->slot].masks, ~(shared | held << 8),
                         __ATOMIC_SEQ_CST);
    }
    // Only an exclusive READ(0) locks this byte, so giving up a shared one leaves it alone.
    if ((held & read0) != 0) setByteLock(fd_, F_UNLCK, kSqliteLockBase + kRead0);
    holder->shared = static_cast<std::uint8_t>(holder->shared & ~mask);
    holder->exclusive = static_cast<std::uint8_t>(holder->exclusive & ~mask);
    return SQLITE_OK;
  }
  if (holder->slot < 0 && !holder->overflow) return SQLITE_IOERR_LOCK;
  // A request already held whole in the same mode succeeds without touching the guard.
  if (!exclusive && (holder->shared & mask) == mask) return SQLITE_OK;
  if (exclusive && (holder->exclusive & mask) == mask) return SQLITE_OK;
  const int code = lockGuard();
  if (code != SQLITE_OK) return code;
  int result = SQLITE_OK;
  if (!slotsAllow(*holder, mask, exclusive)) {
    result = SQLITE_BUSY;
  } else {
    // Held from the check to the publishing, so that no other thread here changes the overflow
    // counts in between.
    const std::lock_guard<std::mutex> own(ownMutex_);
    // The byte lock is tried after both checks, so a refusal by either leaves nothing to undo.
    if (!ownOverflowAllows(*holder, mask, exclusive) || !othersOverflowAllows(mask, exclusive)) {
      result = SQLITE_BUSY;
    } else if (exclusive && (mask & read0) != 0 &&
               !setByteLock(fd_, F_WRLCK, kSqliteLockBase + kRead0)) {
      result = SQLITE_BUSY;  // a stock reader of the database alone
    } else if (holder->overflow) {
      for (int index = offset; index < offset + count; ++index) {
        if (exclusive) {
          overflowExclusive_ = static_cast<std::uint8_t>(overflowExclusive_ | (1u << index));
        } else {
          ++overflowShared_[index];
        }
      }
      publishOverflow();
    } else {
      __atomic_or_fetch(&table_->slots[holder->slot].masks, exclusive ? mask << 8 : mask,
                        __ATOMIC_SEQ_CST);
    }
  }
  // The holder's own masks change only on success; later unlocks and the shortcuts above trust
  // them to match what was published.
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

}  // namespace hivekit::store
#endif  // __linux__
