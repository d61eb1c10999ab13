#include "tools/store_diagnosis.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "store/files/file_paths.h"
#include "store/files/file_trust.h"
#include "store/process_store_operations.h"

namespace hivekit::tools {
namespace {

// How the store begins the message of a store it refuses, with the file and why.
constexpr char kRefusedWords[] = "the store cannot be used: ";

const char* kindOf(mode_t mode) {
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISFIFO(mode)) return "a named pipe";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISLNK(mode)) return "a symbolic link";
  return "not a file";
}

std::string ownerProblem(const struct stat& info) {
  if (info.st_uid == geteuid()) return "";
  return "belongs to uid " + std::to_string(info.st_uid) + ", and this process runs as uid " +
         std::to_string(geteuid());
}

// The nearest folder above path that exists, or the first thing above it that is
// not a folder, when the store file itself is not there.
std::string folderProblem(const std::string& path) {
  std::string folder = path;
  while (true) {
    folder = store::folderOf(folder);
    struct stat info {};
    if (stat(folder.c_str(), &info) == 0) {
      if (!S_ISDIR(info.st_mode)) return "lies in " + folder + ", which is not a folder";
      if (::access(folder.c_str(), W_OK | X_OK) != 0) {
        return "is not there, and its folder " + folder + " is read-only (mode " +
               store::modeInOctal(info.st_mode) + ")";
      }
      return "";
    }
    if (errno == ENOTDIR) continue;  // something above is a file: find it
    if (errno != ENOENT || folder == "/" || folder == ".") return "";
  }
}

}  // namespace

std::string storeFileProblem(const std::string& path) {
  if (path.empty()) return "";
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) {
    if (path.back() == '/') return "ends in /, which names a folder, not a file";
    return errno == ENOENT || errno == ENOTDIR ? folderProblem(path) : "";
  }
  if (S_ISDIR(info.st_mode)) return "is a folder";
  if (!S_ISREG(info.st_mode))
    return std::string("is not a regular file (") + kindOf(info.st_mode) + ")";
  const std::string owner = ownerProblem(info);
  if (!owner.empty()) return owner;
  if (::access(path.c_str(), W_OK) != 0)
    return "is read-only (mode " + store::modeInOctal(info.st_mode) + ")";
  return "";
}

std::string explainStoreFailure(Status status, const std::string& message) {
  if (status != status::kAccessDenied && status != status::kRegistryIoFailed) return message;
  const std::string path = store::storeFilePath();
  // Whose a file is, the store's own checks say already, for every file they refuse.
  struct stat info {};
  if (message.find(kRefusedWords) != std::string::npos && stat(path.c_str(), &info) == 0 &&
      !ownerProblem(info).empty()) {
    return message;
  }
  const std::string problem = storeFileProblem(path);
  if (problem.empty()) return message;
  return "the store " + path + " " + problem + ": " + describeStatus(status);
}

}  // namespace hivekit::tools
