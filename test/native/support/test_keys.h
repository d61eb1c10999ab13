// Keys for tests that run against a real registry as well as the stand-in
// store: every run works beneath a subkey of its own, so runs never meet.
#pragma once

#include <chrono>
#include <cstdint>
#include <random>
#include <string>

#include "common/root_keys.h"
#include "common/status.h"
#include "common/types.h"
#include "platform/registry_operations.h"

namespace hivekit::testing {

// A subkey path unique to this process and call, e.g. Software\hivekit-test\readers-1f3a...
inline std::u16string uniqueTestKey(const char* area) {
  static std::mt19937_64 generator(
      std::random_device{}() ^
      static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()));
  const std::uint64_t token = generator();
  std::u16string path = u"Software\\hivekit-test\\";
  for (const char* c = area; *c != '\0'; ++c) path += static_cast<char16_t>(*c);
  path += u'-';
  for (int shift = 60; shift >= 0; shift -= 4) path += u"0123456789abcdef"[(token >> shift) & 0xF];
  return path;
}

inline std::string narrow(const std::u16string& ascii) {
  return std::string(ascii.begin(), ascii.end());
}

// Stores one value through the registry operations, creating the key.
inline Status seedValue(KeyHandle root, const std::u16string& subkey, const std::u16string& name,
                        ValueType type, const std::string& bytes) {
  // Windows' RegSetValueExW (and Wine's after it) adds a terminator the caller
  // left out of a string's size when the unit after the data is NUL. A non-NUL
  // unit after the bytes keeps an unterminated string as given on every registry.
  const std::string guarded = bytes + "\xFF\xFF";
  KeyHandle key = nullptr;
  Status status = platform::createKey(root, subkey.c_str(), access::kSetValue, &key);
  if (status != status::kSuccess) return status;
  status = platform::setValue(key, name.c_str(), type,
                              reinterpret_cast<const std::uint8_t*>(guarded.data()),
                              static_cast<std::uint32_t>(bytes.size()));
  platform::closeKey(key);
  return status;
}

// The stored type and bytes of one value, or an empty optional-like pair with
// a nonzero status.
struct StoredValue {
  Status status = status::kFileNotFound;
  ValueType type = value_type::kNone;
  std::string bytes;
};

inline StoredValue storedValue(KeyHandle root, const std::u16string& subkey,
                               const std::u16string& name) {
  StoredValue value;
  KeyHandle key = nullptr;
  value.status = platform::openKey(root, subkey.c_str(), access::kQueryValue, &key);
  if (value.status != status::kSuccess) return value;
  std::uint32_t size = 0;
  value.status = platform::queryValue(key, name.c_str(), &value.type, nullptr, &size);
  if (value.status == status::kSuccess) {
    value.bytes.assign(size, '\0');
    value.status = platform::queryValue(key, name.c_str(), &value.type,
                                        reinterpret_cast<std::uint8_t*>(&value.bytes[0]), &size);
    value.bytes.resize(size);
  }
  platform::closeKey(key);
  return value;
}

}  // namespace hivekit::testing
