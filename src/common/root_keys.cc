// Root names and handles.
#include "common/root_keys.h"

namespace hivekit {

const RootKeyName kRootKeyNames[3] = {
    {RootKey::kCurrentUser, u"HKEY_CURRENT_USER", u"HKCU"},
    {RootKey::kLocalMachine, u"HKEY_LOCAL_MACHINE", u"HKLM"},
    {RootKey::kClassesRoot, u"HKEY_CLASSES_ROOT", u"HKCR"},
};

// The scan compares the root field and does not index by enum value, because the table has no
// kNone row and its positions differ from the enum's numbers. A root without a row gives an empty
// string, not null.
const char16_t* rootKeyName(RootKey root) {
  for (const RootKeyName& name : kRootKeyNames) {
    if (name.root == root) return name.name;
  }
  return u"";
}

bool isPredefinedKey(KeyHandle handle) {
  const auto value = reinterpret_cast<std::intptr_t>(handle);
  // Keeps the low 32 bits so that the next test can widen them again and compare. With 64-bit
  // pointers 0xFFFFFFFF80000001 passes, while 0x0000000080000001 does not.
  const auto code = static_cast<std::uint32_t>(value);
  // The predefined values are negative 32-bit numbers widened with their sign.
  if (value != static_cast<std::int32_t>(code)) return false;
  return (code >= 0x80000000u && code <= 0x80000007u) || code == 0x80000050u || code == 0x80000060u;
}

KeyHandle rootKeyHandle(RootKey root) {
  switch (root) {
    case RootKey::kCurrentUser:
      return currentUserKey();
    case RootKey::kLocalMachine:
      return localMachineKey();
    case RootKey::kClassesRoot:
      return classesRootKey();
    case RootKey::kNone:
      break;
  }
  return nullptr;
}

// HKEY_USERS is predefined yet has no row, so kNone does not mean that a handle is an ordinary
// key.
RootKey rootKeyOf(KeyHandle handle) {
  for (const RootKeyName& name : kRootKeyNames) {
    if (handle == rootKeyHandle(name.root)) return name.root;
  }
  return RootKey::kNone;
}

}  // namespace hivekit
