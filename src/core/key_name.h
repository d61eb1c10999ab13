// Derived registry names: a caller's name, "_h", and a 32-bit hash of it in decimal.
#pragma once

#include <cstdint>
#include <string>

namespace hivekit {

// djb2 in its XOR form over the bytes read as signed 8-bit numbers.
std::uint32_t registryKeyNameHash(const std::string& name);

// name + "_h" + the hash in plain unsigned decimal.
std::string derivedRegistryKeyName(const std::string& name);

}  // namespace hivekit
