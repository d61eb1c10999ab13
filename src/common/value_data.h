// How values are laid out as registry bytes: each layout in one place, with one
// function for each direction.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "common/types.h"

namespace hivekit {

// REG_SZ, REG_EXPAND_SZ and REG_MULTI_SZ: the types whose data are UTF-16 text.
inline bool isTextType(ValueType type) {
  return type == value_type::kString || type == value_type::kExpandString ||
         type == value_type::kMultiString;
}

// REG_DWORD: the 32 bits, least significant byte first.
inline std::array<std::uint8_t, 4> dwordBytes(std::uint32_t value) {
  return {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
          static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
}
inline std::uint32_t dwordOfBytes(const std::uint8_t* bytes) {
  return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
         static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}

// UTF-16 units as little-endian bytes, and back: whole units only, so a last odd
// byte, half a unit, is dropped.
std::string utf16LeBytes(const WideChar* units, std::size_t count);
inline std::string utf16LeBytes(const WideString& units) {
  return utf16LeBytes(units.data(), units.size());
}
WideString utf16LeUnits(const char* bytes, std::size_t byteCount);
inline WideString utf16LeUnits(const std::string& bytes) {
  return utf16LeUnits(bytes.data(), bytes.size());
}

// REG_SZ as the writers store a text: its units and one NUL unit.
inline std::string stringValueBytes(const WideString& text) {
  std::string bytes = utf16LeBytes(text);
  bytes.append(2, '\0');
  return bytes;
}

// The text a reader takes from string data of byteCount bytes: the first
// byteCount / 2 - 1 units. The last whole unit is the terminator of well-formed
// data; embedded NUL units are kept.
inline WideString stringValueText(const WideChar* units, std::uint32_t byteCount) {
  const std::uint32_t wholeUnits = byteCount / 2;
  return wholeUnits == 0 ? WideString() : WideString(units, wholeUnits - 1);
}

}  // namespace hivekit
