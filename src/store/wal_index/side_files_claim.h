// One store file, one WAL index, whatever name reaches the file. A bind mount
// of the store file (a container's volume of the file alone) gives the file a
// second name, and SQLite names the side files after the name it was given: a
// process there would make a second -wal and -shm over the same file, and two
// WALs checkpointed into one file damage it.
//
// A record lock on the database file is seen by every process that uses the
// file, under whatever name or mount namespace: each process that uses a -shm
// with the file holds a read lock on one byte of the file, at an offset that the
// -shm's identity (device and inode) chooses, past the bytes SQLite locks. A
// process about to use a -shm takes its own byte first and then looks for a
// lock on any other byte of the range: when there is one, another -shm is in
// use with this file, and it lets go and tries again for a moment before it
// gives up. Each takes its byte before it looks, so of two processes that start
// at once with different -shm files at least one sees the other; processes
// that share a -shm share the byte, and never hold each other up.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <string>

namespace hivekit::store {

enum class SideFilesClaim {
  kClaimed,
  // another -shm is in use with the file; *holder says which process holds it
  kInUseElsewhere,
  // the file system cannot lock there: the side files go unclaimed, as before
  kUnsupported,
};

// Claims for this process the -shm whose fstat is shm, through databaseFd, a
// descriptor of the database file. The lock is the process's (fcntl): it lasts
// until releaseSideFiles, or until the process's last SQLite lock on the file
// goes.
SideFilesClaim claimSideFiles(int databaseFd, const struct stat& shm, pid_t* holder);
void releaseSideFiles(int databaseFd, const struct stat& shm);

// The byte of the database file that claims the -shm identified by device and
// inode.
off_t sideFilesClaimOffset(dev_t device, ino_t inode);

}  // namespace hivekit::store
