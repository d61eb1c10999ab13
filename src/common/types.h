// The registry's own vocabulary, declared for every system so that the core is
// one code path: the types and codes are the ones advapi32 uses.
#pragma once

#include <cstdint>
#include <string>

namespace hivekit {

// A UTF-16 code unit, as the wide Windows functions take it.
using WideChar = char16_t;
using WideString = std::u16string;

// A NUL-terminated UTF-16 string that the caller keeps alive, as the wide
// registry functions take one: made from a WideString (its c_str()) or from
// terminated units, so that callers with either need no copy. Both conversions
// are implicit on purpose.
class WideText {
 public:
  WideText(const WideChar* units) : units_(units) {}
  WideText(const WideString& text) : units_(text.c_str()) {}
  const WideChar* c_str() const { return units_; }

 private:
  const WideChar* units_;
};

// A registry value type code (REG_*).
using ValueType = std::uint32_t;

// An access mask (REGSAM).
using AccessMask = std::uint32_t;

// An open registry key. Opaque: only the platform layer knows what stands behind it.
struct OpaqueKey;
using KeyHandle = OpaqueKey*;

namespace value_type {
constexpr ValueType kNone = 0;
constexpr ValueType kString = 1;          // REG_SZ
constexpr ValueType kExpandString = 2;    // REG_EXPAND_SZ
constexpr ValueType kBinary = 3;          // REG_BINARY
constexpr ValueType kDword = 4;           // REG_DWORD
constexpr ValueType kDwordBigEndian = 5;  // REG_DWORD_BIG_ENDIAN
constexpr ValueType kLink = 6;            // REG_LINK
constexpr ValueType kMultiString = 7;     // REG_MULTI_SZ
constexpr ValueType kQword = 11;          // REG_QWORD
}  // namespace value_type

namespace access {
constexpr AccessMask kQueryValue = 0x0001;   // KEY_QUERY_VALUE
constexpr AccessMask kSetValue = 0x0002;     // KEY_SET_VALUE
constexpr AccessMask kWow64View64 = 0x0100;  // KEY_WOW64_64KEY
constexpr AccessMask kWow64View32 = 0x0200;  // KEY_WOW64_32KEY
constexpr AccessMask kRead = 0x20019;        // KEY_READ
}  // namespace access

}  // namespace hivekit
