// The shared change counter: a file of two 64-bit words, mapped shared.
#include "platform/standin/store/change_counter.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace hivekit::standin {
namespace {

constexpr off_t kCounterFileSize = 2 * sizeof(std::uint64_t);

// The words live in memory shared between processes; the __atomic builtins work on
// plain aligned words (the mapping is page-aligned) and are lock-free for 64 bits.
std::uint64_t load(const std::uint64_t* word) { return __atomic_load_n(word, __ATOMIC_SEQ_CST); }
void store(std::uint64_t* word, std::uint64_t value) {
  __atomic_store_n(word, value, __ATOMIC_SEQ_CST);
}

}  // namespace

ChangeCounter::~ChangeCounter() {
  if (words_ != nullptr) munmap(words_, kCounterFileSize);
}

bool ChangeCounter::open(const std::string& path) {
  static_assert(__atomic_always_lock_free(sizeof(std::uint64_t), 0),
                "the shared counter needs lock-free 64-bit atomics");
  if (words_ != nullptr) return true;
  bool created = true;
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0 && errno == EEXIST) {
    created = false;
    fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
  }
  if (fd < 0) return false;

  struct stat info {};
  bool usable = fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
  // Exactly 0600 whatever the umask. Growing the file only ever appends zero words,
  // so two processes that both grow a new file cannot undo each other's counts.
  if (usable && created) usable = fchmod(fd, 0600) == 0;
  if (usable && info.st_size < kCounterFileSize) usable = ftruncate(fd, kCounterFileSize) == 0;
  void* mapping = MAP_FAILED;
  if (usable) {
    mapping = mmap(nullptr, kCounterFileSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  }
  ::close(fd);
  if (mapping == MAP_FAILED) return false;
  words_ = static_cast<std::uint64_t*>(mapping);
  return true;
}

CounterReading ChangeCounter::read() const {
  CounterReading reading;
  if (words_ == nullptr) {
    reading.post = 1;  // never quiet: nothing may be cached
    return reading;
  }
  reading.pre = load(&words_[0]);
  reading.post = load(&words_[1]);
  return reading;
}

std::uint64_t ChangeCounter::beginWrite(std::uint64_t* previous) {
  const std::uint64_t pre = load(&words_[0]);
  store(&words_[1], pre);
  store(&words_[0], pre + 1);
  *previous = pre;
  return pre + 1;
}

void ChangeCounter::endWrite(std::uint64_t ticket) {
  std::uint64_t post = load(&words_[1]);
  while (post < ticket && !__atomic_compare_exchange_n(&words_[1], &post, ticket, false,
                                                       __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST)) {
  }
}

}  // namespace hivekit::standin
