// How the store VFS's connections lock the WAL index: the -shm files this
// process uses, and whether it locks each through its table or the unix VFS.
#include "store/wal_index/shm_connection.h"

#ifdef __linux__
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <memory>
#include <mutex>
#include <vector>

#include "store/wal_index/side_files_claim.h"

namespace hivekit::store {

// A -shm file this process uses, found by its database file's identity: the
// unix VFS keeps one descriptor on it for all of the process's connections,
// and opens it only for the first. Kept once seen, as the unix VFS may keep
// its descriptor past the last connection here that locked through the table.
//
// Its connections lock through the table once the process has joined it, and
// until then through the unix VFS (fcntl): while a stock SQLite writes, which
// keeps the process from joining. The process joins at a moment when none of
// its connections holds a lock, and never goes back.
struct ShmFile {
  ShmFile(const struct stat& database, int descriptor, bool fromParent, const struct stat& shm)
      : device(database.st_dev),
        inode(database.st_ino),
        process(getpid()),
        fd(descriptor),
        inherited(fromParent),
        opened(shm) {}

  dev_t device;  // of the database file
  ino_t inode;
  pid_t process;  // a child of fork makes its own
  int fd;         // the unix VFS's descriptor
  bool inherited;
  struct stat opened;  // of the -shm file when it was opened
  bool dmsTaken = false;
  int users = 0;
  std::size_t allocated = 0;  // bytes of the WAL index known to have real blocks
  std::atomic<bool> joined{false};
  std::mutex modeMutex;    // guards the rest while not joined
  int forwardedLocks = 0;  // locks this process's connections hold through fcntl
  bool markedFcntlUser = false;
  std::unique_ptr<ShmLockTable> table;
  // The process's claim on this -shm, held while it has users, and a
  // descriptor of the database file it was taken through.
  bool claimed = false;
  int claimFd = -1;
};
namespace {

std::mutex shmFilesMutex;
// Never destroyed: a thread may still close a connection at exit.
std::vector<ShmFile*>* const shmFiles = new std::vector<ShmFile*>;

bool stillOpen(const ShmFile& file) {
  struct stat now {};
  return fstat(file.fd, &now) == 0 && now.st_dev == file.opened.st_dev &&
         now.st_ino == file.opened.st_ino;
}

// The ShmFile of the database identified by info, noting the descriptor the
// unix VFS just opened (-1: none); null when no open descriptor is known.
ShmFile* shmFileFor(const struct stat& info, int opened) {
  const pid_t self = getpid();
  ShmFile* file = nullptr;
  ShmFile* parents = nullptr;
  for (ShmFile* seen : *shmFiles) {
    if (seen->device != info.st_dev || seen->inode != info.st_ino) continue;
    if (seen->process == self)
      file = seen;
    else
      parents = seen;
  }
  if (file == nullptr && parents != nullptr) {
    // A child of fork holds none of its parent's locks and owns none of its
    // slots: the parent's record stays as it was, never used here.
    file = new ShmFile(info, parents->fd, true, parents->opened);
    shmFiles->push_back(file);
  }
  if (opened >= 0) {
    struct stat shm {};
    if (fstat(opened, &shm) != 0) return nullptr;
    if (file == nullptr) {
      file = new ShmFile(info, opened, false, shm);
      shmFiles->push_back(file);
    } else if (file->users == 0) {
      file->table.reset();
      file->joined = false;
      file->fd = opened;
      file->inherited = false;
      file->opened = shm;
      file->allocated = 0;
    }
  }
  if (file != nullptr && opened < 0 && file->users == 0 && !stillOpen(*file)) return nullptr;
  return file;
}

int lockInTable(ShmConnection* store, int offset, int count, int flags) {
  ShmLockTable& table = *store->file->table;
  if (store->holder.slot < 0 && !store->holder.overflow) {
    if ((flags & SQLITE_SHM_UNLOCK) != 0) return SQLITE_OK;
    const int code = table.claim(&store->holder);
    if (code != SQLITE_OK) return code;
  }
  return table.lock(&store->holder, offset, count, flags);
}

int bitCount(unsigned bits) { return __builtin_popcount(bits); }

// Gives the file's first bytes real blocks, as the unix VFS's growth of it
// does; false when the disk, a quota or a file-size limit leaves no room.
bool backIndex(ShmFile* file, std::size_t bytes) {
  if (bytes <= file->allocated) return true;
  struct rlimit limit {};
  if (getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
      limit.rlim_cur < bytes) {
    return false;  // rather than SIGXFSZ
  }
  const int failed = posix_fallocate(file->fd, 0, static_cast<off_t>(bytes));
  if (failed == ENOSPC || failed == EFBIG || failed == EDQUOT) return false;
  if (failed == 0) file->allocated = bytes;
  return true;
}

}  // namespace

// A connection's first successful map attaches it to its ShmFile; each map
// makes the WAL index's blocks real first, as the table's page past them keeps
// the unix VFS from doing so (a hole that a full disk cannot back would fault
// when written through the mapping). A region there is no room for answers
// SQLITE_IOERR_SHMSIZE.
int attachShmConnection(ShmConnection* store, const struct stat* database, int databaseFd,
                        int opened, int code, int region, int regionSize, pid_t* claimHolder) {
  const std::size_t needed = static_cast<std::size_t>(region + 1) * regionSize;
  if (code == SQLITE_OK && needed > static_cast<std::size_t>(ShmLockTable::kTableOffset))
    return SQLITE_IOERR_SHMSIZE;
  if (store->file == nullptr) {
    if (database == nullptr) return code == SQLITE_OK ? SQLITE_IOERR_SHMOPEN : code;
    const std::lock_guard<std::mutex> lock(shmFilesMutex);
    ShmFile* file = shmFileFor(*database, opened);
    if (code != SQLITE_OK) return code;
    // Locks that other processes could not see are never taken.
    if (file == nullptr) return SQLITE_IOERR_SHMOPEN;
    if (file->inherited && !file->dmsTaken) {
      if (!ShmLockTable::takeDmsLock(file->fd)) return SQLITE_BUSY;
      file->dmsTaken = true;
    }
    // Claimed before SQLite reads the index or the WAL: a -shm that another
    // name of the file does not share is never used.
    if (file->users == 0 && !file->claimed) {
      if (databaseFd < 0) return SQLITE_IOERR_SHMOPEN;
      pid_t holder = 0;
      const SideFilesClaim claim = claimSideFiles(databaseFd, file->opened, &holder);
      if (claim == SideFilesClaim::kInUseElsewhere) {
        *claimHolder = holder;
        return SQLITE_IOERR_SHMOPEN;
      }
      file->claimed = claim == SideFilesClaim::kClaimed;
      file->claimFd = databaseFd;
    }
    ++file->users;
    store->file = file;
  }
  if (code != SQLITE_OK) return code;
  return backIndex(store->file, needed) ? SQLITE_OK : SQLITE_IOERR_SHMSIZE;
}

bool makeRoomForIndex(ShmConnection* store, long long walBytes, int regionSize) {
  // At least one frame of the smallest page to every 536 bytes of the WAL; the
  // first region holds 34 frames less than the others' 4096.
  constexpr long long kSmallestFrame = 512 + 24;
  const long long frames = walBytes > 32 ? (walBytes - 32) / kSmallestFrame : 0;
  const long long regions = (frames + 34) / 4096 + 1;
  const long long bytes =
      std::min(regions * regionSize, static_cast<long long>(ShmLockTable::kTableOffset));
  return backIndex(store->file, static_cast<std::size_t>(bytes));
}

int lockShm(ShmConnection* store, sqlite3_file* real, int offset, int count, int flags) {
  ShmFile* file = store->file;
  if (file->joined.load(std::memory_order_acquire)) return lockInTable(store, offset, count, flags);
  std::unique_lock<std::mutex> lock(file->modeMutex);
  const bool unlocking = (flags & SQLITE_SHM_UNLOCK) != 0;
  if (!file->joined.load() && file->forwardedLocks == 0 && !unlocking) {
    const int code = ShmLockTable::join(file->fd, &file->table);
    if (code == SQLITE_OK) {
      file->joined.store(true, std::memory_order_release);
    } else if (code != SQLITE_BUSY) {
      return code;
    } else {
      // Locks with fcntl, as whatever keeps it out of the table does: marked
      // first, so that a process joining meanwhile stays out too, and never
      // while a process locks through a table here, which would not see them.
      if (!file->markedFcntlUser)
        file->markedFcntlUser = ShmLockTable::markFcntlUser(file->fd, true);
      if (ShmLockTable::tableInUseElsewhere(file->fd)) {
        file->markedFcntlUser = !ShmLockTable::markFcntlUser(file->fd, false);
        return SQLITE_BUSY;
      }
    }
  }
  if (file->joined.load()) {
    if (file->markedFcntlUser)
      file->markedFcntlUser = !ShmLockTable::markFcntlUser(file->fd, false);
    lock.unlock();
    return lockInTable(store, offset, count, flags);
  }
  if (!unlocking && !file->markedFcntlUser)
    file->markedFcntlUser = ShmLockTable::markFcntlUser(file->fd, true);
  const int code = real->pMethods->xShmLock(real, offset, count, flags);
  const unsigned mask = ((1u << count) - 1) << offset;
  if (code == SQLITE_OK && unlocking) {
    file->forwardedLocks -= bitCount(store->forwarded & mask);
    store->forwarded &= ~mask;
  } else if (code == SQLITE_OK) {
    file->forwardedLocks += bitCount(mask & ~store->forwarded);
    store->forwarded |= mask;
  }
  if (file->forwardedLocks == 0 && file->markedFcntlUser)
    file->markedFcntlUser = !ShmLockTable::markFcntlUser(file->fd, false);
  return code;
}

bool locksWithFcntl(const ShmConnection& store) {
  return store.file != nullptr && !store.file->joined.load(std::memory_order_acquire);
}

void detachShmConnection(ShmConnection* store, int databaseFd) {
  ShmFile* file = store->file;
  if (file == nullptr) return;
  const std::lock_guard<std::mutex> lock(shmFilesMutex);
  if (store->holder.slot >= 0 || store->holder.overflow) file->table->release(&store->holder);
  store->file = nullptr;
  if (--file->users > 0) return;
  // Through this connection's descriptor where it is known: the claim's may be
  // another connection's, closed since.
  if (file->claimed) releaseSideFiles(databaseFd >= 0 ? databaseFd : file->claimFd, file->opened);
  file->claimed = false;
  file->claimFd = -1;
  // The last lets go of the table before the unix VFS closes the descriptor.
  const std::lock_guard<std::mutex> mode(file->modeMutex);
  file->table.reset();
  file->joined = false;
  ShmLockTable::leave(file->fd);
  file->markedFcntlUser = false;
  file->forwardedLocks = 0;
}

}  // namespace hivekit::store
#endif  // __linux__
