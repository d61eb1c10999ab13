// Record locks (fcntl) on single bytes or short runs of bytes of a file, as the
// WAL-index lock table takes them on the -shm file: never waiting, and asked
// about as another process holds them. Linux only.
#pragma once

#include <fcntl.h>
#include <sys/types.h>

namespace hivekit::store {

// Takes (F_RDLCK, F_WRLCK) or lets go of (F_UNLCK) a lock on length bytes from
// start, never waiting; false when another process holds a conflicting one
// (or the call fails).
bool setByteLock(int fd, short type, off_t start, off_t length = 1);

// Whether another process holds a lock on one of length bytes from start that
// a lock of type would conflict with: with F_WRLCK any lock, with F_RDLCK a
// lock for writing. A failed query counts as held, which keeps a holder's locks
// rather than losing them. A process's own locks are never reported.
bool byteHeldElsewhere(int fd, off_t start, off_t length = 1, short type = F_WRLCK);

// The kind of lock another process holds on the byte at start: F_UNLCK for
// none, F_RDLCK, or F_WRLCK (also when the query fails).
short byteHolderKind(int fd, off_t start);

}  // namespace hivekit::store
