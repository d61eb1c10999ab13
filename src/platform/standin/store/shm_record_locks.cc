// Record locks on bytes of a file, through fcntl.
#include "platform/standin/store/shm_record_locks.h"

#ifdef __linux__
#include <fcntl.h>

#include <cerrno>

namespace hivekit::standin {

// F_SETLK does not wait: a conflicting lock of another process gives false, as does any error but
// an interrupted call, which is retried.
bool setByteLock(int fd, short type, off_t start, off_t length) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = start;
  lock.l_len = length;
  int result;
  do {
    result = fcntl(fd, F_SETLK, &lock);
  } while (result != 0 && errno == EINTR);
  return result == 0;
}

// Asking as a writer finds read and write locks alike; F_UNLCK means no other process holds the
// byte.
short byteHolderKind(int fd, off_t start) {
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = start;
  lock.l_len = 1;
  if (fcntl(fd, F_GETLK, &lock) != 0) return F_WRLCK;
  return lock.l_type;
}

// With F_RDLCK as type only write locks count. A failed query answers true, so a holder is not
// taken for dead by mistake.
bool byteHeldElsewhere(int fd, off_t start, off_t length, short type) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = start;
  lock.l_len = length;
  if (fcntl(fd, F_GETLK, &lock) != 0) return true;
  return lock.l_type != F_UNLCK;
}

}  // namespace hivekit::standin
#endif  // __linux__
