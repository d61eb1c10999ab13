// Windows registry types and codes, declared for every system so that the core
// is one code path: the values are the ones advapi32 and kernel32 use.
#pragma once

#include <cstdint>
#include <string>

namespace hivekit {

// A UTF-16 code unit, as the wide Windows functions take it.
using WideChar = char16_t;
using WideString = std::u16string;

// A registry status (Windows LONG): 0 is success, anything else a failure.
using Status = std::int32_t;

// A registry value type code (REG_*).
using ValueType = std::uint32_t;

// An access mask (REGSAM).
using AccessMask = std::uint32_t;

// An open registry key. Opaque: only the platform layer knows what stands behind it.
struct OpaqueKey;
using KeyHandle = OpaqueKey*;

namespace status {
constexpr Status kSuccess = 0;
constexpr Status kFileNotFound = 2;
constexpr Status kAccessDenied = 5;
constexpr Status kInvalidHandle = 6;
constexpr Status kInvalidParameter = 87;
constexpr Status kBadPathname = 161;
constexpr Status kMoreData = 234;
constexpr Status kNoMoreItems = 259;
}  // namespace status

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

// The predefined root handles carry the values Windows gives them, sign-extended
// to pointer width as the Windows headers do.
inline KeyHandle predefinedKey(std::uint32_t code) {
  return reinterpret_cast<KeyHandle>(static_cast<std::intptr_t>(static_cast<std::int32_t>(code)));
}
inline KeyHandle classesRootKey() { return predefinedKey(0x80000000u); }
inline KeyHandle currentUserKey() { return predefinedKey(0x80000001u); }
inline KeyHandle localMachineKey() { return predefinedKey(0x80000002u); }
inline KeyHandle usersKey() { return predefinedKey(0x80000003u); }

}  // namespace hivekit
