// The shared change counter: a file of five 64-bit words, mapped shared.
#include "platform/standin/store/change_counter.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "platform/standin/store/mapping_guard.h"

namespace hivekit::standin {
namespace {

// The words of the file, in this order.
enum Word { kMarkWord, kPreWord, kPostWord, kStoreDeviceWord, kStoreInodeWord, kWordCount };
constexpr std::size_t kFileSize = kWordCount * sizeof(std::uint64_t);

constexpr std::uint64_t kMark = 0x31676863736B7668;     // "hvkschg1", little-endian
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
int makeCounterFile(const std::string& path, FileIdentity store, std::string* problem) {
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
  const std::uint64_t words[kWordCount] = {kMark, 0, 0, static_cast<std::uint64_t>(store.device),
                                           static_cast<std::uint64_t>(store.inode)};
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
  return fd;
}

}  // namespace

ChangeCounter::Opened ChangeCounter::open(const std::string& path, FileIdentity store,
                                          std::string* problem) {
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
      fd = makeCounterFile(path, store, problem);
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
    if (recorded != store) {
      // Retired through the descriptor, so that processes still holding it notice,
      // then removed: the next round makes the store file's own.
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
      // is gone: the next to come makes a new one.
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
