// Opening the store: its file made, checked and connected to, and closed again.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "platform/standin/store/location.h"
#include "platform/standin/store/store.h"

namespace hivekit::standin {
namespace {

// "hvks" in SQLite's application_id marks a hivekit store; user_version is the
// version of its schema.
constexpr int kApplicationId = 0x68766B73;
constexpr int kSchemaVersion = 1;

// Written so that `sqlite3 FILE .schema` explains itself: SQLite keeps the text
// of each CREATE statement, comments included.
constexpr char kSchema[] = R"sql(
CREATE TABLE keys (
  -- One row per key. The roots HKEY_CURRENT_USER and HKEY_LOCAL_MACHINE have no
  -- parent. HKEY_CLASSES_ROOT is not stored: it shows HKEY_CURRENT_USER\Software\Classes
  -- over HKEY_LOCAL_MACHINE\SOFTWARE\Classes.
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  parent INTEGER REFERENCES keys (id) ON DELETE CASCADE,
  name TEXT NOT NULL,        -- the key's own name, as spelled when it was created
  path TEXT NOT NULL UNIQUE  -- the root's name and every key name down to this key,
                             -- joined by backslashes and upper-cased: what lookups match
);
CREATE INDEX keys_by_parent ON keys (parent);
CREATE TABLE key_values (
  -- One row per value. A new row's id exceeds every other, so id order within a
  -- key is creation order, the order values enumerate in; replacing a value keeps its row.
  id INTEGER PRIMARY KEY,
  key INTEGER NOT NULL REFERENCES keys (id) ON DELETE CASCADE,
  name TEXT NOT NULL,    -- as spelled when the value was created; '' is the default value
  folded TEXT NOT NULL,  -- the name upper-cased: what lookups match
  type INTEGER NOT NULL, -- the REG_* type code, any 32-bit number
  data BLOB NOT NULL,    -- the bytes exactly as they were set
  UNIQUE (key, folded)
);
CREATE INDEX key_values_in_order ON key_values (key);
INSERT INTO keys (id, parent, name, path) VALUES
  (1, NULL, 'HKEY_CURRENT_USER', 'HKEY_CURRENT_USER'),
  (2, NULL, 'HKEY_LOCAL_MACHINE', 'HKEY_LOCAL_MACHINE'),
  (3, 2, 'SOFTWARE', 'HKEY_LOCAL_MACHINE\SOFTWARE'),
  (4, 3, 'Classes', 'HKEY_LOCAL_MACHINE\SOFTWARE\CLASSES');
)sql";

// A store that another process holds is waited for, about 5 s in all: short sleeps
// first, so that a write queued behind another starts soon after it.
constexpr auto kBusyTimeout = std::chrono::seconds(5);

int waitWhileBusy(void* context, int attempt) {
  auto* start = static_cast<std::chrono::steady_clock::time_point*>(context);
  const auto now = std::chrono::steady_clock::now();
  if (attempt == 0) *start = now;
  if (now - *start >= kBusyTimeout) return 0;
  const long micros = attempt < 7 ? 10L << attempt : 1000L;
  std::this_thread::sleep_for(std::chrono::microseconds(micros));
  return 1;
}

Status statusOfOpen(int code) {
  return (code & 0xFF) == SQLITE_CANTOPEN ? status::kRegistryIoFailed : statusFromSqlite(code);
}

// Reads one integer PRAGMA or scalar query.
int queryInteger(sqlite3* db, const char* sql, std::int64_t* value) {
  sqlite3_stmt* statement = nullptr;
  int code = sqlite3_prepare_v2(db, sql, -1, &statement, nullptr);
  if (code == SQLITE_OK) {
    code = sqlite3_step(statement);
    if (code == SQLITE_ROW) *value = sqlite3_column_int64(statement, 0);
  }
  sqlite3_finalize(statement);
  return code;
}

// Builds a new store in a file of its own beside path and links it into place, so
// that no process ever sees a half-made store and an existing file is never replaced.
Status createStoreFile(const std::string& path) {
  struct stat info {};
  // Anything but a regular file (a FIFO would block the open, a device or a
  // directory is no store) is refused before SQLite touches it.
  if (stat(path.c_str(), &info) == 0) {
    return S_ISREG(info.st_mode) ? status::kSuccess : status::kRegistryIoFailed;
  }
  if (errno != ENOENT) return status::kRegistryIoFailed;

  const std::size_t slash = path.find_last_of('/');
  std::string pattern = path.substr(0, slash + 1) + "." + path.substr(slash + 1) + ".new-XXXXXX";
  const int fd = mkstemp(&pattern[0]);
  if (fd < 0) return status::kRegistryIoFailed;
  bool made = fchmod(fd, 0600) == 0;  // exactly 0600 whatever the umask
  ::close(fd);

  if (made) {
    sqlite3* db = nullptr;
    made = sqlite3_open_v2(pattern.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX,
                           nullptr) == SQLITE_OK;
    // The page size must be set before anything is written; WAL lets readers and a
    // writer work at once.
    made = made && execute(db, "PRAGMA page_size = 1024") == SQLITE_OK &&
           execute(db, "PRAGMA journal_mode = WAL") == SQLITE_OK &&
           execute(db, "BEGIN") == SQLITE_OK && execute(db, kSchema) == SQLITE_OK &&
           execute(db, ("PRAGMA application_id = " + std::to_string(kApplicationId)).c_str()) ==
               SQLITE_OK &&
           execute(db, ("PRAGMA user_version = " + std::to_string(kSchemaVersion)).c_str()) ==
               SQLITE_OK &&
           execute(db, "COMMIT") == SQLITE_OK;
    made = sqlite3_close(db) == SQLITE_OK && made;
  }
  // link fails rather than replace a store that another process made meanwhile.
  if (made && link(pattern.c_str(), path.c_str()) != 0 && errno != EEXIST) made = false;
  unlink(pattern.c_str());
  unlink((pattern + "-wal").c_str());
  unlink((pattern + "-shm").c_str());
  return made ? status::kSuccess : status::kRegistryIoFailed;
}

// A WAL store needs its index file (-shm) beside it even to be read. A store this
// process may not write, in a folder it may not write either, cannot get one; when
// no WAL file lies beside it, every commit is in the file itself, which can then be
// read as it stands (SQLite's immutable mode: no locks, no index, never written).
bool readableOnlyAsItStands(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
  struct stat info {};
  return ::access(path.c_str(), W_OK) != 0 && ::access(folder.c_str(), W_OK) != 0 &&
         stat((path + "-wal").c_str(), &info) != 0 && errno == ENOENT;
}

// The URI that opens path in immutable mode. Every byte but unreserved ASCII is
// percent-encoded, so nothing in the path can add a query parameter.
std::string immutableUri(const std::string& path) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string uri = "file:";
  for (unsigned char byte : path) {
    const bool plain = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                       (byte >= '0' && byte <= '9') || byte == '/' || byte == '.' || byte == '-' ||
                       byte == '_';
    if (plain) {
      uri += static_cast<char>(byte);
    } else {
      uri += '%';
      uri += kHex[byte >> 4];
      uri += kHex[byte & 0xF];
    }
  }
  return uri + "?immutable=1";
}

// Checks, through a read-only connection that cannot change the file, that target
// holds an undamaged store of ours.
Status inspectStoreFile(const std::string& target, int uriFlag) {
  sqlite3* db = nullptr;
  int code = sqlite3_open_v2(target.c_str(), &db,
                             SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX | uriFlag, nullptr);
  Status status = statusOfOpen(code);
  std::chrono::steady_clock::time_point busyStart;
  if (status == status::kSuccess) {
    sqlite3_extended_result_codes(db, 1);
    sqlite3_busy_handler(db, waitWhileBusy, &busyStart);
    std::int64_t applicationId = 0;
    std::int64_t version = 0;
    code = queryInteger(db, "PRAGMA application_id", &applicationId);
    if (code == SQLITE_ROW) code = queryInteger(db, "PRAGMA user_version", &version);
    if (code != SQLITE_ROW) {
      status = statusOfOpen(code);
    } else if (applicationId != kApplicationId || version != kSchemaVersion) {
      status = status::kRegistryCorrupt;
    }
  }
  if (status == status::kSuccess) {
    sqlite3_stmt* statement = nullptr;
    code = sqlite3_prepare_v2(db, "PRAGMA quick_check", -1, &statement, nullptr);
    if (code == SQLITE_OK) code = sqlite3_step(statement);
    const auto* result = code == SQLITE_ROW
                             ? reinterpret_cast<const char*>(sqlite3_column_text(statement, 0))
                             : nullptr;
    if (code != SQLITE_ROW) {
      status = statusOfOpen(code);
      if (status == status::kSuccess) status = status::kRegistryCorrupt;
    } else if (result == nullptr || std::string(result) != "ok") {
      status = status::kRegistryCorrupt;
    }
    sqlite3_finalize(statement);
  }
  sqlite3_close(db);
  return status;
}

}  // namespace

Status Store::open(const std::string& path) {
  close();
  damaged_ = false;
  if (path.empty() || !makeParentDirectories(path)) return status::kRegistryIoFailed;
  Status status = createStoreFile(path);
  std::string target = path;
  int uriFlag = 0;
  if (status == status::kSuccess && readableOnlyAsItStands(path)) {
    target = immutableUri(path);
    uriFlag = SQLITE_OPEN_URI;
  }
  if (status == status::kSuccess) status = inspectStoreFile(target, uriFlag);
  if (status == status::kSuccess) status = connect(target, uriFlag);
  if (status != status::kSuccess) {
    close();
    return status;
  }
  // Named after the file itself, so that processes that reach the store through
  // different paths (a symbolic link) still share one counter. Without the
  // counter reads are not cached and writes are refused.
  std::string counterPath = path;
  if (char* real = realpath(path.c_str(), nullptr)) {
    counterPath = real;
    std::free(real);
  }
  counter_.open(counterPath + "-changes");
  return status::kSuccess;
}

Status Store::connect(const std::string& target, int uriFlag) {
  // Falls back to a read-only connection when the file cannot be written.
  int code = sqlite3_open_v2(target.c_str(), &db_,
                             SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | uriFlag, nullptr);
  if (code != SQLITE_OK) return statusOfOpen(code);
  sqlite3_extended_result_codes(db_, 1);
  sqlite3_busy_handler(db_, waitWhileBusy, &busyStart_);
  sqlite3_db_config(db_, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
  sqlite3_db_config(db_, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
  // synchronous NORMAL: a commit is in the WAL before the write returns and
  // survives the process; the files are synced at checkpoints. A checkpoint every
  // 4000 pages (about 4 MiB of WAL) rather than 1000 makes those syncs rarer; a WAL
  // grown past that by a bulk import is cut back to it once checkpointed.
  code = execute(db_,
                 "PRAGMA foreign_keys = ON; PRAGMA synchronous = NORMAL; "
                 "PRAGMA wal_autocheckpoint = 4000; PRAGMA journal_size_limit = 4194304");
  for (int id = 0; id < kStatementCount && code == SQLITE_OK; ++id) {
    code = statements_[id].prepare(db_, kStatementSql[id]);
  }
  return code == SQLITE_OK ? status::kSuccess : statusOfOpen(code);
}

void Store::close() {
  for (Statement& statement : statements_) statement.finalize();
  sqlite3_close(db_);
  db_ = nullptr;
  cache_.clear();
}

void Store::abandon() {
  for (Statement& statement : statements_) statement.abandon();
  if (db_ != nullptr) abandoned_.push_back(db_);
  db_ = nullptr;
  cache_.clear();
}

Status Store::check(int code) {
  if (isCorruption(code)) damaged_ = true;
  return statusFromSqlite(code);
}

}  // namespace hivekit::standin
