// The ownership and mode checks of the store's files and folders.
#include "store/files/file_trust.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "store/files/write_access.h"

namespace hivekit::store {
namespace {

// Judges by owner, mode, link count and access control list whether other users could change a
// file or folder, and creates new files that pass the same tests. The checks return a text that
// names the problem, or an empty string when there is none, so callers test for emptiness.
// fileProblem works on a stat result the caller already has; descriptorProblem and problemAt get
// that result from an open file or a path and add the list check. createPrivateFile and
// placeNewFile report failure through errno, which they keep intact across their own cleanup.
std::string ownerProblem(const std::string& path, uid_t owner) {
  return path + " belongs to another user (uid " + std::to_string(owner) + ")";
}

}  // namespace

std::string modeInOctal(mode_t mode) {
  // The mask drops the file type bits, so 0100644 prints as "0644"; four digits and the terminator
  // fit in the buffer.
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

FileIdentity identityOf(const struct stat& info) { return {info.st_dev, info.st_ino}; }

// A symbolic link gives its own identity, not its target's. Any failure gives the default
// identity, whatever its cause.
FileIdentity identityAt(const std::string& path) {
  struct stat info {};
  return lstat(path.c_str(), &info) == 0 ? identityOf(info) : FileIdentity{};
}

// The change time is compared too, because a program can set the modification time back but not
// that one. It also moves on a chmod or a new link, so those count as changes.
bool unchangedSince(const struct stat& before, const struct stat& now) {
#ifdef __APPLE__
  const struct timespec& beforeModified = before.st_mtimespec;
  const struct timespec& nowModified = now.st_mtimespec;
  const struct timespec& beforeChanged = before.st_ctimespec;
  const struct timespec& nowChanged = now.st_ctimespec;
#else
  const struct timespec& beforeModified = before.st_mtim;
  const struct timespec& nowModified = now.st_mtim;
  const struct timespec& beforeChanged = before.st_ctim;
  const struct timespec& nowChanged = now.st_ctim;
#endif
  return identityOf(before) == identityOf(now) && before.st_size == now.st_size &&
         beforeModified.tv_sec == nowModified.tv_sec &&
         beforeModified.tv_nsec == nowModified.tv_nsec &&
         beforeChanged.tv_sec == nowChanged.tv_sec && beforeChanged.tv_nsec == nowChanged.tv_nsec;
}

std::string fileProblem(const std::string& path, const struct stat& info) {
  if (!S_ISREG(info.st_mode)) return path + " is not a regular file";
  if (info.st_uid != geteuid()) return ownerProblem(path, info.st_uid);
  if (modeLetsOthersWrite(info)) {
    return path + " may be written by other users (mode " + modeInOctal(info.st_mode) + ")";
  }
  if (info.st_nlink > 1) {
    return path + " has " + std::to_string(info.st_nlink) +
           " hard links: another name could change it unseen";
  }
  return std::string();
}

// Examines the open file itself, so a rename at path meanwhile cannot alter the answer; path
// serves only for the message.
std::string descriptorProblem(const std::string& path, int fd) {
  struct stat info {};
  if (fstat(fd, &info) != 0) return path + ": " + std::strerror(errno);
  std::string problem = fileProblem(path, info);
  if (problem.empty()) {
    problem = aclProblemOf(fd);
    if (!problem.empty()) problem = path + " " + problem;
  }
  return problem;
}

// A missing file is no problem: the result is empty and *exists is false.
std::string problemAt(const std::string& path, struct stat* info, bool* exists) {
  for (int attempt = 0;; ++attempt) {
    *exists = lstat(path.c_str(), info) == 0;
    if (!*exists) return errno == ENOENT ? std::string() : path + ": " + std::strerror(errno);
    std::string problem = fileProblem(path, *info);
    if (problem.empty() && S_ISREG(info->st_mode)) {
      problem = aclProblemAt(path);
      if (!problem.empty()) problem = path + " " + problem;
    }
    // A link count of 2 may be the passing state placeNewFile causes between link and unlink. So
    // the lookup is repeated up to 20 times, 1 ms apart, before the problem is reported.
    if (problem.empty() || info->st_nlink != 2 || attempt == 20) return problem;
    usleep(1000);
  }
}

std::string folderProblem(const std::string& folder) {
  struct stat info {};
  if (stat(folder.c_str(), &info) != 0) return folder + ": " + std::strerror(errno);
  if (!S_ISDIR(info.st_mode)) return folder + " is not a folder";
  if (info.st_uid != geteuid() && info.st_uid != 0) return ownerProblem(folder, info.st_uid);
  // In a sticky folder other users cannot rename or remove files they do not own, so mode 1777
  // passes, and the access control list is not consulted.
  if ((info.st_mode & S_ISVTX) != 0) return std::string();
  if (modeLetsOthersWrite(info)) {
    return folder + " may be written by other users and is not sticky (mode " +
           modeInOctal(info.st_mode) + ")";
  }
  // Followed as stat followed it: the folder that holds the files.
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return folder + ": " + std::strerror(errno);
  std::string problem = aclProblemOf(fd);
  ::close(fd);
  return problem.empty() ? problem : folder + " " + problem + " and is not sticky";
}

// Tests only the owner, which must be this user or root; *problem is left alone on success.
bool mayMakeFolderIn(const std::string& parent, std::string* problem) {
  struct stat info {};
  if (stat(parent.c_str(), &info) != 0) {
    *problem = parent + ": " + std::strerror(errno);
    return false;
  }
  if (info.st_uid != geteuid() && info.st_uid != 0) {
    *problem = "no folder is made inside " + parent + ", which belongs to another user (uid " +
               std::to_string(info.st_uid) + ")";
    return false;
  }
  return true;
}

// O_EXCL makes an existing name, even a dangling link, an error. The fchmod restores owner bits
// that the umask may have cleared.
int createPrivateFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd >= 0 && fchmod(fd, 0600) != 0) {
    const int savedErrno = errno;
    ::close(fd);
    unlink(path.c_str());
    errno = savedErrno;
    return -1;
  }
  return fd;
}

// Never replaces a file already at path: that fails with EEXIST. The name made is unlinked on
// failure as well, so the caller has nothing to clean up.
bool placeNewFile(const std::string& made, const std::string& path) {
#if defined(__linux__) && defined(RENAME_NOREPLACE)
  if (renameat2(AT_FDCWD, made.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) == 0) return true;
  // These two errors mean that the flag is not supported here, so the link below is tried; any
  // other error is final.
  if (errno != EINVAL && errno != ENOSYS) {
    const int savedErrno = errno;
    unlink(made.c_str());
    errno = savedErrno;
    return false;
  }
#endif
  // Where the file system cannot rename without replacing: a second link for a
  // moment, which the checks of the file wait out.
  const bool linked = link(made.c_str(), path.c_str()) == 0;
  const int savedErrno = errno;
  unlink(made.c_str());
  errno = savedErrno;
  return linked;
}

}  // namespace hivekit::store
