/*
 * Splits a command's arguments into operands and option values, and prints the messages for
 * faults. splitArguments walks the arguments once, asks isOption whether each is an option and
 * findOption which one, and writes values straight through the pointers the caller gave.
 * usageError and failure return the exit status that goes with their message, so that a command
 * can print and return in one statement.
 */
#include "tools/command_line.h"

#include <cstdio>

namespace hivekit::tools {

int usageError(const std::string& command, const std::string& message) {
  const std::string help = command.empty() ? "hivekit --help" : "hivekit help " + command;
  std::fprintf(stderr, "hivekit: %s\nRun '%s' for usage.\n", message.c_str(), help.c_str());
  return kExitUsage;
}

int failure(const std::string& message) {
  std::fprintf(stderr, "hivekit: %s\n", message.c_str());
  return kExitFailure;
}

// A lone "-" is too short to count, which leaves it an operand; "--" does count, so splitArguments
// tests for it before it looks up an option.
bool isOption(const std::string& argument) { return argument.size() > 1 && argument[0] == '-'; }

namespace {

// The option that argument names, and where its value begins when it is joined
// to it (--name=VALUE): *joined then points at it.
const ValuedOption* findOption(const std::string& argument,
                               const std::vector<ValuedOption>& options, std::size_t* joined) {
  for (const ValuedOption& option : options) {
    const std::string name = option.name;
    if (argument == name) return &option;
    // For --encoding=utf-8 the name has 10 characters, so *joined becomes 11, where "utf-8"
    // begins.
    if (argument.compare(0, name.size() + 1, name + "=") == 0) {
      *joined = name.size() + 1;
      return &option;
    }
    if (option.shortName != 0 && argument == std::string{'-', option.shortName}) return &option;
  }
  return nullptr;
}

}  // namespace

bool splitArguments(const std::string& command, const std::vector<std::string>& arguments,
                    const std::vector<ValuedOption>& options, std::vector<std::string>* operands) {
  bool optionsEnded = false;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    if (optionsEnded || !isOption(argument)) {
      operands->push_back(argument);
      continue;
    }
    if (argument == "--") {
      optionsEnded = true;
      continue;
    }
    // Stays 0 unless the value is joined, since a joined value begins after the name and the
    // equals sign.
    std::size_t joined = 0;
    const ValuedOption* option = findOption(argument, options, &joined);
    if (option == nullptr) {
      usageError(command, command + ": unknown option '" + argument + "'");
      return false;
    }
    // The next argument is taken as the value whatever it looks like, even "--"; an option given
    // twice keeps its last value.
    if (joined != 0) {
      *option->value = argument.substr(joined);
    } else if (i + 1 < arguments.size()) {
      *option->value = arguments[++i];
    } else {
      usageError(command, command + ": " + option->name + " needs a value");
      return false;
    }
  }
  return true;
}

}  // namespace hivekit::tools
