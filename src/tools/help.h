// The help the hivekit command prints: an overview of every command, and each
// command's own.
#pragma once

#include <string>

namespace hivekit::tools {

// The overview: every command in a line, the store, the exit statuses.
const char* overviewHelp();

// One command's help ("import", "export", ...), or null for a command that
// does not exist.
const char* commandHelp(const std::string& command);

}  // namespace hivekit::tools
