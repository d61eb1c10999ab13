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
// the store last left that file, by what it holds (database_fingerprint.h):
// recorded after every checkpoint, and marked while one writes it. With it the
// salts of the WAL generation written on top of that state, recorded before
// SQLite writes each new WAL header. So a WAL is applied only to the file it
// was written on top of, and only when it is that file's own: not to a saved
// copy put back, not another store's WAL moved in its place, while a folder
// copied or moved keeps its WAL, and a file whose times or mode changed keeps
// it too. No checkpoint writes into a file that no longer holds what the store
// left in it. It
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

#include "store/coarse_clock.h"
#include "store/files/file_trust.h"
#include "store/sqlite/database_fingerprint.h"
#include "store/sqlite/store_vfs.h"

namespace hivekit::store {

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
  // (a folder copied or moved); see closedState(). On kStale and kFailed the counter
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

  // The state in which the store last left its file, compared with what file,
  // the store file open through SQLite, holds now (*now receives that).
  enum class ClosedState {
    kUnknown,       // never recorded (a new counter, or one of an earlier version)
    kAsRecorded,    // as the store left it: a WAL beside it was written on top of it
    kTouched,       // as the store left it, but its modification time moved: checked whole
    kChanged,       // changed by something else since, or another file put in its place
    kBeingWritten,  // a checkpoint was writing it (and the process was killed)
    kCheckPending,  // found changed, and not yet checked whole
  };
  ClosedState closedState(sqlite3_file* file, DatabaseFingerprint* now) const;
  // Records now, what the store file holds, as the state in which the store left
  // it; sampled are the pages its fingerprint holds.
  void recordClosedState(const DatabaseFingerprint& now, const SampledPages& sampled);
  void markCheckPending();
  // A process found the file changed from outside while it was in use: nothing
  // is checkpointed into it until a process opening the store sets the WAL
  // aside (ClosedState::kChanged).
  void markChanged();
  // Cheap enough for every call: false when the file's header, as the caller
  // reads it (headerWordOf of its first bytes), is not the recorded one while
  // nothing writes it, or the file was marked changed. Then closedState() says more.
  bool headerAsRecorded(std::uint64_t header) const;
  // headerAsRecorded of the store file's first bytes and walHeaderAsRecorded of
  // its WAL's, each skipped where null: what every call asks, at once.
  bool startsAsRecorded(const unsigned char* database, const unsigned char* wal) const;
  // Whether the closed state is recorded, and nothing writes the file now.
  bool closedStateRecorded() const;
  // How many times the store has begun or ended writing its file (odd while it
  // writes): a change to the file that no count explains came from outside.
  std::uint64_t databaseWrites() const;

  // Whether a WAL with these salts (walSaltsOf; 0: empty or no WAL) was written
  // on top of the file.
  enum class Wal {
    kNothing,  // no WAL, or one holding nothing SQLite would read
    kOurs,
    kUnknown,  // not recorded (a counter of an earlier version)
    kForeign,  // another store's, or one of an earlier state of the file
  };
  Wal wal(std::uint64_t salts) const;
  // Whether the WAL whose first bytes are header (zeros: empty) holds nothing,
  // or was written on top of the file. As cheap as headerAsRecorded when it
  // was.
  bool walHeaderAsRecorded(const unsigned char* header) const;
  // Whether wal is the file the recorded WAL was written into: a WAL of the
  // right name but foreign content was copied over it, rather than moved.
  bool walIsRecordedFile(FileIdentity wal) const;
  // The WAL that was beside the file is gone or set aside: none belongs to it.
  void forgetWal();
  // True when this process alone holds the counter, which it then holds
  // exclusively until shareAgain(): no other process uses the store meanwhile.
  // A process just killed may still hold it for a moment (its io_uring workers
  // end after it), so that false does not prove that another one runs.
  bool holdAlone();
  void shareAgain();

  // DatabaseWriteObserver: checkpoints of this process's connection, refused
  // while the file does not hold what the store left in it; and its WAL's new
  // headers.
  bool databaseWriteBegins(sqlite3_file* file) override;
  void databaseWritten(sqlite3_file* file, const struct stat& written,
                       const SampledPages& sampled) override;
  void walStarting(std::uint64_t salts, FileIdentity wal) override;
  void othersMayCheckpoint() override;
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
  // The last step of open: the counter at fd, locked and claimed, mapped.
  Opened mapCounter(const std::string& path, const std::string& storeFile, int fd,
                    const struct stat& opened, std::string* problem);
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

}  // namespace hivekit::store
