// import FILE...: every file read and checked first, so that a fault in any of
// them changes nothing; then each file read again and applied as it is read,
// in one transaction per file. One file's bytes are held at a time, and one
// operation: standard input, which cannot be read twice, is held from its
// check to its import.
#include <algorithm>

#include "common/status.h"
#include "regfile/reader.h"
#include "store/process_store_operations.h"
#include "tools/command_line.h"
#include "tools/commands.h"
#include "tools/store_diagnosis.h"
#include "tools/streams.h"

namespace hivekit::tools {

int runImport(const std::vector<std::string>& arguments) {
  std::vector<std::string> files;
  if (!splitArguments("import", arguments, {}, &files)) return kExitUsage;
  if (files.empty()) return usageError("import", "import: no FILE given");
  if (std::count(files.begin(), files.end(), kStandardStream) > 1) {
    return usageError("import", "import: standard input (-) can be read only once");
  }

  std::string standardInput;
  for (const std::string& file : files) {
    std::string bytes, error;
    std::string& held = file == kStandardStream ? standardInput : bytes;
    if (!readWholeFile(file, &held, &error)) return failure(error);
    regfile::RegFileReader reader(displayName(file), held);
    regfile::RegOperation operation;
    while (reader.next(&operation)) {
    }
    if (!reader.error().empty()) return failure(reader.error());
  }

  for (std::size_t i = 0; i < files.size(); ++i) {
    const std::string name = displayName(files[i]);
    const std::string before = i > 0 ? " (the files before it were)" : "";
    std::string bytes, error;
    if (files[i] != kStandardStream && !readWholeFile(files[i], &bytes, &error)) {
      return failure(error + "; nothing of this file was imported" + before);
    }
    regfile::RegFileReader reader(name, files[i] == kStandardStream ? standardInput : bytes);
    const Status status = store::applyOperations(reader, &error);
    if (status != status::kSuccess) {
      // A file that changed since its check says its fault itself.
      const std::string fault =
          !reader.error().empty()
              ? reader.error()
              : name + ": " +
                    explainStoreFailure(
                        status, error.empty() ? store::describeStoreFailure(status) : error);
      return failure(fault + "; nothing of this file was imported" + before);
    }
  }
  return kExitSuccess;
}

}  // namespace hivekit::tools
