// Store location from the environment, and the directories above it.
#include "store/files/location.h"

#include <pwd.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "store/files/file_paths.h"
#include "store/files/file_trust.h"

namespace hivekit::store {
namespace {

// Unset and empty give the same result, so callers only test for empty.
std::string environmentValue(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? std::string(value) : std::string();
}

// HOME wins over the passwd database, which is asked only when HOME is unset or empty. The result
// is empty when neither names a folder.
std::string homeDirectory() {
  std::string home = environmentValue("HOME");
  if (!home.empty()) return home;
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  // A user with no entry gives a return of 0 with found null, so both are tested.
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr) {
    // pw_dir points into buffer, so it is copied before the buffer goes.
    home = found->pw_dir;
  }
  return home;
}

std::string absolutePath(const std::string& path) {
  if (path.empty() || path[0] == '/') return path;
  std::vector<char> buffer(4096);
  while (getcwd(buffer.data(), buffer.size()) == nullptr) {
    // Only ERANGE, a buffer too small, is worth another try. The size doubles from 4096 up to a
    // last try at 2 MiB; giving up returns an empty path, which resolveStorePath passes on.
    if (errno != ERANGE || buffer.size() > (1u << 20)) return std::string();
    buffer.resize(buffer.size() * 2);
  }
  return std::string(buffer.data()) + "/" + path;
}

}  // namespace

std::string resolveStorePath() {
  const std::string chosen = environmentValue("HIVEKIT_STORE");
  if (!chosen.empty()) return absolutePath(chosen);

  const std::string home = homeDirectory();
#ifdef __APPLE__
  if (home.empty()) return std::string();
  return home + "/Library/Application Support/hivekit/registry.db";
#else
  // The XDG base directory rules ignore a relative XDG_DATA_HOME.
  std::string dataHome = environmentValue("XDG_DATA_HOME");
  if (dataHome.empty() || dataHome[0] != '/') {
    // A home is needed only here: an absolute XDG_DATA_HOME serves without one.
    if (home.empty()) return std::string();
    dataHome = home + "/.local/share";
  }
  return dataHome + "/hivekit/registry.db";
#endif
}

// Recurses upwards until a folder exists, then makes the missing ones on the way back: with only
// /a there, /a/b/c/file makes /a/b, then /a/b/c.
bool makeParentDirectories(const std::string& path, std::string* problem) {
  const std::string directory = folderOf(path);
  // A bare name, or a file directly under the root, has no folder to make.
  if (directory == "." || directory == "/") return true;
  struct stat info {};
  if (stat(directory.c_str(), &info) == 0) {
    if (S_ISDIR(info.st_mode)) return true;
    *problem = directory + " is not a folder";
    return false;
  }
  if (errno != ENOENT) {
    *problem = directory + ": " + std::strerror(errno);
    return false;
  }
  // The parent must exist before its owner can be checked and before mkdir can succeed.
  if (!makeParentDirectories(directory, problem)) return false;
  if (!mayMakeFolderIn(folderOf(directory), problem)) return false;
  if (mkdir(directory.c_str(), 0700) != 0) {
    // Another process may have made it meanwhile.
    if (errno == EEXIST && stat(directory.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
      // The other process's folder keeps its mode: the chmod below is only for a folder made here.
      return true;
    }
    *problem = "the folder " + directory + " cannot be made: " + std::strerror(errno);
    return false;
  }
  // mkdir applies the umask; chmod gives the directory exactly 0700.
  if (chmod(directory.c_str(), 0700) == 0) return true;
  *problem = directory + ": " + std::strerror(errno);
  return false;
}

}  // namespace hivekit::store
