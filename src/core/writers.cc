// Writers and the deleter: one create (or at most two opens), one set or delete,
// one close, the writers' three in one step; nothing is read back and nothing
// undone after a failure.
#include "core/writers.h"

#include "common/value_data.h"
#include "core/keys.h"
#include "platform/registry_operations.h"

namespace hivekit {
namespace {

// One platform step: the key at subkey created with KEY_SET_VALUE, which makes
// every missing key on the path, the value set, the key closed.
bool writeValue(RootKey root, const WideChar* subkey, const WideChar* valueName, ValueType type,
                const std::uint8_t* data, std::uint32_t byteCount) {
  return platform::setValueBeneath(rootKeyHandle(root), subkey, valueName, type, data, byteCount) ==
         status::kSuccess;
}

// Runs helper beneath the root that the path's prefix names. A bare path is
// refused before any registry access: writers never choose a root themselves.
template <typename Helper>
bool onNamedRoot(const WideString& path, Helper helper) {
  const SplitPath split = splitRootPrefix(path.c_str());
  return split.root != RootKey::kNone && helper(split.root, split.subkey);
}

}  // namespace

bool writeDwordValue(RootKey root, const WideChar* subkey, const WideChar* valueName,
                     std::int32_t value) {
  const auto bytes = dwordBytes(static_cast<std::uint32_t>(value));
  return writeValue(root, subkey, valueName, value_type::kDword, bytes.data(), bytes.size());
}

bool writeStringValue(RootKey root, const WideChar* subkey, const WideChar* valueName,
                      const WideString& text) {
  // Counts are 32-bit on the registry's side; a text beyond that cannot be stored.
  if (text.size() >= 0x7FFFFFFFu / sizeof(WideChar)) return false;
  const std::string bytes = stringValueBytes(text);
  return writeValue(root, subkey, valueName, value_type::kString,
                    reinterpret_cast<const std::uint8_t*>(bytes.data()),
                    static_cast<std::uint32_t>(bytes.size()));
}

bool writeBinaryValue(RootKey root, const WideChar* subkey, const WideChar* valueName,
                      const std::string& bytes) {
  if (bytes.size() >= 0xFFFFFFFFu) return false;
  // std::string keeps a zero byte after its content: that is the stored terminator.
  return writeValue(root, subkey, valueName, value_type::kBinary,
                    reinterpret_cast<const std::uint8_t*>(bytes.c_str()),
                    static_cast<std::uint32_t>(bytes.size() + 1));
}

bool deleteValue(RootKey root, const WideChar* subkey, const WideChar* valueName) {
  KeyHandle key = nullptr;
  if (!openExistingKey(root, subkey, access::kSetValue, &key)) return false;
  const Status status = platform::deleteValue(key, valueName);
  platform::closeKey(key);
  return status == status::kSuccess;
}

bool storeUInt32(const WideString& path, const WideString& valueName, std::int32_t value) {
  return onNamedRoot(path, [&](RootKey root, const WideChar* subkey) {
    return writeDwordValue(root, subkey, valueName.c_str(), value);
  });
}

bool storeString(const WideString& path, const WideString& valueName, const WideString& text) {
  return onNamedRoot(path, [&](RootKey root, const WideChar* subkey) {
    return writeStringValue(root, subkey, valueName.c_str(), text);
  });
}

bool storeBinaryValue(const WideString& path, const WideString& valueName,
                      const std::string& bytes) {
  return onNamedRoot(path, [&](RootKey root, const WideChar* subkey) {
    return writeBinaryValue(root, subkey, valueName.c_str(), bytes);
  });
}

bool deleteValueAtPath(const WideString& path, const WideString& valueName) {
  return onNamedRoot(path, [&](RootKey root, const WideChar* subkey) {
    return deleteValue(root, subkey, valueName.c_str());
  });
}

}  // namespace hivekit
