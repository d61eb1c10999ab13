// A change counter shared by every process that uses one store, in a small file
// beside it that each process maps once. It lets a process trust what it has
// cached from the store without a system call per read.
//
// Two words, pre and post. A writer, while it holds the store's write lock, sets
// post to pre (finishing the announcement of a writer that died half way), then
// moves pre on to a new value, commits, and finally raises post to its own value
// of pre. So pre == post exactly when no write is under way, and pre has moved on
// whenever something may have been committed. A reader's cached data, tagged with
// the value pre == post had when it was read, stay valid while both words still
// equal the tag. Data read from the store are cached only when pre == post held
// before the read and both words are unchanged after it.
//
// A new value of pre is never one the counter held before, even when a saved
// copy of the file was put back: it is at least the wall clock in nanoseconds.
//
// The file also records which store file it belongs to, and the state in which
// the store last left that file (its size and modification time, recorded after
// every checkpoint, and marked while one writes it), so that a WAL is applied
// only to the file it was written on top of: not to a saved copy put back, while
// a folder copied or moved keeps its WAL. It
// is made with real bytes (never a hole that a full disk could not back), mapped
// guarded (mapping_guard.h), and checked against its path now and then and
// whenever the store asks: a counter cut short, deleted, moved or replaced gives
// readings that are never quiet, so that nothing is cached until it is opened
// anew. Every process holds a shared lock on it; the last one to close removes
// it, and leaves the state it recorded on the store file (an extended attribute)
// for the next counter to take over.
#pragma once

#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <string>

#include "platform/standin/store/coarse_clock.h"
#include "platform/standin/store/file_trust.h"
#include "platform/standin/store/store_vfs.h"

namespace hivekit::standin {

struct CounterReading {
  std::uint64_t pre = 0;
  std::uint64_t post = 0;

  bool quiet() const { return pre == post; }
  bool operator==(const CounterReading& other) const {
    return pre == other.pre && post == other.post;
  }
  bool operator!=(const CounterReading& other) const { return !(*this == other); }
};

class ChangeCounter final : public DatabaseWriteObserver {
 public:
  enum class Opened {
    kOpened,
    // the counter at path belongs to another store file, which processes still
    // use: the side files at the path are stale
    kStale,
    kFailed,  // *problem says why
  };

  ChangeCounter() = default;
  ChangeCounter(const ChangeCounter&) = delete;
  ChangeCounter& operator=(const ChangeCounter&) = delete;
  ~ChangeCounter() { close(); }

  // Opens the counter file at path for storeFile, whose identity is store, making it when it
  // is missing. An existing file must pass fileProblem and carry the counter's
  // mark. A counter of another store file that no process holds is taken over
  // (a folder copied or moved); see left(). On kStale and kFailed the counter
  // stays unavailable.
  Opened open(const std::string& path, const std::string& storeFile, FileIdentity store,
              std::string* problem);
  // Lets go of the file; the last process to hold it removes it. A counter no
  // longer at its path is retired instead, so that its other holders notice.
  void close();
  // Retires the counter and removes its file, whoever else holds it: for the
  // counter of a store file that was replaced.
  void discard();
  // Forgets the mapping without touching its lock: for a child after fork, which
  // shares its parent's lock on the file.
  void abandon();
  // Moves the counter for good, so that every process holding it sees it move
  // and looks for its files anew.
  void retire();

  bool available() const { return words_ != nullptr; }

  // The state in which the store last left its file, compared with the file
  // now; *info receives its stat.
  enum class Left {
    kUnknown,       // never recorded (a new counter, or one of the first layout)
    kAsRecorded,    // as the store left it: a WAL beside it was written on top of it
    kChanged,       // changed by something else since, or another file put in its place
    kBeingWritten,  // a checkpoint was writing it (and the process was killed)
    kCheckPending,  // found changed, and not yet checked whole
  };
  Left left(const std::string& file, struct stat* info) const;
  // Records file, the store file's stat, as the state in which the store left it.
  void recordLeft(const struct stat& file);
  void markCheckPending();
  // True when this process alone holds the counter, which it then holds
  // exclusively until shareAgain(): no other process uses the store meanwhile.
  // A process just killed may still hold it for a moment (its io_uring workers
  // end after it), so that false does not prove that another one runs.
  bool holdAlone();
  void shareAgain();

  // DatabaseWriteObserver: checkpoints of this process's connection.
  void databaseWriteBegins() override;
  void databaseWritten(const struct stat& written) override;
  // Whether the file at the counter's path is still the one mapped, whole;
  // *info, when not null, receives its fstat.
  bool inPlace(struct stat* info = nullptr) const;
  // True once since the file was seen written from outside the mapping (a saved
  // copy put back over it holds values it had before): what was cached under
  // its old values must go.
  bool takeRewritten() {
    const bool rewritten = rewritten_;
    rewritten_ = false;
    return rewritten;
  }
  // Readings are never quiet once the counter was found broken: cut short, or
  // no longer at its path. The store then opens it anew.
  bool broken() const { return broken_; }

  // Never quiet when the counter is unavailable or broken: no system call, three
  // loads from the mapping.
  CounterReading read();
  // The same, once the file is checked (inPlace(), and whether it was rewritten)
  // when the last check is kRecheckInterval old: at the start of every call.
  // *checked says whether it was.
  CounterReading checkedRead(bool* checked);

  // Called with the write lock held, before the transaction changes anything.
  // Returns the writer's ticket, the new value of pre; *previous receives the value
  // pre had before, which equals a cache's tag when nothing was written since.
  std::uint64_t beginWrite(std::uint64_t* previous);
  // Called after the transaction has committed or rolled back.
  void endWrite(std::uint64_t ticket);

  // A counter, or a store file, removed or replaced while no write moves the
  // counter is noticed within this.
  static constexpr std::chrono::milliseconds kRecheckInterval{100};

 private:
  void release(bool removeIfLast);

  std::string path_;
  std::string storeFile_;
  int fd_ = -1;
  std::uint64_t* words_ = nullptr;  // in the shared mapping; see change_counter.cc
  bool broken_ = false;
  bool rewritten_ = false;
  struct stat seen_ {};  // the file when last checked
  CoarseClock::time_point lastCheck_;
};

}  // namespace hivekit::standin
