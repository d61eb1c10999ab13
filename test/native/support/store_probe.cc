// A separate process that works on the stand-in store through the platform
// interface, for the store's tests of location, faults, caching across
// processes, concurrency and crashes. It runs one command given as arguments,
// or reads commands from standard input, one per line with tab-separated fields,
// and answers each with one line on standard output.
//
//   where                                     the store file in use
//   set ROOT SUBKEY NAME TYPE HEX             status
//   get ROOT SUBKEY NAME                      status type hex
//   read ROOT SUBKEY NAME                     status opened|closed type hex, in one step
//   delete ROOT SUBKEY NAME                   status
//   delete-key ROOT SUBKEY                    status (HKCU or HKLM: the key and all below it)
//   count ROOT SUBKEY                         status count
//   write-loop ROOT SUBKEY PREFIX COUNT ACK   "ok COUNT", or "fail INDEX STATUS"; with ACK 1
//                                             also "acked INDEX" after each write
//   read-loop ROOT SUBKEY WRITERS COUNT READS "ok READS HITS", or "bad ..." for a wrong answer
//   check ROOT SUBKEY PREFIX COUNT            "ok", or "missing INDEX STATUS"
//   faults                                    the touches of a lost page the mapping guard took
//
// ROOT is HKCU, HKLM or HKCR. Value PREFIX<i> of a write loop is the REG_DWORD i
// for even i and the REG_SZ "value-<i>" for odd i; read-loop reads the values of
// writers w0- .. w<WRITERS-1>-, which may be absent but never wrong.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "common/root_keys.h"
#include "common/status.h"
#include "common/types.h"
#include "platform/registry_operations.h"
#include "platform/text.h"
#include "store/process_store_operations.h"
#include "store/sqlite/mapping_guard.h"

namespace hivekit {
namespace {

KeyHandle rootOf(const std::string& name) {
  if (name == "HKLM") return localMachineKey();
  if (name == "HKCR") return classesRootKey();
  return currentUserKey();
}

std::string hexOf(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char byte : bytes) {
    hex += digits[byte >> 4];
    hex += digits[byte & 0xF];
  }
  return hex;
}

std::string bytesOf(const std::string& hex) {
  std::string bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  }
  return bytes;
}

Status setValue(const std::string& root, const std::string& subkey, const std::string& name,
                ValueType type, const std::string& bytes) {
  KeyHandle key = nullptr;
  Status status =
      platform::createKey(rootOf(root), utf8ToWide(subkey).c_str(), access::kSetValue, &key);
  if (status != status::kSuccess) return status;
  status = platform::setValue(key, utf8ToWide(name).c_str(), type,
                              reinterpret_cast<const std::uint8_t*>(bytes.data()),
                              static_cast<std::uint32_t>(bytes.size()));
  platform::closeKey(key);
  return status;
}

Status getValue(const std::string& root, const std::string& subkey, const std::string& name,
                ValueType* type, std::string* bytes) {
  KeyHandle key = nullptr;
  Status status =
      platform::openKey(rootOf(root), utf8ToWide(subkey).c_str(), access::kQueryValue, &key);
  if (status != status::kSuccess) return status;
  std::uint8_t buffer[4096];
  std::uint32_t size = sizeof buffer;
  status = platform::queryValue(key, utf8ToWide(name).c_str(), type, buffer, &size);
  platform::closeKey(key);
  if (status == status::kSuccess) bytes->assign(reinterpret_cast<char*>(buffer), size);
  return status;
}

// The value a write loop stores at index.
void expectedValue(std::uint32_t index, ValueType* type, std::string* bytes) {
  if (index % 2 == 0) {
    *type = value_type::kDword;
    bytes->assign(4, '\0');
    for (int i = 0; i < 4; ++i) (*bytes)[i] = static_cast<char>(index >> (8 * i));
  } else {
    *type = value_type::kString;
    bytes->clear();
    for (char c : "value-" + std::to_string(index)) {
      *bytes += c;
      *bytes += '\0';
    }
    bytes->append(2, '\0');
  }
}

std::string run(const std::vector<std::string>& fields) {
  const std::string& command = fields.empty() ? std::string() : fields[0];
  const auto field = [&](std::size_t index) {
    return index < fields.size() ? fields[index] : std::string();
  };
  const auto number = [&](std::size_t index) {
    return static_cast<std::uint32_t>(std::strtoul(field(index).c_str(), nullptr, 10));
  };

  if (command == "where") return store::storeFilePath();
  if (command == "faults") return std::to_string(store::guardedFaults());
  if (command == "set") {
    return std::to_string(setValue(field(1), field(2), field(3), number(4), bytesOf(field(5))));
  }
  if (command == "get") {
    ValueType type = value_type::kNone;
    std::string bytes;
    const Status status = getValue(field(1), field(2), field(3), &type, &bytes);
    return std::to_string(status) + " " + std::to_string(type) + " " + hexOf(bytes);
  }
  if (command == "read") {
    // The one-step read the readers make: status, whether the key opened, type, data.
    std::uint8_t buffer[4096];
    std::uint32_t size = sizeof buffer;
    ValueType type = value_type::kNone;
    bool opened = false;
    const Status status = platform::queryValueBeneath(
        rootOf(field(1)), utf8ToWide(field(2)).c_str(), access::kQueryValue,
        utf8ToWide(field(3)).c_str(), &type, buffer, &size, &opened);
    const std::string bytes =
        status == status::kSuccess ? std::string(reinterpret_cast<char*>(buffer), size) : "";
    return std::to_string(status) + " " + (opened ? "opened " : "closed ") + std::to_string(type) +
           " " + hexOf(bytes);
  }
  if (command == "delete-key") {
    regfile::RegOperation operation;
    operation.kind = regfile::RegOperation::Kind::kDeleteKeyTree;
    operation.root = field(1) == "HKLM" ? RootKey::kLocalMachine : RootKey::kCurrentUser;
    operation.keyPath = utf8ToWide(field(2));
    return std::to_string(store::applyOperations({operation}, nullptr));
  }
  if (command == "delete") {
    KeyHandle key = nullptr;
    Status status =
        platform::openKey(rootOf(field(1)), utf8ToWide(field(2)).c_str(), access::kSetValue, &key);
    if (status == status::kSuccess) {
      status = platform::deleteValue(key, utf8ToWide(field(3)).c_str());
      platform::closeKey(key);
    }
    return std::to_string(status);
  }
  if (command == "count") {
    KeyHandle key = nullptr;
    std::uint32_t count = 0;
    Status status =
        platform::openKey(rootOf(field(1)), utf8ToWide(field(2)).c_str(), access::kRead, &key);
    if (status == status::kSuccess) {
      status = platform::queryValueCount(key, &count);
      platform::closeKey(key);
    }
    return std::to_string(status) + " " + std::to_string(count);
  }
  if (command == "write-loop") {
    const std::uint32_t count = number(4);
    const bool acknowledge = field(5) == "1";
    for (std::uint32_t index = 0; index < count; ++index) {
      ValueType type = value_type::kNone;
      std::string bytes;
      expectedValue(index, &type, &bytes);
      const Status status =
          setValue(field(1), field(2), field(3) + std::to_string(index), type, bytes);
      if (status != status::kSuccess) {
        return "fail " + std::to_string(index) + " " + std::to_string(status);
      }
      if (acknowledge) std::cout << "acked " << index << std::endl;
    }
    return "ok " + std::to_string(count);
  }
  if (command == "read-loop") {
    const std::uint32_t writers = number(3);
    const std::uint32_t count = number(4);
    const std::uint32_t reads = number(5);
    if (writers == 0 || count == 0) return "usage";
    std::mt19937 generator(std::random_device{}());
    std::uint32_t hits = 0;
    for (std::uint32_t read = 0; read < reads; ++read) {
      const std::uint32_t writer = generator() % writers;
      const std::uint32_t index = generator() % count;
      const std::string name = "w" + std::to_string(writer) + "-" + std::to_string(index);
      ValueType type = value_type::kNone;
      std::string bytes;
      const Status status = getValue(field(1), field(2), name, &type, &bytes);
      if (status == status::kFileNotFound) continue;
      ValueType expectedType = value_type::kNone;
      std::string expectedBytes;
      expectedValue(index, &expectedType, &expectedBytes);
      if (status != status::kSuccess || type != expectedType || bytes != expectedBytes) {
        return "bad " + name + " " + std::to_string(status) + " " + std::to_string(type) + " " +
               hexOf(bytes);
      }
      ++hits;
    }
    return "ok " + std::to_string(reads) + " " + std::to_string(hits);
  }
  if (command == "check") {
    const std::uint32_t count = number(4);
    for (std::uint32_t index = 0; index < count; ++index) {
      ValueType type = value_type::kNone;
      std::string bytes;
      const Status status =
          getValue(field(1), field(2), field(3) + std::to_string(index), &type, &bytes);
      ValueType expectedType = value_type::kNone;
      std::string expectedBytes;
      expectedValue(index, &expectedType, &expectedBytes);
      if (status != status::kSuccess || type != expectedType || bytes != expectedBytes) {
        return "missing " + std::to_string(index) + " " + std::to_string(status);
      }
    }
    return "ok";
  }
  return "usage";
}

std::vector<std::string> splitFields(const std::string& line) {
  std::vector<std::string> fields;
  std::string field;
  std::istringstream stream(line);
  while (std::getline(stream, field, '\t')) fields.push_back(field);
  if (!line.empty() && line.back() == '\t') fields.emplace_back();
  return fields;
}

}  // namespace
}  // namespace hivekit

int main(int argc, char** argv) {
  if (argc > 1) {
    const std::string answer = hivekit::run(std::vector<std::string>(argv + 1, argv + argc));
    std::cout << answer << std::endl;
    return answer == "usage" ? 2 : 0;
  }
  std::string line;
  while (std::getline(std::cin, line)) {
    std::cout << hivekit::run(hivekit::splitFields(line)) << std::endl;
  }
  return 0;
}
