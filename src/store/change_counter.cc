// The shared change counter: a file of eight 64-bit words, mapped shared.
#include "store/change_counter.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/xattr.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "store/sqlite/mapping_guard.h"

namespace hivekit::store {
namespace {

// The words of the file, in this order. Earlier versions made files of the
// first eight and use those alone: a file of theirs is lengthened, and each
// version takes the state the other records for one not known.
enum Word {
  kMarkWord,
  kPreWord,
  kPostWord,
  kStoreDeviceWord,
  kStoreInodeWord,
  kClosedWord,             // a ClosedMark: what the words of the closed state say
  kEarlierClosedSizeWord,  // the closed state of earlier versions: the file's size
  kEarlierClosedTimeWord,  // and modification time
  kDatabaseWritesWord,     // databaseWrites()
  // The closed state: the fingerprint of the store file as the store last left it
  // (database_fingerprint.h), and the pages it samples, two to a word.
  kClosedSizeWord,
  kClosedHeaderWord,
  kClosedPageOneWord,
  kClosedSampledWord,
  kClosedPagesWord,
  kClosedMorePagesWord,
  // And its modification time, in nanoseconds: a time changed alone (touch, a
  // tool restoring times) keeps the WAL, and has the file checked whole.
  kClosedModifiedWord,
  // The WAL written on top of that state: a WalMark, and the salts of its
  // generation and of the one before it (0: none).
  kWalWord,
  kWalSaltsWord,
  kWalEarlierSaltsWord,
  kWalDeviceWord,  // and the WAL file it was written into
  kWalInodeWord,
  kWordCount
};
constexpr std::size_t kFileSize = kWordCount * sizeof(std::uint64_t);
constexpr std::size_t kEarlierFileSize = 8 * sizeof(std::uint64_t);

// Counters of the first layout ("hvkschg1", five words) are replaced by new ones,
// which know nothing of the store file's state yet.
constexpr std::uint64_t kMark = 0x32676863736B7668;     // "hvkschg2", little-endian
constexpr std::uint64_t kRetired = 0x64657269746572FF;  // a counter no process may trust

// Another process holds the exclusive lock only while it removes the file.
constexpr auto kLockWait = std::chrono::seconds(2);

// The words live in memory shared between processes; the __atomic builtins work on
// plain aligned words (the mapping is page-aligned) and are lock-free for 64 bits.
std::uint64_t load(const std::uint64_t* word) { return __atomic_load_n(word, __ATOMIC_SEQ_CST); }
void store(std::uint64_t* word, std::uint64_t value) {
  __atomic_store_n(word, value, __ATOMIC_SEQ_CST);
}

// A value of pre that the counter cannot have held, even if a saved copy of the
// file was put back: past the last one and no earlier than the wall clock.
std::uint64_t nextValue(std::uint64_t pre) {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(now).count();
  return std::max<std::uint64_t>(pre + 1, nanoseconds > 0 ? nanoseconds : 0);
}

// What every reader gets when the counter cannot be trusted: never quiet.
constexpr CounterReading kNeverQuiet{0, 1};

enum ClosedMark : std::uint64_t {
  kClosedUnknown = 0,
  kClosedEarlierRecorded = 1,  // by an earlier version, as size and time: not known here
  kClosedBeingWritten = 2,     // a checkpoint is writing the file
  kClosedCheckPending = 3,     // found changed from outside: checked whole before it is served
  kClosedRecorded = 4,         // the closed state's words are the file's as a store left it
  kClosedChanged = 5,          // found changed from outside while processes used it
};

enum WalMark : std::uint64_t {
  kWalUnknown = 0,
  kWalRecorded = 1,  // the salts words say which WAL was written on top of the file
};

// Once the last process has closed the store, the state in which it left its
// file is kept on the file itself, in this attribute (the mark, the words of
// the closed state and of its WAL), so that the store is one file again and a
// copy of its folder keeps it. A new counter takes it over, and it is removed
// from the file. One of another length (an earlier version's) says nothing.
constexpr const char* kClosedStateAttribute = "user.hivekit.left";
constexpr Word kCarried[] = {kClosedModifiedWord, kClosedWord,          kClosedSizeWord,
                             kClosedHeaderWord,   kClosedPageOneWord,   kClosedSampledWord,
                             kClosedPagesWord,    kClosedMorePagesWord, kWalWord,
                             kWalSaltsWord,       kWalEarlierSaltsWord, kWalDeviceWord,
                             kWalInodeWord};
constexpr std::size_t kCarriedWords = sizeof kCarried / sizeof kCarried[0];

#ifdef __linux__
bool takeCarriedClosedState(const std::string& storeFile, std::uint64_t* words) {
  std::uint64_t carried[kCarriedWords + 1] = {};
  if (lgetxattr(storeFile.c_str(), kClosedStateAttribute, carried, sizeof carried) !=
      static_cast<ssize_t>(kCarriedWords * sizeof(std::uint64_t))) {
    return false;
  }
  for (std::size_t i = 0; i < kCarriedWords; ++i) words[kCarried[i]] = carried[i];
  return true;
}
bool hasCarriedClosedState(const std::string& storeFile) {
  return lgetxattr(storeFile.c_str(), kClosedStateAttribute, nullptr, 0) >= 0;
}
void dropCarriedClosedState(const std::string& storeFile) {
  lremovexattr(storeFile.c_str(), kClosedStateAttribute);
}
void carryClosedState(const std::string& storeFile, const std::uint64_t* carried) {
  lsetxattr(storeFile.c_str(), kClosedStateAttribute, carried,
            kCarriedWords * sizeof(std::uint64_t), 0);
}
#else
// Elsewhere the state lives only as long as the counter.
bool takeCarriedClosedState(const std::string&, std::uint64_t*) { return false; }
bool hasCarriedClosedState(const std::string&) { return false; }
void dropCarriedClosedState(const std::string&) {}
void carryClosedState(const std::string&, const std::uint64_t*) {}
#endif

std::uint64_t twoPages(std::uint32_t first, std::uint32_t second) {
  return static_cast<std::uint64_t>(first) << 32 | second;
}

// Makes the file open at fd size bytes long, with real blocks, whatever it
// holds kept.
bool lengthen(int fd, off_t size) {
#ifdef __linux__
  const int failed = posix_fallocate(fd, 0, size);
  if (failed == 0) return true;
  errno = failed;
  return false;
#else
  struct stat info {};
  if (fstat(fd, &info) != 0) return false;
  static const char kZeros[kFileSize] = {};
  const off_t from = info.st_size;
  return from >= size ||
         pwrite(fd, kZeros, static_cast<std::size_t>(size - from), from) == size - from;
#endif
}

bool sharedLock(int fd) {
  const auto deadline = std::chrono::steady_clock::now() + kLockWait;
  while (flock(fd, LOCK_SH | LOCK_NB) != 0) {
    if ((errno != EWOULDBLOCK && errno != EINTR) || std::chrono::steady_clock::now() > deadline) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Makes a new counter for the store file store and gives it the name path. The
// descriptor, -1 with errno EEXIST when another process made one meanwhile, or
// -1 with *problem set.
int makeCounterFile(const std::string& path, const std::string& storeFile, FileIdentity store,
                    std::string* problem) {
  std::string made = path + ".new-XXXXXX";
  const int fd = mkostemp(&made[0], O_CLOEXEC);
  if (fd < 0 || fchmod(fd, 0600) != 0) {
    *problem = "the change counter " + path + " cannot be made: " + std::strerror(errno);
    if (fd >= 0) {
      ::close(fd);
      unlink(made.c_str());
    }
    return -1;
  }
  // Real bytes, written before the file has its name: a full disk fails here,
  // never later through the mapping.
  std::uint64_t words[kWordCount] = {};
  words[kMarkWord] = kMark;
  words[kStoreDeviceWord] = static_cast<std::uint64_t>(store.device);
  words[kStoreInodeWord] = static_cast<std::uint64_t>(store.inode);
  takeCarriedClosedState(storeFile, words);
  if (pwrite(fd, words, kFileSize, 0) != static_cast<ssize_t>(kFileSize)) {
    *problem = "the change counter " + path +
               " cannot be written: " + (errno != 0 ? std::strerror(errno) : "short write");
    ::close(fd);
    unlink(made.c_str());
    return -1;
  }
  if (!placeNewFile(made, path)) {
    const int savedErrno = errno;
    ::close(fd);
    if (savedErrno != EEXIST) *problem = "the change counter " + path + " cannot be placed";
    errno = savedErrno;
    return -1;
  }
  // The counter holds it now; one left on the file would be stale once the
  // store writes the file again.
  if (hasCarriedClosedState(storeFile)) dropCarriedClosedState(storeFile);
  return fd;
}

// What a step of opening the counter came to: go on to the next, begin a new
// round (the file changed under this process, or is gone), or stop.
enum class Step { kGoOn, kAgain, kStale, kFailed };

// The counter at path opened, or made for store when there is none: *fd.
Step openCounterFile(const std::string& path, const std::string& storeFile, FileIdentity store,
                     int* fd, std::string* problem) {
  struct stat info {};
  bool exists = false;
  *problem = problemAt(path, &info, &exists);
  if (!problem->empty()) return Step::kFailed;
  if (!exists) {
    *fd = makeCounterFile(path, storeFile, store, problem);
    if (*fd >= 0) return Step::kGoOn;
    return errno == EEXIST ? Step::kAgain : Step::kFailed;
  }
  *fd = ::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
  if (*fd >= 0) return Step::kGoOn;
  if (errno == ENOENT) return Step::kAgain;
  *problem = "the change counter " + path + " cannot be opened: " + std::strerror(errno);
  return Step::kFailed;
}

// Locked, the file at fd must still be the one at the path, and one this
// process may trust; *opened is what it is then. fd is closed unless it goes on.
Step lockCounterFile(const std::string& path, int fd, struct stat* opened, std::string* problem) {
  const bool settled = sharedLock(fd) && fstat(fd, opened) == 0 && opened->st_nlink > 0 &&
                       identityAt(path) == identityOf(*opened);
  if (!settled) {
    ::close(fd);
    return Step::kAgain;
  }
  // Checked again on the descriptor itself: the file that is mapped.
  *problem = descriptorProblem(path, fd);
  if (!problem->empty()) {
    ::close(fd);
    return Step::kFailed;
  }
  // A counter an earlier version made is lengthened, with real bytes, and so
  // knows nothing yet of what it did not record.
  if (opened->st_size >= static_cast<off_t>(kEarlierFileSize) &&
      opened->st_size < static_cast<off_t>(kFileSize) &&
      (!lengthen(fd, static_cast<off_t>(kFileSize)) || fstat(fd, opened) != 0)) {
    ::close(fd);
    *problem = "the change counter " + path + " cannot be lengthened: " + std::strerror(errno);
    return Step::kFailed;
  }
  return Step::kGoOn;
}

// The counter at fd, with this version's mark, must be the store file's: one
// recorded for another file is taken over when no other process holds it, and
// retired when processes run on a store file since replaced. fd is closed
// unless it goes on.
Step claimCounterFile(const std::string& path, int fd, const struct stat& opened,
                      FileIdentity store, std::string* problem) {
  std::uint64_t words[kWordCount] = {};
  const bool marked = opened.st_size >= static_cast<off_t>(kFileSize) &&
                      pread(fd, words, kFileSize, 0) == static_cast<ssize_t>(kFileSize) &&
                      words[kMarkWord] == kMark;
  if (!marked) {
    // Not a counter this version can use (an older layout, a retired one): it
    // holds no data, so it is replaced.
    if (identityAt(path) == identityOf(opened)) unlink(path.c_str());
    ::close(fd);
    return Step::kAgain;
  }
  const FileIdentity recorded{static_cast<dev_t>(words[kStoreDeviceWord]),
                              static_cast<ino_t>(words[kStoreInodeWord])};
  if (recorded == store) return Step::kGoOn;
  if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
    // No other process holds it: the store's folder was copied or moved, or its
    // file replaced while none ran. The closed state recorded tells which.
    const std::uint64_t identity[2] = {static_cast<std::uint64_t>(store.device),
                                       static_cast<std::uint64_t>(store.inode)};
    const bool adopted =
        pwrite(fd, identity, sizeof identity, kStoreDeviceWord * sizeof(std::uint64_t)) ==
        static_cast<ssize_t>(sizeof identity);
    if (sharedLock(fd) && adopted) return Step::kGoOn;
    ::close(fd);
    return Step::kAgain;
  }
  // Processes run on a store file since replaced. Retired through the descriptor, so that
  // processes still holding it notice, then removed: the next round makes the store file's own.
  const std::uint64_t retired[2] = {kRetired, nextValue(words[kPreWord])};
  pwrite(fd, retired, sizeof retired, 0);
  if (identityAt(path) == identityOf(opened)) unlink(path.c_str());
  ::close(fd);
  *problem = "the side files were left by a store file since replaced";
  return Step::kStale;
}

}  // namespace

ChangeCounter::Opened ChangeCounter::open(const std::string& path, const std::string& storeFile,
                                          FileIdentity store, std::string* problem) {
  static_assert(__atomic_always_lock_free(sizeof(std::uint64_t), 0),
                "the shared counter needs lock-free 64-bit atomics");
  close();
  // A counter made, or removed by its last holder, by another process at the
  // same moment sends this round again; a few rounds always settle it.
  for (int round = 0; round < 8; ++round) {
    int fd = -1;
    struct stat opened {};
    Step step = openCounterFile(path, storeFile, store, &fd, problem);
    if (step == Step::kGoOn) step = lockCounterFile(path, fd, &opened, problem);
    if (step == Step::kGoOn) step = claimCounterFile(path, fd, opened, store, problem);
    if (step == Step::kAgain) continue;
    if (step == Step::kStale) return Opened::kStale;
    if (step == Step::kFailed) return Opened::kFailed;
    return mapCounter(path, storeFile, fd, opened, problem);
  }
  *problem = "the change counter " + path + " keeps changing under this process";
  return Opened::kFailed;
}

ChangeCounter::Opened ChangeCounter::mapCounter(const std::string& path,
                                                const std::string& storeFile, int fd,
                                                const struct stat& opened, std::string* problem) {
  void* mapping = mapGuarded(fd, kFileSize);
  if (mapping == nullptr) {
    ::close(fd);
    *problem = "the change counter " + path + " cannot be mapped: " + std::strerror(errno);
    return Opened::kFailed;
  }
  path_ = path;
  storeFile_ = storeFile;
  fd_ = fd;
  words_ = static_cast<std::uint64_t*>(mapping);
  broken_ = false;
  rewritten_ = false;
  seen_ = opened;
  lastCheck_ = CoarseClock::now();
  return Opened::kOpened;
}

void ChangeCounter::release(bool removeIfLast) {
  if (words_ != nullptr && removeIfLast) {
    if (!inPlace()) {
      retire();
    } else if (flock(fd_, LOCK_EX | LOCK_NB) == 0 && inPlace()) {
      // No other process holds the counter, and none can take it before the file
      // is gone: the next to come makes a new one, from the state carried on the
      // file. The last connection removed the WAL it checkpointed: none that
      // lies there later belongs to the file.
      if (!identityAt(storeFile_ + "-wal").known()) forgetWal();
      std::uint64_t carried[kCarriedWords] = {};
      for (std::size_t i = 0; i < kCarriedWords; ++i) carried[i] = load(&words_[kCarried[i]]);
      carryClosedState(storeFile_, carried);
      unlink(path_.c_str());
    }
  }
  unmapGuarded(words_, kFileSize);
  words_ = nullptr;
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  broken_ = false;
}

void ChangeCounter::close() { release(true); }

bool ChangeCounter::holdAlone() {
  if (words_ == nullptr) return false;
  if (flock(fd_, LOCK_EX | LOCK_NB) == 0) return true;
  // A conversion that fails has let go of the shared lock: taken again, and a
  // counter removed meanwhile by a process that found itself the last is
  // opened anew.
  if (!sharedLock(fd_) || !inPlace()) broken_ = true;
  return false;
}

void ChangeCounter::shareAgain() {
  if (fd_ >= 0 && !sharedLock(fd_)) broken_ = true;
}

namespace {

// The closed state's words, as one reading.
struct ClosedStateWords {
  std::uint64_t mark;
  DatabaseFingerprint fingerprint;
  SampledPages sampled;
  std::uint64_t modified;

  bool operator==(const ClosedStateWords& other) const {
    return mark == other.mark && fingerprint == other.fingerprint &&
           std::memcmp(sampled.page, other.sampled.page, sizeof sampled.page) == 0 &&
           modified == other.modified;
  }
};

std::uint64_t modifiedNanoseconds(const struct stat& info) {
#ifdef __APPLE__
  const struct timespec& modified = info.st_mtimespec;
#else
  const struct timespec& modified = info.st_mtim;
#endif
  return static_cast<std::uint64_t>(modified.tv_sec) * 1000000000u +
         static_cast<std::uint64_t>(modified.tv_nsec);
}

ClosedStateWords closedStateWordsOf(const std::uint64_t* words) {
  ClosedStateWords closed{};
  closed.mark = load(&words[kClosedWord]);
  closed.fingerprint.size = load(&words[kClosedSizeWord]);
  closed.fingerprint.header = load(&words[kClosedHeaderWord]);
  closed.fingerprint.pageOne = load(&words[kClosedPageOneWord]);
  closed.fingerprint.sampled = load(&words[kClosedSampledWord]);
  const std::uint64_t pages = load(&words[kClosedPagesWord]);
  const std::uint64_t morePages = load(&words[kClosedMorePagesWord]);
  closed.sampled.page[0] = static_cast<std::uint32_t>(pages >> 32);
  closed.sampled.page[1] = static_cast<std::uint32_t>(pages);
  closed.sampled.page[2] = static_cast<std::uint32_t>(morePages >> 32);
  closed.sampled.page[3] = static_cast<std::uint32_t>(morePages);
  closed.modified = load(&words[kClosedModifiedWord]);
  return closed;
}

}  // namespace

ChangeCounter::ClosedState ChangeCounter::closedState(sqlite3_file* file,
                                                      DatabaseFingerprint* now) const {
  if (words_ == nullptr) return ClosedState::kUnknown;
  // The words read before and after the file, as a checkpoint of another
  // process marks them before it writes and records after: the same both
  // times, they held throughout.
  for (int attempt = 0; attempt < 100; ++attempt) {
    const ClosedStateWords recorded = closedStateWordsOf(words_);
    struct stat info {};
    if (!readDatabaseFingerprint(file, recorded.sampled, now) ||
        stat(storeFile_.c_str(), &info) != 0) {
      return ClosedState::kUnknown;
    }
    if (!(closedStateWordsOf(words_) == recorded)) continue;
    switch (recorded.mark) {
      case kClosedRecorded:
        if (*now != recorded.fingerprint) return ClosedState::kChanged;
        return modifiedNanoseconds(info) == recorded.modified ? ClosedState::kAsRecorded
                                                              : ClosedState::kTouched;
      case kClosedChanged:
        return ClosedState::kChanged;
      case kClosedBeingWritten:
        return ClosedState::kBeingWritten;
      case kClosedCheckPending:
        return ClosedState::kCheckPending;
      default:
        return ClosedState::kUnknown;
    }
  }
  return ClosedState::kBeingWritten;
}

void ChangeCounter::recordClosedState(const DatabaseFingerprint& now, const SampledPages& sampled) {
  if (words_ == nullptr) return;
  struct stat info {};
  const std::uint64_t modified =
      stat(storeFile_.c_str(), &info) == 0 ? modifiedNanoseconds(info) : 0;
  store(&words_[kClosedWord], kClosedBeingWritten);
  store(&words_[kClosedModifiedWord], modified);
  store(&words_[kClosedSizeWord], now.size);
  store(&words_[kClosedHeaderWord], now.header);
  store(&words_[kClosedPageOneWord], now.pageOne);
  store(&words_[kClosedSampledWord], now.sampled);
  store(&words_[kClosedPagesWord], twoPages(sampled.page[0], sampled.page[1]));
  store(&words_[kClosedMorePagesWord], twoPages(sampled.page[2], sampled.page[3]));
  store(&words_[kClosedWord], kClosedRecorded);
}

void ChangeCounter::markCheckPending() {
  if (words_ != nullptr) store(&words_[kClosedWord], kClosedCheckPending);
}

void ChangeCounter::markChanged() {
  if (words_ != nullptr) store(&words_[kClosedWord], kClosedChanged);
}

bool ChangeCounter::headerAsRecorded(std::uint64_t header) const {
  if (words_ == nullptr) return true;
  const std::uint64_t mark = load(&words_[kClosedWord]);
  if (mark == kClosedChanged) return false;
  return mark != kClosedRecorded || load(&words_[kClosedHeaderWord]) == header;
}

bool ChangeCounter::startsAsRecorded(const unsigned char* database,
                                     const unsigned char* wal) const {
  return (database == nullptr || headerAsRecorded(headerWordOf(database))) &&
         (wal == nullptr || walHeaderAsRecorded(wal));
}

bool ChangeCounter::closedStateRecorded() const {
  return words_ != nullptr && load(&words_[kClosedWord]) == kClosedRecorded;
}

std::uint64_t ChangeCounter::databaseWrites() const {
  return words_ != nullptr ? load(&words_[kDatabaseWritesWord]) : 0;
}

ChangeCounter::Wal ChangeCounter::wal(std::uint64_t salts) const {
  if (salts == 0) return Wal::kNothing;
  if (words_ == nullptr || load(&words_[kWalWord]) != kWalRecorded) return Wal::kUnknown;
  // The salts are this version's record only beside a closed state it recorded:
  // an earlier version's checkpoints, or a stock SQLite's, record neither.
  const std::uint64_t mark = load(&words_[kClosedWord]);
  if (mark != kClosedRecorded && mark != kClosedCheckPending) return Wal::kUnknown;
  return salts == load(&words_[kWalSaltsWord]) || salts == load(&words_[kWalEarlierSaltsWord])
             ? Wal::kOurs
             : Wal::kForeign;
}

bool ChangeCounter::walHeaderAsRecorded(const unsigned char* header) const {
  if (words_ == nullptr) return true;
  std::uint64_t salts = 0;
  for (int i = 16; i < 24; ++i) salts = salts << 8 | header[i];
  if (salts != 0 &&
      (salts == load(&words_[kWalSaltsWord]) || salts == load(&words_[kWalEarlierSaltsWord]))) {
    return true;
  }
  // No header yet (an empty WAL, or one SQLite reads as empty): nothing to apply.
  if (header[0] != 0x37 || header[1] != 0x7F || header[2] != 0x06) return true;
  return wal(walSaltsOf(header)) != Wal::kForeign;
}

bool ChangeCounter::walIsRecordedFile(FileIdentity wal) const {
  return words_ != nullptr && wal.known() &&
         load(&words_[kWalDeviceWord]) == static_cast<std::uint64_t>(wal.device) &&
         load(&words_[kWalInodeWord]) == static_cast<std::uint64_t>(wal.inode);
}

void ChangeCounter::forgetWal() {
  if (words_ == nullptr) return;
  store(&words_[kWalDeviceWord], 0);
  store(&words_[kWalInodeWord], 0);
  store(&words_[kWalSaltsWord], 0);
  store(&words_[kWalEarlierSaltsWord], 0);
  store(&words_[kWalWord], kWalRecorded);
}

bool ChangeCounter::databaseWriteBegins(sqlite3_file* file) {
  if (words_ == nullptr) return true;
  // Writes to the file are serialised by SQLite's locks: nothing records the
  // closed state meanwhile.
  const ClosedStateWords recorded = closedStateWordsOf(words_);
  if (recorded.mark == kClosedChanged) return false;
  DatabaseFingerprint now;
  if (recorded.mark == kClosedRecorded && readDatabaseFingerprint(file, recorded.sampled, &now) &&
      now != recorded.fingerprint) {
    markChanged();
    return false;
  }
  // A pending check stays pending until a write records the file anew.
  std::uint64_t mark = recorded.mark;
  while (mark != kClosedCheckPending &&
         !__atomic_compare_exchange_n(&words_[kClosedWord], &mark, kClosedBeingWritten, false,
                                      __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST)) {
  }
  store(&words_[kDatabaseWritesWord], (load(&words_[kDatabaseWritesWord]) + 1) | 1);
  return true;
}

void ChangeCounter::databaseWritten(sqlite3_file* file, const struct stat&,
                                    const SampledPages& sampled) {
  if (words_ == nullptr) return;
  // Only a process that passed the checks writes the file: its write ends a
  // pending check too.
  DatabaseFingerprint now;
  if (readDatabaseFingerprint(file, sampled, &now)) {
    recordClosedState(now, sampled);
  } else {
    store(&words_[kClosedWord], kClosedUnknown);
  }
  store(&words_[kDatabaseWritesWord], (load(&words_[kDatabaseWritesWord]) | 1) + 1);
}

void ChangeCounter::othersMayCheckpoint() {
  // Not known any more until the store's next checkpoint records it: no check
  // of what the file holds then takes another program's checkpoint for a copy
  // put back.
  if (words_ == nullptr) return;
  std::uint64_t mark = kClosedRecorded;
  __atomic_compare_exchange_n(&words_[kClosedWord], &mark, kClosedUnknown, false, __ATOMIC_SEQ_CST,
                              __ATOMIC_SEQ_CST);
}

void ChangeCounter::walStarting(std::uint64_t salts, FileIdentity wal) {
  if (words_ == nullptr || salts == 0) return;
  store(&words_[kWalDeviceWord], static_cast<std::uint64_t>(wal.device));
  store(&words_[kWalInodeWord], static_cast<std::uint64_t>(wal.inode));
  if (load(&words_[kWalSaltsWord]) != salts) {
    // The earlier salts first: a process reading the WAL's header and then
    // these words finds the new ones, or the header was not yet written.
    store(&words_[kWalEarlierSaltsWord], load(&words_[kWalSaltsWord]));
    store(&words_[kWalSaltsWord], salts);
  }
  store(&words_[kWalWord], kWalRecorded);
}

void ChangeCounter::discard() {
  if (words_ != nullptr && inPlace()) {
    retire();
    unlink(path_.c_str());
  }
  release(false);
}

void ChangeCounter::abandon() { release(false); }

void ChangeCounter::retire() {
  if (words_ == nullptr) return;
  store(&words_[kPreWord], nextValue(load(&words_[kPreWord])));
  store(&words_[kMarkWord], kRetired);
}

bool ChangeCounter::inPlace(struct stat* info) const {
  struct stat own {};
  if (info == nullptr) info = &own;
  return fd_ >= 0 && fstat(fd_, info) == 0 && info->st_nlink > 0 &&
         info->st_size >= static_cast<off_t>(kFileSize) && identityAt(path_) == identityOf(*info);
}

CounterReading ChangeCounter::read() {
  if (words_ == nullptr || broken_) return kNeverQuiet;
  // A mapping swapped for zeroed memory, or a counter retired by another process,
  // has lost the mark.
  if (load(&words_[kMarkWord]) != kMark) {
    broken_ = true;
    return kNeverQuiet;
  }
  CounterReading reading;
  reading.pre = load(&words_[kPreWord]);
  reading.post = load(&words_[kPostWord]);
  return reading;
}

CounterReading ChangeCounter::checkedRead(bool* checked) {
  const auto now = CoarseClock::now();
  *checked = words_ != nullptr && !broken_ && now - lastCheck_ >= kRecheckInterval;
  if (*checked) {
    lastCheck_ = now;
    // JavaScript may have taken SIGBUS since (process.on): the mapping must not
    // be touched without the guard in front.
    keepGuardInstalled();
    struct stat info {};
    if (!inPlace(&info)) {
      broken_ = true;
    } else if (!unchangedSince(seen_, info)) {
      // Written by the mappings' own stores too, now and then; then this costs
      // one refill of the cache.
      rewritten_ = true;
      seen_ = info;
    }
  }
  return read();
}

std::uint64_t ChangeCounter::beginWrite(std::uint64_t* previous) {
  const std::uint64_t pre = load(&words_[kPreWord]);
  store(&words_[kPostWord], pre);
  const std::uint64_t ticket = nextValue(pre);
  store(&words_[kPreWord], ticket);
  *previous = pre;
  return ticket;
}

void ChangeCounter::endWrite(std::uint64_t ticket) {
  std::uint64_t post = load(&words_[kPostWord]);
  while (post < ticket && !__atomic_compare_exchange_n(&words_[kPostWord], &post, ticket, false,
                                                       __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST)) {
  }
}

}  // namespace hivekit::store
