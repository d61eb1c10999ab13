// The hivekit command: imports .reg files into the stand-in registry store,
// exports the store as a .reg file, backs it up and restores it, checks it
// whole, and names the store file in use.
//
// HIVEKIT_VERSION, the package's version, is defined by the build from package.json.
#include <sys/stat.h>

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

#ifndef HIVEKIT_VERSION
#error "HIVEKIT_VERSION must be defined: binding.gyp and CMakeLists.txt take it from package.json"
#endif

namespace {

using hivekit::Status;
using hivekit::WideString;
namespace regfile = hivekit::regfile;
namespace standin = hivekit::standin;

constexpr int kExitSuccess = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

constexpr const char* kHelp = R"(Usage:
  hivekit import FILE...   import .reg files into the registry store; a FILE
                           of - is standard input
  hivekit export [KEY]     write the store, or KEY and every key below it, as a
                           .reg file to standard output
  hivekit backup FILE      write a consistent copy of the store to FILE
  hivekit restore FILE     replace every key and value of the store with FILE's
  hivekit check            check every page and row of the store
  hivekit where            print the path of the store file
  hivekit --help, -h       show this help
  hivekit --version        print the version

An argument of -- ends the options: what follows it is taken as a command, a
FILE or a KEY even when it begins with a dash.

import reads the .reg files regedit writes: "Windows Registry Editor Version
5.00" in UTF-16LE or UTF-8, with or without BOM, and "REGEDIT4", whose text is
read as UTF-8. Every file is checked before anything is imported; then each
file is imported whole, in one transaction, or not at all. A fault names the
file and the line.

export writes a "Windows Registry Editor Version 5.00" file in UTF-16LE with
BOM and CRLF line ends, as regedit does. Importing it into an empty store gives
back the same keys and values, every type and byte alike. To read it as UTF-8:
hivekit export | iconv -f UTF-16 -t UTF-8. An export of HKEY_CLASSES_ROOT, or of
a key beneath it, writes what the registry functions see there: the user's
classes (HKCU\Software\Classes) over the machine's (HKLM\SOFTWARE\Classes), key
by key, under HKEY_CLASSES_ROOT; importing that into an empty store gives the
same view back.

export leaves out a key or value that no .reg file can hold (a key name with a
line break, a value name with a NUL), names each on standard error, writes the
rest and exits with status 1.

backup copies the store while other processes go on using it; FILE is a store
file of its own, mode 0600, which restore or HIVEKIT_STORE can use. restore
checks FILE and replaces the store's contents in one transaction; processes
that use the store see the restored values at their next call.

check reads the whole store file and reports whether it is sound, with its
number of keys and values, or what is wrong with it. Opening the store, as
every call and command does, checks only what costs the same at any size: the
file's header, that it is a hivekit store, its schema, and the first pages of
each table and index. Damage further in is found when SQLite meets it; the
store is then checked whole and refused until the file changes.

KEY is a key with its root: HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE or
HKEY_CLASSES_ROOT, or HKCU, HKLM, HKCR; for example HKCU\Software\Example.

The store is the file HIVEKIT_STORE names, or else
$XDG_DATA_HOME/hivekit/registry.db (~/.local/share/hivekit/registry.db; on
macOS ~/Library/Application Support/hivekit/registry.db).

Exit status: 0 success (for check: the store is sound, or none has been made
yet), 1 failure (an unreadable or faulty file, a missing key, a store that is
damaged or fails), 2 a usage error.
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

// An operand of "-" stands for standard input, named so in messages.
constexpr char kStandardInput[] = "-";

std::string displayName(const std::string& file) {
  return file == kStandardInput ? "(standard input)" : file;
}

// The whole of a file, or of standard input, in *bytes. A regular file's size is
// known beforehand: its bytes are read into a string of that size, never into
// one grown by doubling.
bool readWholeFile(const std::string& path, std::string* bytes, std::string* error) {
  const bool standardInput = path == kStandardInput;
  std::FILE* file = standardInput ? stdin : std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    *error = "cannot read " + path + ": " + std::strerror(errno);
    return false;
  }
  bytes->clear();
  struct stat info {};
  if (fstat(fileno(file), &info) == 0 && S_ISREG(info.st_mode)) {
    bytes->reserve(static_cast<std::size_t>(info.st_size));
  }
  char buffer[64 * 1024];
  std::size_t count = 0;
  while ((count = std::fread(buffer, 1, sizeof buffer, file)) > 0) bytes->append(buffer, count);
  const bool failed = std::ferror(file) != 0;
  const int readErrno = errno;
  if (!standardInput) std::fclose(file);
  if (failed) {
    *error = "cannot read " + displayName(path) + ": " + std::strerror(readErrno);
    return false;
  }
  return true;
}

// import FILE...: every file read and checked first, so that a fault in any of
// them changes nothing; then each file read again and applied as it is read,
// in one transaction per file. One file's bytes are held at a time, and one
// operation: standard input, which cannot be read twice, is held from its
// check to its import.
int runImport(const std::vector<std::string>& arguments) {
  std::vector<std::string> files;
  if (!splitOperands("import", arguments, &files)) return kExitUsage;
  if (files.empty()) return usageError("import: no FILE given");
  if (std::count(files.begin(), files.end(), kStandardInput) > 1) {
    return usageError("import: standard input (-) can be read only once");
  }

  std::string standardInput;
  for (const std::string& file : files) {
    std::string bytes, error;
    std::string& held = file == kStandardInput ? standardInput : bytes;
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
    if (files[i] != kStandardInput && !readWholeFile(files[i], &bytes, &error)) {
      return failure(error + "; nothing of this file was imported" + before);
    }
    regfile::RegFileReader reader(name, files[i] == kStandardInput ? standardInput : bytes);
    const Status status = standin::applyOperations(reader, &error);
    if (status != hivekit::status::kSuccess) {
      // A file that changed since its check says its fault itself.
      const std::string fault =
          !reader.error().empty()
              ? reader.error()
              : name + ": " + (error.empty() ? standin::describeStoreFailure(status) : error);
      return failure(fault + "; nothing of this file was imported" + before);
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
  if (keys.empty()) {
    status = standin::exportAllKeys(&exported);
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
    status = standin::exportKeys(root, keyPath, &exported);
    if (status == hivekit::status::kFileNotFound) {
      return failure("export: no key " + keyName + " in the store " + standin::storeFilePath());
    }
  }
  if (status != hivekit::status::kSuccess) {
    return failure("export: " + standin::describeStoreFailure(status));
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

// check: the whole store, reported on standard output.
int runCheck(const std::vector<std::string>& arguments) {
  std::vector<std::string> operands;
  if (!splitOperands("check", arguments, &operands)) return kExitUsage;
  if (!operands.empty()) return usageError("check: takes no arguments");
  standin::StoreCheck report;
  std::string error;
  const Status status = standin::checkStore(&report, &error);
  const std::string store = standin::storeFilePath();
  if (status != hivekit::status::kSuccess && report.findings.empty()) {
    return failure("check: " + error);
  }
  if (!report.made) {
    std::printf("there is no store at %s yet: nothing to check\n", store.c_str());
  } else if (report.findings.empty()) {
    std::printf("the store %s is sound: %lld keys, %lld values\n", store.c_str(),
                static_cast<long long>(report.keys), static_cast<long long>(report.values));
  } else {
    std::printf("the store %s is damaged, or is not a hivekit store:\n", store.c_str());
    // A finding of SQLite's may run over several lines.
    for (const std::string& finding : report.findings) {
      for (std::size_t start = 0; start < finding.size();) {
        const std::size_t end = std::min(finding.find('\n', start), finding.size());
        std::printf("  %s\n", finding.substr(start, end - start).c_str());
        start = end + 1;
      }
    }
    std::printf(
        "Move it aside while no process uses it; a backup put back with 'hivekit restore FILE',\n"
        "or an export with 'hivekit import FILE', then makes a new store.\n");
  }
  if (std::fflush(stdout) != 0) return kExitFailure;
  return report.findings.empty() ? kExitSuccess : kExitFailure;
}

int runWhere(const std::vector<std::string>& arguments) {
  std::vector<std::string> operands;
  if (!splitOperands("where", arguments, &operands)) return kExitUsage;
  if (!operands.empty()) return usageError("where: takes no arguments");
  const std::string path = standin::storeFilePath();
  if (path.empty()) {
    return failure("where: " + standin::describeStoreFailure(hivekit::status::kRegistryIoFailed));
  }
  std::printf("%s\n", path.c_str());
  return std::fflush(stdout) == 0 ? kExitSuccess : kExitFailure;
}

int run(const std::vector<std::string>& arguments) {
  // --help and --version are answered wherever they stand before a "--".
  for (const std::string& argument : arguments) {
    if (argument == "--") break;
    if (argument == "--help" || argument == "-h") {
      std::fputs(kHelp, stdout);
      return kExitSuccess;
    }
    if (argument == "--version") {
      std::printf("hivekit %s\n", HIVEKIT_VERSION);
      return std::fflush(stdout) == 0 ? kExitSuccess : kExitFailure;
    }
  }
  // A "--" before the command ends the options there too.
  const bool optionsEnded = !arguments.empty() && arguments.front() == "--";
  const auto first = arguments.begin() + (optionsEnded ? 1 : 0);
  if (first == arguments.end()) return usageError("no command given");

  const std::string& command = *first;
  const std::vector<std::string> rest(first + 1, arguments.end());
  if (command == "import") return runImport(rest);
  if (command == "export") return runExport(rest);
  if (command == "backup") return runBackupOrRestore("backup", rest);
  if (command == "restore") return runBackupOrRestore("restore", rest);
  if (command == "check") return runCheck(rest);
  if (command == "where") return runWhere(rest);
  if (!optionsEnded && isOption(command)) return usageError("unknown option '" + command + "'");
  return usageError("unknown command '" + command + "'");
}

}  // namespace

int main(int argc, char** argv) {
  standin::setStoreNotices(
      [](const std::string& notice) { std::fprintf(stderr, "hivekit: %s\n", notice.c_str()); });
  try {
    return run(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const std::exception& exception) {
    return failure(exception.what());
  }
}
