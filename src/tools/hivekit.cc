// The hivekit command: imports .reg files into the stand-in registry store,
// exports the store as a .reg file, backs it up and restores it, and names the
// store file in use.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "common/root_keys.h"
#include "common/status.h"
#include "common/utf.h"
#include "platform/standin/bulk.h"
#include "platform/text.h"
#include "regfile/reader.h"
#include "regfile/writer.h"

namespace {

using hivekit::Status;
using hivekit::WideString;
namespace regfile = hivekit::regfile;
namespace standin = hivekit::standin;

constexpr int kExitSuccess = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

constexpr const char* kHelp = R"(Usage:
  hivekit import FILE...   import .reg files into the registry store
  hivekit export [KEY]     write the store, or KEY and every key below it, as a
                           .reg file to standard output
  hivekit backup FILE      write a consistent copy of the store to FILE
  hivekit restore FILE     replace every key and value of the store with FILE's
  hivekit where            print the path of the store file
  hivekit --help, -h       show this help

import reads the .reg files regedit writes: "Windows Registry Editor Version
5.00" in UTF-16LE or UTF-8, with or without BOM, and "REGEDIT4", whose text is
read as UTF-8. Every file is checked before anything is imported; then each
file is imported whole, in one transaction, or not at all. A fault names the
file and the line.

export writes a "Windows Registry Editor Version 5.00" file in UTF-16LE with
BOM and CRLF line ends, as regedit does. Importing it into an empty store gives
back the same keys and values, every type and byte alike. To read it as UTF-8:
hivekit export | iconv -f UTF-16 -t UTF-8.

export leaves out a key or value that no .reg file can hold (a key name with a
line break, a value name with a NUL), names each on standard error, writes the
rest and exits with status 1.

backup copies the store while other processes go on using it; FILE is a store
file of its own, mode 0600, which restore or HIVEKIT_STORE can use. restore
checks FILE and replaces the store's contents in one transaction; processes
that use the store see the restored values at their next call.

KEY is a key with its root: HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE or
HKEY_CLASSES_ROOT, or HKCU, HKLM, HKCR; for example HKCU\Software\Example.

The store is the file HIVEKIT_STORE names, or else
$XDG_DATA_HOME/hivekit/registry.db (~/.local/share/hivekit/registry.db; on
macOS ~/Library/Application Support/hivekit/registry.db).

Exit status: 0 success, 1 failure (an unreadable or faulty file, a missing
key, a store that fails), 2 a usage error.
)";

int usageError(const std::string& message) {
  std::fprintf(stderr, "hivekit: %s\nRun 'hivekit --help' for usage.\n", message.c_str());
  return kExitUsage;
}

int failure(const std::string& message) {
  std::fprintf(stderr, "hivekit: %s\n", message.c_str());
  return kExitFailure;
}

bool isOption(const std::string& argument) { return argument.size() > 1 && argument[0] == '-'; }

// The command's operands, after "--" whatever they look like. False, with the
// usage error printed, for an option: the commands take none.
bool splitOperands(const char* command, const std::vector<std::string>& arguments,
                   std::vector<std::string>* operands) {
  bool optionsEnded = false;
  for (const std::string& argument : arguments) {
    if (!optionsEnded && argument == "--") {
      optionsEnded = true;
    } else if (!optionsEnded && isOption(argument)) {
      usageError(std::string(command) + ": unknown option '" + argument + "'");
      return false;
    } else {
      operands->push_back(argument);
    }
  }
  return true;
}

bool readWholeFile(const std::string& path, std::string* bytes, std::string* error) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    *error = "cannot read " + path + ": " + std::strerror(errno);
    return false;
  }
  bytes->clear();
  char buffer[64 * 1024];
  std::size_t count = 0;
  while ((count = std::fread(buffer, 1, sizeof buffer, file)) > 0) bytes->append(buffer, count);
  const bool failed = std::ferror(file) != 0;
  const int readErrno = errno;
  std::fclose(file);
  if (failed) {
    *error = "cannot read " + path + ": " + std::strerror(readErrno);
    return false;
  }
  return true;
}

// import FILE...: every file read and parsed first, so that a fault in any of
// them changes nothing; then one transaction per file.
int runImport(const std::vector<std::string>& arguments) {
  std::vector<std::string> files;
  if (!splitOperands("import", arguments, &files)) return kExitUsage;
  if (files.empty()) return usageError("import: no FILE given");

  std::vector<std::vector<regfile::RegOperation>> documents(files.size());
  for (std::size_t i = 0; i < files.size(); ++i) {
    std::string bytes, error;
    if (!readWholeFile(files[i], &bytes, &error)) return failure(error);
    if (!regfile::parseRegFile(files[i], bytes, &documents[i], &error)) return failure(error);
  }

  for (std::size_t i = 0; i < files.size(); ++i) {
    std::string error;
    const Status status = standin::applyOperations(documents[i], &error);
    if (status != hivekit::status::kSuccess) {
      std::string message =
          files[i] + ": " +
          (error.empty() ? "the store failed: " + hivekit::describeStatus(status) : error) +
          "; nothing of this file was imported";
      if (i > 0) message += " (the files before it were)";
      return failure(message);
    }
  }
  return kExitSuccess;
}

// export [KEY]: the whole store, or one key's tree, to standard output.
int runExport(const std::vector<std::string>& arguments) {
  std::vector<std::string> keys;
  if (!splitOperands("export", arguments, &keys)) return kExitUsage;
  if (keys.size() > 1) return usageError("export: takes at most one KEY");

  std::vector<regfile::ExportedKey> exported;
  Status status = hivekit::status::kSuccess;
  std::string storeProblem;
  const auto storeError = [&](Status failed) {
    return storeProblem.empty() ? hivekit::describeStatus(failed) : storeProblem;
  };
  if (keys.empty()) {
    status = standin::exportAllKeys(&exported, &storeProblem);
    // A store not made yet holds nothing: reading it makes none.
    if (status == hivekit::status::kFileNotFound) status = hivekit::status::kSuccess;
  } else {
    const std::string& keyName = keys.front();
    if (!hivekit::utf::isWellFormedUtf8(keyName)) {
      return usageError("export: KEY is not valid UTF-8");
    }
    const WideString wideKeyName = hivekit::utf8ToWide(keyName);
    hivekit::RootKey root = hivekit::RootKey::kCurrentUser;
    WideString keyPath;
    std::string error;
    if (!regfile::parseRegKeyName(wideKeyName, &root, &keyPath, &error)) {
      return usageError("export: " + error);
    }
    status = standin::exportKeys(root, keyPath, &exported, &storeProblem);
    if (status == hivekit::status::kFileNotFound) {
      return failure("export: no key " + keyName + " in the store");
    }
  }
  if (status != hivekit::status::kSuccess) {
    return failure("export: the store could not be read: " + storeError(status));
  }

  std::string bytes, leftOut;
  const bool whole = regfile::writeRegFile(exported, &bytes, &leftOut);
  if (std::fwrite(bytes.data(), 1, bytes.size(), stdout) != bytes.size() ||
      std::fflush(stdout) != 0) {
    return failure(std::string("export: cannot write to standard output: ") + std::strerror(errno));
  }
  if (whole) return kExitSuccess;
  std::size_t start = 0;
  while (start <= leftOut.size()) {
    const std::size_t end = std::min(leftOut.find('\n', start), leftOut.size());
    failure("export: left out " + leftOut.substr(start, end - start));
    start = end + 1;
  }
  return kExitFailure;
}

// backup FILE and restore FILE.
int runBackupOrRestore(const char* command, const std::vector<std::string>& arguments) {
  std::vector<std::string> files;
  if (!splitOperands(command, arguments, &files)) return kExitUsage;
  if (files.size() != 1) return usageError(std::string(command) + ": takes one FILE");
  std::string error;
  const bool backup = std::strcmp(command, "backup") == 0;
  const Status status = backup ? standin::backupStore(files.front(), &error)
                               : standin::restoreStore(files.front(), &error);
  if (status != hivekit::status::kSuccess) {
    return failure(std::string(command) + ": " +
                   (error.empty() ? hivekit::describeStatus(status) : error) +
                   (backup ? "" : "; the store is as it was"));
  }
  return kExitSuccess;
}

int runWhere(const std::vector<std::string>& arguments) {
  if (!arguments.empty()) return usageError("where: takes no arguments");
  const std::string path = standin::storeFilePath();
  if (path.empty()) {
    return failure("where: no store file: set HIVEKIT_STORE, or HOME for the default one");
  }
  std::printf("%s\n", path.c_str());
  return std::fflush(stdout) == 0 ? kExitSuccess : kExitFailure;
}

int run(const std::vector<std::string>& arguments) {
  for (const std::string& argument : arguments) {
    if (argument == "--") break;
    if (argument == "--help" || argument == "-h") {
      std::fputs(kHelp, stdout);
      return kExitSuccess;
    }
  }
  if (arguments.empty()) return usageError("no command given");

  const std::string& command = arguments.front();
  const std::vector<std::string> rest(arguments.begin() + 1, arguments.end());
  if (command == "import") return runImport(rest);
  if (command == "export") return runExport(rest);
  if (command == "backup") return runBackupOrRestore("backup", rest);
  if (command == "restore") return runBackupOrRestore("restore", rest);
  if (command == "where") return runWhere(rest);
  if (isOption(command)) return usageError("unknown option '" + command + "'");
  return usageError("unknown command '" + command + "'");
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return run(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const std::exception& exception) {
    return failure(exception.what());
  }
}
