// Derived registry names. The hash is fixed bit for bit: stored names depend on it.
#include "core/key_name.h"

namespace hivekit {

std::uint32_t registryKeyNameHash(const std::string& name) {
  std::uint32_t hash = 5381;
  for (char byte : name) {
    // Sign-widening is part of the format: bytes 0x80-0xFF also flip the upper 24 bits.
    const auto unsignedByte = static_cast<unsigned char>(byte);
    const std::uint32_t widened =
        (unsignedByte & 0x80u) != 0 ? (0xFFFFFF00u | unsignedByte) : unsignedByte;
    hash = (hash * 33u) ^ widened;
  }
  return hash;
}

std::string derivedRegistryKeyName(const std::string& name) {
  // Written by hand so that no locale or stream state can touch the digits.
  char digits[10];
  int count = 0;
  std::uint32_t hash = registryKeyNameHash(name);
  do {
    digits[count++] = static_cast<char>('0' + hash % 10);
    hash /= 10;
  } while (hash != 0);

  std::string result;
  result.reserve(name.size() + 2 + count);
  result += name;
  result += "_h";
  while (count > 0) result += digits[--count];
  return result;
}

}  // namespace hivekit
