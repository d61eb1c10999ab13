// Expansion of %NAME% references in REG_EXPAND_SZ data.
#pragma once

#include <cstdint>

#include "common/types.h"

namespace hivekit::platform {

// ExpandEnvironmentStringsW(source, destination, size): source is NUL-terminated;
// size counts units, terminator included. Returns the units the expanded text
// needs with its terminator (written only when that fits in size), or 0 on failure.
std::uint32_t expandEnvironmentStrings(const WideChar* source, WideChar* destination,
                                       std::uint32_t size);

}  // namespace hivekit::platform
