// Writers and the deleter: one create (or at most two opens), one set or delete,
// one close; nothing is read back and nothing undone after a failure.
#include "core/writers.h"

#include "core/keys.h"
#include "platform/registry.h"

namespace hivekit {
namespace {

bool writeValue(RootKey root, const WideChar* subkey, const WideChar* valueName, ValueType type,
                const std::uint8_t* data, std::uint32_t byteCount) {
  KeyHandle key = nullptr;
  if (!createKeyForWriting(root, subkey, &key)) return false;
  const Status status = platform::setValue(key, valueName, type, data, byteCount);
  platform::closeKey(key);
  return status == status::kSuccess;
}

}  // namespace

bool writeDwordValue(RootKey root, const WideChar* subkey, const WideChar* valueName,
                     std::int32_t value) {
  const auto bits = static_cast<std::uint32_t>(value);
  const std::uint8_t bytes[4] = {
      static_cast<std::uint8_t>(bits), static_cast<std::uint8_t>(bits >> 8),
      static_cast<std::uint8_t>(bits >> 16), static_cast<std::uint8_t>(bits >> 24)};
  return writeValue(root, subkey, valueName, value_type::kDword, bytes, sizeof bytes);
}

bool writeStringValue(RootKey root, const WideChar* subkey, const WideChar* valueName,
                      const WideString& text) {
  // Counts are 32-bit on the registry's side; a text beyond that cannot be stored.
  if (text.size() >= 0x7FFFFFFFu / sizeof(WideChar)) return false;
  std::string bytes;
  bytes.reserve((text.size() + 1) * 2);
  for (WideChar unit : text) {
    bytes += static_cast<char>(unit & 0xFF);
    bytes += static_cast<char>(unit >> 8);
  }
  bytes.append(2, '\0');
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
  const Status status = platform::removeValue(key, valueName);
  platform::closeKey(key);
  return status == status::kSuccess;
}

bool storeUInt32(const WideString& path, const WideString& valueName, std::int32_t value) {
  const SplitPath split = splitRootPrefix(path.c_str());
  if (split.root == RootKey::kNone) return false;
  return writeDwordValue(split.root, split.subkey, valueName.c_str(), value);
}

bool storeString(const WideString& path, const WideString& valueName, const WideString& text) {
  const SplitPath split = splitRootPrefix(path.c_str());
  if (split.root == RootKey::kNone) return false;
  return writeStringValue(split.root, split.subkey, valueName.c_str(), text);
}

bool storeBinary(const WideString& path, const WideString& valueName, const std::string& bytes) {
  const SplitPath split = splitRootPrefix(path.c_str());
  if (split.root == RootKey::kNone) return false;
  return writeBinaryValue(split.root, split.subkey, valueName.c_str(), bytes);
}

bool removeValue(const WideString& path, const WideString& valueName) {
  const SplitPath split = splitRootPrefix(path.c_str());
  if (split.root == RootKey::kNone) return false;
  return deleteValue(split.root, split.subkey, valueName.c_str());
}

}  // namespace hivekit
