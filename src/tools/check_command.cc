// check, the whole store checked and reported on standard output, and where,
// the store file's path.
#include <algorithm>
#include <cstdio>

#include "common/status.h"
#include "store/process_store_operations.h"
#include "tools/command_line.h"
#include "tools/commands.h"
#include "tools/store_diagnosis.h"

namespace hivekit::tools {
namespace {

// False means the usage error is already printed, so callers only return kExitUsage.
bool noOperands(const char* command, const std::vector<std::string>& arguments) {
  std::vector<std::string> operands;
  if (!splitArguments(command, arguments, {}, &operands)) return false;
  if (operands.empty()) return true;
  usageError(command, std::string(command) + ": takes no arguments");
  return false;
}

}  // namespace

int runCheck(const std::vector<std::string>& arguments) {
  if (!noOperands("check", arguments)) return kExitUsage;
  store::StoreCheck report;
  std::string error;
  const Status status = store::checkStore(&report, &error);
  const std::string storeFile = store::storeFilePath();
  // A failure that comes with findings is a damage report and is printed below; only one with
  // nothing to list ends here as an error message.
  if (status != status::kSuccess && report.findings.empty()) {
    return failure("check: " + explainStoreFailure(status, error));
  }
  // A store not made yet has no findings either, so this test comes first; otherwise it would be
  // reported as sound.
  if (!report.made) {
    std::printf("there is no store at %s yet: nothing to check\n", storeFile.c_str());
  } else if (report.findings.empty()) {
    std::printf("the store %s is sound: %lld keys, %lld values\n", storeFile.c_str(),
                static_cast<long long>(report.keys), static_cast<long long>(report.values));
  } else {
    std::printf("the store %s is damaged, or is not a hivekit store:\n", storeFile.c_str());
    // A finding of SQLite's may run over several lines.
    for (const std::string& finding : report.findings) {
      for (std::size_t start = 0; start < finding.size();) {
        // On the last line find gives npos, which min turns into the size; start then passes the
        // end and the loop stops. "a\nb" prints "a" from 0 to 1 and "b" from 2 to 3. A final line
        // break adds no blank line.
        const std::size_t end = std::min(finding.find('\n', start), finding.size());
        std::printf("  %s\n", finding.substr(start, end - start).c_str());
        start = end + 1;
      }
    }
    std::printf(
        "Move it aside while no process uses it; a backup put back with 'hivekit restore FILE',\n"
        "or an export with 'hivekit import FILE', then makes a new store.\n");
  }
  // printf may only have filled a buffer, so a failed write can surface here, and a report that
  // was not delivered must not exit with 0.
  if (std::fflush(stdout) != 0) return kExitFailure;
  return report.findings.empty() ? kExitSuccess : kExitFailure;
}

int runWhere(const std::vector<std::string>& arguments) {
  if (!noOperands("where", arguments)) return kExitUsage;
  const std::string path = store::storeFilePath();
  // An empty path is an error, not a blank line that a script would take for an answer.
  if (path.empty()) {
    return failure("where: " + store::describeStoreFailure(status::kRegistryIoFailed));
  }
  std::printf("%s\n", path.c_str());
  return std::fflush(stdout) == 0 ? kExitSuccess : kExitFailure;
}

}  // namespace hivekit::tools
