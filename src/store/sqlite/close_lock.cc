// The close lock: a POSIX record lock on the change counter's first byte.
#include "store/sqlite/close_lock.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace hivekit::store {
namespace {

// A closing connection that is the last checkpoints the WAL: some milliseconds,
// longer for a WAL near its bound. Past this the lock is given up and closing
// goes on, at worst leaving the side files for the next process.
constexpr auto kLockPatience = std::chrono::seconds(2);

bool setLock(int fd, short type) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = 0;
  lock.l_len = 1;
  return fcntl(fd, F_SETLK, &lock) == 0;
}

}  // namespace

CloseLock::CloseLock(const std::string& counterPath) {
  fd_ = ::open(counterPath.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  struct stat info {};
  if (fd_ >= 0 && (fstat(fd_, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != geteuid())) {
    ::close(fd_);
    fd_ = -1;
  }
  if (fd_ < 0) return;
  const auto deadline = std::chrono::steady_clock::now() + kLockPatience;
  while (!setLock(fd_, F_WRLCK)) {
    if (std::chrono::steady_clock::now() > deadline) break;
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
}

CloseLock::~CloseLock() {
  if (fd_ < 0) return;
  setLock(fd_, F_UNLCK);
  // Closing a descriptor drops every record lock this process holds on the
  // file; the counter's own flock is untouched.
  ::close(fd_);
}

}  // namespace hivekit::store
