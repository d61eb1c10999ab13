// backup FILE and restore FILE, where a FILE of - is standard output for a
// backup and standard input for a restore: the store file passes through a
// scratch folder of the command's own.
#include <cstdio>
#include <optional>

#include "common/status.h"
#include "store/process_store_operations.h"
#include "tools/command_line.h"
#include "tools/commands.h"
#include "tools/store_diagnosis.h"
#include "tools/streams.h"

namespace hivekit::tools {
namespace {

// One FILE operand into *file; false with the usage error printed.
bool oneFile(const char* command, const std::vector<std::string>& arguments, std::string* file) {
  std::vector<std::string> files;
  if (!splitArguments(command, arguments, {}, &files)) return false;
  // None and two or more are refused alike, and *file is written only on success. splitArguments
  // prints its own error, so a false return has one message behind it and callers just return
  // kExitUsage.
  if (files.size() != 1) {
    usageError(command, std::string(command) + ": takes one FILE");
    return false;
  }
  *file = files.front();
  return true;
}

// Whether bytes begin as a .reg file does, in any of the encodings import reads.
bool looksLikeRegFile(const std::string& bytes) {
  std::string text;
  std::size_t at = 0;
  if (bytes.compare(0, 2, "\xFF\xFE") == 0) at = 2;
  if (bytes.compare(0, 3, "\xEF\xBB\xBF") == 0) at = 3;
  // Without a BOM, a zero second byte after a nonzero first marks UTF-16LE: "W" is stored as 57
  // 00. A SQLite file starts with "SQ", so it is read byte by byte and matches neither signature.
  const bool utf16 = at == 2 || (bytes.size() >= 2 && bytes[0] != 0 && bytes[1] == 0);
  // Stepping by two keeps the low byte of each unit, enough to compare with ASCII signatures: 57
  // 00 69 00 gives "Wi".
  for (; at < bytes.size(); at += utf16 ? 2 : 1) text.push_back(bytes[at]);
  return text.rfind("Windows Registry Editor", 0) == 0 || text.rfind("REGEDIT4", 0) == 0;
}

std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

std::string storeFailure(Status status, const std::string& error) {
  return explainStoreFailure(status, error.empty() ? describeStatus(status) : error);
}

}  // namespace

int runBackup(const std::vector<std::string>& arguments) {
  std::string file;
  if (!oneFile("backup", arguments, &file)) return kExitUsage;
  std::string error;
  if (file != kStandardStream) {
    const Status status = store::backupStore(file, &error);
    return status == status::kSuccess ? kExitSuccess
                                      : failure("backup: " + storeFailure(status, error));
  }
  // Checked before the scratch folder is made, so a refusal costs no copy of the store.
  if (standardOutputIsTerminal()) {
    return usageError("backup",
                      "backup: standard output is a terminal, and a store file is binary: "
                      "send it to a file or a pipe (hivekit backup - > saved.db)");
  }
  const ScratchFolder scratch;
  if (scratch.path().empty()) return failure("backup: " + scratch.error());
  const std::string copy = scratch.file("backup.db");
  const Status status = store::backupStore(copy, &error);
  if (status != status::kSuccess) {
    // The user typed "-" and never saw the scratch path, so the message names standard output
    // instead.
    return failure("backup: " + replaceAll(storeFailure(status, error), copy, "standard output"));
  }
  if (!copyFileToStandardOutput(copy, &error)) return failure("backup: " + error);
  return kExitSuccess;
}

int runRestore(const std::vector<std::string>& arguments) {
  std::string file;
  if (!oneFile("restore", arguments, &file)) return kExitUsage;
  const std::string name = displayName(file);
  // Declared outside the branch because restoreStore reads source from this folder further down;
  // inside it, the object would be destroyed too early.
  std::optional<ScratchFolder> scratch;  // for standard input only
  std::string source = file, start, error;
  if (file == kStandardStream) {
    std::string bytes;
    if (!readWholeFile(file, &bytes, &error)) return failure("restore: " + error);
    scratch.emplace();
    if (scratch->path().empty()) return failure("restore: " + scratch->error());
    source = scratch->file("restored.db");
    std::FILE* copy = std::fopen(source.c_str(), "wb");
    const bool written = copy != nullptr && writeAll(copy, bytes, source, &error);
    // Buffered bytes may reach the disk only at fclose, so a full disk can show up here first.
    // Testing written last closes the file in every case and keeps an earlier message from
    // writeAll.
    if (copy != nullptr && std::fclose(copy) != 0 && written) error = "cannot write " + source;
    // A failed fopen leaves error empty, so its message is made here.
    if (!error.empty() || copy == nullptr) {
      return failure("restore: " + (error.empty() ? "cannot write " + source : error));
    }
    // 64 bytes are enough for the longer signature: 23 characters take 46 bytes in UTF-16, 48 with
    // the BOM.
    start = bytes.substr(0, 64);
  } else {
    start = readFileStart(file, 64);
  }
  // Tested before restoreStore is called, so the promise in the message holds.
  if (looksLikeRegFile(start)) {
    return failure("restore: " + name +
                   " is a .reg file; restore takes a store file that hivekit backup made, and "
                   "'hivekit import " +
                   file + "' imports a .reg file; the store is as it was");
  }
  const Status status = store::restoreStore(source, &error);
  if (status != status::kSuccess) {
    return failure("restore: " + replaceAll(storeFailure(status, error), source, name) +
                   "; the store is as it was");
  }
  return kExitSuccess;
}

}  // namespace hivekit::tools
