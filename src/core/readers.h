// Reading one text or 32-bit value, beneath one root or through the root search.
#pragma once

#include <cstdint>

#include "common/types.h"
#include "core/paths.h"

namespace hivekit {

// REG_SZ, REG_MULTI_SZ and REG_EXPAND_SZ of at most 4096 bytes. *text is written
// only on success.
bool readStringValue(RootKey root, const WideChar* subkey, const WideChar* valueName,
                     WideString* text);

// REG_DWORD or REG_BINARY of exactly 4 bytes, little-endian.
bool readDwordValue(RootKey root, const WideChar* subkey, const WideChar* valueName,
                    std::uint32_t* value);

// A prefixed path is read beneath its root alone; a bare one beneath
// HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE, HKEY_CLASSES_ROOT in turn.
WideString lookupString(WideText path, WideText valueName, WideText defaultText);

// As lookupString, but a bare path is searched beneath the first two roots only.
std::uint32_t lookupUInt32(WideText path, WideText valueName, std::uint32_t defaultValue);

}  // namespace hivekit
