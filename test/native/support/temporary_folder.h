// A folder of a case's own, for the stand-in suites that make store files and
// their neighbours: made fresh beneath $TMPDIR (or /tmp) and removed, with all
// it holds, when the object goes. POSIX only.
#pragma once

#include <string>

namespace hivekit::testing {

class TemporaryFolder {
 public:
  // Makes <temporary directory>/<prefix>-XXXXXX; a folder that cannot be made
  // fails the case (not fatally) and leaves path() empty.
  explicit TemporaryFolder(const std::string& prefix);
  ~TemporaryFolder();
  TemporaryFolder(const TemporaryFolder&) = delete;
  TemporaryFolder& operator=(const TemporaryFolder&) = delete;

  const std::string& path() const { return path_; }
  // The path of name inside the folder.
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

}  // namespace hivekit::testing
