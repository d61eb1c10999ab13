// The claim on a store file's side files: one read lock on the database file.
#include "store/wal_index/side_files_claim.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <thread>

namespace hivekit::store {
namespace {

// SQLite locks the database file's bytes from 0x40000000 (its pending byte)
// through the 510 bytes of its shared range that follow its reserved byte. The
// claims take a range of their own after those, which nothing else locks:
// record locks say nothing of the bytes the file holds.
constexpr off_t kClaimBase = off_t{0x40000000} + 512;
constexpr std::uint64_t kClaimSpan = std::uint64_t{1} << 40;

// Two processes that found each other's claims both let go and try again: after
// waits of different lengths, one of them finds the range free of the other.
constexpr int kAttempts = 25;

std::uint64_t mixed(std::uint64_t value) {
  value += 0x9E3779B97F4A7C15u;
  value = (value ^ (value >> 30)) * 0xBF58476D1CE4E5B9u;
  value = (value ^ (value >> 27)) * 0x94D049BB133111EBu;
  return value ^ (value >> 31);
}

int lockCall(int fd, int command, struct flock* lock) {
  int result;
  do {
    result = fcntl(fd, command, lock);
  } while (result != 0 && errno == EINTR);
  return result;
}

bool setReadLock(int fd, off_t start, short type) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = start;
  lock.l_len = 1;
  return lockCall(fd, F_SETLK, &lock) == 0;
}

// Whether another process holds a lock on [start, start + length); *holder
// receives its pid. A failed query counts as held.
bool heldElsewhere(int fd, off_t start, off_t length, pid_t* holder) {
  if (length <= 0) return false;
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = start;
  lock.l_len = length;
  if (lockCall(fd, F_GETLK, &lock) != 0) return true;
  if (lock.l_type == F_UNLCK) return false;
  *holder = lock.l_pid;
  return true;
}

// A wait of 1 to 2 ms, different in each process.
void pause() {
  thread_local std::uint64_t state = mixed(
      static_cast<std::uint64_t>(getpid()) ^
      static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()));
  state = mixed(state);
  std::this_thread::sleep_for(std::chrono::microseconds(1000 + state % 1000));
}

}  // namespace

off_t sideFilesClaimOffset(dev_t device, ino_t inode) {
  const std::uint64_t identity =
      mixed(static_cast<std::uint64_t>(device) ^ mixed(static_cast<std::uint64_t>(inode)));
  return kClaimBase + static_cast<off_t>(identity % kClaimSpan);
}

SideFilesClaim claimSideFiles(int databaseFd, const struct stat& shm, pid_t* holder) {
  const off_t own = sideFilesClaimOffset(shm.st_dev, shm.st_ino);
  const off_t end = kClaimBase + static_cast<off_t>(kClaimSpan);
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    if (attempt > 0) pause();
    if (!setReadLock(databaseFd, own, F_RDLCK)) {
      // Nothing takes these bytes for writing: the file system cannot lock so
      // far into a file.
      return SideFilesClaim::kUnsupported;
    }
    if (!heldElsewhere(databaseFd, kClaimBase, own - kClaimBase, holder) &&
        !heldElsewhere(databaseFd, own + 1, end - own - 1, holder)) {
      return SideFilesClaim::kClaimed;
    }
    setReadLock(databaseFd, own, F_UNLCK);
  }
  return SideFilesClaim::kInUseElsewhere;
}

void releaseSideFiles(int databaseFd, const struct stat& shm) {
  setReadLock(databaseFd, sideFilesClaimOffset(shm.st_dev, shm.st_ino), F_UNLCK);
}

}  // namespace hivekit::store
