// A change counter shared by every process that uses one store, in a small file
// beside it that each process maps once. It lets a process trust what it has
// cached from the store without a system call per read.
//
// Two words, pre and post. A writer, while it holds the store's write lock, sets
// post to pre (finishing the announcement of a writer that died half way), then
// increments pre, commits, and finally raises post to its own value of pre. So
// pre == post exactly when no write is under way, and pre has moved on whenever
// something may have been committed. A reader's cached data, tagged with the value
// pre == post had when it was read, stay valid while both words still equal the
// tag. Data read from the store are cached only when pre == post held before the
// read and both words are unchanged after it.
#pragma once

#include <cstdint>
#include <string>

namespace hivekit::standin {

struct CounterReading {
  std::uint64_t pre = 0;
  std::uint64_t post = 0;

  bool quiet() const { return pre == post; }
  bool operator==(const CounterReading& other) const {
    return pre == other.pre && post == other.post;
  }
};

class ChangeCounter {
 public:
  ChangeCounter() = default;
  ChangeCounter(const ChangeCounter&) = delete;
  ChangeCounter& operator=(const ChangeCounter&) = delete;
  ~ChangeCounter();

  // Maps the counter file at path read-write, creating it with mode 0600. False
  // when that cannot be done; the counter then stays unavailable.
  bool open(const std::string& path);
  bool available() const { return words_ != nullptr; }

  CounterReading read() const;

  // Called with the write lock held, before the transaction changes anything.
  // Returns the writer's ticket, the new value of pre; *previous receives the value
  // pre had before, which equals a cache's tag when nothing was written since.
  std::uint64_t beginWrite(std::uint64_t* previous);
  // Called after the transaction has committed or rolled back.
  void endWrite(std::uint64_t ticket);

 private:
  std::uint64_t* words_ = nullptr;  // [0] pre, [1] post, in the shared mapping
};

}  // namespace hivekit::standin
