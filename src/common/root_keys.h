// The three roots a registry path can name, their names and the predefined
// handles that stand for them.
#pragma once

#include <cstdint>

#include "common/types.h"

namespace hivekit {

enum class RootKey { kNone, kCurrentUser, kLocalMachine, kClassesRoot };

struct RootKeyName {
  RootKey root;
  const char16_t* name;       // "HKEY_CURRENT_USER"
  const char16_t* shortName;  // "HKCU", as reg.exe and .reg tools accept it
};

// The three roots other than kNone, in the order paths are tested against them.
extern const RootKeyName kRootKeyNames[3];

// The root's full name; empty for kNone.
const char16_t* rootKeyName(RootKey root);

// The predefined root handles carry the values Windows gives them, sign-extended
// to pointer width as the Windows headers do.
inline KeyHandle predefinedKey(std::uint32_t code) {
  return reinterpret_cast<KeyHandle>(static_cast<std::intptr_t>(static_cast<std::int32_t>(code)));
}
inline KeyHandle classesRootKey() { return predefinedKey(0x80000000u); }
inline KeyHandle currentUserKey() { return predefinedKey(0x80000001u); }
inline KeyHandle localMachineKey() { return predefinedKey(0x80000002u); }
inline KeyHandle usersKey() { return predefinedKey(0x80000003u); }

// True for every handle Windows predefines: HKEY_CLASSES_ROOT (0x80000000) up to
// HKEY_CURRENT_USER_LOCAL_SETTINGS (0x80000007), HKEY_PERFORMANCE_TEXT (0x80000050)
// and HKEY_PERFORMANCE_NLSTEXT (0x80000060). Such handles are never closed.
bool isPredefinedKey(KeyHandle handle);

// The predefined handle of a root other than kNone; null for kNone.
KeyHandle rootKeyHandle(RootKey root);

// The root that a predefined handle stands for; kNone for every other handle.
RootKey rootKeyOf(KeyHandle handle);

}  // namespace hivekit
