// Writing and deleting one value beneath a root named by the path's prefix.
#pragma once

#include <cstdint>
#include <string>

#include "common/types.h"
#include "core/paths.h"

namespace hivekit {

// REG_DWORD: the 32 bits, least significant byte first.
bool writeDwordValue(RootKey root, const WideChar* subkey, const WideChar* valueName,
                     std::int32_t value);

// REG_SZ: the UTF-16 units and one NUL unit.
bool writeStringValue(RootKey root, const WideChar* subkey, const WideChar* valueName,
                      const WideString& text);

// REG_BINARY: the UTF-8 bytes and one zero byte.
bool writeBinaryValue(RootKey root, const WideChar* subkey, const WideChar* valueName,
                      const std::string& bytes);

// Deletes one value (never a key); true only when it existed.
bool deleteValue(RootKey root, const WideChar* subkey, const WideChar* valueName);

// The resolvers: each runs its helper beneath the root the path's prefix names,
// and answers false for a bare path without touching the registry.
bool storeUInt32(const WideString& path, const WideString& valueName, std::int32_t value);
bool storeString(const WideString& path, const WideString& valueName, const WideString& text);
bool storeBinaryValue(const WideString& path, const WideString& valueName,
                      const std::string& bytes);
bool deleteValueAtPath(const WideString& path, const WideString& valueName);

}  // namespace hivekit
