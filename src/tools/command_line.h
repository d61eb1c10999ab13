// What every command of the hivekit command shares: exit statuses, messages on
// standard error, and the splitting of a command's arguments into options and
// operands.
#pragma once

#include <string>
#include <vector>

namespace hivekit::tools {

constexpr int kExitSuccess = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

// An operand of "-" stands for standard input or standard output.
constexpr char kStandardStream[] = "-";

// "hivekit: message" and where the usage is told, on standard error: kExitUsage.
// command names the command whose help to point to; empty for the command as a whole.
int usageError(const std::string& command, const std::string& message);

// "hivekit: message" on standard error: kExitFailure.
int failure(const std::string& message);

bool isOption(const std::string& argument);

// An option that takes a value: --name VALUE, --name=VALUE, or -s VALUE.
struct ValuedOption {
  const char* name;    // "--encoding"
  char shortName;      // 'o', or 0 for none
  std::string* value;  // where the value goes; left alone when the option is not given
};

// Splits arguments into *operands and the values of options; after "--" every
// argument is an operand. False, with the usage error printed, for an option
// the command does not take or one without its value.
bool splitArguments(const std::string& command, const std::vector<std::string>& arguments,
                    const std::vector<ValuedOption>& options, std::vector<std::string>* operands);

}  // namespace hivekit::tools
