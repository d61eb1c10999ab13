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

#include <cstdint>
#include <string>

#include "store/files/file_trust.h"
#include "store/sqlite/database_fingerprint.h"

namespace hivekit::store {

// The name to pass to sqlite3_open_v2 (registered on first use; never the default).
const char* storeVfsName();

// Why the last file the VFS refused on this thread was refused, and forgets it;
// empty when none was.
std::string takeStoreVfsRefusal();

// Told when the database file is written, for a record of the state in which the
// store leaves its file, and when its WAL starts a new generation. Writes to
// the database come only from checkpoints (and a store's first pages),
// serialised between processes by SQLite's locks.
class DatabaseWriteObserver {
 public:
  // Before the first write since the file was last synced; file is the
  // database file, to be read. False refuses the write: the file is not as the
  // store left it (a copy put back over it), and nothing of a WAL written on
  // top of another state may go into it.
  virtual bool databaseWriteBegins(sqlite3_file* file) = 0;
  // After the writes of a checkpoint, and after the file was synced or closed
  // with writes since: written is its fstat, and sampled some of the pages
  // written.
  virtual void databaseWritten(sqlite3_file* file, const struct stat& written,
                               const SampledPages& sampled) = 0;
  // Before SQLite writes a WAL header with these salts (walSaltsOf) into the
  // WAL file identified by wal: the WAL starts again from its beginning.
  virtual void walStarting(std::uint64_t salts, FileIdentity wal) = 0;
  // A program that is not hivekit (a stock sqlite3 that was writing when this
  // process came) may write and checkpoint the store now: what the store
  // recorded of its file may not stay so.
  virtual void othersMayCheckpoint() = 0;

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
// which must have been opened through this VFS, and to its WAL.
void observeDatabaseWrites(sqlite3* db, DatabaseWriteObserver* observer);

// The salts of the WAL that the WAL index of db's connection describes, or of
// the index at index (its first region, mapped), as walSaltsOf gives them: a
// WAL that SQLite itself started again has them in its header too, one copied
// over it behind SQLite's back does not. 0 while none is mapped or made.
std::uint64_t indexSalts(sqlite3* db);
std::uint64_t indexSalts(const volatile unsigned char* index);

// False when the side files beside db's name are not the ones in use with its
// store file (side_files_claim.h), or cannot be trusted: takeStoreVfsRefusal()
// says why. Asked before anything is read through a name.
bool sideFilesUsable(sqlite3* db);

// Whether a connection of another process holds one of SQLite's locks on the
// main database file of db: a program connected to it, whatever its name.
bool databaseInUseElsewhere(sqlite3* db);

// The first bytes of the main database file of db, mapped read-only and guarded
// (mapping_guard.h): a file cut short reads as zeros. Null when the file's
// descriptor is not known, or the file is empty. Unmap with unmapDatabaseStart.
const unsigned char* mapDatabaseStart(sqlite3* db);
void unmapDatabaseStart(const unsigned char* mapping);
// The same of the WAL db reads, once SQLite has opened it and it holds its
// header; unmapped with unmapDatabaseStart too.
const unsigned char* mapWalStart(sqlite3* db);

}  // namespace hivekit::store
