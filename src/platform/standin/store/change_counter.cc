// The shared change counter: a file of eight 64-bit words, mapped shared.
#include "platform/standin/store/change_counter.h"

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

#include "platform/standin/store/mapping_guard.h"

namespace hivekit::standin {
namespace {

// The words of the file, in this order.
enum Word {
  kMarkWord,
  kPreWord,
  kPostWord,
  kStoreDeviceWord,
  kStoreInodeWord,
  kLeftWord,      // a LeftMark: what the two words after it say
  kLeftSizeWord,  // the store file's size and modification time, in nanoseconds,
  kLeftTimeWord,  // as the store last left it
  kWordCount
};
constexpr std::size_t kFileSize = kWordCount * sizeof(std::uint64_t);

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

enum LeftMark : std::uint64_t {
  kLeftUnknown = 0,
  kLeftRecorded = 1,      // the size and time words are the file's as a store left it
  kLeftBeingWritten = 2,  // a checkpoint is writing the file
  kLeftCheckPending = 3,  // found changed from outside: checked whole before it is served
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

// Once the last process has closed the store, the state in which it left its
// file is kept on the file itself, in this attribute (the mark, size and time
// words), so that the store is one file again and a copy of its folder keeps it.
// A new counter takes it over, and it is removed from the file.
constexpr const char* kLeftAttribute = "user.hivekit.left";
constexpr std::size_t kLeftWords = 3;

#ifdef __linux__
bool takeCarriedLeft(const std::string& storeFile, std::uint64_t* left) {
  std::uint64_t words[kLeftWords] = {};
  if (lgetxattr(storeFile.c_str(), kLeftAttribute, words, sizeof words) !=
      static_cast<ssize_t>(sizeof words)) {
    return false;
  }
  for (std::size_t i = 0; i < kLeftWords; ++i) left[i] = words[i];
  return true;
}
void dropCarriedLeft(const std::string& storeFile) {
  lremovexattr(storeFile.c_str(), kLeftAttribute);
}
void carryLeft(const std::string& storeFile, const std::uint64_t* left) {
  lsetxattr(storeFile.c_str(), kLeftAttribute, left, kLeftWords * sizeof(std::uint64_t), 0);
}
#else
// Elsewhere the state lives only as long as the counter.
bool takeCarriedLeft(const std::string&, std::uint64_t*) { return false; }
void dropCarriedLeft(const std::string&) {}
void carryLeft(const std::string&, const std::uint64_t*) {}
#endif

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
  std::uint64_t words[kWordCount] = {kMark,
                                     0,
                                     0,
                                     static_cast<std::uint64_t>(store.device),
                                     static_cast<std::uint64_t>(store.inode),
                                     kLeftUnknown,
                                     0,
                                     0};
  const bool carried = takeCarriedLeft(storeFile, &words[kLeftWord]);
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
  if (carried) dropCarriedLeft(storeFile);
  return fd;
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
    struct stat info {};
    bool exists = false;
    *problem = problemAt(path, &info, &exists);
    if (!problem->empty()) return Opened::kFailed;
    int fd = -1;
    if (exists) {
      fd = ::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
      if (fd < 0) {
        if (errno == ENOENT) continue;
        *problem = "the change counter " + path + " cannot be opened: " + std::strerror(errno);
        return Opened::kFailed;
      }
    } else {
      fd = makeCounterFile(path, storeFile, store, problem);
      if (fd < 0) {
        if (errno == EEXIST) continue;
        return Opened::kFailed;
      }
    }

    // Locked, the file must still be the one at the path, with our mark.
    struct stat opened {};
    std::uint64_t words[kWordCount] = {};
    const bool settled = sharedLock(fd) && fstat(fd, &opened) == 0 && opened.st_nlink > 0 &&
                         identityAt(path) == identityOf(opened);
    if (!settled) {
      ::close(fd);
      continue;
    }
    // Checked again on the descriptor itself: the file that is mapped.
    *problem = descriptorProblem(path, fd);
    if (!problem->empty()) {
      ::close(fd);
      return Opened::kFailed;
    }
    const bool marked = opened.st_size >= static_cast<off_t>(kFileSize) &&
                        pread(fd, words, kFileSize, 0) == static_cast<ssize_t>(kFileSize) &&
                        words[kMarkWord] == kMark;
    if (!marked) {
      // Not a counter this version can use (an older layout, a retired one): it
      // holds no data, so it is replaced.
      if (identityAt(path) == identityOf(opened)) unlink(path.c_str());
      ::close(fd);
      continue;
    }
    const FileIdentity recorded{static_cast<dev_t>(words[kStoreDeviceWord]),
                                static_cast<ino_t>(words[kStoreInodeWord])};
    if (recorded != store && flock(fd, LOCK_EX | LOCK_NB) == 0) {
      // No other process holds it: the store's folder was copied or moved, or its
      // file replaced while none ran. The state recorded below tells which.
      const std::uint64_t identity[2] = {static_cast<std::uint64_t>(store.device),
                                         static_cast<std::uint64_t>(store.inode)};
      const bool adopted =
          pwrite(fd, identity, sizeof identity, kStoreDeviceWord * sizeof(std::uint64_t)) ==
          static_cast<ssize_t>(sizeof identity);
      if (!sharedLock(fd) || !adopted) {
        ::close(fd);
        continue;
      }
    } else if (recorded != store) {
      // Processes run on a store file since replaced. Retired through the descriptor, so that
      // processes still holding it notice, then removed: the next round makes the store file's own.
      const std::uint64_t retired[2] = {kRetired, nextValue(words[kPreWord])};
      pwrite(fd, retired, sizeof retired, 0);
      if (identityAt(path) == identityOf(opened)) unlink(path.c_str());
      ::close(fd);
      *problem = "the side files were left by a store file since replaced";
      return Opened::kStale;
    }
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
  *problem = "the change counter " + path + " keeps changing under this process";
  return Opened::kFailed;
}

void ChangeCounter::release(bool removeIfLast) {
  if (words_ != nullptr && removeIfLast) {
    if (!inPlace()) {
      retire();
    } else if (flock(fd_, LOCK_EX | LOCK_NB) == 0 && inPlace()) {
      // No other process holds the counter, and none can take it before the file
      // is gone: the next to come makes a new one, from the state carried on the file.
      const std::uint64_t left[kLeftWords] = {
          load(&words_[kLeftWord]), load(&words_[kLeftSizeWord]), load(&words_[kLeftTimeWord])};
      carryLeft(storeFile_, left);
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

ChangeCounter::Left ChangeCounter::left(const std::string& file, struct stat* info) const {
  if (words_ == nullptr) return Left::kUnknown;
  // The words read before and after the stat, as a checkpoint of another
  // process marks them before it writes and records after: the same both times,
  // they held throughout.
  for (int attempt = 0; attempt < 1000; ++attempt) {
    const std::uint64_t mark = load(&words_[kLeftWord]);
    const std::uint64_t size = load(&words_[kLeftSizeWord]);
    const std::uint64_t time = load(&words_[kLeftTimeWord]);
    if (stat(file.c_str(), info) != 0) return Left::kUnknown;
    if (load(&words_[kLeftWord]) != mark || load(&words_[kLeftSizeWord]) != size ||
        load(&words_[kLeftTimeWord]) != time) {
      continue;
    }
    switch (mark) {
      case kLeftRecorded:
        return size == static_cast<std::uint64_t>(info->st_size) &&
                       time == modifiedNanoseconds(*info)
                   ? Left::kAsRecorded
                   : Left::kChanged;
      case kLeftBeingWritten:
        return Left::kBeingWritten;
      case kLeftCheckPending:
        return Left::kCheckPending;
      default:
        return Left::kUnknown;
    }
  }
  return Left::kBeingWritten;
}

void ChangeCounter::recordLeft(const struct stat& file) {
  if (words_ == nullptr) return;
  store(&words_[kLeftWord], kLeftBeingWritten);
  store(&words_[kLeftSizeWord], static_cast<std::uint64_t>(file.st_size));
  store(&words_[kLeftTimeWord], modifiedNanoseconds(file));
  store(&words_[kLeftWord], kLeftRecorded);
}

void ChangeCounter::markCheckPending() {
  if (words_ != nullptr) store(&words_[kLeftWord], kLeftCheckPending);
}

void ChangeCounter::databaseWriteBegins() {
  // A pending check stays pending until a write records the file anew.
  if (words_ == nullptr) return;
  std::uint64_t mark = load(&words_[kLeftWord]);
  while (mark != kLeftCheckPending &&
         !__atomic_compare_exchange_n(&words_[kLeftWord], &mark, kLeftBeingWritten, false,
                                      __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST)) {
  }
}

void ChangeCounter::databaseWritten(const struct stat& written) {
  // Only a process that passed the checks writes the file: its write ends a
  // pending check too.
  recordLeft(written);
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

}  // namespace hivekit::standin
