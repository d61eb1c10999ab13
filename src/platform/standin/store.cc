// Opening the store file, and the reads and writes of keys and values.
#include "platform/standin/store.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <thread>
#include <utility>

#include "platform/standin/names.h"
#include "platform/standin/store_location.h"
#include "platform/standin/store_transaction.h"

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

// Indexed by Store::StatementId.
constexpr const char* kStatementSql[] = {
    "BEGIN IMMEDIATE",
    "BEGIN",
    "COMMIT",
    "ROLLBACK",
    "SELECT id FROM keys WHERE path = ?1",
    "SELECT path = ?1, id FROM keys WHERE path IN (?1, ?2)",
    "INSERT INTO keys (parent, name, path) VALUES (?1, ?2, ?3)",
    "DELETE FROM keys WHERE id = ?1",
    "SELECT id, name FROM keys WHERE parent = ?1",
    "SELECT parent, name FROM keys WHERE id = ?1",
    "SELECT type, data FROM key_values WHERE key = ?1 AND folded = ?2",
    "INSERT INTO key_values (key, name, folded, type, data) VALUES (?1, ?2, ?3, ?4, ?5) "
    "ON CONFLICT (key, folded) DO UPDATE SET type = excluded.type, data = excluded.data",
    "DELETE FROM key_values WHERE key = ?1 AND folded = ?2",
    "SELECT count(*) FROM key_values WHERE key = ?1",
    "SELECT name, type, data FROM key_values WHERE key = ?1 ORDER BY id",
    "SELECT name, type, data FROM key_values WHERE key = ?1 ORDER BY id LIMIT 1 OFFSET ?2",
};

// Values up to this size are kept in the cache; larger ones are read each time.
constexpr std::size_t kLargestCachedValue = 64 * 1024;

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
  return (code & 0xFF) == SQLITE_CANTOPEN ? store_status::kStoreIoFailed : statusFromSqlite(code);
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
    return S_ISREG(info.st_mode) ? status::kSuccess : store_status::kStoreIoFailed;
  }
  if (errno != ENOENT) return store_status::kStoreIoFailed;

  const std::size_t slash = path.find_last_of('/');
  std::string pattern = path.substr(0, slash + 1) + "." + path.substr(slash + 1) + ".new-XXXXXX";
  const int fd = mkstemp(&pattern[0]);
  if (fd < 0) return store_status::kStoreIoFailed;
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
  return made ? status::kSuccess : store_status::kStoreIoFailed;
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
      status = store_status::kStoreCorrupt;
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
      if (status == status::kSuccess) status = store_status::kStoreCorrupt;
    } else if (result == nullptr || std::string(result) != "ok") {
      status = store_status::kStoreCorrupt;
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
  if (path.empty() || !makeParentDirectories(path)) return store_status::kStoreIoFailed;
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

Status Store::selectKey(const WideString& path, KeyId* key) {
  const std::string text = encodeStoredText(path);
  StatementUse use(statements_[kFindKey]);
  use.bindText(1, text);
  const int code = use.step();
  *key = code == SQLITE_ROW ? use.integerAt(0) : 0;
  return check(code);
}

Status Store::lookupKey(const WideString& path, KeyId* key) {
  const CounterReading before = counter_.read();
  if (cache_.validAt(before)) {
    if (const KeyId* cached = cache_.findKey(path)) {
      *key = *cached;
      return status::kSuccess;
    }
  }
  const Status status = selectKey(path, key);
  if (status == status::kSuccess && before.quiet() && counter_.read() == before) {
    cache_.putKey(before.pre, path, *key);
  }
  return status;
}

Status Store::lookupEitherKey(const WideString& first, const WideString& second, KeyId* key) {
  const CounterReading before = counter_.read();
  if (cache_.validAt(before)) {
    const KeyId* cachedFirst = cache_.findKey(first);
    const KeyId* cachedSecond = cache_.findKey(second);
    if (cachedFirst != nullptr && (*cachedFirst != 0 || cachedSecond != nullptr)) {
      *key = *cachedFirst != 0 ? *cachedFirst : *cachedSecond;
      return status::kSuccess;
    }
  }
  KeyId firstKey = 0;
  KeyId secondKey = 0;
  int code = SQLITE_OK;
  {
    const std::string firstText = encodeStoredText(first);
    const std::string secondText = encodeStoredText(second);
    StatementUse use(statements_[kFindEitherKey]);
    use.bindText(1, firstText);
    use.bindText(2, secondText);
    while ((code = use.step()) == SQLITE_ROW) {
      (use.integerAt(0) != 0 ? firstKey : secondKey) = use.integerAt(1);
    }
  }
  const Status status = check(code);
  if (status != status::kSuccess) return status;
  if (before.quiet() && counter_.read() == before) {
    cache_.putKey(before.pre, first, firstKey);
    cache_.putKey(before.pre, second, secondKey);
  }
  *key = firstKey != 0 ? firstKey : secondKey;
  return status::kSuccess;
}

Status Store::findFoldedKey(KeyView view, const WideString& foldedPath, KeyId* key) {
  if (view == KeyView::kClassesRoot) {
    assignCurrentUserClassesPath(foldedPath, &firstPath_);
    assignLocalMachineClassesPath(foldedPath, &secondPath_);
    return lookupEitherKey(firstPath_, secondPath_, key);
  }
  assignTreePath(view, foldedPath, &firstPath_);
  return lookupKey(firstPath_, key);
}

Status Store::findKey(KeyView view, const WideChar* subkey, KeyId* key) {
  folded_.clear();
  const Status status = parseSubkey(subkey, &folded_, nullptr);
  return status != status::kSuccess ? status : findFoldedKey(view, folded_, key);
}

void Store::creationTarget(KeyView view, const WideString& foldedPath,
                           const std::vector<WideString>& names, KeyView* tree,
                           WideString* treeFolded, std::vector<WideString>* treeNames) const {
  if (view != KeyView::kClassesRoot) {
    *tree = view;
    *treeFolded = foldedPath;
    *treeNames = names;
    return;
  }
  // A key that HKEY_CLASSES_ROOT shows from neither tree is made machine-wide.
  *tree = KeyView::kLocalMachine;
  *treeFolded = u"\\SOFTWARE\\CLASSES" + foldedPath;
  *treeNames = {u"SOFTWARE", u"Classes"};
  treeNames->insert(treeNames->end(), names.begin(), names.end());
}

Status Store::createTreeKey(KeyView tree, const WideString& foldedPath,
                            const std::vector<WideString>& names,
                            std::vector<std::pair<WideString, KeyId>>* created, KeyId* key) {
  WideString path = treePath(tree, u"");
  KeyId parent = 0;
  Status status = selectKey(path, &parent);
  if (status != status::kSuccess) return status;
  if (parent == 0) return store_status::kStoreCorrupt;  // a root row is missing

  std::size_t position = 0;
  for (const WideString& name : names) {
    std::size_t end = foldedPath.find(u'\\', position + 1);
    if (end == WideString::npos) end = foldedPath.size();
    path.append(foldedPath, position, end - position);
    position = end;

    KeyId id = 0;
    status = selectKey(path, &id);
    if (status != status::kSuccess) return status;
    if (id == 0) {
      const std::string nameText = encodeStoredText(name);
      const std::string pathText = encodeStoredText(path);
      StatementUse use(statements_[kInsertKey]);
      use.bindInteger(1, parent);
      use.bindText(2, nameText);
      use.bindText(3, pathText);
      status = check(use.step());
      if (status != status::kSuccess) return status;
      id = sqlite3_last_insert_rowid(db_);
      if (created != nullptr) created->emplace_back(path, id);
    }
    parent = id;
  }
  *key = parent;
  return status::kSuccess;
}

Status Store::findKeyWithin(KeyView view, const WideString& foldedPath, KeyId* key) {
  if (view != KeyView::kClassesRoot) return selectKey(treePath(view, foldedPath), key);
  WideString path;
  assignCurrentUserClassesPath(foldedPath, &path);
  Status status = selectKey(path, key);
  if (status == status::kSuccess && *key == 0) {
    assignLocalMachineClassesPath(foldedPath, &path);
    status = selectKey(path, key);
  }
  return status;
}

Status Store::createKeyWithin(KeyView view, const WideString& foldedPath,
                              const std::vector<WideString>& names,
                              std::vector<std::pair<WideString, KeyId>>* created, KeyId* key) {
  const Status status = findKeyWithin(view, foldedPath, key);
  if (status != status::kSuccess || *key != 0) return status;
  KeyView tree = view;
  WideString treeFolded;
  std::vector<WideString> treeNames;
  creationTarget(view, foldedPath, names, &tree, &treeFolded, &treeNames);
  return createTreeKey(tree, treeFolded, treeNames, created, key);
}

Status Store::createKey(KeyView view, const WideChar* subkey, KeyId* key) {
  Status status = findKey(view, subkey, key);
  if (status != status::kSuccess || *key != 0) return status;
  // The names as spelled are needed only for what is missing.
  WideString foldedPath;
  std::vector<WideString> names;
  status = parseSubkey(subkey, &foldedPath, &names);
  if (status != status::kSuccess) return status;

  WriteTransaction transaction(this);
  status = transaction.begin();
  if (status != status::kSuccess) return status;
  // Looked up again under the write lock: another process may have made it.
  std::vector<std::pair<WideString, KeyId>> created;
  status = createKeyWithin(view, foldedPath, names, &created, key);
  if (status == status::kSuccess) status = transaction.commit();
  if (status != status::kSuccess) return status;

  if (transaction.cacheCoherent()) {
    for (const auto& [path, id] : created) cache_.noteKey(path, id);
    cache_.retag(transaction.ticket());
  } else {
    cache_.clear();
  }
  return status::kSuccess;
}

Status Store::findValue(KeyId key, const WideChar* name, const StoredValue** value) {
  const std::size_t length = name != nullptr ? std::char_traits<WideChar>::length(name) : 0;
  if (length > kMaxValueNameLength) {
    *value = nullptr;  // no such value can exist
    return status::kSuccess;
  }
  foldedName_.clear();
  appendFolded(name, length, &foldedName_);
  const WideString& foldedName = foldedName_;
  const CounterReading before = counter_.read();
  if (cache_.validAt(before)) {
    if (const std::optional<StoredValue>* cached = cache_.findValue(key, foldedName)) {
      *value = cached->has_value() ? &**cached : nullptr;
      return status::kSuccess;
    }
  }
  bool found = false;
  int code = SQLITE_OK;
  {
    const std::string foldedText = encodeStoredText(foldedName);
    StatementUse use(statements_[kFindValue]);
    use.bindInteger(1, key);
    use.bindText(2, foldedText);
    code = use.step();
    if (code == SQLITE_ROW) {
      found = true;
      scratchValue_.type = static_cast<ValueType>(use.integerAt(0));
      scratchValue_.data = use.blobAt(1);
    }
  }
  const Status status = check(code);
  if (status != status::kSuccess) return status;
  *value = found ? &scratchValue_ : nullptr;
  if (before.quiet() && counter_.read() == before &&
      (!found || scratchValue_.data.size() <= kLargestCachedValue)) {
    cache_.putValue(before.pre, key, foldedName,
                    found ? std::optional<StoredValue>(scratchValue_) : std::nullopt);
  }
  return status::kSuccess;
}

Status Store::upsertValue(KeyId key, const WideString& name, const WideString& folded,
                          ValueType type, const std::uint8_t* data, std::uint32_t byteCount) {
  const std::string nameText = encodeStoredText(name);
  const std::string foldedText = encodeStoredText(folded);
  StatementUse use(statements_[kSetValue]);
  use.bindInteger(1, key);
  use.bindText(2, nameText);
  use.bindText(3, foldedText);
  use.bindInteger(4, type);
  use.bindBlob(5, data, byteCount);
  return check(use.step());
}

Status Store::setValue(KeyId key, const WideChar* valueName, ValueType type,
                       const std::uint8_t* data, std::uint32_t byteCount) {
  const WideString name = valueName != nullptr ? WideString(valueName) : WideString();
  if (name.size() > kMaxValueNameLength) return status::kInvalidParameter;
  const WideString folded = foldedName(name.data(), name.size());
  WriteTransaction transaction(this);
  Status status = transaction.begin();
  if (status == status::kSuccess) status = upsertValue(key, name, folded, type, data, byteCount);
  if (status == status::kSuccess) status = transaction.commit();
  if (status != status::kSuccess) return status;

  if (transaction.cacheCoherent()) {
    if (byteCount <= kLargestCachedValue) {
      StoredValue stored;
      stored.type = type;
      stored.data.assign(reinterpret_cast<const char*>(data), byteCount);
      cache_.noteValue(key, folded, std::move(stored));
    } else {
      cache_.forgetValue(key, folded);
    }
    cache_.retag(transaction.ticket());
  } else {
    cache_.clear();
  }
  return status::kSuccess;
}

Status Store::removeValue(KeyId key, const WideString& folded, bool* removed) {
  const std::string foldedText = encodeStoredText(folded);
  StatementUse use(statements_[kDeleteValue]);
  use.bindInteger(1, key);
  use.bindText(2, foldedText);
  const Status status = check(use.step());
  *removed = status == status::kSuccess && sqlite3_changes(db_) > 0;
  return status;
}

Status Store::deleteValue(KeyId key, const WideChar* name) {
  const std::size_t length = name != nullptr ? std::char_traits<WideChar>::length(name) : 0;
  if (length > kMaxValueNameLength) return status::kFileNotFound;
  const WideString folded = foldedName(name, length);
  // A value known to be absent needs no write.
  const CounterReading before = counter_.read();
  if (cache_.validAt(before)) {
    const std::optional<StoredValue>* cached = cache_.findValue(key, folded);
    if (cached != nullptr && !cached->has_value()) return status::kFileNotFound;
  }
  WriteTransaction transaction(this);
  bool removed = false;
  Status status = transaction.begin();
  if (status == status::kSuccess) status = removeValue(key, folded, &removed);
  if (status == status::kSuccess) status = transaction.commit();
  if (status != status::kSuccess) return status;

  if (transaction.cacheCoherent()) {
    cache_.noteValue(key, folded, std::nullopt);
    cache_.retag(transaction.ticket());
  } else {
    cache_.clear();
  }
  return removed ? status::kSuccess : status::kFileNotFound;
}

Status Store::countValues(KeyId key, std::uint32_t* count) {
  const CounterReading before = counter_.read();
  if (cache_.validAt(before)) {
    if (const std::uint32_t* cached = cache_.findValueCount(key)) {
      *count = *cached;
      return status::kSuccess;
    }
  }
  int code = SQLITE_OK;
  {
    StatementUse use(statements_[kCountValues]);
    use.bindInteger(1, key);
    code = use.step();
    if (code == SQLITE_ROW) *count = static_cast<std::uint32_t>(use.integerAt(0));
  }
  const Status status = check(code);
  if (status == status::kSuccess && before.quiet() && counter_.read() == before) {
    cache_.putValueCount(before.pre, key, *count);
  }
  return status;
}

Status Store::loadValueList(KeyId key, std::vector<ListedValue>* values) {
  values->clear();
  StatementUse use(statements_[kListValues]);
  use.bindInteger(1, key);
  int code;
  while ((code = use.step()) == SQLITE_ROW) {
    ListedValue value;
    const std::string name = use.textAt(0);
    value.name = decodeStoredText(name.data(), name.size());
    value.type = static_cast<ValueType>(use.integerAt(1));
    value.data = use.blobAt(2);
    values->push_back(std::move(value));
  }
  return check(code);
}

Status Store::valueAt(KeyId key, std::uint32_t index, const ListedValue** value) {
  const CounterReading before = counter_.read();
  if (cache_.validAt(before)) {
    if (const std::vector<ListedValue>* list = cache_.findValueList(key)) {
      *value = index < list->size() ? &(*list)[index] : nullptr;
      return status::kSuccess;
    }
  }
  if (before.quiet()) {
    // The whole list in one statement: the rest of an enumeration is then free.
    const Status status = loadValueList(key, &scratchList_);
    if (status != status::kSuccess) return status;
    const std::vector<ListedValue>* list = &scratchList_;
    if (counter_.read() == before) {
      cache_.putValueList(before.pre, key, std::move(scratchList_));
      list = cache_.findValueList(key);
    }
    *value = index < list->size() ? &(*list)[index] : nullptr;
    return status::kSuccess;
  }
  // While writes are under way, only the one value asked for.
  int code = SQLITE_OK;
  bool found = false;
  {
    StatementUse use(statements_[kValueAt]);
    use.bindInteger(1, key);
    use.bindInteger(2, index);
    code = use.step();
    if (code == SQLITE_ROW) {
      found = true;
      const std::string name = use.textAt(0);
      scratchListed_.name = decodeStoredText(name.data(), name.size());
      scratchListed_.type = static_cast<ValueType>(use.integerAt(1));
      scratchListed_.data = use.blobAt(2);
    }
  }
  const Status status = check(code);
  if (status == status::kSuccess) *value = found ? &scratchListed_ : nullptr;
  return status;
}

}  // namespace hivekit::standin
