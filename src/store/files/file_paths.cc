// A file's path split into its folder and its name.
#include "store/files/file_paths.h"

namespace hivekit::store {
namespace {

// Where the name begins in path: after its last slash, or at its start.
std::size_t nameStart(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? 0 : slash + 1;
}

}  // namespace

std::string folderOf(const std::string& path) {
  const std::size_t start = nameStart(path);
  if (start == 0) return ".";
  return start == 1 ? "/" : path.substr(0, start - 1);
}

std::string nameIn(const std::string& path) { return path.substr(nameStart(path)); }

std::string newFilePatternBeside(const std::string& path) {
  const std::size_t start = nameStart(path);
  return path.substr(0, start) + "." + path.substr(start) + ".new-XXXXXX";
}

}  // namespace hivekit::store
