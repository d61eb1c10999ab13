// Splitting a registry path into its root key and subkey.
#include "core/paths.h"

namespace hivekit {
namespace {

struct RootPrefix {
  const char16_t* text;
  std::size_t length;
  RootKey root;
};

constexpr RootPrefix kRootPrefixes[] = {
    {u"HKEY_CURRENT_USER\\", 18, RootKey::kCurrentUser},
    {u"HKEY_LOCAL_MACHINE\\", 19, RootKey::kLocalMachine},
    {u"HKEY_CLASSES_ROOT\\", 18, RootKey::kClassesRoot},
};

// Only A-Z fold: a locale or full Unicode case mapping would let look-alike
// letters (fullwidth, KELVIN SIGN) name a root.
WideChar foldAscii(WideChar unit) {
  return (unit >= u'A' && unit <= u'Z') ? static_cast<WideChar>(unit + 0x20) : unit;
}

// The path's terminating NUL never equals a prefix unit, so a short path stops the
// comparison before its end.
bool startsWithPrefix(const WideChar* path, const RootPrefix& prefix) {
  for (std::size_t i = 0; i < prefix.length; ++i) {
    if (foldAscii(path[i]) != foldAscii(prefix.text[i])) return false;
  }
  return true;
}

}  // namespace

SplitPath splitRootPrefix(const WideChar* path) {
  for (const RootPrefix& prefix : kRootPrefixes) {
    if (startsWithPrefix(path, prefix)) return {prefix.root, path + prefix.length};
  }
  return {RootKey::kNone, path};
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

}  // namespace hivekit
