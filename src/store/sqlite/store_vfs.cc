// The store VFS: a wrapper over SQLite's unix VFS whose opens are checked.
//
// The unix VFS opens files through its table of system calls; this VFS puts its
// own open in that table, which is a plain open unless this thread is inside one
// of this VFS's xOpen or xShmMap calls. There it opens with O_NOFOLLOW, makes a
// missing file exclusively with mode 0600, and checks the descriptor before
// handing it to SQLite. Other users of the unix VFS in the process are not affected.
//
// A WAL frame is written as its 24-byte header and then its page, two writes
// at adjacent offsets; the header is held back and written with its page, in
// one system call (see fileWrite).
//
// On Linux the WAL-index locks are kept in a table in the -shm file
// (shm_lock_table.h) rather than taken as fcntl record locks; elsewhere they go
// to the unix VFS. There too a connection that finds no room for the WAL index
// in the -shm (a full disk) reads with an index in its own memory (fileShmMap).
#include "store/sqlite/store_vfs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <utility>
#include <vector>

#include "store/files/file_trust.h"
#include "store/sqlite/mapping_guard.h"
#ifdef __linux__
#include "store/wal_index/shm_connection.h"
#define HIVEKIT_SHM_LOCK_TABLE 1
#else
#define HIVEKIT_SHM_LOCK_TABLE 0
#endif

namespace hivekit::store {
namespace {

sqlite3_vfs* unixVfs = nullptr;
sqlite3_vfs storeVfs;
using OpenCall = int (*)(const char*, int, int);
OpenCall plainOpen = nullptr;

// Set while this thread runs a call of the store VFS that may open a store file.
thread_local bool checkingOpens = false;
thread_local std::string refusal;
// The descriptor of the last file opened while checking: the one SQLite keeps.
thread_local int lastOpened = -1;

class CheckingOpens {
 public:
  CheckingOpens() : outer_(checkingOpens) { checkingOpens = true; }
  ~CheckingOpens() { checkingOpens = outer_; }
  CheckingOpens(const CheckingOpens&) = delete;
  CheckingOpens& operator=(const CheckingOpens&) = delete;

 private:
  bool outer_;
};

// The open the unix VFS calls. Nonblocking at first, so that a FIFO put in a
// file's place cannot hang the open.
int checkedOpen(const char* path, int flags, int mode) {
  if (!checkingOpens) return plainOpen(path, flags, mode);
  const int base = (flags & ~(O_CREAT | O_EXCL)) | O_NOFOLLOW | O_CLOEXEC;
  int fd = -1;
  // A side file that the last process to close removes between the two opens
  // is made again.
  for (int attempt = 0; fd < 0 && attempt < 8; ++attempt) {
    if ((flags & O_CREAT) != 0) {
      fd = plainOpen(path, base | O_CREAT | O_EXCL | O_NONBLOCK, 0600);
      if (fd >= 0 && fchmod(fd, 0600) != 0) {
        const int savedErrno = errno;
        ::close(fd);
        unlink(path);
        errno = savedErrno;
        return -1;
      }
      if (fd < 0 && errno != EEXIST) return -1;
    }
    if (fd < 0) fd = plainOpen(path, base | O_NONBLOCK, 0);
    if (fd < 0 && (errno != ENOENT || (flags & O_CREAT) == 0)) return -1;
  }
  if (fd < 0) return -1;
  std::string problem = descriptorProblem(path, fd);
  if (problem.empty() && (flags & O_NONBLOCK) == 0 &&
      fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
    problem = std::string(path) + ": " + std::strerror(errno);
  }
  if (!problem.empty()) {
    ::close(fd);
    refusal = std::move(problem);
    errno = EACCES;
    return -1;
  }
  lastOpened = fd;
  return fd;
}

constexpr int kFrameHeaderSize = 24;
constexpr int kWalHeaderSize = 32;
// What mapDatabaseStart maps: the header, and page 1.
constexpr std::size_t kDatabaseStartBytes = 4096;
constexpr int kLargestPage = 65536;

// A file of the store VFS: its methods, then the unix VFS's file, whose size is
// known only at run time.
struct StoreFile {
  sqlite3_file base;
  DatabaseWriteObserver* observer;
  bool writtenSinceSync;
  SampledPages sampled;  // of the pages written since the last sync
  // The first region of its WAL index, as SQLite mapped it (the database file's).
  const volatile unsigned char* index;
  // The unix file's descriptor (it is the unix VFS's to close), for the
  // database file and its WAL; -1 when unknown.
  int fd;
  const char* name;  // valid until xClose
  bool isWal;
  // A WAL frame header written but not yet passed on, and where it goes.
  bool headerHeld;
  sqlite3_int64 heldOffset;
  unsigned char heldHeader[kFrameHeaderSize];
  // Where the last read of this file began, or -1: a header written where a
  // read just began is a frame's checksum being rewritten, with no page to follow.
  sqlite3_int64 lastReadOffset;
  // A header and its page, side by side (malloc'd, freed at xClose).
  unsigned char* joined;
  int joinedSize;
#if HIVEKIT_SHM_LOCK_TABLE
  ShmConnection shm;
  // No room could be had for the WAL index in the -shm file: SQLite keeps one
  // in this connection's memory, read only, until the connection unmaps it.
  bool privateIndex;
#endif
  sqlite3_file* real() { return reinterpret_cast<sqlite3_file*>(this + 1); }
};

StoreFile* own(sqlite3_file* file) { return reinterpret_cast<StoreFile*>(file); }
sqlite3_file* real(sqlite3_file* file) { return own(file)->real(); }

// A WAL's name and who is told of its new headers: the database file's observer,
// for the WAL that SQLite opens beside it, by name.
std::mutex walObserversMutex;
std::vector<std::pair<std::string, DatabaseWriteObserver*>>* const walObservers =
    new std::vector<std::pair<std::string, DatabaseWriteObserver*>>;

void setWalObserver(const std::string& wal, DatabaseWriteObserver* observer,
                    DatabaseWriteObserver* replaced) {
  const std::lock_guard<std::mutex> lock(walObserversMutex);
  for (auto entry = walObservers->begin(); entry != walObservers->end(); ++entry) {
    if (entry->first == wal && entry->second == replaced) {
      walObservers->erase(entry);
      break;
    }
  }
  if (observer != nullptr) walObservers->emplace_back(wal, observer);
}

void tellWalStarting(const char* wal, int fd, const void* header) {
  if (wal == nullptr) return;
  const std::uint64_t salts = walSaltsOf(static_cast<const unsigned char*>(header));
  struct stat info {};
  const FileIdentity file = fd >= 0 && fstat(fd, &info) == 0 ? identityOf(info) : FileIdentity{};
  const std::lock_guard<std::mutex> lock(walObserversMutex);
  // Every observer of one WAL records into the same shared counter: the last
  // registered serves.
  for (auto entry = walObservers->rbegin(); entry != walObservers->rend(); ++entry) {
    if (entry->first == wal) {
      entry->second->walStarting(salts, file);
      return;
    }
  }
}

// Before a write to the database file: false when its observer refuses it.
bool noteWrite(sqlite3_file* file) {
  StoreFile* store = own(file);
  if (store->observer != nullptr && !store->writtenSinceSync &&
      !store->observer->databaseWriteBegins(real(file))) {
    return false;
  }
  store->writtenSinceSync = true;
  return true;
}

// The database file's fstat. A descriptor the unix VFS reused from an earlier
// connection was not seen opened: the file at its name is the same one, which
// SQLite holds locked.
bool databaseIdentity(const StoreFile* store, struct stat* info) {
  if (store->fd >= 0) return fstat(store->fd, info) == 0;
  return store->name != nullptr && stat(store->name, info) == 0;
}

void noteWritten(sqlite3_file* file) {
  StoreFile* store = own(file);
  if (store->observer == nullptr || !store->writtenSinceSync) return;
  struct stat written {};
  if (databaseIdentity(store, &written)) {
    store->observer->databaseWritten(real(file), written, store->sampled);
  }
  store->writtenSinceSync = false;
  store->sampled = SampledPages{};
}

// Passes on a held frame header. Every method of the file but the write of the
// header's page does this first, so that what SQLite wrote is in the file
// before it does anything else with it.
int writeHeldHeader(sqlite3_file* file) {
  StoreFile* store = own(file);
  if (!store->headerHeld) return SQLITE_OK;
  store->headerHeld = false;
  return real(file)->pMethods->xWrite(real(file), store->heldHeader, kFrameHeaderSize,
                                      store->heldOffset);
}

// Writes a held header and the page that follows it as one write.
int writeFrame(sqlite3_file* file, const void* page, int amount) {
  StoreFile* store = own(file);
  const int size = kFrameHeaderSize + amount;
  if (store->joinedSize < size) {
    void* grown = std::realloc(store->joined, static_cast<std::size_t>(size));
    if (grown == nullptr) {
      // Without room to join them, the two writes as SQLite made them.
      const int held = writeHeldHeader(file);
      if (held != SQLITE_OK) return held;
      return real(file)->pMethods->xWrite(real(file), page, amount,
                                          store->heldOffset + kFrameHeaderSize);
    }
    store->joined = static_cast<unsigned char*>(grown);
    store->joinedSize = size;
  }
  std::memcpy(store->joined, store->heldHeader, kFrameHeaderSize);
  std::memcpy(store->joined + kFrameHeaderSize, page, static_cast<std::size_t>(amount));
  store->headerHeld = false;
  return real(file)->pMethods->xWrite(real(file), store->joined, size, store->heldOffset);
}

int fileClose(sqlite3_file* file) {
  StoreFile* store = own(file);
  const int held = writeHeldHeader(file);
  noteWritten(file);
  if (store->observer != nullptr && store->name != nullptr) {
    setWalObserver(std::string(store->name) + "-wal", nullptr, store->observer);
  }
  std::free(store->joined);
  store->joined = nullptr;
  const int code = real(file)->pMethods->xClose(real(file));
  return held != SQLITE_OK ? held : code;
}
int fileRead(sqlite3_file* file, void* buffer, int amount, sqlite3_int64 offset) {
  const int held = writeHeldHeader(file);
  if (held != SQLITE_OK) return held;
  own(file)->lastReadOffset = offset;
  return real(file)->pMethods->xRead(real(file), buffer, amount, offset);
}
int fileWrite(sqlite3_file* file, const void* data, int amount, sqlite3_int64 offset) {
  StoreFile* store = own(file);
  if (!noteWrite(file)) return SQLITE_IOERR_WRITE;
  // A checkpoint writes whole pages at their offsets.
  if (store->observer != nullptr && amount >= 512 && offset % amount == 0) {
    store->sampled.addWritten(static_cast<std::uint32_t>(offset / amount + 1));
  }
  if (store->isWal && offset == 0 && amount == kWalHeaderSize)
    tellWalStarting(store->name, store->fd, data);
  if (store->headerHeld && offset == store->heldOffset + kFrameHeaderSize && amount > 0 &&
      amount <= kLargestPage) {
    return writeFrame(file, data, amount);
  }
  const int held = writeHeldHeader(file);
  if (held != SQLITE_OK) return held;
  // SQLite writes a frame's page right after its header, and nothing between.
  if (store->isWal && amount == kFrameHeaderSize && offset != store->lastReadOffset) {
    std::memcpy(store->heldHeader, data, kFrameHeaderSize);
    store->heldOffset = offset;
    store->headerHeld = true;
    return SQLITE_OK;
  }
  return real(file)->pMethods->xWrite(real(file), data, amount, offset);
}
int fileTruncate(sqlite3_file* file, sqlite3_int64 size) {
  const int held = writeHeldHeader(file);
  if (held != SQLITE_OK) return held;
  if (!noteWrite(file)) return SQLITE_IOERR_TRUNCATE;
  return real(file)->pMethods->xTruncate(real(file), size);
}
int fileSync(sqlite3_file* file, int flags) {
  const int held = writeHeldHeader(file);
  if (held != SQLITE_OK) return held;
  const int code = real(file)->pMethods->xSync(real(file), flags);
  if (code == SQLITE_OK) noteWritten(file);
  return code;
}
int fileSize(sqlite3_file* file, sqlite3_int64* size) {
  const int held = writeHeldHeader(file);
  if (held != SQLITE_OK) return held;
  return real(file)->pMethods->xFileSize(real(file), size);
}
int fileLock(sqlite3_file* file, int level) {
  const int held = writeHeldHeader(file);
  if (held != SQLITE_OK) return held;
  return real(file)->pMethods->xLock(real(file), level);
}
int fileUnlock(sqlite3_file* file, int level) {
  const int held = writeHeldHeader(file);
  if (held != SQLITE_OK) return held;
  return real(file)->pMethods->xUnlock(real(file), level);
}
int fileCheckReservedLock(sqlite3_file* file, int* reserved) {
  return real(file)->pMethods->xCheckReservedLock(real(file), reserved);
}
int fileControl(sqlite3_file* file, int op, void* argument) {
  const int held = writeHeldHeader(file);
  if (held != SQLITE_OK) return held;
  const int code = real(file)->pMethods->xFileControl(real(file), op, argument);
  // A checkpoint that leaves frames for readers is not synced: its end is
  // recorded when it is told.
  if (op == SQLITE_FCNTL_CKPT_DONE) noteWritten(file);
  return code;
}
int fileSectorSize(sqlite3_file* file) { return real(file)->pMethods->xSectorSize(real(file)); }
int fileDeviceCharacteristics(sqlite3_file* file) {
  return real(file)->pMethods->xDeviceCharacteristics(real(file));
}
#if HIVEKIT_SHM_LOCK_TABLE
// Why a store file reached under this name cannot be used: another -shm is in
// use with it (side_files_claim.h), held by the process holder (0: unknown).
std::string inUseElsewhere(const char* name, pid_t holder) {
  const std::string file = name != nullptr ? name : "the store file";
  std::string problem = file + " is in use under another name, with side files other than " + file +
                        "-wal and " + file + "-shm";
  if (holder > 0) problem += " (process " + std::to_string(holder) + ")";
  return problem +
         ": a bind mount of the store file, or a container's volume of the file alone; share "
         "the folder that holds it instead";
}

// The size of the WAL beside the database file, or 0.
long long walSize(const StoreFile* store) {
  struct stat info {};
  if (store->name == nullptr) return 0;
  return stat(sqlite3_filename_wal(store->name), &info) == 0 ? info.st_size : 0;
}
#endif

// On a full disk (or past a file-size limit) the -shm file may have no room for
// the WAL index that this connection is to make: the first region's map then
// answers SQLITE_READONLY_CANTINIT, and SQLite reads the WAL into an index in
// the connection's memory. Such a connection reads every committed write, and
// its writes fail (SQLITE_READONLY).
int fileShmMap(sqlite3_file* file, int region, int regionSize, int extend, void volatile** map) {
#if HIVEKIT_SHM_LOCK_TABLE
  if (own(file)->privateIndex) {
    *map = nullptr;
    return SQLITE_READONLY_CANTINIT;  // for as long as the connection keeps it
  }
#endif
  int code = SQLITE_OK;
  int opened = -1;
  {
    // The first map opens the -shm file.
    const CheckingOpens checking;
    lastOpened = -1;
    code = real(file)->pMethods->xShmMap(real(file), region, regionSize, extend, map);
    opened = lastOpened;
  }
#if HIVEKIT_SHM_LOCK_TABLE
  StoreFile* store = own(file);
  struct stat database {};
  const bool identified = databaseIdentity(store, &database);
  ShmConnection* shm = &store->shm;
  pid_t claimHolder = -1;
  code = attachShmConnection(shm, identified ? &database : nullptr, store->fd, opened, code, region,
                             regionSize, &claimHolder);
  // A first region not yet in the file: this connection is to make the index.
  if (code == SQLITE_OK && region == 0 && *map == nullptr &&
      !makeRoomForIndex(shm, walSize(store), regionSize)) {
    code = SQLITE_IOERR_SHMSIZE;
  }
  if (code == SQLITE_IOERR_SHMSIZE && region == 0 && !extend && shm->file != nullptr) {
    store->privateIndex = true;
    code = SQLITE_READONLY_CANTINIT;
  }
  if (code != SQLITE_OK) *map = nullptr;
  if (claimHolder >= 0) refusal = inUseElsewhere(store->name, claimHolder);
#else
  (void)opened;
#endif
  if (code == SQLITE_OK && region == 0 && *map != nullptr) {
    own(file)->index = static_cast<const volatile unsigned char*>(*map);
  }
  return code;
}
#if HIVEKIT_SHM_LOCK_TABLE
// A connection with an index of its own reads the WAL itself under a shared
// READ(0), which SQLite takes to mean that no other connection writes; but
// another process may still write through the -shm. With its READ(0) it holds
// WRITE shared too, so that no write, and so no new start of the WAL, happens
// while it reads.
constexpr int kWrite = 0, kRead0 = 3;  // SQLite's WAL-index locks WRITE and READ(0)

int lockWithPrivateIndex(ShmConnection* shm, sqlite3_file* real, int flags) {
  const int write = SQLITE_SHM_SHARED | (flags & (SQLITE_SHM_LOCK | SQLITE_SHM_UNLOCK));
  if ((flags & SQLITE_SHM_UNLOCK) != 0) {
    lockShm(shm, real, kRead0, 1, flags);
    return lockShm(shm, real, kWrite, 1, write);
  }
  int code = lockShm(shm, real, kWrite, 1, write);
  if (code != SQLITE_OK) return code;
  code = lockShm(shm, real, kRead0, 1, flags);
  if (code != SQLITE_OK) lockShm(shm, real, kWrite, 1, SQLITE_SHM_UNLOCK | SQLITE_SHM_SHARED);
  return code;
}
#endif

int fileShmLock(sqlite3_file* file, int offset, int count, int flags) {
#if HIVEKIT_SHM_LOCK_TABLE
  StoreFile* store = own(file);
  if (store->shm.file != nullptr) {
    const int code =
        store->privateIndex && offset == kRead0 && count == 1 && (flags & SQLITE_SHM_SHARED) != 0
            ? lockWithPrivateIndex(&store->shm, real(file), flags)
            : lockShm(&store->shm, real(file), offset, count, flags);
    // Still locking with fcntl once it has tried to join the table: a stock
    // SQLite writes.
    if (store->observer != nullptr && locksWithFcntl(store->shm)) {
      store->observer->othersMayCheckpoint();
    }
    return code;
  }
#endif
  return real(file)->pMethods->xShmLock(real(file), offset, count, flags);
}
void fileShmBarrier(sqlite3_file* file) { real(file)->pMethods->xShmBarrier(real(file)); }
int fileShmUnmap(sqlite3_file* file, int deleteFlag) {
  own(file)->index = nullptr;
#if HIVEKIT_SHM_LOCK_TABLE
  detachShmConnection(&own(file)->shm, own(file)->fd);
  own(file)->privateIndex = false;
#endif
  return real(file)->pMethods->xShmUnmap(real(file), deleteFlag);
}
int fileFetch(sqlite3_file* file, sqlite3_int64 offset, int amount, void** pointer) {
  const int held = writeHeldHeader(file);
  if (held != SQLITE_OK) return held;
  return real(file)->pMethods->xFetch(real(file), offset, amount, pointer);
}
int fileUnfetch(sqlite3_file* file, sqlite3_int64 offset, void* pointer) {
  return real(file)->pMethods->xUnfetch(real(file), offset, pointer);
}

const sqlite3_io_methods kStoreFileMethods = {
    3,
    fileClose,
    fileRead,
    fileWrite,
    fileTruncate,
    fileSync,
    fileSize,
    fileLock,
    fileUnlock,
    fileCheckReservedLock,
    fileControl,
    fileSectorSize,
    fileDeviceCharacteristics,
    fileShmMap,
    fileShmLock,
    fileShmBarrier,
    fileShmUnmap,
    fileFetch,
    fileUnfetch,
};

// The types of file that hold a store's data, or say how to change it.
constexpr int kCheckedTypes =
    SQLITE_OPEN_MAIN_DB | SQLITE_OPEN_WAL | SQLITE_OPEN_MAIN_JOURNAL | SQLITE_OPEN_SUPER_JOURNAL;

int vfsOpen(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags, int* outFlags) {
  StoreFile* store = own(file);
  store->base.pMethods = nullptr;
  store->observer = nullptr;
  store->writtenSinceSync = false;
  store->fd = -1;
  store->name = name;
  store->isWal = (flags & SQLITE_OPEN_WAL) != 0;
  store->headerHeld = false;
  store->heldOffset = 0;
  store->lastReadOffset = -1;
  store->joined = nullptr;
  store->joinedSize = 0;
  store->index = nullptr;
#if HIVEKIT_SHM_LOCK_TABLE
  store->shm = ShmConnection{};
  store->privateIndex = false;
#endif
  int code = SQLITE_OK;
  if (name != nullptr && (flags & kCheckedTypes) != 0) {
    const CheckingOpens checking;
    lastOpened = -1;
    code = unixVfs->xOpen(unixVfs, name, store->real(), flags, outFlags);
    if ((flags & (SQLITE_OPEN_MAIN_DB | SQLITE_OPEN_WAL)) != 0) store->fd = lastOpened;
  } else {
    code = unixVfs->xOpen(unixVfs, name, store->real(), flags, outFlags);
  }
  // SQLite calls xClose whenever pMethods is set, even after a failed open.
  if (store->real()->pMethods != nullptr) store->base.pMethods = &kStoreFileMethods;
  return code;
}

int vfsDelete(sqlite3_vfs*, const char* name, int syncDirectory) {
  return unixVfs->xDelete(unixVfs, name, syncDirectory);
}
int vfsAccess(sqlite3_vfs*, const char* name, int flags, int* result) {
  return unixVfs->xAccess(unixVfs, name, flags, result);
}
int vfsFullPathname(sqlite3_vfs*, const char* name, int size, char* out) {
  return unixVfs->xFullPathname(unixVfs, name, size, out);
}
void* vfsDlOpen(sqlite3_vfs*, const char* name) { return unixVfs->xDlOpen(unixVfs, name); }
void vfsDlError(sqlite3_vfs*, int size, char* message) {
  unixVfs->xDlError(unixVfs, size, message);
}
void (*vfsDlSym(sqlite3_vfs*, void* library, const char* symbol))(void) {
  return unixVfs->xDlSym(unixVfs, library, symbol);
}
void vfsDlClose(sqlite3_vfs*, void* library) { unixVfs->xDlClose(unixVfs, library); }
int vfsRandomness(sqlite3_vfs*, int size, char* out) {
  return unixVfs->xRandomness(unixVfs, size, out);
}
int vfsSleep(sqlite3_vfs*, int micros) { return unixVfs->xSleep(unixVfs, micros); }
int vfsCurrentTime(sqlite3_vfs*, double* now) { return unixVfs->xCurrentTime(unixVfs, now); }
int vfsGetLastError(sqlite3_vfs*, int size, char* out) {
  return unixVfs->xGetLastError(unixVfs, size, out);
}
int vfsCurrentTimeInt64(sqlite3_vfs*, sqlite3_int64* now) {
  return unixVfs->xCurrentTimeInt64(unixVfs, now);
}

constexpr const char* kName = "hivekit-store";

void registerStoreVfs() {
  unixVfs = sqlite3_vfs_find("unix");
  if (unixVfs == nullptr) return;
  plainOpen = reinterpret_cast<OpenCall>(unixVfs->xGetSystemCall(unixVfs, "open"));
  if (plainOpen == nullptr ||
      unixVfs->xSetSystemCall(unixVfs, "open",
                              reinterpret_cast<sqlite3_syscall_ptr>(checkedOpen)) != SQLITE_OK) {
    return;
  }
  storeVfs = sqlite3_vfs{};
  storeVfs.iVersion = 2;
  storeVfs.szOsFile = static_cast<int>(sizeof(StoreFile)) + unixVfs->szOsFile;
  storeVfs.mxPathname = unixVfs->mxPathname;
  storeVfs.zName = kName;
  storeVfs.xOpen = vfsOpen;
  storeVfs.xDelete = vfsDelete;
  storeVfs.xAccess = vfsAccess;
  storeVfs.xFullPathname = vfsFullPathname;
  storeVfs.xDlOpen = vfsDlOpen;
  storeVfs.xDlError = vfsDlError;
  storeVfs.xDlSym = vfsDlSym;
  storeVfs.xDlClose = vfsDlClose;
  storeVfs.xRandomness = vfsRandomness;
  storeVfs.xSleep = vfsSleep;
  storeVfs.xCurrentTime = vfsCurrentTime;
  storeVfs.xGetLastError = vfsGetLastError;
  storeVfs.xCurrentTimeInt64 = vfsCurrentTimeInt64;
  sqlite3_vfs_register(&storeVfs, 0);
}

}  // namespace

const char* storeVfsName() {
  static std::once_flag registered;
  std::call_once(registered, registerStoreVfs);
  // Without the unix VFS's table of system calls nothing could be checked:
  // the name then names no VFS, and every open fails.
  return kName;
}

std::string takeStoreVfsRefusal() {
  std::string taken = std::move(refusal);
  refusal.clear();
  return taken;
}

sqlite3_file* storeFileOf(sqlite3* db) {
  sqlite3_file* file = nullptr;
  if (db == nullptr ||
      sqlite3_file_control(db, "main", SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK ||
      file == nullptr || file->pMethods != &kStoreFileMethods) {
    return nullptr;
  }
  return file;
}

bool usesPrivateIndex(const sqlite3_file* file) {
#if HIVEKIT_SHM_LOCK_TABLE
  return file != nullptr && reinterpret_cast<const StoreFile*>(file)->privateIndex;
#else
  (void)file;
  return false;
#endif
}

namespace {

StoreFile* mainStoreFile(sqlite3* db) {
  sqlite3_file* file = storeFileOf(db);
  return file != nullptr ? own(file) : nullptr;
}

}  // namespace

void observeDatabaseWrites(sqlite3* db, DatabaseWriteObserver* observer) {
  StoreFile* store = mainStoreFile(db);
  if (store == nullptr) return;
  if (store->name != nullptr) {
    setWalObserver(std::string(store->name) + "-wal", observer, store->observer);
  }
  store->observer = observer;
}

std::uint64_t indexSalts(const volatile unsigned char* index) {
  // The first copy of the index header: its aSalt, at 32, as the WAL header
  // holds them; none before the header is made (isInit, at 12).
  if (index == nullptr || index[12] == 0) return 0;
  std::uint64_t salts = 0;
  for (int i = 32; i < 40; ++i) salts = salts << 8 | index[i];
  return salts != 0 ? salts : 1;
}

std::uint64_t indexSalts(sqlite3* db) {
  StoreFile* store = mainStoreFile(db);
  return store != nullptr ? indexSalts(store->index) : 0;
}

bool sideFilesUsable(sqlite3* db) {
  sqlite3_file* file = storeFileOf(db);
  if (file == nullptr) return true;
  // The first map of the index claims its -shm, or is refused; the connection
  // maps it again when it reads.
  void volatile* region = nullptr;
  const int code = file->pMethods->xShmMap(file, 0, 32768, 0, &region);
  file->pMethods->xShmUnmap(file, 0);
  return code == SQLITE_OK || refusal.empty();
}

bool databaseInUseElsewhere(sqlite3* db) {
  StoreFile* store = mainStoreFile(db);
  if (store == nullptr || store->fd < 0) return false;
  // SQLite's pending and reserved bytes and its shared range, from 0x40000000.
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = 0x40000000;
  lock.l_len = 512;
  return fcntl(store->fd, F_GETLK, &lock) == 0 && lock.l_type != F_UNLCK;
}

namespace {

// The first bytes of the file open at fd, mapped, once it holds at least
// `least` bytes: a page wholly past the end would fault at its first touch,
// which the guard would take, but a touch of an empty file is the usual case
// (a WAL SQLite has just made, a store file before its first checkpoint) and
// is no fault of anyone's.
const unsigned char* mapStartOf(int fd, off_t least) {
  struct stat info {};
  if (fd < 0 || fstat(fd, &info) != 0 || info.st_size < least) return nullptr;
  return static_cast<const unsigned char*>(mapGuarded(fd, kDatabaseStartBytes, false));
}

}  // namespace

const unsigned char* mapDatabaseStart(sqlite3* db) {
  StoreFile* store = mainStoreFile(db);
  return store == nullptr ? nullptr : mapStartOf(store->fd, 1);
}

void unmapDatabaseStart(const unsigned char* mapping) {
  unmapGuarded(const_cast<unsigned char*>(mapping), kDatabaseStartBytes);
}

const unsigned char* mapWalStart(sqlite3* db) {
  sqlite3_file* wal = nullptr;
  if (db == nullptr ||
      sqlite3_file_control(db, "main", SQLITE_FCNTL_JOURNAL_POINTER, &wal) != SQLITE_OK ||
      wal == nullptr || wal->pMethods != &kStoreFileMethods || !own(wal)->isWal) {
    return nullptr;
  }
  return mapStartOf(own(wal)->fd, kWalHeaderSize);
}

}  // namespace hivekit::store
