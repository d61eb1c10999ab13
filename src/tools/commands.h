// The commands of the hivekit command, each given the arguments after its name
// and answering the process's exit status.
#pragma once

#include <string>
#include <vector>

namespace hivekit::tools {

int runImport(const std::vector<std::string>& arguments);
int runExport(const std::vector<std::string>& arguments);
int runBackup(const std::vector<std::string>& arguments);
int runRestore(const std::vector<std::string>& arguments);
int runCheck(const std::vector<std::string>& arguments);
int runWhere(const std::vector<std::string>& arguments);

}  // namespace hivekit::tools
