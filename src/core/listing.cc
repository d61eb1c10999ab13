// The listing, through the narrow registry functions with fixed buffers.
#include "core/listing.h"

#include <cstring>

#include "common/root_keys.h"
#include "platform/registry_operations.h"

namespace hivekit {
namespace {

constexpr std::size_t kPathBufferBytes = 260;
constexpr std::uint32_t kNameBufferChars = 255;
constexpr std::uint32_t kDataBufferBytes = 8191;

// Data up to the first zero byte, and never past what this value returned.
std::string dataText(const std::uint8_t* data, std::uint32_t byteCount) {
  const auto* bytes = reinterpret_cast<const char*>(data);
  const void* zero = std::memchr(bytes, 0, byteCount);
  const std::size_t length = zero != nullptr
                                 ? static_cast<std::size_t>(static_cast<const char*>(zero) - bytes)
                                 : byteCount;
  return std::string(bytes, length);
}

}  // namespace

void enumerateValues(const std::string& path, std::vector<std::string>* names,
                     std::vector<std::string>* data) {
  // A path that does not fit the path buffer lists nothing.
  if (path.size() >= kPathBufferBytes) return;
  char pathBuffer[kPathBufferBytes];
  std::memcpy(pathBuffer, path.data(), path.size());
  pathBuffer[path.size()] = '\0';

  KeyHandle key = nullptr;
  if (platform::openKeyNarrow(currentUserKey(), pathBuffer, access::kRead, &key) !=
      status::kSuccess) {
    return;
  }
  std::uint32_t valueCount = 0;
  if (platform::queryValueCount(key, &valueCount) != status::kSuccess) {
    platform::closeKey(key);
    return;
  }

  char name[kNameBufferChars];
  std::uint8_t bytes[kDataBufferBytes];
  for (std::uint32_t index = 0; index < valueCount; ++index) {
    std::uint32_t nameLength = kNameBufferChars;
    std::uint32_t byteCount = kDataBufferBytes;
    name[0] = '\0';
    bytes[0] = 0;
    if (platform::enumValueNarrow(key, index, name, &nameLength, nullptr, bytes, &byteCount) !=
        status::kSuccess) {
      continue;
    }
    if (byteCount > kDataBufferBytes) continue;
    names->emplace_back(name, strnlen(name, kNameBufferChars));
    data->push_back(dataText(bytes, byteCount));
  }
  platform::closeKey(key);
}

}  // namespace hivekit
