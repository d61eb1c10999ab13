// Backup and restore: a consistent copy of the store written while other
// processes write, and a store of ours put in place of every key and value.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "store/cache_protocol.h"
#include "store/files/file_paths.h"
#include "store/store.h"

namespace hivekit::store {
namespace {

// A backup step that meets a writer's lock tries again for this long.
constexpr auto kBackupPatience = std::chrono::seconds(60);

bool isStoreFile(const std::string& file, FileIdentity store) {
  struct stat info {};
  return stat(file.c_str(), &info) == 0 && identityOf(info) == store;
}

std::string sqliteError(sqlite3* db) {
  return db != nullptr ? sqlite3_errmsg(db) : "out of memory";
}

// The copy holds the store's pages, header and all, and so says it is a WAL
// file. A WAL file is read through its index, which SQLite makes beside it: a
// copy in a folder its reader may not write could not be read. In
// rollback-journal mode it needs nothing beside it; the store turns it back
// into a WAL file once it is copied over one.
int toRollbackJournal(sqlite3* copy) {
  sqlite3_stmt* statement = nullptr;
  int code = sqlite3_prepare_v2(copy, "PRAGMA journal_mode = DELETE", -1, &statement, nullptr);
  if (code == SQLITE_OK) code = sqlite3_step(statement);
  const auto* mode = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
  const bool rollback = code == SQLITE_ROW && mode != nullptr && std::strcmp(mode, "delete") == 0;
  sqlite3_finalize(statement);
  return rollback ? SQLITE_OK : code == SQLITE_ROW ? SQLITE_ERROR : code;
}

// Copies the file open at from into the file open at to; on failure *error says
// why.
void copyFile(int from, int to, std::string* error) {
  char buffer[64 * 1024];
  for (;;) {
    const ssize_t got = read(from, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      if (got < 0) *error = std::strerror(errno);
      return;
    }
    for (ssize_t done = 0; done < got;) {
      const ssize_t put = write(to, buffer + done, got - done);
      if (put < 0 && errno == EINTR) continue;
      if (put < 0) {
        *error = std::strerror(errno);
        return;
      }
      done += put;
    }
  }
}

}  // namespace

Status Store::backupTo(const std::string& file, std::string* error) {
  if (isStoreFile(file, storeIdentity_)) {
    *error = file + " is the store itself";
    return status::kInvalidParameter;
  }
  std::string made = newFilePatternBeside(file);
  const int fd = mkstemp(&made[0]);
  if (fd < 0 || fchmod(fd, 0600) != 0) {
    *error = "cannot write beside " + file + ": " + std::strerror(errno);
    if (fd >= 0) {
      ::close(fd);
      unlink(made.c_str());
    }
    return status::kRegistryIoFailed;
  }
  ::close(fd);

  sqlite3* copy = nullptr;
  int code =
      sqlite3_open_v2(made.c_str(), &copy, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
  sqlite3_backup* backup =
      code == SQLITE_OK ? sqlite3_backup_init(copy, "main", db_, "main") : nullptr;
  if (backup == nullptr) {
    *error = "cannot copy the store: " + sqliteError(copy);
    code = SQLITE_ERROR;
  } else {
    // One step copies every page under one read transaction: a snapshot, while
    // writers in other processes go on.
    const auto deadline = std::chrono::steady_clock::now() + kBackupPatience;
    while ((code = sqlite3_backup_step(backup, -1)) == SQLITE_BUSY || code == SQLITE_LOCKED) {
      if (std::chrono::steady_clock::now() > deadline) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    sqlite3_backup_finish(backup);
    if (code == SQLITE_DONE) {
      code = toRollbackJournal(copy);
      if (code != SQLITE_OK) *error = "cannot finish the copy: " + sqliteError(copy);
    } else {
      *error = "cannot copy the store: " + sqliteError(copy);
    }
  }
  // The copy closes as the only connection to it: one file, nothing beside it.
  if (sqlite3_close(copy) != SQLITE_OK && code == SQLITE_OK) {
    *error = "cannot finish the copy";
    code = SQLITE_ERROR;
  }
  if (code == SQLITE_OK && rename(made.c_str(), file.c_str()) != 0) {
    *error = "cannot write " + file + ": " + std::strerror(errno);
    code = SQLITE_ERROR;
  }
  if (code != SQLITE_OK) {
    for (const char* suffix : {"", "-wal", "-shm"}) unlink((made + suffix).c_str());
    return status::kRegistryIoFailed;
  }
  return status::kSuccess;
}

Status Store::copyForRestore(const std::string& file, std::string* copy, std::string* error) {
  const int from = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat info {};
  if (from < 0 || fstat(from, &info) != 0 || !S_ISREG(info.st_mode)) {
    *error = "cannot read " + file + ": " + (from < 0 ? std::strerror(errno) : "no file");
    if (from >= 0) ::close(from);
    return status::kFileNotFound;
  }
  *copy = newFilePatternBeside(file_);
  const int to = mkstemp(&(*copy)[0]);
  std::string problem;
  if (to < 0 || fchmod(to, 0600) != 0) {
    problem = std::strerror(errno);
  } else {
    copyFile(from, to, &problem);
  }
  ::close(from);
  if (to >= 0 && ::close(to) != 0 && problem.empty()) problem = std::strerror(errno);
  if (problem.empty()) return status::kSuccess;
  *error = "cannot copy " + file + " beside the store: " + problem;
  if (to >= 0) unlink(copy->c_str());
  copy->clear();
  return status::kRegistryIoFailed;
}

Status Store::restoreFrom(const std::string& file, std::string* error) {
  if (isStoreFile(file, storeIdentity_)) {
    *error = file + " is the store itself";
    return status::kInvalidParameter;
  }
  // What is checked and restored is a copy of the store's own: another user
  // may own the file, and change it meanwhile.
  std::string copy;
  Status status = copyForRestore(file, &copy, error);
  if (status != status::kSuccess) return status;
  status = restoreFromCopy(file, copy, error);
  for (const char* suffix : {"", "-journal", "-wal", "-shm"}) unlink((copy + suffix).c_str());
  return status;
}

Status Store::restoreFromCopy(const std::string& file, const std::string& copy,
                              std::string* error) {
  std::vector<std::string> findings;
  int version = 0;
  const Status sound = inspectStoreFile(file, copy, 0, Inspection::kWhole, &findings, &version);
  if (sound != status::kSuccess) {
    *error = file + " is no sound hivekit store: " + describeStatus(sound);
    if (!findings.empty()) *error += ": " + findings.front();
    return sound;
  }

  Status status = check(executeWithText(db_, kAttachRestored, copy));
  if (status != status::kSuccess) {
    *error = "cannot read " + file + ": " + sqliteError(db_);
    return status;
  }
  status = writeThroughCache(
      [&] {
        for (const char* step : kRestoreSteps) {
          // A file of the first schema has its key names folded as they come.
          if (step == kRestoreKeys && version == 1) step = kRestoreKeysOfVersion1;
          const Status stepStatus = check(execute(db_, step));
          if (stepStatus != status::kSuccess) {
            *error = "the restore failed: " + sqliteError(db_);
            return stepStatus;
          }
        }
        return status::kSuccess;
      },
      // Everything changed.
      [&] { cache_.clear(); });
  execute(db_, kDetachRestored);
  if (status == status::kSuccess) truncateLog();
  if (status != status::kSuccess && error->empty()) {
    *error = "the store failed: " + describeStatus(status);
  }
  return status;
}

}  // namespace hivekit::store
