// What the processes that share a WAL-index lock table agree on: the table's
// place and layout in the -shm file and the bytes of that file they hold record
// locks on. Only the lock table's own sources (shm_lock_table.cc,
// shm_table_join.cc) read or write the table through it.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

namespace hivekit::store {
namespace shm_layout {

// The table's page in the -shm file, and its size.
constexpr off_t kTableOffset = off_t{8} << 20;
constexpr std::size_t kTableBytes = 16384;
constexpr int kSlotCount = 240;
// Processes that can have connections in the overflow at once.
constexpr int kOverflowCount = 1800;

// Bytes of the -shm file used as record locks. SQLite's unix VFS locks 120 +
// lock index and, for its DMS protocol, 128; the rest are the table's.
constexpr off_t kSqliteLockBase = 120;
constexpr off_t kDmsByte = 128;
// An earlier hivekit holds this byte for writing while it makes its table at
// kOlderTableOffset; a process here holds it for reading to keep that off.
constexpr off_t kOlderInitByte = 136;
constexpr off_t kFcntlUserByte = 138;  // held for reading by a process locking with fcntl
constexpr off_t kInitByte = 139;       // held for writing while a process makes the table
constexpr off_t kSlotByteBase = 512;   // + slot: held for writing by the slot's owner
// + identity: held for writing by the process with that identity. Record locks
// may lie past a file's end; nothing is ever written there.
static_assert(sizeof(off_t) >= 8, "identities lie past 4 GiB");
constexpr off_t kIdentityBase = off_t{1} << 32;
constexpr std::uint32_t kIdentityRange = std::uint32_t{1} << 31;
constexpr int kRead0 = 3;  // the lock index of READ(0)

constexpr std::uint64_t kMark = 0x326C6D68736B7668;  // "hvkshml2", little-endian
// The table of an earlier hivekit: its place and its mark.
constexpr off_t kOlderTableOffset = off_t{64} << 20;
constexpr std::uint64_t kOlderMark = 0x316C6D68736B7668;  // "hvkshml1"

// The table's words are read and written whole, in one order for all.
template <typename T>
T load(const T* word) {
  return __atomic_load_n(word, __ATOMIC_SEQ_CST);
}
template <typename T>
void store(T* word, T value) {
  __atomic_store_n(word, value, __ATOMIC_SEQ_CST);
}

}  // namespace shm_layout

// A slot: whether it is owned, and its owner's locks, shared in bits 0..7 and
// exclusive in bits 8..15. Written by its owner, and by whoever finds it dead.
struct SlotRecord {
  std::uint32_t owned;
  std::uint32_t masks;
};

// A process's record in the overflow: its identity (0: free), and the locks its
// connections there hold between them, as a slot's masks.
struct OverflowRecord {
  std::uint32_t identity;
  std::uint32_t masks;
};

struct SharedLockTable {
  std::uint64_t mark;   // shm_layout::kMark once the table is made
  std::uint64_t guard;  // 0, or the identity of the process inside the table
  // Every slot, and every overflow record, ever owned lies below these: the
  // scans for holders stop there, so that a lock costs a look at the slots in
  // use, not at all of them.
  std::uint32_t slotsUsed;
  std::uint32_t overflowUsed;
  SlotRecord slots[shm_layout::kSlotCount];
  OverflowRecord overflow[shm_layout::kOverflowCount];
};
static_assert(sizeof(SharedLockTable) <= shm_layout::kTableBytes, "the table fits its page");

}  // namespace hivekit::store
