// Joining the WAL-index lock table of a -shm file: the table found or made, an
// earlier hivekit's table kept off, the standing read locks that keep fcntl
// writers out, and the identity of the process.
#include "store/wal_index/shm_lock_table.h"

#ifdef __linux__
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "store/wal_index/shm_lock_layout.h"
#include "store/wal_index/shm_record_locks.h"

namespace hivekit::store {

using shm_layout::kDmsByte;
using shm_layout::kFcntlUserByte;
using shm_layout::kIdentityBase;
using shm_layout::kIdentityRange;
using shm_layout::kInitByte;
using shm_layout::kMark;
using shm_layout::kOlderInitByte;
using shm_layout::kOlderMark;
using shm_layout::kOlderTableOffset;
using shm_layout::kRead0;
using shm_layout::kSqliteLockBase;
using shm_layout::load;
using shm_layout::store;

namespace {

// How long a process waits for another that makes a table.
constexpr auto kInitWait = std::chrono::milliseconds(200);
constexpr off_t kTableEnd =
    ShmLockTable::kTableOffset + static_cast<off_t>(ShmLockTable::kTableBytes);

// Takes a lock of type on byte, waiting while another process holds one that
// conflicts, as it does only while it makes a table.
int waitForByte(int fd, short type, off_t byte) {
  const auto deadline = std::chrono::steady_clock::now() + kInitWait;
  while (!setByteLock(fd, type, byte)) {
    if (errno != EAGAIN && errno != EACCES) return SQLITE_IOERR_LOCK;
    if (std::chrono::steady_clock::now() > deadline) return SQLITE_BUSY;
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
  return SQLITE_OK;
}

// Whether the file holds an earlier hivekit's table, whose processes see none
// of this table's locks. A mark that cannot be read counts as one.
bool olderTableIn(int fd) {
  struct stat info {};
  if (fstat(fd, &info) != 0) return true;
  if (info.st_size < kOlderTableOffset + static_cast<off_t>(sizeof kOlderMark)) return false;
  std::uint64_t mark = 0;
  return pread(fd, &mark, sizeof mark, kOlderTableOffset) != sizeof mark || mark == kOlderMark;
}

// Whether this process may write as far as the table's page: a file-size limit
// short of it would refuse the write, and send SIGXFSZ.
bool fileSizeLimitAllowsTable() {
  struct rlimit limit {};
  if (getrlimit(RLIMIT_FSIZE, &limit) != 0) return true;
  return limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur >= static_cast<rlim_t>(kTableEnd);
}

SharedLockTable* mapTable(int fd) {
  void* mapped = mmap(nullptr, ShmLockTable::kTableBytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd,
                      ShmLockTable::kTableOffset);
  return mapped == MAP_FAILED ? nullptr : static_cast<SharedLockTable*>(mapped);
}

// Finds the table in the file, or makes it; with kInitByte held. SQLITE_BUSY
// when this process cannot make it.
int makeTable(int fd, SharedLockTable** made) {
  struct stat info {};
  if (fstat(fd, &info) != 0) return SQLITE_IOERR_SHMOPEN;
  if (info.st_size >= kTableEnd) {
    SharedLockTable* table = mapTable(fd);
    if (table == nullptr) return SQLITE_IOERR_SHMMAP;
    if (load(&table->mark) == kMark) {
      *made = table;
      return SQLITE_OK;
    }
    munmap(table, ShmLockTable::kTableBytes);
    // A page with no mark is one whose maker died before it was done, unless
    // the file goes on past it: then a WAL index that processes locking with
    // fcntl made lies there, and is theirs.
    if (info.st_size > kTableEnd) return SQLITE_BUSY;
  }
  if (!fileSizeLimitAllowsTable()) return SQLITE_BUSY;
  // Real zero bytes, so that a full disk fails here and never through the
  // mapping; the mark is written last.
  static const char kZeroPage[ShmLockTable::kTableBytes] = {};
  const ssize_t written = pwrite(fd, kZeroPage, sizeof kZeroPage, ShmLockTable::kTableOffset);
  if (written != static_cast<ssize_t>(sizeof kZeroPage)) {
    const bool noRoom = written < 0 && (errno == ENOSPC || errno == EFBIG || errno == EDQUOT);
    return noRoom ? SQLITE_BUSY : SQLITE_IOERR_SHMSIZE;
  }
  SharedLockTable* table = mapTable(fd);
  if (table == nullptr) return SQLITE_IOERR_SHMMAP;
  store(&table->mark, kMark);
  *made = table;
  return SQLITE_OK;
}

// The standing read locks of a process using the table: every lock but READ(0).
bool takeStandingLocks(int fd) {
  if (!setByteLock(fd, F_RDLCK, kSqliteLockBase, kRead0)) return false;
  if (setByteLock(fd, F_RDLCK, kSqliteLockBase + kRead0 + 1, 8 - kRead0 - 1)) return true;
  setByteLock(fd, F_UNLCK, kSqliteLockBase, kRead0);
  return false;
}

std::uint32_t randomWord() {
  std::uint32_t word = 0;
  if (getrandom(&word, sizeof word, GRND_NONBLOCK) == sizeof word) return word;
  // Only unlikely to repeat a dead process's: uniqueness comes from the lock.
  const auto ticks = std::chrono::steady_clock::now().time_since_epoch().count();
  return static_cast<std::uint32_t>(ticks) ^ (static_cast<std::uint32_t>(getpid()) << 16);
}

// Whether the table names identity: in its guard or in an overflow record,
// which a process of that identity that died left.
bool tableNames(const SharedLockTable* table, std::uint64_t identity) {
  if (load(&table->guard) == identity) return true;
  const std::uint32_t used = load(&table->overflowUsed);
  for (std::uint32_t record = 0; record < used && record < ShmLockTable::kOverflowCount; ++record) {
    if (load(&table->overflow[record].identity) == identity) return true;
  }
  return false;
}

// An identity for this process: a byte of the identity range that no live
// process holds, taken at random, and one the table does not name. 0 when
// none could be had.
std::uint64_t takeIdentity(int fd, const SharedLockTable* table) {
  for (int attempt = 0; attempt < 64; ++attempt) {
    const std::uint64_t identity = randomWord() % (kIdentityRange - 1) + 1;
    if (tableNames(table, identity)) continue;
    if (setByteLock(fd, F_WRLCK, kIdentityBase + static_cast<off_t>(identity))) return identity;
  }
  return 0;
}

}  // namespace

int ShmLockTable::join(int fd, std::unique_ptr<ShmLockTable>* joined) {
  // From now on an earlier hivekit cannot make its table, and one it made
  // before is seen here.
  int code = waitForByte(fd, F_RDLCK, kOlderInitByte);
  if (code != SQLITE_OK) return code;
  if (olderTableIn(fd)) return SQLITE_BUSY;
  code = waitForByte(fd, F_WRLCK, kInitByte);
  if (code != SQLITE_OK) return code;
  SharedLockTable* table = nullptr;
  code = makeTable(fd, &table);
  setByteLock(fd, F_UNLCK, kInitByte);
  if (code != SQLITE_OK) return code;
  // A process that locks with fcntl now would not see the table's locks. It
  // marks itself before it looks for the standing locks (tableInUseElsewhere),
  // and this process takes them before it looks for the mark: one of the two
  // sees the other.
  std::uint64_t identity = 0;
  if (takeStandingLocks(fd)) {
    if (!byteHeldElsewhere(fd, kFcntlUserByte)) identity = takeIdentity(fd, table);
    if (identity == 0) setByteLock(fd, F_UNLCK, kSqliteLockBase, 8);
  }
  if (identity == 0) {
    munmap(table, kTableBytes);
    return SQLITE_BUSY;
  }
  joined->reset(new ShmLockTable(fd, table, identity));
  return SQLITE_OK;
}

bool ShmLockTable::markFcntlUser(int fd, bool held) {
  return setByteLock(fd, held ? F_RDLCK : F_UNLCK, kFcntlUserByte);
}

bool ShmLockTable::tableInUseElsewhere(int fd) {
  // Only the standing locks hold CKPT for reading for long: SQLite takes it
  // exclusively, or shared for a moment to open a snapshot.
  return byteHolderKind(fd, kSqliteLockBase + 1) == F_RDLCK;
}

void ShmLockTable::leave(int fd) {
  setByteLock(fd, F_UNLCK, kOlderInitByte);
  setByteLock(fd, F_UNLCK, kFcntlUserByte);
}

bool ShmLockTable::takeDmsLock(int fd) { return setByteLock(fd, F_RDLCK, kDmsByte); }

ShmLockTable::~ShmLockTable() {
  setByteLock(fd_, F_UNLCK, kSqliteLockBase, 8);
  setByteLock(fd_, F_UNLCK, kIdentityBase + static_cast<off_t>(identity_));
  munmap(table_, kTableBytes);
}

}  // namespace hivekit::store
#endif  // __linux__
