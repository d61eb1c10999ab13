// Splitting a registry path into its root key and subkey.
#include "core/paths.h"

namespace hivekit {
namespace {

// Only A-Z fold: a locale or full Unicode case mapping would let look-alike
// letters (fullwidth, KELVIN SIGN) name a root.
WideChar foldAscii(WideChar unit) {
  return (unit >= u'A' && unit <= u'Z') ? static_cast<WideChar>(unit + 0x20) : unit;
}

// The length of the prefix "name\" that path begins with, or 0. The path's
// terminating NUL never equals a prefix unit, so a short path stops the
// comparison before its end.
std::size_t rootPrefixLength(const WideChar* path, const char16_t* name) {
  std::size_t i = 0;
  for (; name[i] != 0; ++i) {
    if (foldAscii(path[i]) != foldAscii(name[i])) return 0;
  }
  return path[i] == u'\\' ? i + 1 : 0;
}

}  // namespace

SplitPath splitRootPrefix(const WideChar* path) {
  for (const RootKeyName& name : kRootKeyNames) {
    const std::size_t length = rootPrefixLength(path, name.name);
    if (length != 0) return {name.root, path + length};
  }
  return {RootKey::kNone, path};
}

}  // namespace hivekit
