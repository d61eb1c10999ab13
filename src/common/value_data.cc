// UTF-16LE packing, whatever the byte order of the host.
#include "common/value_data.h"

namespace hivekit {

std::string utf16LeBytes(const WideChar* units, std::size_t count) {
  std::string bytes(count * 2, '\0');
  for (std::size_t i = 0; i < count; ++i) {
    // The shifts and masks work on the unit's value, not its memory, so U+20AC gives AC 20 on any
    // host.
    bytes[2 * i] = static_cast<char>(units[i] & 0xFF);
    bytes[2 * i + 1] = static_cast<char>(units[i] >> 8);
  }
  return bytes;
}

WideString utf16LeUnits(const char* bytes, std::size_t byteCount) {
  const std::size_t unitCount = byteCount / 2;
  WideString units(unitCount, u'\0');
  for (std::size_t i = 0; i < unitCount; ++i) {
    // Without the unsigned cast, a byte such as AC could widen to a negative number whose upper
    // bits swamp the high byte in the OR.
    const auto low = static_cast<unsigned char>(bytes[2 * i]);
    const auto high = static_cast<unsigned char>(bytes[2 * i + 1]);
    units[i] = static_cast<WideChar>(low | high << 8);
  }
  return units;
}

}  // namespace hivekit
