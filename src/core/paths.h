// Registry paths: the three root prefixes and how a path splits into root and subkey.
#pragma once

#include "common/root_keys.h"
#include "common/types.h"

namespace hivekit {

struct SplitPath {
  RootKey root;
  // The rest of the path after the prefix, or the whole path when root is kNone.
  // Points into the caller's NUL-terminated path.
  const WideChar* subkey;
};

// Tests "HKEY_CURRENT_USER\", "HKEY_LOCAL_MACHINE\" and "HKEY_CLASSES_ROOT\" in
// that order, folding ASCII A-Z only. path must be NUL-terminated.
SplitPath splitRootPrefix(const WideChar* path);

}  // namespace hivekit
