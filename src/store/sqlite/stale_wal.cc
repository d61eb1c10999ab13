// Setting a WAL aside: renamed when no process uses it, copied and emptied in
// place when processes do.
#include "store/sqlite/stale_wal.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <thread>

#include "store/sqlite/database_fingerprint.h"
#include "store/sqlite/store_vfs.h"

namespace hivekit::store {
namespace {

// The name a stale WAL is set aside under: its own, the time, and a number for
// a second one in the same second.
std::string staleName(const std::string& wal, int attempt) {
  char stamp[32] = {};
  const std::time_t now = std::time(nullptr);
  struct tm utc {};
  gmtime_r(&now, &utc);
  std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &utc);
  // Appended piece by piece, which GCC 12 does not misread as an overlapping copy.
  std::string name = wal;
  name += ".stale-";
  name += stamp;
  if (attempt != 0) {
    name += '-';
    name += std::to_string(attempt);
  }
  return name;
}

constexpr int kAsideAttempts = 100;

// Gives from the name to, unless something has that name (false, errno EEXIST).
bool renameWithoutReplacing(const std::string& from, const std::string& to) {
#if defined(__linux__) && defined(RENAME_NOREPLACE)
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS) return false;
#endif
  // Where the file system cannot: a second link, then the first name removed.
  if (link(from.c_str(), to.c_str()) != 0) return false;
  unlink(from.c_str());
  return true;
}

// SQLite's WAL-index locks, by their offsets in xShmLock, and its index's
// first page, which begins with two copies of the index header.
constexpr int kWriteLock = 0;
constexpr int kCheckpointLock = 1;
constexpr int kFirstReaderLock = 4;  // READ(1); READ(0) readers read the store file alone
constexpr int kReaderLocks = 4;
constexpr int kIndexPageSize = 32768;
constexpr int kIndexHeaderSize = 48;
constexpr std::size_t kWalHeaderSize = 32;

// A writer (a long import) holds the store for a while: waited for as a write
// would, though not as long.
constexpr auto kLockPatience = std::chrono::seconds(10);

// The exclusive locks taken on an index, let go in reverse.
class HeldLocks {
 public:
  explicit HeldLocks(sqlite3_file* file) : file_(file) {}
  HeldLocks(const HeldLocks&) = delete;
  HeldLocks& operator=(const HeldLocks&) = delete;
  ~HeldLocks() {
    while (count_ > 0) {
      --count_;
      file_->pMethods->xShmLock(file_, held_[count_][0], held_[count_][1],
                                SQLITE_SHM_UNLOCK | SQLITE_SHM_EXCLUSIVE);
    }
  }

  bool take(int offset, int count, std::chrono::steady_clock::time_point deadline) {
    for (;;) {
      const int code =
          file_->pMethods->xShmLock(file_, offset, count, SQLITE_SHM_LOCK | SQLITE_SHM_EXCLUSIVE);
      if (code == SQLITE_OK) {
        held_[count_][0] = offset;
        held_[count_][1] = count;
        ++count_;
        return true;
      }
      if (code != SQLITE_BUSY || std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

 private:
  sqlite3_file* file_;
  int held_[3][2] = {};
  int count_ = 0;
};

// Copies the file open at from whole to a new file of its own beside wal, made
// exclusively with mode 0600 and synced: *aside.
bool copyAside(int from, const std::string& wal, std::string* aside, std::string* problem) {
  int to = -1;
  for (int attempt = 0; attempt < kAsideAttempts && to < 0; ++attempt) {
    *aside = staleName(wal, attempt);
    to = ::open(aside->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (to < 0 && errno != EEXIST) break;
  }
  if (to < 0) {
    *problem = wal + " cannot be set aside: " + std::strerror(errno);
    aside->clear();
    return false;
  }
  bool copied = fchmod(to, 0600) == 0;
  char buffer[65536];
  for (off_t at = 0; copied;) {
    const ssize_t got = pread(from, buffer, sizeof buffer, at);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      copied = got == 0;
      break;
    }
    for (ssize_t put = 0; copied && put < got;) {
      const ssize_t wrote = write(to, buffer + put, static_cast<std::size_t>(got - put));
      if (wrote < 0 && errno == EINTR) continue;
      copied = wrote > 0;
      put += wrote > 0 ? wrote : 0;
    }
    at += got;
  }
  copied = copied && fsync(to) == 0;
  const int savedErrno = errno;
  ::close(to);
  if (!copied) {
    *problem = wal + " cannot be set aside: " + std::strerror(savedErrno);
    unlink(aside->c_str());
    aside->clear();
  }
  return copied;
}

}  // namespace

bool renameStaleWal(const std::string& wal, std::string* aside, std::string* problem) {
  for (int attempt = 0; attempt < kAsideAttempts; ++attempt) {
    *aside = staleName(wal, attempt);
    if (renameWithoutReplacing(wal, *aside)) return true;
    if (errno != EEXIST) break;
  }
  aside->clear();
  *problem = wal + " cannot be set aside: " + std::strerror(errno);
  return false;
}

bool setAsideWalInUse(sqlite3* db, const std::string& wal, const std::function<void()>& whileHeld,
                      std::string* aside, std::string* problem, bool* kept) {
  aside->clear();
  if (kept != nullptr) *kept = false;
  sqlite3_file* file = storeFileOf(db);
  if (file == nullptr || file->pMethods == nullptr || file->pMethods->iVersion < 2) {
    *problem = wal + " cannot be set aside: its store file is not open";
    return false;
  }
  void volatile* index = nullptr;
  if (file->pMethods->xShmMap(file, 0, kIndexPageSize, 0, &index) != SQLITE_OK) {
    *problem = takeStoreVfsRefusal();
    if (problem->empty()) *problem = wal + " cannot be set aside: its index cannot be opened";
    file->pMethods->xShmUnmap(file, 0);
    return false;
  }
  bool done = false;
  {
    HeldLocks held(file);
    const auto deadline = std::chrono::steady_clock::now() + kLockPatience;
    if (!held.take(kWriteLock, 1, deadline) || !held.take(kCheckpointLock, 1, deadline) ||
        !held.take(kFirstReaderLock, kReaderLocks, deadline)) {
      *problem = wal + " cannot be set aside: processes that use the store hold it";
    } else {
      const int fd = ::open(wal.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
      unsigned char header[kWalHeaderSize] = {};
      const bool holdsFrames =
          fd >= 0 && pread(fd, header, sizeof header, 0) == static_cast<ssize_t>(sizeof header) &&
          walSaltsOf(header) != 0;
      if (kept != nullptr && holdsFrames &&
          walSaltsOf(header) == indexSalts(static_cast<const volatile unsigned char*>(index))) {
        *kept = true;
        ::close(fd);
        file->pMethods->xShmUnmap(file, 0);
        return true;
      }
      done = !holdsFrames || copyAside(fd, wal, aside, problem);
      // The WAL's header first: should this process die half way, what is left
      // of the WAL is read as holding nothing.
      static const unsigned char kNoHeader[kWalHeaderSize] = {};
      if (done && holdsFrames) {
        done =
            pwrite(fd, kNoHeader, sizeof kNoHeader, 0) == static_cast<ssize_t>(sizeof kNoHeader) &&
            fsync(fd) == 0;
        if (!done) *problem = wal + " cannot be emptied: " + std::strerror(errno);
      }
      if (done && index != nullptr) {
        // Both copies of the index header, the second first as SQLite writes
        // them: a header of zeros is one that every connection rebuilds.
        auto* bytes = static_cast<volatile unsigned char*>(index);
        for (int i = kIndexHeaderSize; i < 2 * kIndexHeaderSize; ++i) bytes[i] = 0;
        __atomic_thread_fence(__ATOMIC_SEQ_CST);
        for (int i = 0; i < kIndexHeaderSize; ++i) bytes[i] = 0;
        __atomic_thread_fence(__ATOMIC_SEQ_CST);
      }
      if (done && fd >= 0 && ftruncate(fd, 0) != 0) {
        // Its frames, past a header of zeros, are read as nothing already.
      }
      if (fd >= 0) ::close(fd);
      if (done) whileHeld();
    }
  }
  file->pMethods->xShmUnmap(file, 0);
  return done;
}

}  // namespace hivekit::store
