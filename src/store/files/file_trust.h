// Which files and folders the store may trust with a user's settings: those of
// the calling user that no other user can write. Every check says in words what
// is wrong, so that a refused store can tell its user which file and why.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <string>

namespace hivekit::store {

// Which file a path named when it was checked: a file replaced, moved or
// deleted since then no longer matches.
struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;

  bool known() const { return inode != 0; }
  bool operator==(const FileIdentity& other) const {
    return device == other.device && inode == other.inode;
  }
  bool operator!=(const FileIdentity& other) const { return !(*this == other); }
};

FileIdentity identityOf(const struct stat& info);
// The identity of what path names now, without following a final symbolic
// link; unknown when nothing is there.
FileIdentity identityAt(const std::string& path);

// True when now, a later stat of the file before describes, shows the same
// file with the same size and times: nothing wrote it in between.
bool unchangedSince(const struct stat& before, const struct stat& now);

// The permission bits of mode (set-id and sticky too) as four octal digits,
// as chmod takes them: "0644", "1777".
std::string modeInOctal(mode_t mode);

// Empty when info, the lstat of path, is a regular file of the calling user
// with a single link that no other user can write by its mode bits (a group
// write bit counts only for a group no other account has); otherwise why not.
std::string fileProblem(const std::string& path, const struct stat& info);

// fileProblem of the file open at fd, which path named when it was opened,
// and its access control list: the check of the very file that will be read.
std::string descriptorProblem(const std::string& path, int fd);

// fileProblem of what path names now, and its access control list, with *info its lstat; empty too
// when nothing is there (*exists false). A second link made for a moment by placeNewFile is waited
// out.
std::string problemAt(const std::string& path, struct stat* info, bool* exists);

// Empty when folder belongs to the calling user (or to root) and no other user
// can write it (its mode, groups and access control list), or it is sticky (as /tmp is), so that no
// other user can replace the files of ours in it; otherwise why not.
std::string folderProblem(const std::string& folder);

// True when a folder may be made inside parent: parent belongs to the calling
// user or to root. A folder made elsewhere (root working with another user's
// HOME) would lock that user out of their own home.
bool mayMakeFolderIn(const std::string& parent, std::string* problem);

// Creates path exclusively, never through a symbolic link, with mode 0600
// whatever the umask; the descriptor, or -1 with errno set (EEXIST when
// something is there).
int createPrivateFile(const std::string& path);

// Gives the finished file made the name path, unless something has that name
// already (then false, errno EEXIST, and made is removed). No process sees path
// with a second link, nor half made.
bool placeNewFile(const std::string& made, const std::string& path);

}  // namespace hivekit::store
