// The hivekit command: imports .reg files into the stand-in registry store,
// exports the store as a .reg file, backs it up and restores it, checks it
// whole, and names the store file in use.
//
// HIVEKIT_VERSION, the package's version, is defined by the build from package.json.
#include <csignal>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "store/process_store_operations.h"
#include "tools/command_line.h"
#include "tools/commands.h"
#include "tools/help.h"
#include "tools/parent_death.h"

#ifndef HIVEKIT_VERSION
#error "HIVEKIT_VERSION must be defined: binding.gyp and CMakeLists.txt take it from package.json"
#endif

namespace hivekit::tools {
namespace {

using Command = int (*)(const std::vector<std::string>&);

struct NamedCommand {
  const char* name;
  Command run;
};

constexpr NamedCommand kCommands[] = {
    {"import", runImport},   {"export", runExport}, {"backup", runBackup},
    {"restore", runRestore}, {"check", runCheck},   {"where", runWhere},
};

Command findCommand(const std::string& name) {
  for (const NamedCommand& command : kCommands) {
    if (name == command.name) return command.run;
  }
  return nullptr;
}

int printHelp(const char* text) {
  std::fputs(text, stdout);
  return std::fflush(stdout) == 0 ? kExitSuccess : kExitFailure;
}

// help [COMMAND].
int runHelp(const std::vector<std::string>& arguments) {
  std::vector<std::string> operands;
  if (!splitArguments("help", arguments, {}, &operands)) return kExitUsage;
  if (operands.empty()) return printHelp(overviewHelp());
  if (operands.size() > 1) return usageError("", "help: takes at most one COMMAND");
  const char* text = commandHelp(operands.front());
  if (text == nullptr) return usageError("", "help: unknown command '" + operands.front() + "'");
  return printHelp(text);
}

int run(const std::vector<std::string>& arguments) {
  // A "--" before the command ends the options there too.
  const bool optionsEnded = !arguments.empty() && arguments.front() == "--";
  const auto first = arguments.begin() + (optionsEnded ? 1 : 0);
  const std::string command = first != arguments.end() ? *first : "";

  // --help and --version are answered wherever they stand before a "--": the
  // help of the command named first, or the overview.
  for (const std::string& argument : arguments) {
    if (argument == "--") break;
    if (argument == "--help" || argument == "-h") {
      const char* text = commandHelp(command);
      return printHelp(text != nullptr ? text : overviewHelp());
    }
    if (argument == "--version") {
      std::printf("hivekit %s\n", HIVEKIT_VERSION);
      return std::fflush(stdout) == 0 ? kExitSuccess : kExitFailure;
    }
  }
  if (first == arguments.end()) return usageError("", "no command given");

  const std::vector<std::string> rest(first + 1, arguments.end());
  if (command == "help") return runHelp(rest);
  if (const Command found = findCommand(command)) return found(rest);
  if (!optionsEnded && isOption(command)) return usageError("", "unknown option '" + command + "'");
  return usageError("", "unknown command '" + command + "'");
}

}  // namespace
}  // namespace hivekit::tools

int main(int argc, char** argv) {
  // A write past a file-size limit (ulimit -f) fails with EFBIG, which the
  // command reports, rather than ending it.
  std::signal(SIGXFSZ, SIG_IGN);
  hivekit::tools::endWithParent();
  hivekit::store::setStoreNotices(
      [](const std::string& notice) { std::fprintf(stderr, "hivekit: %s\n", notice.c_str()); });
  try {
    return hivekit::tools::run(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const std::exception& exception) {
    return hivekit::tools::failure(exception.what());
  }
}
