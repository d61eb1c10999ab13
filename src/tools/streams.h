// Files and standard streams for the hivekit command: whole files read, bytes
// written, and the private scratch folder that lets a store file pass through
// standard input or output.
#pragma once

#include <cstdio>
#include <string>

namespace hivekit::tools {

// How a file is named in messages: standard input and output by those words.
std::string displayName(const std::string& file);

// The whole of a file, or of standard input for "-", in *bytes. A regular file's
// size is known beforehand: its bytes are read into a string of that size, never
// into one grown by doubling.
bool readWholeFile(const std::string& path, std::string* bytes, std::string* error);

// The first bytes of a file, at most count of them; empty when it cannot be read.
std::string readFileStart(const std::string& path, std::size_t count);

// Every byte written to file, and flushed; false with *error when they were not.
bool writeAll(std::FILE* file, const std::string& bytes, const std::string& name,
              std::string* error);

// Every byte of the file at path copied to standard output.
bool copyFileToStandardOutput(const std::string& path, std::string* error);

bool standardOutputIsTerminal();

// A folder of this process's own, mode 0700, removed with what it holds when
// the object goes.
class ScratchFolder {
 public:
  ScratchFolder();
  ~ScratchFolder();
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  // Empty when the folder could not be made; error() then says why.
  const std::string& path() const { return path_; }
  const std::string& error() const { return error_; }
  // A path for a file in the folder.
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
  std::string error_;
};

}  // namespace hivekit::tools
