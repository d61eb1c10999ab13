// SQLite's eight WAL-index locks (WRITE, CKPT, RECOVER, READ(0..4)) kept in a
// table in shared memory instead of as fcntl record locks: a lock or unlock is a
// few loads and stores under a guard in the table, with no system call.
//
// The table lives in the -shm file itself, four pages at kTableOffset, past any
// region of the WAL index SQLite may map (the index of about a million WAL
// frames): it is the file the locks are about, so it lives and goes exactly as
// long as that file, with its checks. The unix VFS's DMS protocol cuts a -shm
// that no process uses down to 3 bytes; the first process to join after that
// finds no table mark and makes the table afresh, under a record lock of its
// own, so that a second process never sees half a table. A process that cannot
// write that far into the file (a file-size limit below it, a full disk) locks
// with fcntl instead, and joins the table once another process has made it.
//
// No liveness rests on a process id, which a process in another PID namespace
// may share. Each process that joins takes a record lock on a byte of its own
// far past the file's end, chosen at random among those no live process holds:
// its identity. The guard of the table is a word holding its holder's identity;
// a guard whose holder's byte no process holds was left by a process that died
// inside, and is taken over. Each connection owns a slot, recorded by its masks
// of shared and exclusive locks and proven alive by a record lock that its
// process holds on the slot's byte; a process knows its own slots, and a slot
// that is not its own and whose byte no process holds is a dead connection's:
// its locks are taken back. A lock request never waits for a conflicting holder
// (SQLITE_BUSY at once), and waits for the guard only kGuardWait, so that a
// process stopped inside the table holds others up by no more than that: they
// are told busy, which SQLite retries.
//
// Should every slot be owned, a connection locks in the overflow, where each
// process has one record, proven alive by its identity byte, of the locks its
// connections there hold between them; the process settles those among
// themselves. A record whose identity byte no process holds is a dead
// process's, and is taken back as a dead slot is.
//
// So that a stock sqlite3, or an earlier hivekit, which both use fcntl locks on
// the -shm, can never write into a store in use, every process that uses the
// table holds a read lock, from its first map to its last unmap, on the fcntl
// bytes of WRITE, CKPT, RECOVER and READ(1..4); an exclusive READ(0) also takes
// its byte for writing, which respects a stock reader there. A hivekit whose
// table lay at 64 MiB into the file is kept from making it while a process here
// uses the file, and a process here never joins while such a table is in the
// file (join answers busy: it locks with fcntl, or waits while that table is in
// use).
#pragma once

#include <sys/types.h>

#include <bitset>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>

#include "store/wal_index/shm_lock_layout.h"

namespace hivekit::store {

// One connection's place in the table.
struct ShmLockHolder {
  int slot = -1;  // its slot, or -1: none yet, or the overflow
  bool overflow = false;
  std::uint8_t shared = 0;  // the locks it holds, by bit (1 << lock index)
  std::uint8_t exclusive = 0;
};

// One process's view of the table of one -shm file.
class ShmLockTable {
 public:
  // The table's page in the -shm file, its size and its records (shm_lock_layout.h).
  static constexpr off_t kTableOffset = shm_layout::kTableOffset;
  static constexpr std::size_t kTableBytes = shm_layout::kTableBytes;
  static constexpr int kSlotCount = shm_layout::kSlotCount;
  static constexpr int kOverflowCount = shm_layout::kOverflowCount;
  // The longest wait for the table's guard.
  static constexpr std::chrono::milliseconds kGuardWait{2};

  // Joins the table of the -shm file open at fd (the unix VFS's own descriptor,
  // which this never closes), making it when the file has none, and takes the
  // process's standing read locks. An SQLite result code; SQLITE_BUSY when the
  // process is to lock with fcntl for now: another process holds one of those
  // bytes for writing (a stock SQLite that writes) or is marked as locking with
  // fcntl, the table cannot be made here (a file-size limit, a full disk), or
  // an earlier hivekit's table is in the file. From the first call on, until
  // leave, the process keeps an earlier hivekit from making its table.
  static int join(int fd, std::unique_ptr<ShmLockTable>* joined);
  // Marks this process as locking with fcntl, or no longer.
  static bool markFcntlUser(int fd, bool held);
  // Whether another process locks through a table in the file: a process here
  // must then not lock with fcntl, which that one would not see.
  static bool tableInUseElsewhere(int fd);
  // Lets go of what join and markFcntlUser hold outside a table, once the
  // process no longer uses the file.
  static void leave(int fd);
  // Takes the unix VFS's shared DMS lock: for a child of fork, which did not
  // inherit its parent's.
  static bool takeDmsLock(int fd);
  ~ShmLockTable();
  ShmLockTable(const ShmLockTable&) = delete;
  ShmLockTable& operator=(const ShmLockTable&) = delete;

  // Gives holder a slot, or the overflow when every slot is owned.
  int claim(ShmLockHolder* holder);
  // Lets go of everything holder holds, and of its slot.
  void release(ShmLockHolder* holder);
  // xShmLock for holder: SQLITE_OK or SQLITE_BUSY at once.
  int lock(ShmLockHolder* holder, int offset, int count, int flags);

  // For tests: the table's guard, taken and let go as a lock request does.
  int lockGuard();
  void unlockGuard();

 private:
  ShmLockTable(int fd, SharedLockTable* table, std::uint64_t identity)
      : fd_(fd), table_(table), identity_(identity) {}
  bool slotAlive(int slot) const;
  // How many slots from the first may be owned.
  int slotsUsed() const;
  void reclaimDead();
  // Whether the slots' holders other than holder leave it mask (exclusively or
  // shared); the dead among them lose their locks on the way.
  bool slotsAllow(const ShmLockHolder& holder, std::uint32_t mask, bool exclusive);
  // The same for the overflow's holders of this process (with ownMutex_ held),
  // then for the other processes' overflow records.
  bool ownOverflowAllows(const ShmLockHolder& holder, std::uint32_t mask, bool exclusive) const;
  bool othersOverflowAllows(std::uint32_t mask, bool exclusive);
  bool identityAlive(std::uint32_t identity) const;
  // This process's overflow record: taken (false when none is free), and given
  // the locks of its holders there; with ownMutex_ held.
  bool takeOverflowRecord();
  void publishOverflow();
  // Lets go of an overflow holder's locks shared and held (exclusive).
  void letGoOfOverflow(std::uint32_t shared, std::uint32_t held);

  int fd_;
  SharedLockTable* table_;
  std::uint64_t identity_;  // the byte of this process's identity lies at this offset
  // The slots this process owns: with the guard held.
  std::bitset<kSlotCount> ownSlots_;
  // This process's part in the overflow: its record, its holders there, and
  // the locks they hold.
  std::mutex ownMutex_;
  int overflowRecord_ = -1;
  int overflowHolders_ = 0;
  int overflowShared_[8] = {};
  std::uint8_t overflowExclusive_ = 0;
};

}  // namespace hivekit::store
