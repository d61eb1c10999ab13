// The store's own SQLite VFS: SQLite's "unix" VFS with every file of a store
// checked before SQLite reads a byte of it. The database, its WAL, its rollback
// journal and its shared-memory index (-shm) are each checked on the very
// descriptor SQLite goes on to use, right after its O_NOFOLLOW open: owner, mode,
// link count and access control list (descriptorProblem). A file that fails is
// never used: the open fails, so SQLite neither reads nor checkpoints it.
//
// Everything else is forwarded to the unix VFS unchanged. One file struct wraps
// the unix file and forwards each method, the shm ones too, so that a method can
// be given behaviour of its own in one place.
#pragma once

#include <sys/stat.h>

#include <sqlite3.h>

#include <string>

namespace hivekit::standin {

// The name to pass to sqlite3_open_v2 (registered on first use; never the default).
const char* storeVfsName();

// Why the last file the VFS refused on this thread was refused, and forgets it;
// empty when none was.
std::string takeStoreVfsRefusal();

// Told when the database file is written, for a record of the state in which the
// store leaves its file. Writes to the database come only from checkpoints (and
// a store's first pages), serialised between processes by SQLite's locks.
class DatabaseWriteObserver {
 public:
  // Before the first write since the file was last synced.
  virtual void databaseWriteBegins() = 0;
  // After the writes of a checkpoint, and after the file was synced or closed
  // with writes since: written is its fstat.
  virtual void databaseWritten(const struct stat& written) = 0;

 protected:
  ~DatabaseWriteObserver() = default;
};

// The main database file of db when db was opened through this VFS, else null.
sqlite3_file* storeFileOf(sqlite3* db);
// Whether the WAL index of file (from storeFileOf; null: none) is in its
// connection's own memory, as on a full disk: the connection reads, and its
// writes fail, until it is opened anew. A load, for every call to ask.
bool usesPrivateIndex(const sqlite3_file* file);

// Tells observer (null: nobody) of the writes to the main database file of db,
// which must have been opened through this VFS.
void observeDatabaseWrites(sqlite3* db, DatabaseWriteObserver* observer);

}  // namespace hivekit::standin
