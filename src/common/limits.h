// The registry's limits on names and paths, as Windows sets them.
#pragma once

#include <cstddef>

namespace hivekit {

constexpr std::size_t kMaxKeyNameLength = 255;      // UTF-16 units of one key name
constexpr std::size_t kMaxValueNameLength = 16383;  // UTF-16 units of a value name
constexpr std::size_t kMaxKeyDepth = 512;           // key names below a root

}  // namespace hivekit
