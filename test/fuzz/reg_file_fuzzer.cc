// Fuzz target for the .reg parser and writer. For any bytes the parser either
// fails with an empty list and a "file:line: what" message, or gives operations
// whose names obey the registry's rules; the values it gives, written back out
// by the writer and parsed again, come back exactly: same keys, names, types
// and bytes, in the same order.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "regfile/reader.h"
#include "regfile/writer.h"

namespace {

using hivekit::WideString;
using hivekit::regfile::ExportedKey;
using hivekit::regfile::ExportedValue;
using hivekit::regfile::RegOperation;

const std::string kFileName = "fuzz.reg";

// A broken property aborts, which libFuzzer reports with the input that broke it.
void require(bool condition, const char* property) {
  if (condition) return;
  std::fprintf(stderr, "property broken: %s\n", property);
  std::abort();
}

bool isFaultMessage(const std::string& error) {
  // "fuzz.reg:LINE: what", LINE a positive decimal number.
  if (error.compare(0, kFileName.size() + 1, kFileName + ":") != 0) return false;
  std::size_t at = kFileName.size() + 1;
  const std::size_t digits = at;
  while (at < error.size() && error[at] >= '0' && error[at] <= '9') ++at;
  if (at == digits || error[digits] == '0') return false;
  return error.compare(at, 2, ": ") == 0 && error.size() > at + 2;
}

// A key path beneath its root: components joined by single backslashes, none
// empty, none longer than 255 units, no NUL.
bool isKeyPath(const WideString& path) {
  if (path.empty()) return true;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = path.find(u'\\', start);
    const std::size_t length = (end == WideString::npos ? path.size() : end) - start;
    if (length == 0 || length > 255) return false;
    if (end == WideString::npos) break;
    start = end + 1;
  }
  return path.find(u'\0') == WideString::npos;
}

void checkOperations(const std::vector<RegOperation>& operations) {
  int previousLine = 0;
  for (const RegOperation& operation : operations) {
    require(isKeyPath(operation.keyPath), "key paths obey the registry's rules");
    require(operation.line >= 1 && operation.line >= previousLine, "lines ascend from 1");
    previousLine = operation.line;
    if (operation.kind == RegOperation::Kind::kDeleteKeyTree) {
      require(!operation.keyPath.empty(), "a root is never deleted");
    }
    if (operation.kind == RegOperation::Kind::kSetValue ||
        operation.kind == RegOperation::Kind::kDeleteValue) {
      require(operation.valueName.find(u'\0') == WideString::npos, "value names hold no NUL");
      require(operation.valueName.size() <= 16383, "value names fit 16383 units");
    }
  }
}

// The values set by the operations, grouped by key in file order, as the
// store would export them one key section at a time.
std::vector<ExportedKey> settings(const std::vector<RegOperation>& operations) {
  std::vector<ExportedKey> keys;
  for (const RegOperation& operation : operations) {
    if (operation.kind != RegOperation::Kind::kSetValue) continue;
    if (keys.empty() || keys.back().root != operation.root ||
        keys.back().keyPath != operation.keyPath) {
      keys.push_back({operation.root, operation.keyPath, {}});
    }
    keys.back().values.push_back({operation.valueName, operation.type, operation.data});
  }
  return keys;
}

void checkRoundTrip(const std::vector<ExportedKey>& keys) {
  std::string bytes, error;
  if (!hivekit::regfile::writeRegFile(keys, &bytes, &error)) {
    // Only a key name with a line break or NUL cannot be written.
    require(!error.empty(), "a refused write says why");
    bool unwritable = false;
    for (const ExportedKey& key : keys) {
      unwritable |= key.keyPath.find_first_of(WideString(u"\r\n\0", 3)) != WideString::npos;
    }
    require(unwritable, "the writer refuses only names a .reg file cannot hold");
    return;
  }
  std::vector<RegOperation> reread;
  require(hivekit::regfile::parseRegFile(kFileName, bytes, &reread, &error),
          "the writer's output parses");
  std::vector<RegOperation> creates;
  for (const RegOperation& operation : reread) {
    if (operation.kind == RegOperation::Kind::kCreateKey) creates.push_back(operation);
  }
  require(creates.size() == keys.size(), "one key section per exported key");
  // Adjacent values of one key form one section, so the sections come back as they went.
  const std::vector<ExportedKey> again = settings(reread);
  require(again.size() == keys.size(), "the same key sections");
  for (std::size_t k = 0; k < keys.size(); ++k) {
    require(again[k].root == keys[k].root && again[k].keyPath == keys[k].keyPath, "same key");
    require(again[k].values.size() == keys[k].values.size(), "every value comes back");
    for (std::size_t v = 0; v < keys[k].values.size(); ++v) {
      const ExportedValue& value = keys[k].values[v];
      const ExportedValue& back = again[k].values[v];
      require(back.name == value.name, "same value name");
      require(back.type == value.type, "same type");
      require(back.data == value.data, "same bytes");
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  std::vector<RegOperation> operations;
  std::string error;
  if (!hivekit::regfile::parseRegFile(kFileName, bytes, &operations, &error)) {
    require(operations.empty(), "a failed parse gives no operations");
    require(isFaultMessage(error), "a failed parse names the file and the line");
    return 0;
  }
  checkOperations(operations);
  checkRoundTrip(settings(operations));
  return 0;
}
