// export [-o FILE] [--encoding E] [KEY]: the whole store, or one key's tree, as a
// .reg file; UTF-8 for a terminal, UTF-16LE with BOM (as regedit writes) for
// a file or a pipe, unless --encoding says which.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/status.h"
#include "common/utf.h"
#include "common/value_data.h"
#include "platform/standin/bulk.h"
#include "platform/text.h"
#include "regfile/reader.h"
#include "regfile/writer.h"
#include "tools/command_line.h"
#include "tools/commands.h"
#include "tools/store_diagnosis.h"
#include "tools/streams.h"

namespace hivekit::tools {
namespace {

namespace regfile = hivekit::regfile;

// The export's UTF-16LE bytes, BOM first, as UTF-8 without BOM. An unpaired
// surrogate, which UTF-8 cannot carry, becomes U+FFFD; *lost counts them.
std::string asUtf8(const std::string& utf16Bytes, std::size_t* lost) {
  const WideString units = utf16LeUnits(utf16Bytes.data() + 2, utf16Bytes.size() - 2);
  *lost = 0;
  for (std::size_t index = 0; index < units.size();) {
    if (utf::isSurrogate(utf::decodeUtf16(units.data(), units.size(), &index))) ++*lost;
  }
  return utf::toUtf8(units);
}

// The keys to export into *exported; on failure, the exit status, with its message printed.
int collect(const std::vector<std::string>& keys, std::vector<regfile::ExportedKey>* exported) {
  Status status = status::kSuccess;
  if (keys.empty()) {
    status = standin::exportAllKeys(exported);
    // A store not made yet holds nothing: reading it makes none.
    if (status == status::kFileNotFound) status = status::kSuccess;
  } else {
    const std::string& keyName = keys.front();
    if (!utf::isWellFormedUtf8(keyName))
      return usageError("export", "export: KEY is not valid UTF-8");
    RootKey root = RootKey::kCurrentUser;
    WideString keyPath;
    std::string error;
    if (!regfile::parseRegKeyName(utf8ToWide(keyName), &root, &keyPath, &error)) {
      return usageError("export", "export: " + error);
    }
    status = standin::exportKeys(root, keyPath, exported);
    if (status == status::kFileNotFound) {
      return failure("export: no key " + keyName + " in the store " + standin::storeFilePath());
    }
  }
  if (status != status::kSuccess) {
    return failure("export: " + explainStoreFailure(status, standin::describeStoreFailure(status)));
  }
  return kExitSuccess;
}

// The name of path within its folder.
std::string nameOf(const std::string& path) { return path.substr(path.find_last_of('/') + 1); }

bool sameFile(const std::string& first, const std::string& second) {
  struct stat a {
  }, b{};
  return stat(first.c_str(), &a) == 0 && stat(second.c_str(), &b) == 0 && a.st_dev == b.st_dev &&
         a.st_ino == b.st_ino;
}

// Whether output names the store file or one of the files beside it, which an
// export written over would destroy: by the file itself where it is there, and
// by its folder and name where it is not yet (the store makes its WAL when it
// opens, before the export is written). A symbolic link counts as the file it
// names, there or not.
bool isStoreFile(std::string output) {
  char linked[4096];
  const ssize_t length = readlink(output.c_str(), linked, sizeof linked);
  if (length > 0 && static_cast<std::size_t>(length) < sizeof linked) {
    const std::string target(linked, static_cast<std::size_t>(length));
    output = target.front() == '/' ? target : parentOf(output) + "/" + target;
  }
  const std::string store = standin::storeFilePath();
  const bool besideStore = sameFile(parentOf(output), parentOf(store));
  for (const char* suffix : {"", "-wal", "-shm", "-changes", "-journal"}) {
    if (besideStore && nameOf(output) == nameOf(store) + suffix) return true;
    if (sameFile(output, store + suffix)) return true;
  }
  return false;
}

// Each line of leftOut as a message of its own.
void reportLeftOut(const std::string& leftOut) {
  std::size_t start = 0;
  while (start <= leftOut.size()) {
    const std::size_t end = std::min(leftOut.find('\n', start), leftOut.size());
    failure("export: left out " + leftOut.substr(start, end - start));
    start = end + 1;
  }
}

}  // namespace

int runExport(const std::vector<std::string>& arguments) {
  std::string output = kStandardStream, encoding;
  std::vector<std::string> keys;
  if (!splitArguments("export", arguments,
                      {{"--output", 'o', &output}, {"--encoding", 0, &encoding}}, &keys)) {
    return kExitUsage;
  }
  if (keys.size() > 1) return usageError("export", "export: takes at most one KEY");
  if (!encoding.empty() && encoding != "utf-8" && encoding != "utf-16le") {
    return usageError("export",
                      "export: --encoding takes utf-8 or utf-16le, not '" + encoding + "'");
  }
  if (output.empty()) return usageError("export", "export: --output needs a FILE");
  if (output != kStandardStream && isStoreFile(output)) {
    return failure("export: " + output + " is the store or a file beside it; nothing was written");
  }

  std::vector<regfile::ExportedKey> exported;
  if (const int status = collect(keys, &exported); status != kExitSuccess) return status;

  const bool toStandardOutput = output == kStandardStream;
  if (encoding.empty()) {
    encoding = toStandardOutput && standardOutputIsTerminal() ? "utf-8" : "utf-16le";
  }
  std::string bytes, leftOut;
  const bool whole = regfile::writeRegFile(exported, &bytes, &leftOut);
  std::size_t lost = 0;
  if (encoding == "utf-8") bytes = asUtf8(bytes, &lost);

  std::string error;
  std::FILE* file = toStandardOutput ? stdout : std::fopen(output.c_str(), "wb");
  if (file == nullptr) {
    return failure("export: cannot write " + output + ": " + std::strerror(errno));
  }
  const bool written = writeAll(file, bytes, toStandardOutput ? "standard output" : output, &error);
  if (!toStandardOutput && std::fclose(file) != 0 && written) {
    error = "cannot write to " + output + ": " + std::strerror(errno);
    return failure("export: " + error);
  }
  if (!written) return failure("export: " + error);

  if (!whole) reportLeftOut(leftOut);
  if (lost > 0) {
    failure("export: " + std::to_string(lost) +
            " unpaired surrogate(s) in names, which UTF-8 cannot carry, written as U+FFFD; "
            "--encoding utf-16le keeps them");
  }
  return whole && lost == 0 ? kExitSuccess : kExitFailure;
}

}  // namespace hivekit::tools
