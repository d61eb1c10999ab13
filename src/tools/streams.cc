/*
 * Moves whole files and byte strings through C stdio, and keeps a temporary folder for as long as
 * its object lives. The reading, writing and copying functions that take an error string return
 * false and fill it with the system's reason. Standard input is read like a file but left open.
 * The folder's constructor reports failure through its stored error, and its destructor removes
 * the files first, then the folder.
 */
#include "tools/streams.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "tools/command_line.h"

namespace hivekit::tools {

std::string displayName(const std::string& file) {
  return file == kStandardStream ? "(standard input)" : file;
}

bool readWholeFile(const std::string& path, std::string* bytes, std::string* error) {
  const bool standardInput = path == kStandardStream;
  std::FILE* file = standardInput ? stdin : std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    *error = "cannot read " + path + ": " + std::strerror(errno);
    return false;
  }
  bytes->clear();
  struct stat info {};
  // The size only reserves room. The loop below still reads to the end, so a pipe, or a file that
  // has grown, is read whole.
  if (fstat(fileno(file), &info) == 0 && S_ISREG(info.st_mode)) {
    bytes->reserve(static_cast<std::size_t>(info.st_size));
  }
  char buffer[64 * 1024];
  std::size_t count = 0;
  while ((count = std::fread(buffer, 1, sizeof buffer, file)) > 0) bytes->append(buffer, count);
  // fread returns 0 both at the end and on an error; only ferror tells them apart.
  const bool failed = std::ferror(file) != 0;
  // Kept now because fclose may change errno before the message is built.
  const int readErrno = errno;
  if (!standardInput) std::fclose(file);
  if (failed) {
    *error = "cannot read " + displayName(path) + ": " + std::strerror(readErrno);
    return false;
  }
  return true;
}

std::string readFileStart(const std::string& path, std::size_t count) {
  std::string bytes(count, '\0');
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return "";
  // Cuts the string to what was read: 16 asked of a 5-byte file gives 5 bytes.
  bytes.resize(std::fread(&bytes[0], 1, count, file));
  std::fclose(file);
  return bytes;
}

bool writeAll(std::FILE* file, const std::string& bytes, const std::string& name,
              std::string* error) {
  // fwrite may only fill the buffer, so a full disk can show first at the flush.
  if (std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size() && std::fflush(file) == 0) {
    return true;
  }
  *error = "cannot write to " + name + ": " + std::strerror(errno);
  return false;
}

bool copyFileToStandardOutput(const std::string& path, std::string* error) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    *error = "cannot read " + path + ": " + std::strerror(errno);
    return false;
  }
  char buffer[64 * 1024];
  std::size_t count = 0;
  bool written = true;
  // Testing written first stops the loop after a short write, before another block is read.
  while (written && (count = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
    written = std::fwrite(buffer, 1, count, stdout) == count;
  }
  const int copyErrno = errno;
  const bool readFailed = std::ferror(file) != 0;
  std::fclose(file);
  if (readFailed) {
    *error = "cannot read " + path + ": " + std::strerror(copyErrno);
    return false;
  }
  if (!written || std::fflush(stdout) != 0) {
    *error = std::string("cannot write to standard output: ") + std::strerror(errno);
    return false;
  }
  return true;
}

bool standardOutputIsTerminal() { return isatty(STDOUT_FILENO) == 1; }

ScratchFolder::ScratchFolder() {
  const char* temporary = std::getenv("TMPDIR");
  // A relative TMPDIR is passed over for /tmp, so the path stays good if the working directory
  // changes.
  const std::string parent = (temporary != nullptr && temporary[0] == '/') ? temporary : "/tmp";
  std::string pattern = parent + "/hivekit-XXXXXX";
  if (mkdtemp(&pattern[0]) == nullptr) {
    error_ = "cannot make a temporary folder in " + parent + ": " + std::strerror(errno);
    return;
  }
  // Set only on success: an empty path tells the destructor there is nothing to remove.
  path_ = pattern;
}

ScratchFolder::~ScratchFolder() {
  if (path_.empty()) return;
  // Only files lie in it: the store files the command put there.
  if (DIR* folder = opendir(path_.c_str())) {
    while (const dirent* entry = readdir(folder)) {
      const std::string name = entry->d_name;
      if (name != "." && name != "..") unlink(file(name).c_str());
    }
    closedir(folder);
  }
  rmdir(path_.c_str());
}

}  // namespace hivekit::tools
