// How one connection of the store VFS takes the WAL index's locks (Linux): in
// the -shm file's lock table (shm_lock_table.h) once its process has joined
// the table, through the unix VFS's fcntl locks until then. A process cannot
// join while a stock SQLite, or an earlier hivekit, holds one of the bytes it
// keeps locked for reading (a write under way), while it cannot make the table
// (a file-size limit short of it, a full disk), or while an earlier hivekit's
// table is in the file. It then locks as they do, marked so; but never while a
// process locks through a table in the file, which would not see those locks:
// its requests are busy meanwhile. It joins at the first moment when none of
// its connections holds a lock and nothing keeps it out. Joined, it never goes
// back.
#pragma once

#include <sys/stat.h>

#include <sqlite3.h>

#include "store/wal_index/shm_lock_table.h"

namespace hivekit::store {

struct ShmFile;  // a -shm file this process uses; see shm_connection.cc

struct ShmConnection {
  ShmFile* file = nullptr;  // null until the connection's first map
  ShmLockHolder holder;     // its place in the table, once it locks there
  unsigned forwarded = 0;   // the locks it holds through the unix VFS, by bit
};

// After the unix VFS's xShmMap for a connection returned code: database is the
// identity of its database file (null: unknown) and databaseFd a descriptor of
// it (-1: unknown), opened the descriptor the unix VFS opened on the -shm file
// meanwhile (-1: none). The first connection of the process to use a -shm
// claims it (side_files_claim.h). Returns the code for the map; when another
// -shm is in use with the database file, SQLITE_IOERR_SHMOPEN with *claimHolder the
// process seen holding it (0: unknown), which is otherwise left alone.
int attachShmConnection(ShmConnection* connection, const struct stat* database, int databaseFd,
                        int opened, int code, int region, int regionSize, pid_t* claimHolder);
// Before a connection makes the WAL index of a WAL of walBytes bytes (its map
// of the first region found the file too short): gives the index room in the
// file. False when the disk, a quota or a file-size limit leaves none: the
// connection then keeps an index of its own.
bool makeRoomForIndex(ShmConnection* connection, long long walBytes, int regionSize);
// xShmLock; unixFile is the connection's unix VFS file.
int lockShm(ShmConnection* connection, sqlite3_file* unixFile, int offset, int count, int flags);
// Whether the connection locks through the unix VFS, as a stock SQLite does: a
// program other than hivekit may then write the store, and checkpoint it.
bool locksWithFcntl(const ShmConnection& connection);
// Before the unix VFS's xShmUnmap; databaseFd as for attachShmConnection. The
// last connection of the process lets go of the claim.
void detachShmConnection(ShmConnection* connection, int databaseFd);

}  // namespace hivekit::store
