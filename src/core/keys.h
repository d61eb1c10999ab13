// The two ways a key is reached: opened for reading or deleting, created for writing.
#pragma once

#include "common/types.h"
#include "core/paths.h"

namespace hivekit {

// Opens with access, then once more with the 64-bit view added if that failed.
// True with *key set on success; a null key counts as failure.
bool openExistingKey(RootKey root, const WideChar* subkey, AccessMask access, KeyHandle* key);

// One create with KEY_SET_VALUE that makes every missing key on the path.
bool createKeyForWriting(RootKey root, const WideChar* subkey, KeyHandle* key);

}  // namespace hivekit
