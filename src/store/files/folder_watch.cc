// The folder watch: inotify on Linux, nothing elsewhere.
#include "store/files/folder_watch.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#ifdef __linux__
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/vfs.h>

#include <climits>
#include <cstdint>

#include "store/files/file_paths.h"
#endif

namespace hivekit::store {

#ifdef __linux__
namespace {

// File systems whose every change this kernel makes itself, and so reports.
// A network or FUSE file system changes under other machines and processes the
// kernel does not see; a file system not listed is looked at the old way.
bool changesAllSeenHere(int folderFd) {
  struct statfs info {};
  if (fstatfs(folderFd, &info) != 0) return false;
  switch (static_cast<std::uint32_t>(info.f_type)) {
    case 0xEF53:      // ext2, ext3, ext4
    case 0x01021994:  // tmpfs
    case 0x58465342:  // xfs
    case 0x9123683E:  // btrfs
    case 0x794C7630:  // overlayfs
    case 0xF2F52010:  // f2fs
    case 0x2FC12FC1:  // zfs
    case 0xCA451A4E:  // bcachefs
      return true;
    default:
      return false;
  }
}

// What makes a name in the folder another file, or no file: the folder's own
// moves and deletion are always reported. Writes to the files are not watched
// here: they change no file's identity, and every commit makes some.
constexpr std::uint32_t kWatchedChanges = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO |
                                          IN_MOVE_SELF | IN_DELETE_SELF | IN_ONLYDIR |
                                          IN_DONT_FOLLOW | IN_EXCL_UNLINK;
// What is watched on the store file itself: writes, which only checkpoints
// make, and anything else that writes it.
constexpr std::uint32_t kFileWrites = IN_MODIFY | IN_DONT_FOLLOW;
// Events that concern the folder, or the watch, as a whole.
constexpr std::uint32_t kWholeFolder =
    IN_MOVE_SELF | IN_DELETE_SELF | IN_UNMOUNT | IN_Q_OVERFLOW | IN_IGNORED;

}  // namespace

bool FolderWatch::start(const std::string& file) {
  stop();
  pending_ = true;
  // A bare name names no folder to watch.
  if (file.find('/') == std::string::npos) return false;
  const std::string folder = folderOf(file);
  base_ = nameIn(file);
  const int folderFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folderFd < 0) return false;
  const bool seen = changesAllSeenHere(folderFd);
  ::close(folderFd);
  if (!seen) return false;
  fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd_ < 0) return false;
  // Out of watches (fs.inotify.max_user_watches) or anything else: unavailable.
  if (inotify_add_watch(fd_, folder.c_str(), kWatchedChanges) < 0) {
    stop();
    return false;
  }
  // Without a watch left for the file, its writes go untold: the caller's other
  // looks at the file remain.
  fileWatch_ = inotify_add_watch(fd_, file.c_str(), kFileWrites);
  written_ = false;
  return true;
}

void FolderWatch::drain() {
  // Asking how much is queued costs about two thirds of a read that finds
  // nothing, and nothing is what a write usually finds.
  int queued = 0;
  if (::ioctl(fd_, FIONREAD, &queued) == 0 && queued == 0) return;
  // Aligned for the events, and room for at least one with the longest name.
  alignas(inotify_event) char buffer[16 * (sizeof(inotify_event) + NAME_MAX + 1)];
  for (;;) {
    const ssize_t size = ::read(fd_, buffer, sizeof buffer);
    if (size < 0 && errno == EINTR) continue;
    if (size <= 0) {
      // EAGAIN: nothing more. Anything else: the watch cannot be trusted.
      if (size == 0 || errno != EAGAIN) {
        pending_ = true;
        stop();
      }
      return;
    }
    bool watchGone = false;
    for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= size;) {
      inotify_event event;
      std::memcpy(&event, buffer + at, sizeof event);
      const char* name = buffer + at + sizeof(inotify_event);
      if (event.wd == fileWatch_ && fileWatch_ >= 0) {
        // The store file written; or gone with its last link, which its folder's
        // watch tells too.
        if ((event.mask & IN_MODIFY) != 0) written_ = true;
        if ((event.mask & IN_IGNORED) != 0) {
          fileWatch_ = -1;
          pending_ = true;
        }
      } else {
        if ((event.mask & kWholeFolder) != 0 || (event.len > 0 && concernsStore(name))) {
          pending_ = true;
        }
        // The folder deleted, or its file system unmounted: nothing more will come.
        if ((event.mask & IN_IGNORED) != 0) watchGone = true;
      }
      at += static_cast<ssize_t>(sizeof(inotify_event) + event.len);
    }
    if (watchGone) {
      stop();
      return;
    }
  }
}

#else

bool FolderWatch::start(const std::string&) {
  pending_ = true;
  return false;
}

void FolderWatch::drain() {}

#endif

void FolderWatch::stop() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  fileWatch_ = -1;
  pending_ = true;
  written_ = false;
}

bool FolderWatch::quiet() {
  if (fd_ < 0) return false;
  drain();
  return fd_ >= 0 && !pending_;
}

bool FolderWatch::concernsStore(const char* name) const {
  // The store file, or one of its side files: its name and a suffix.
  if (std::strncmp(name, base_.c_str(), base_.size()) != 0) return false;
  const char* suffix = name + base_.size();
  return *suffix == '\0' || std::strcmp(suffix, "-wal") == 0 || std::strcmp(suffix, "-shm") == 0 ||
         std::strcmp(suffix, "-changes") == 0;
}

}  // namespace hivekit::store
