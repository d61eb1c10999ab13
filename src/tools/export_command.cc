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
#include "regfile/reader.h"
#include "regfile/writer.h"
#include "store/files/file_paths.h"
#include "store/process_store_operations.h"
#include "tools/command_line.h"
#include "tools/commands.h"
#include "tools/store_diagnosis.h"
#include "tools/streams.h"

namespace hivekit::tools {
namespace {

namespace regfile = hivekit::regfile;

// UTF-16LE bytes of the export as UTF-8. An unpaired surrogate, which UTF-8
// cannot carry, becomes U+FFFD; *lost counts them.
std::string asUtf8(const std::string& utf16Bytes, std::size_t* lost) {
  const WideString units = utf16LeUnits(utf16Bytes.data(), utf16Bytes.size());
  for (std::size_t index = 0; index < units.size();) {
    if (utf::isSurrogate(utf::decodeUtf16(units.data(), units.size(), &index))) ++*lost;
  }
  return utf::toUtf8(units);
}

// Where the export goes, written a key at a time as the store is read. The
// file is made only once the first key is read, so that an export that finds
// nothing writes nothing.
class ExportOutput {
 public:
  ExportOutput(const std::string& output, bool utf8) : output_(output), utf8_(utf8) {}
  ExportOutput(const ExportOutput&) = delete;
  ExportOutput& operator=(const ExportOutput&) = delete;
  ~ExportOutput() {
    if (file_ != nullptr && file_ != stdout) std::fclose(file_);
  }

  // Takes the next key; false with error() once it cannot be written.
  bool take(const regfile::ExportedKey& key) {
    if (file_ == nullptr && !start()) return false;
    return put(writer_.key(key));
  }
  // Writes the header of an export with no key, flushes and closes.
  bool finish() {
    if (file_ == nullptr && !start()) return false;
    const bool flushed = file_ == stdout ? std::fflush(stdout) == 0 : std::fclose(file_) == 0;
    if (file_ != stdout) file_ = nullptr;
    if (!flushed) error_ = "cannot write to " + name() + ": " + std::strerror(errno);
    return flushed;
  }
  const std::string& error() const { return error_; }
  const std::string& leftOut() const { return writer_.leftOut(); }
  std::size_t lost() const { return lost_; }

 private:
  bool toStandardOutput() const { return output_ == kStandardStream; }
  std::string name() const { return toStandardOutput() ? "standard output" : output_; }
  bool start() {
    file_ = toStandardOutput() ? stdout : std::fopen(output_.c_str(), "wb");
    if (file_ == nullptr) {
      error_ = "cannot write " + output_ + ": " + std::strerror(errno);
      return false;
    }
    const std::string header = regfile::RegFileWriter::header();
    // UTF-8 goes without a BOM.
    return put(utf8_ ? header.substr(2) : header, /*converted=*/!utf8_);
  }
  bool put(const std::string& utf16Bytes, bool converted = false) {
    if (utf16Bytes.empty()) return true;
    const std::string bytes = utf8_ && !converted ? asUtf8(utf16Bytes, &lost_) : utf16Bytes;
    return writeAll(file_, bytes, name(), &error_);
  }

  std::string output_;
  bool utf8_;
  std::FILE* file_ = nullptr;
  regfile::RegFileWriter writer_;
  std::size_t lost_ = 0;
  std::string error_;
};

// Exports keys, the whole store when empty, to out; on failure, the exit
// status, with its message printed.
int exportTo(const std::vector<std::string>& keys, ExportOutput* out) {
  bool writeFailed = false;
  const regfile::ExportedKeySink sink = [&](const regfile::ExportedKey& key) {
    writeFailed = !out->take(key);
    return !writeFailed;
  };
  Status status = status::kSuccess;
  if (keys.empty()) {
    status = store::exportAllKeys(sink);
    // A store not made yet holds nothing: reading it makes none.
    if (status == status::kFileNotFound) status = status::kSuccess;
  } else {
    const std::string& keyName = keys.front();
    if (!utf::isWellFormedUtf8(keyName))
      return usageError("export", "export: KEY is not valid UTF-8");
    RootKey root = RootKey::kCurrentUser;
    WideString keyPath;
    std::string error;
    if (!regfile::parseRegKeyName(utf::toUtf16(keyName), &root, &keyPath, &error)) {
      return usageError("export", "export: " + error);
    }
    status = store::exportKeys(root, keyPath, sink);
    if (status == status::kFileNotFound) {
      return failure("export: no key " + keyName + " in the store " + store::storeFilePath());
    }
  }
  if (writeFailed) return failure("export: " + out->error());
  if (status != status::kSuccess) {
    return failure("export: " + explainStoreFailure(status, store::describeStoreFailure(status)));
  }
  if (!out->finish()) return failure("export: " + out->error());
  return kExitSuccess;
}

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
    output = target.front() == '/' ? target : store::folderOf(output) + "/" + target;
  }
  const std::string storeFile = store::storeFilePath();
  const bool besideStore = sameFile(store::folderOf(output), store::folderOf(storeFile));
  for (const char* suffix : {"", "-wal", "-shm", "-changes", "-journal"}) {
    if (besideStore && store::nameIn(output) == store::nameIn(storeFile) + suffix) return true;
    if (sameFile(output, storeFile + suffix)) return true;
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

  if (encoding.empty()) {
    encoding = output == kStandardStream && standardOutputIsTerminal() ? "utf-8" : "utf-16le";
  }
  ExportOutput out(output, encoding == "utf-8");
  if (const int status = exportTo(keys, &out); status != kExitSuccess) return status;

  const std::string& leftOut = out.leftOut();
  const bool whole = leftOut.empty();
  const std::size_t lost = out.lost();
  if (!whole) reportLeftOut(leftOut);
  if (lost > 0) {
    failure("export: " + std::to_string(lost) +
            " unpaired surrogate(s) in names, which UTF-8 cannot carry, written as U+FFFD; "
            "--encoding utf-16le keeps them");
  }
  return whole && lost == 0 ? kExitSuccess : kExitFailure;
}

}  // namespace hivekit::tools
