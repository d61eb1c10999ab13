// SQLite's eight WAL-index locks (WRITE, CKPT, RECOVER, READ(0..4)) kept in a
// table in shared memory instead of as fcntl record locks: a lock or unlock is a
// few loads and stores under a process-shared mutex, with no system call.
//
// The table lives in the -shm file itself, one page at kTableOffset, far past
// any region of the WAL index: it is the file the locks are about, so it lives
// and goes exactly as long as that file, with its checks. The unix VFS's DMS
// protocol cuts a -shm that no process uses down to 3 bytes; the first process
// to join after that finds no table mark and makes the table afresh, under a
// record lock of its own, so that a second process never sees half a table.
//
// Each connection owns a slot, recorded by its masks of shared and exclusive
// locks, and proven alive by a record lock that its process holds on the slot's
// byte of the -shm while it owns the slot: a slot whose byte no process holds is
// a dead connection's, and its locks are taken back. The mutex guarding the
// table is robust: one that died holding it is taken over. A lock request never
// waits for a conflicting holder (SQLITE_BUSY at once), and waits for the mutex
// only kGuardWait, so that a process stopped inside the table holds others up by
// no more than that: they are told busy, which SQLite retries.
//
// Should every slot be owned, a connection shares the overflow record, whose
// locks are counts: correct against everyone, but a dead holder's counts are
// only taken back once no process uses the overflow any more.
//
// So that a stock sqlite3, or an older hivekit, which both use fcntl locks on
// the -shm, can never write into a store in use, every process that uses the
// table holds a read lock, from its first map to its last unmap, on the fcntl
// bytes of WRITE, CKPT, RECOVER and READ(1..4); an exclusive READ(0) also takes
// its byte for writing, which respects a stock reader there.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <memory>

namespace hivekit::standin {

struct SharedLockTable;  // the shared layout; see shm_lock_table.cc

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
  // The table's page in the -shm file, and its size.
  static constexpr off_t kTableOffset = off_t{64} << 20;
  static constexpr std::size_t kTableBytes = 4096;
  static constexpr int kSlotCount = 240;
  // The longest wait for the table's mutex.
  static constexpr std::chrono::milliseconds kGuardWait{2};

  // Joins the table of the -shm file open at fd (the unix VFS's own descriptor,
  // which this never closes), making it when the file has none, and takes the
  // process's standing read locks. An SQLite result code; SQLITE_BUSY when
  // another process holds one of those bytes for writing (a stock SQLite that
  // writes), or is marked as locking with fcntl: the process then locks with
  // fcntl too, through the unix VFS, marked so while it holds any lock, and
  // joins at a moment it holds none.
  static int join(int fd, std::unique_ptr<ShmLockTable>* joined);
  // Marks this process as locking with fcntl, or no longer.
  static bool markFcntlUser(int fd, bool held);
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

  // For tests: whether holder's lock of index is seen by the table; and the
  // table's mutex, taken and let go as a lock request does.
  bool holds(const ShmLockHolder& holder, int index) const;
  int lockGuard();
  void unlockGuard();

 private:
  ShmLockTable(int fd, SharedLockTable* table) : fd_(fd), table_(table) {}
  bool slotAlive(int slot) const;
  bool overflowInUseElsewhere() const;
  // How many slots from the first may be owned.
  int slotsUsed() const;
  void reclaimDead();
  // Empties the overflow's counts when no holder in any process uses it;
  // whether it did.
  bool clearUnusedOverflow();
  bool conflictsFree(const ShmLockHolder& holder, std::uint32_t mask, bool exclusive);

  int fd_;
  SharedLockTable* table_;
  std::uint32_t pid_ = 0;       // this process, whose slots are known alive
  bool checkedOwnPid_ = false;  // slots left under this pid by a dead process are freed
  int overflowHolders_ = 0;     // this process's connections in the overflow
};

}  // namespace hivekit::standin
