// Opening the store: its file made, checked and connected to, and closed again.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "store/files/file_paths.h"
#include "store/files/file_trust.h"
#include "store/files/location.h"
#include "store/integrity/integrity_check.h"
#include "store/schema/schema.h"
#include "store/sqlite/close_lock.h"
#include "store/sqlite/store_vfs.h"
#include "store/sqlite/wal_bound.h"
#include "store/store.h"

namespace hivekit::store {
namespace {

// A store that another process holds (a long import, a checkpoint) is waited
// for, up to a minute: short sleeps first, so that a write queued behind another
// starts soon after it.
constexpr auto kBusyTimeout = std::chrono::seconds(60);

// The files beside a store file: SQLite's WAL and its index, then the change
// counter.
constexpr const char* kSides[3] = {"-wal", "-shm", "-changes"};

// A connection that found no room for the WAL index reads through an index of
// its own and cannot write: it is opened anew at most this often, so that
// writes succeed again soon after room returns.
constexpr auto kPrivateIndexRetry = std::chrono::seconds(1);

int waitWhileBusy(void* context, int attempt) {
  auto* start = static_cast<std::chrono::steady_clock::time_point*>(context);
  const auto now = std::chrono::steady_clock::now();
  if (attempt == 0) *start = now;
  if (now - *start >= kBusyTimeout) return 0;
  const long micros = attempt < 7 ? 10L << attempt : attempt < 1000 ? 1000L : 10000L;
  std::this_thread::sleep_for(std::chrono::microseconds(micros));
  return 1;
}

Status statusOfOpen(int code) {
  return (code & 0xFF) == SQLITE_CANTOPEN ? status::kRegistryIoFailed : statusFromSqlite(code);
}

// Builds a new store in a file of its own beside path and links it into place, so
// that no process ever sees a half-made store and an existing file is never replaced.
Status createStoreFile(const std::string& path) {
  std::string pattern = newFilePatternBeside(path);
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
  unlink((pattern + "-wal").c_str());
  unlink((pattern + "-shm").c_str());
  // Never replaces a store that another process made meanwhile.
  if (made && !placeNewFile(pattern, path) && errno != EEXIST) made = false;
  if (!made) unlink(pattern.c_str());
  return made ? status::kSuccess : status::kRegistryIoFailed;
}

// A WAL store needs its index file (-shm) beside it even to be read. A store in a
// folder this process may not write cannot get one; when no WAL file lies beside
// it, every commit is in the file itself, which can then be read as it stands
// (SQLite's immutable mode: no locks, no index, never written).
bool needsImmutableOpen(const std::string& path) {
  struct stat info {};
  return ::access(folderOf(path).c_str(), W_OK) != 0 && stat((path + "-wal").c_str(), &info) != 0 &&
         errno == ENOENT;
}

// The file a store path names: itself, or what a symbolic link there points to,
// resolved as SQLite resolves it when it names the side files. Empty, with
// *problem, for a link to nothing.
std::string storeFileAt(const std::string& path, std::string* problem) {
  struct stat info {};
  if (lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return path;
  char* real = realpath(path.c_str(), nullptr);
  if (real == nullptr) {
    *problem = path + " is a symbolic link to nothing";
    return std::string();
  }
  std::string file = real;
  std::free(real);
  return file;
}

// Why a side file of the store file is not to be trusted; empty when each is
// the user's own or absent. found, when not null, receives the identities of
// the -wal and -shm there.
std::string sideFilesProblem(const std::string& file, FileIdentity* found) {
  for (int i = 0; i < 3; ++i) {
    struct stat info {};
    bool exists = false;
    std::string problem = problemAt(file + kSides[i], &info, &exists);
    if (!problem.empty()) return problem;
    if (exists && found != nullptr && i < 2) found[i] = identityOf(info);
  }
  return std::string();
}

// Removes the side file at path when it is still the one that was found stale.
void removeStale(const std::string& path, FileIdentity found) {
  if (found.known() && identityAt(path) == found) unlink(path.c_str());
}

// A read-only connection through the store VFS, configured to read a file that
// may be anybody's: nothing its schema holds may run as it is read.
class Reader {
 public:
  Reader(const std::string& target, int uriFlag) {
    code_ = sqlite3_open_v2(target.c_str(), &db_,
                            SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX | uriFlag, storeVfsName());
    if (code_ != SQLITE_OK) return;
    sqlite3_extended_result_codes(db_, 1);
    sqlite3_busy_handler(db_, waitWhileBusy, &busyStart_);
    sqlite3_db_config(db_, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
    sqlite3_db_config(db_, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
  }
  ~Reader() { sqlite3_close(db_); }
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  // Null when the open failed; status() says how.
  sqlite3* db() const { return code_ == SQLITE_OK ? db_ : nullptr; }
  Status status() const { return statusOfOpen(code_); }

 private:
  sqlite3* db_ = nullptr;
  int code_ = SQLITE_ERROR;
  std::chrono::steady_clock::time_point busyStart_;
};

}  // namespace

Status Store::inspectStoreFile(const std::string& file, const std::string& target, int uriFlag,
                               Inspection depth, std::vector<std::string>* findings,
                               int* schemaVersion) {
  findings->clear();
  const Reader reader(target, uriFlag);
  if (reader.db() == nullptr) return reader.status();
  return inspectThrough(reader.db(), file, depth, findings, schemaVersion);
}

Status Store::inspectThrough(sqlite3* reader, const std::string& file, Inspection depth,
                             std::vector<std::string>* findings, int* schemaVersion) {
  findings->clear();
  std::string finding;
  Status status = checkStoreShape(reader, file, &finding, schemaVersion);
  if (!finding.empty()) findings->push_back(std::move(finding));
  if (status == status::kSuccess && depth == Inspection::kWhole) {
    StoreCounts counts;
    status = checkStoreWhole(reader, findings, &counts);
  }
  return status;
}

Status Store::refuse(Status status, std::string problem) {
  problem_ = std::move(problem);
  close();
  // A file refused keeps nothing of this attempt beside it.
  removeCreatedSideFiles();
  return status;
}

void Store::removeCreatedSideFiles() {
  for (int i = 0; i < 2; ++i) {
    struct stat info {};
    const std::string side = file_ + kSides[i];
    if (createdSideFiles_[i].known() && lstat(side.c_str(), &info) == 0 &&
        identityOf(info) == createdSideFiles_[i] && info.st_size == 0) {
      unlink(side.c_str());
    }
    createdSideFiles_[i] = FileIdentity{};
  }
}

Status Store::open(const std::string& path, bool create) {
  // SQLite found damage through the last connection: this open checks the whole file.
  Opening opening;
  opening.checkWhole = startOpening();
  Status status = findStoreFile(path, create, &opening);
  if (status == status::kSuccess) status = takeStoreFile(&opening);
  if (status == status::kSuccess) status = checkBeforeUse(&opening);
  if (status == status::kSuccess) status = connectChecked(opening);
  if (status == status::kSuccess && !immutable_) status = takeSideFiles(&opening);
  if (status != status::kSuccess) return status;
  createdSideFiles_[0] = createdSideFiles_[1] = FileIdentity{};
  ++generation_;
  openedAt_ = std::chrono::steady_clock::now();
  mainFile_ = storeFileOf(db_);
  return status::kSuccess;
}

bool Store::startOpening() {
  close();
  takeStoreVfsRefusal();
  const bool damageReported = damaged_;
  damaged_ = false;
  problem_.clear();
  file_.clear();
  return damageReported;
}

Status Store::findStoreFile(const std::string& path, bool create, Opening* opening) {
  if (path.empty()) {
    return refuse(status::kRegistryIoFailed,
                  "no store file: set HIVEKIT_STORE, or HOME for the default one");
  }
  std::string problem;
  std::string file = storeFileAt(path, &problem);
  if (file.empty()) return refuse(status::kRegistryIoFailed, problem);

  struct stat& info = opening->info;
  bool exists = false;
  problem = problemAt(file, &info, &exists);
  if (!exists && problem.empty()) {
    if (!create) return refuse(status::kFileNotFound, file + " does not exist yet");
    const Status made = makeStoreFile(file);
    if (made != status::kSuccess) return made;
    problem = problemAt(file, &info, &exists);
  }
  if (problem.empty() && !exists) problem = file + " vanished as it was made";
  // Anything but a regular file (a FIFO would block the open, a folder or a device
  // is no store) is refused before SQLite touches it; the status says enough.
  if (exists && !S_ISREG(info.st_mode)) return refuse(status::kRegistryIoFailed, std::string());
  if (problem.empty()) problem = folderProblem(folderOf(file));
  if (!problem.empty()) return refuse(status::kAccessDenied, problem);
  // Named as SQLite names them: beside the file itself, whatever path reaches it.
  if (char* real = realpath(file.c_str(), nullptr)) {
    file = real;
    std::free(real);
  }
  opening->file = file;
  return status::kSuccess;
}

Status Store::makeStoreFile(const std::string& file) {
  // Nothing is made beside side files that could not be trusted.
  std::string problem = sideFilesProblem(file, nullptr);
  if (!problem.empty()) return refuse(status::kAccessDenied, problem);
  if (!makeParentDirectories(file, &problem)) return refuse(status::kAccessDenied, problem);
  problem = folderProblem(folderOf(file));
  if (!problem.empty()) return refuse(status::kAccessDenied, problem);
  if (createStoreFile(file) != status::kSuccess) {
    return refuse(status::kRegistryIoFailed, file + " cannot be made: " + std::strerror(errno));
  }
  return status::kSuccess;
}

Status Store::takeStoreFile(Opening* opening) {
  const std::string& file = opening->file;
  file_ = file;
  // Watched before anything is looked at for good: what changes from here on is
  // seen, and the first write looks at every file (the watch starts pending).
  folderWatch_.start(file_);
  storeIdentity_ = identityOf(opening->info);
  // A file the whole check found damaged is refused unchecked until it changes
  // (restored, or replaced), so that its damage costs one whole check.
  if (damagedFile_.st_ino != 0 && unchangedSince(damagedFile_, opening->info)) {
    return refuse(status::kRegistryCorrupt, std::string());
  }
  damagedFile_ = {};

  const std::string problem = sideFilesProblem(file, opening->found);
  if (!problem.empty()) return refuse(status::kAccessDenied, problem);
  opening->target = file;
  opening->uriFlag = 0;
  immutable_ = needsImmutableOpen(file);
  if (immutable_) {
    folderWatch_.stop();  // never written: every call looks at the file itself
    opening->target = fileUri(file, "immutable=1");
    opening->uriFlag = SQLITE_OPEN_URI;
    fileState_ = opening->info;
  }
  return status::kSuccess;
}

Status Store::checkBeforeUse(Opening* opening) {
  Status status = status::kSuccess;
  {
    // One read-only connection, which cannot change the file, settles the state
    // the file was closed in and then checks it, before anything writes it.
    const Reader reader(opening->target, opening->uriFlag);
    if (reader.db() == nullptr) {
      status = reader.status();
    } else if (!immutable_) {
      const Status settled = settleChangeCounter(reader.db(), opening);
      if (settled != status::kSuccess) return settled;
      createSideFiles(opening->file);
    }
    // A name whose side files are not the ones in use with the file (a bind
    // mount of the file alone) is refused before the checks read through it.
    if (reader.db() != nullptr && !immutable_ && !sideFilesUsable(reader.db())) {
      return refuse(status::kAccessDenied, takeStoreVfsRefusal());
    }
    if (reader.db() != nullptr) {
      status =
          inspectThrough(reader.db(), opening->file,
                         opening->checkWhole ? Inspection::kWhole : Inspection::kShape, &damage_);
    }
  }
  if (status == status::kRegistryCorrupt && opening->checkWhole) damagedFile_ = opening->info;
  return status == status::kSuccess ? status : refuseFailed(status);
}

Status Store::settleChangeCounter(sqlite3* reader, Opening* opening) {
  const std::string& file = opening->file;
  // The counter tells whether the side files belong to this very file. Without
  // a counter (a folder this process may read but not write) reads are not
  // cached and writes are refused.
  std::string problem;
  ChangeCounter::Opened opened = counter_.open(file + "-changes", file, storeIdentity_, &problem);
  if (opened == ChangeCounter::Opened::kStale) {
    const std::string why =
        " was written on top of another state of the store file (a copy put back, or the "
        "file changed)";
    if (!setAsideStaleWal(opening->found[0], why, &problem)) {
      return refuse(status::kAccessDenied, problem);
    }
    removeStale(file + "-shm", opening->found[1]);
    opened = counter_.open(file + "-changes", file, storeIdentity_, &problem);
  }
  if (counter_.available()) {
    bool changed = false;
    if (!settleClosedState(reader, opening->found, &changed, &problem)) {
      return refuse(status::kAccessDenied, problem);
    }
    opening->checkWhole = opening->checkWhole || changed;
  }
  return status::kSuccess;
}

void Store::createSideFiles(const std::string& file) {
  // Made here, exclusively, so that SQLite never adopts a file another user put
  // in a shared folder between the checks before it and its own open.
  for (int i = 0; i < 2; ++i) {
    const int fd = createPrivateFile(file + kSides[i]);
    if (fd < 0) continue;
    struct stat made {};
    if (fstat(fd, &made) == 0) createdSideFiles_[i] = identityOf(made);
    ::close(fd);
  }
}

Status Store::refuseFailed(Status status) {
  // A file the store's VFS would not let SQLite use (another user's side file
  // put in place after the checks) says why; a damaged store, or another
  // program's database, has its status say why, and damage() what the checks found.
  const std::string problem = takeStoreVfsRefusal();
  if (!problem.empty()) return refuse(status::kAccessDenied, problem);
  if (status != status::kSuccess) return refuse(status, std::string());
  return status::kSuccess;
}

Status Store::connectChecked(const Opening& opening) {
  const Status status = refuseFailed(connect(opening.target, opening.uriFlag));
  if (status != status::kSuccess) return status;
  if (image_) {
    // Read from memory: nothing of this open is kept beside the file.
    counter_.close();
    folderWatch_.stop();
    removeCreatedSideFiles();
  }
  return status::kSuccess;
}

Status Store::takeSideFiles(Opening* opening) {
  // The connection now holds both side files open; these are the ones it uses.
  for (int i = 0; i < 2; ++i) {
    struct stat sideInfo {};
    bool sideExists = false;
    std::string problem = problemAt(opening->file + kSides[i], &sideInfo, &sideExists);
    if (problem.empty() && !sideExists) problem = opening->file + kSides[i] + " vanished";
    if (!problem.empty()) return refuse(status::kAccessDenied, problem);
    opening->found[i] = identityOf(sideInfo);
  }
  walIdentity_ = opening->found[0];
  shmIdentity_ = opening->found[1];
  if (opening->checkWhole) recordCheckedFile();
  databaseStart_ = mapDatabaseStart(db_);
  walStart_ = mapWalStart(db_);
  // What the watch saw until now, the store's own first writes among it, is
  // accounted for by the checks before.
  const std::uint64_t writes = counter_.databaseWrites();
  folderWatch_.quiet();
  folderWatch_.settleWrites();
  lastDatabaseWrites_ = writes;
  return status::kSuccess;
}

bool Store::filesInPlace(bool dataOnly) const {
  if (!storeIdentity_.known() || identityAt(file_) != storeIdentity_) return false;
  if (immutable_) {
    struct stat info {};
    return stat(file_.c_str(), &info) == 0 && unchangedSince(fileState_, info);
  }
  if (identityAt(file_ + "-wal") != walIdentity_) return false;
  if (dataOnly) return true;
  return identityAt(file_ + "-shm") == shmIdentity_ &&
         (!counter_.available() || counter_.inPlace());
}

bool Store::filesStillInPlace() {
  if (folderWatch_.quiet()) return true;
  if (!filesInPlace(false)) return false;
  folderWatch_.settle();
  return true;
}

bool Store::mustReopen() {
  if (!isOpen()) return false;
  if (replaced_) return true;
  if (usesPrivateIndex(mainFile_) &&
      std::chrono::steady_clock::now() - openedAt_ >= kPrivateIndexRetry)
    return true;
  if (immutable_) return !filesInPlace(false);
  if (!counter_.startsAsRecorded(databaseStart_, walStart_) &&
      (!fileAsClosed() || !walAsRecorded())) {
    return true;
  }
  if (counter_.broken() || !counter_.available()) {
    // Cut short, retired, moved, or never had: opened anew at most every
    // recheck interval, so that a folder without one costs no system call a read.
    const auto now = std::chrono::steady_clock::now();
    if (now - lastCounterAttempt_ < ChangeCounter::kRecheckInterval) return false;
    lastCounterAttempt_ = now;
    cache_.clear();
    std::string problem;
    const ChangeCounter::Opened opened =
        counter_.open(file_ + "-changes", file_, storeIdentity_, &problem);
    if (opened == ChangeCounter::Opened::kStale) return true;  // the store file was replaced
  }
  // The files are looked at again whenever the counter moves and the folder
  // watch saw their names change (or there is no watch), and with the
  // counter's own file every recheck interval: for a store file replaced while
  // no write moves the counter, and for a folder above the store's moved,
  // which the watch does not see.
  bool checked = false;
  const CounterReading reading = counter_.checkedRead(&checked);
  if (counter_.takeRewritten()) cache_.clear();
  if (reading == lastChecked_ && !checked) return false;
  lastChecked_ = reading;
  if (!checked) return !filesStillInPlace();
  // Now and then, whatever the counter says: the store file written from
  // outside in a way its header does not show.
  const std::uint64_t writes = counter_.databaseWrites();
  folderWatch_.quiet();
  return writtenFromOutside(writes) || !walAsRecorded(true) || !filesInPlace(false);
}

Status Store::connect(const std::string& target, int uriFlag) {
  // Falls back to a read-only connection when the file cannot be written.
  int code = sqlite3_open_v2(target.c_str(), &db_,
                             SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | uriFlag, storeVfsName());
  if (code != SQLITE_OK) return statusOfOpen(code);
  // Every write of this connection to the store file is recorded, the first
  // ones below too: the state it leaves the file in, and its WAL's headers.
  if (!immutable_) observeDatabaseWrites(db_, &counter_);
  sqlite3_extended_result_codes(db_, 1);
  sqlite3_busy_handler(db_, waitWhileBusy, &busyStart_);
  sqlite3_db_config(db_, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
  sqlite3_db_config(db_, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
  // synchronous NORMAL: a commit is in the WAL before the write returns and
  // survives the process; the files are synced at checkpoints, which walBound_
  // makes every 4000 pages (about 4 MiB of WAL) rather than 1000, so that those
  // syncs are rarer. A WAL grown past that is cut back to it once it restarts.
  walBound_.install(db_, waitWhileBusy, &busyStart_);
  code = execute(db_, "PRAGMA synchronous = NORMAL; PRAGMA journal_size_limit = 4194304");
  // A backup is a rollback-journal file; one copied over the store is made a
  // WAL file again here (a no-op for a WAL file), so that readers and a writer
  // can work at once. A file this process cannot write stays as it is.
  if (code == SQLITE_OK) execute(db_, "PRAGMA journal_mode = WAL");
  // The schema is brought up to date before foreign keys are enforced: its
  // keys table is rebuilt beneath the values that refer to it.
  if (code == SQLITE_OK) code = bringSchemaUpToDate(target, uriFlag);
  if (code == SQLITE_OK) code = execute(db_, "PRAGMA foreign_keys = ON");
  for (int id = 0; id < kStatementCount && code == SQLITE_OK; ++id) {
    code = statements_[id].prepare(db_, kStatementSql[id]);
  }
  return code == SQLITE_OK ? status::kSuccess : statusOfOpen(code);
}

void Store::close() {
  for (Statement& statement : statements_) statement.finalize();
  const bool open = db_ != nullptr && !immutable_;
  const bool moved = open && identityAt(file_) != storeIdentity_;
  if (open && !moved) {
    // A WAL written on top of what the file held before it was written from
    // outside is never checkpointed into it: marked changed, the file refuses
    // the checkpoint of the last connection to close.
    const std::uint64_t writes = counter_.databaseWrites();
    folderWatch_.quiet();
    if (!writtenFromOutside(writes)) fileAsClosed();
    // Nor is a WAL that is not the file's own.
    if (!walAsRecorded()) sqlite3_db_config(db_, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
  }
  if (open && !filesInPlace(false)) {
    // The side files at the store's path are no longer this connection's, or
    // belong to another file now: the last connection to the old file must not
    // delete them by name as it closes.
    int persist = 1;
    sqlite3_file_control(db_, "main", SQLITE_FCNTL_PERSIST_WAL, &persist);
  }
  const bool privateIndex = open && !moved && usesPrivateIndex(mainFile_);
  mainFile_ = nullptr;
  {
    const CloseLock oneAtATime(open ? file_ + kSides[2] : std::string());
    sqlite3_close(db_);
    db_ = nullptr;
    if (privateIndex && filesInPlace(false)) closeOnceMore();
  }
  unmapDatabaseStart(databaseStart_);
  unmapDatabaseStart(walStart_);
  databaseStart_ = walStart_ = nullptr;
  if (moved) {
    // The store file was replaced: the side files this connection used, where
    // they are still at their names, belong to the old file and must never be
    // applied to the new one.
    removeStale(file_ + "-wal", walIdentity_);
    removeStale(file_ + "-shm", shmIdentity_);
    counter_.discard();
  } else {
    counter_.close();
  }
  cache_.clear();
  folderWatch_.stop();
  storeIdentity_ = walIdentity_ = shmIdentity_ = FileIdentity{};
  lastChecked_ = CounterReading{};
  immutable_ = false;
  image_ = false;
  replaced_ = false;
}

void Store::closeOnceMore() {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(file_.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX,
                      storeVfsName()) == SQLITE_OK) {
    // A read opens the WAL, whose checkpoint the close then records.
    observeDatabaseWrites(db, &counter_);
    execute(db, "SELECT count(*) FROM sqlite_master");
  }
  sqlite3_close(db);
}

void Store::abandon() {
  for (Statement& statement : statements_) statement.abandon();
  if (db_ != nullptr) abandoned_.push_back(db_);
  db_ = nullptr;
  mainFile_ = nullptr;
  unmapDatabaseStart(databaseStart_);
  unmapDatabaseStart(walStart_);
  databaseStart_ = walStart_ = nullptr;
  counter_.abandon();
  // A child reading the watch would take what its parent must see.
  folderWatch_.stop();
  cache_.clear();
}

Status Store::check(int code) {
  if (isCorruption(code)) damaged_ = true;
  return statusFromSqlite(code);
}

}  // namespace hivekit::store
