// Record locks on bytes of a file, through fcntl.
#include "store/wal_index/shm_record_locks.h"

#ifdef __linux__
#include <fcntl.h>

#include <cerrno>

namespace hivekit::store {
namespace {

struct flock request(short type, off_t start, off_t length) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = start;
  lock.l_len = length;
  return lock;
}

// The kind of the first lock of another process that a lock of type on
// length bytes from start would conflict with: F_UNLCK for none, F_WRLCK when
// the query fails.
short conflictingKind(int fd, off_t start, off_t length, short type) {
  struct flock lock = request(type, start, length);
  if (fcntl(fd, F_GETLK, &lock) != 0) return F_WRLCK;
  return lock.l_type;
}

}  // namespace

bool setByteLock(int fd, short type, off_t start, off_t length) {
  struct flock lock = request(type, start, length);
  int result;
  do {
    result = fcntl(fd, F_SETLK, &lock);
  } while (result != 0 && errno == EINTR);
  return result == 0;
}

short byteHolderKind(int fd, off_t start) { return conflictingKind(fd, start, 1, F_WRLCK); }

bool byteHeldElsewhere(int fd, off_t start, off_t length, short type) {
  return conflictingKind(fd, start, length, type) != F_UNLCK;
}

}  // namespace hivekit::store
#endif  // __linux__
