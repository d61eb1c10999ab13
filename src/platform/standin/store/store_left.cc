// The state in which the store left its file, settled as a store is opened: a
// WAL is applied only to the file it was written on top of, and a file changed
// from outside while no process used it is checked whole before it is served.
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "platform/standin/store/store.h"

namespace hivekit::standin {
namespace {

StoreNoticeHandler noticeHandler = nullptr;

void notice(const std::string& text) {
  if (noticeHandler != nullptr) noticeHandler(text);
}

// The name a stale WAL is set aside under: its own, the time, and a number for
// a second one in the same second.
std::string staleName(const std::string& wal, int attempt) {
  char stamp[32] = {};
  const std::time_t now = std::time(nullptr);
  struct tm utc {};
  gmtime_r(&now, &utc);
  std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &utc);
  // Appended piece by piece, which GCC 12 does not misread as an overlapping copy.
  std::string name = wal;
  name += ".stale-";
  name += stamp;
  if (attempt != 0) {
    name += '-';
    name += std::to_string(attempt);
  }
  return name;
}

// Gives from the name to, unless something has that name (false, errno EEXIST).
bool renameWithoutReplacing(const std::string& from, const std::string& to) {
#if defined(__linux__) && defined(RENAME_NOREPLACE)
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS) return false;
#endif
  // Where the file system cannot: a second link, then the first name removed.
  if (link(from.c_str(), to.c_str()) != 0) return false;
  unlink(from.c_str());
  return true;
}

}  // namespace

void setStoreNoticeHandler(StoreNoticeHandler handler) { noticeHandler = handler; }

bool Store::setAsideStaleWal(FileIdentity found, std::string* problem) {
  const std::string wal = file_ + "-wal";
  struct stat info {};
  if (!found.known() || lstat(wal.c_str(), &info) != 0 || identityOf(info) != found) return true;
  if (info.st_size == 0) {
    unlink(wal.c_str());  // holds nothing
    return true;
  }
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string aside = staleName(wal, attempt);
    if (renameWithoutReplacing(wal, aside)) {
      notice("the WAL " + wal + " was written on top of another state of the store file " +
             "(a copy put back, or the file changed): not applied, set aside as " + aside);
      return true;
    }
    if (errno != EEXIST) break;
  }
  // Not set aside: it stays, and the store is refused rather than given it.
  *problem = wal + " was written on top of another state of the store file and cannot be set " +
             "aside: " + std::strerror(errno);
  return false;
}

bool Store::settleLeftFile(const FileIdentity found[2], bool* checkWhole, std::string* problem) {
  *checkWhole = false;
  // Alone, nothing can change the file or the counter meanwhile; otherwise the
  // counter's words are read around the stat, which shows any checkpoint.
  const bool alone = counter_.holdAlone();
  struct stat info {};
  const ChangeCounter::Left left = counter_.left(file_, &info);
  bool settled = true;
  if (identityOf(info) != storeIdentity_) {
    settled = false;
    *problem = file_ + " was replaced as it was opened";
  } else {
    switch (left) {
      case ChangeCounter::Left::kAsRecorded:
        break;
      case ChangeCounter::Left::kUnknown:
        // From now on known; a WAL beside it is kept, as nothing says it is stale.
        if (alone) counter_.recordLeft(info);
        break;
      case ChangeCounter::Left::kBeingWritten:
        // Alone: killed in a checkpoint of the WAL beside it, which is applied
        // whole again. Otherwise another process checkpoints now.
        *checkWhole = alone;
        break;
      case ChangeCounter::Left::kCheckPending:
        *checkWhole = true;
        break;
      case ChangeCounter::Left::kChanged:
        counter_.markCheckPending();
        *checkWhole = true;
        settled = setAsideStaleWal(found[0], problem);
        if (settled && found[1].known() && identityAt(file_ + "-shm") == found[1]) {
          unlink((file_ + "-shm").c_str());  // an index of that WAL
        }
        break;
    }
  }
  if (alone) counter_.shareAgain();
  return settled;
}

void Store::recordCheckedFile() {
  // Left pending when other processes hold the store: the next checkpoint records it.
  if (!counter_.holdAlone()) return;
  struct stat info {};
  const ChangeCounter::Left left = counter_.left(file_, &info);
  if (left == ChangeCounter::Left::kCheckPending || left == ChangeCounter::Left::kBeingWritten) {
    counter_.recordLeft(info);
  }
  counter_.shareAgain();
}

}  // namespace hivekit::standin
