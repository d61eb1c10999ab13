// A WAL that must not be applied to its store file (written on top of another
// state of the file, or another store's) set aside: kept whole under a name of
// its own beside it, registry.db-wal.stale-<time>, never applied and never
// deleted.
#pragma once

#include <sqlite3.h>

#include <functional>
#include <string>

namespace hivekit::store {

// Gives the WAL at wal, which no process uses, a name of its own beside it,
// *aside. False, with *problem, when it cannot.
bool renameStaleWal(const std::string& wal, std::string* aside, std::string* problem);

// Sets aside the WAL at wal while other processes use it, through db, a
// connection of the store VFS to its store file that is in no transaction. Its
// bytes are copied to a name of their own beside it, *aside (left empty when it
// holds nothing to keep); then it is emptied in place and its index told to be
// rebuilt, so that every connection, in whatever process, rebuilds the index at
// its next transaction and reads the store file alone. All of it, and
// whileHeld, runs under the WAL-index locks that keep the others out meanwhile:
// the write lock, the checkpoint lock and the readers' locks of the WAL. False,
// with *problem, when it cannot; then nothing was emptied. With kept not null,
// a WAL whose header and index name the same generation is the one SQLite
// wrote, and stays as it is: *kept says so, and whileHeld does not run.
bool setAsideWalInUse(sqlite3* db, const std::string& wal, const std::function<void()>& whileHeld,
                      std::string* aside, std::string* problem, bool* kept = nullptr);

}  // namespace hivekit::store
