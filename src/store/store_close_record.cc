// The state in which the store left its file, settled as a store is opened and
// watched while it is open: a WAL is applied only to the file it was written on
// top of, and only when it is that file's own; a file changed from outside
// while no process used it is checked whole before it is served; and one
// changed under running processes is noticed before they serve or acknowledge
// anything more, its WAL set aside rather than checkpointed into it.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "store/sqlite/stale_wal.h"
#include "store/sqlite/store_vfs.h"
#include "store/store.h"

namespace hivekit::store {
namespace {

StoreNoticeHandler noticeHandler = nullptr;

void sendNotice(const std::string& text) {
  if (noticeHandler != nullptr) noticeHandler(text);
}

// A file found changed may still be being written (a cp under way): what it
// holds once it stays the same for a moment, or after a second at most.
void waitUntilStill(sqlite3_file* file, DatabaseFingerprint* now) {
  for (int look = 0; look < 50; ++look) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    DatabaseFingerprint later;
    if (!readDatabaseFingerprint(file, SampledPages{}, &later) || later == *now) return;
    *now = later;
  }
}

}  // namespace

void setStoreNoticeHandler(StoreNoticeHandler handler) { noticeHandler = handler; }

bool Store::setAsideStaleWal(FileIdentity found, const std::string& why, std::string* problem) {
  const std::string wal = file_ + "-wal";
  struct stat info {};
  if (!found.known() || lstat(wal.c_str(), &info) != 0 || identityOf(info) != found) return true;
  if (info.st_size == 0) {
    unlink(wal.c_str());  // holds nothing
    return true;
  }
  std::string aside;
  if (!renameStaleWal(wal, &aside, problem)) {
    // Not set aside: it stays, and the store is refused rather than given it.
    *problem = wal + why + " and cannot be set aside: " + *problem;
    return false;
  }
  sendNotice("the WAL " + wal + why + ": not applied, set aside as " + aside);
  return true;
}

bool Store::setAsideWal(sqlite3* reader, const FileIdentity found[2], bool alone,
                        const std::string& why, std::string* problem, bool ifForeign) {
  bool setAside = true;
  if (alone) {
    setAside = setAsideStaleWal(found[0], why, problem);
    if (setAside && found[1].known() && identityAt(file_ + "-shm") == found[1]) {
      unlink((file_ + "-shm").c_str());  // an index of that WAL
    }
  } else {
    // Other processes use the WAL: it is emptied under them, and each reads
    // the store file alone at its next call, its cache dropped.
    const std::string wal = file_ + "-wal";
    std::string aside;
    bool kept = false;
    setAside = setAsideWalInUse(
        reader, wal,
        [this] {
          std::uint64_t previous = 0;
          counter_.endWrite(counter_.beginWrite(&previous));
        },
        &aside, problem, ifForeign ? &kept : nullptr);
    if (kept) {
      // Started again by a process that did not record it (an earlier
      // version): the store's own after all.
      counter_.walStarting(walSaltsAt(wal), identityAt(wal));
      return true;
    }
    if (setAside && !aside.empty()) {
      sendNotice("the WAL " + wal + why + ": not applied, set aside as " + aside);
    }
  }
  if (setAside) counter_.forgetWal();
  return setAside;
}

bool Store::settleClosedState(sqlite3* reader, const FileIdentity found[2], bool* checkWhole,
                              std::string* problem) {
  *checkWhole = false;
  sqlite3_file* file = storeFileOf(reader);
  if (file == nullptr) {
    *problem = file_ + " cannot be read";
    return false;
  }
  // Alone, nothing can change the file or the counter meanwhile; otherwise the
  // counter's words are read around the file, which shows any checkpoint.
  const bool alone = counter_.holdAlone();
  // The WAL's header before the counter's words: a header written meanwhile
  // was recorded first.
  const std::string wal = file_ + "-wal";
  const bool walFound = found[0].known() && identityAt(wal) == found[0];
  const std::uint64_t salts = walFound ? walSaltsAt(wal) : 0;
  DatabaseFingerprint now;
  const ChangeCounter::ClosedState closed = counter_.closedState(file, &now);
  const ChangeCounter::Wal walClosed = counter_.wal(salts);
  // A program that is not hivekit connected to the file (a stock sqlite3, while
  // no hivekit process runs) writes it as it likes: its WAL is its own, and
  // what the store recorded says nothing of either.
  const bool othersConnected = alone && databaseInUseElsewhere(reader);
  if (othersConnected) counter_.othersMayCheckpoint();
  bool settled = true;
  if (identityAt(file_) != storeIdentity_) {
    settled = false;
    *problem = file_ + " was replaced as it was opened";
  } else if (closed == ChangeCounter::ClosedState::kChanged && !othersConnected) {
    // Something else wrote the file (a saved copy put back): it reads as it is
    // now, checked whole first, and no WAL of an earlier state is applied.
    waitUntilStill(file, &now);
    counter_.markCheckPending();
    *checkWhole = true;
    settled = setAsideWal(reader, found, alone,
                          " was written on top of another state of the store file (a copy put "
                          "back, or the file changed)",
                          problem);
  } else if (walClosed == ChangeCounter::Wal::kForeign && !othersConnected) {
    const std::string why =
        " is not the store file's own (another store's WAL, moved or copied in its place)";
    if (alone || counter_.walIsRecordedFile(identityAt(wal))) {
      // Alone, or copied over the store's own WAL, which the processes using
      // the store read: what it held is lost to them already.
      settled = setAsideWal(reader, found, alone, why, problem, true);
    } else {
      // The processes that use the store hold its own WAL, whose name it lost:
      // it is theirs to write into the store file as they let go of it.
      settled = false;
      *problem = wal + why + "; the processes using the store still hold its own WAL, and it is " +
                 "set aside once they have let go";
    }
  } else {
    switch (closed) {
      case ChangeCounter::ClosedState::kUnknown:
        // From now on known; a WAL beside it is kept, as nothing says it is stale.
        if (alone && !othersConnected) counter_.recordClosedState(now, SampledPages{});
        break;
      case ChangeCounter::ClosedState::kBeingWritten:
        // Alone: killed in a checkpoint of the WAL beside it, which is applied
        // whole again. Otherwise another process checkpoints now.
        *checkWhole = alone;
        break;
      case ChangeCounter::ClosedState::kChanged:
        // By a program connected to it now, whose WAL is kept: checked whole.
        counter_.markCheckPending();
        *checkWhole = true;
        break;
      case ChangeCounter::ClosedState::kCheckPending:
      case ChangeCounter::ClosedState::kTouched:
        // Its content is as the store left it, and so is a WAL of its own; a
        // time that moved may hide a change further in than the fingerprint
        // reads, which the whole check finds.
        *checkWhole = true;
        break;
      default:
        break;
    }
  }
  if (alone) counter_.shareAgain();
  lastDatabaseWrites_ = counter_.databaseWrites();
  return settled;
}

void Store::recordCheckedFile() {
  // Left pending when other processes hold the store: the next checkpoint records it.
  if (!counter_.holdAlone()) return;
  DatabaseFingerprint now;
  const ChangeCounter::ClosedState closed = counter_.closedState(storeFileOf(db_), &now);
  if (closed == ChangeCounter::ClosedState::kCheckPending ||
      closed == ChangeCounter::ClosedState::kBeingWritten ||
      closed == ChangeCounter::ClosedState::kTouched) {
    counter_.recordClosedState(now, SampledPages{});
  }
  counter_.shareAgain();
}

bool Store::fileAsClosed() {
  // A file empty when the store opened is mapped once it holds bytes.
  if (databaseStart_ == nullptr) databaseStart_ = mapDatabaseStart(db_);
  if (databaseStart_ == nullptr || counter_.headerAsRecorded(headerWordOf(databaseStart_))) {
    return true;
  }
  DatabaseFingerprint now;
  const ChangeCounter::ClosedState closed = counter_.closedState(storeFileOf(db_), &now);
  if (closed == ChangeCounter::ClosedState::kChanged) {
    counter_.markChanged();
    return false;
  }
  if ((closed == ChangeCounter::ClosedState::kAsRecorded ||
       closed == ChangeCounter::ClosedState::kTouched) &&
      headerWordOf(databaseStart_) != now.header) {
    // The mapping was swapped for zeros while the file was cut short, and the
    // file is whole again: mapped anew.
    unmapDatabaseStart(databaseStart_);
    databaseStart_ = mapDatabaseStart(db_);
  }
  return true;
}

bool Store::walAsRecorded(bool mayMapAgain) {
  // A WAL empty when the store opened is mapped once it holds its header.
  if (walStart_ == nullptr && mayMapAgain) walStart_ = mapWalStart(db_);
  if (walStart_ == nullptr) return true;
  if (!counter_.walHeaderAsRecorded(walStart_)) {
    // Started again by SQLite, the index says the same (an earlier version's
    // restart, which it did not record): recorded now. Otherwise copied over.
    const std::uint64_t salts = walSaltsOf(walStart_);
    if (salts == 0 || salts != indexSalts(db_)) return false;
    counter_.walStarting(salts, walIdentity_);
  }
  if (!mayMapAgain || walSaltsOf(walStart_) != 0) return true;
  // No header there: the WAL is empty, or was when a touch of the mapping
  // swapped it for zeros (mapping_guard.h). Mapped anew, to see the header
  // written since.
  unmapDatabaseStart(walStart_);
  walStart_ = mapWalStart(db_);
  return walStart_ == nullptr || counter_.walHeaderAsRecorded(walStart_);
}

bool Store::writtenFromOutside(std::uint64_t before) {
  // The store counts each of its writes to the file as it begins and as it
  // ends. Every write whose changes the watch told since the last look began
  // before the count was read now, and ended after the count was read before
  // that look's: the count moved or is odd, unless something else wrote.
  const bool written = folderWatch_.fileWritten();
  const std::uint64_t after = counter_.databaseWrites();
  const bool counted = after != lastDatabaseWrites_ || (after & 1) != 0;
  lastDatabaseWrites_ = before;
  folderWatch_.settleWrites();
  // An earlier version's checkpoints go uncounted: only a state this version
  // recorded is told changed.
  if (!written || counted || !counter_.closedStateRecorded()) return false;
  counter_.markChanged();
  return true;
}

}  // namespace hivekit::store
