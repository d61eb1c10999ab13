// How a key is reached for reading or deleting: opened, with the 64-bit view
// added when the first open fails.
#pragma once

#include <cstdint>

#include "common/status.h"
#include "common/types.h"
#include "core/paths.h"

namespace hivekit {

// Opens with access, then once more with the 64-bit view added if that failed.
// True with *key set on success; a null key counts as failure.
bool openExistingKey(RootKey root, const WideChar* subkey, AccessMask access, KeyHandle* key);

// Queries valueName of the key at subkey in one platform step, the key opened
// as openExistingKey opens it: with access, and once more with the 64-bit view
// added if that open failed. The query's status, or the last open's when
// neither opened the key. *type, data and *byteCount as queryValue takes them.
Status queryExistingKey(RootKey root, const WideChar* subkey, AccessMask access,
                        const WideChar* valueName, ValueType* type, std::uint8_t* data,
                        std::uint32_t* byteCount);

}  // namespace hivekit
