// Subkey paths as the registry functions take them: validated, split into key
// names, and folded into the form the store looks keys up by.
#pragma once

#include <cstddef>
#include <vector>

#include "platform/types.h"

namespace hivekit::standin {

constexpr std::size_t kMaxKeyNameLength = 255;
constexpr std::size_t kMaxValueNameLength = 16383;
constexpr std::size_t kMaxKeyDepth = 512;  // levels below a root, as on Windows

// The three trees a key can be reached through. HKEY_CLASSES_ROOT is a view that
// merges HKEY_CURRENT_USER\Software\Classes over HKEY_LOCAL_MACHINE\Software\Classes.
enum class KeyView { kCurrentUser, kLocalMachine, kClassesRoot };

// Reads a NUL-terminated subkey (null reads as empty). Empty key names, from a
// trailing or doubled backslash, are dropped; a leading backslash fails with
// kBadPathname, and a name longer than 255 units or a path of more than 512 key
// names with kInvalidParameter.
// On success appends each name, folded and preceded by a backslash, to *folded,
// and when names is not null appends each name as spelled to *names.
Status parseSubkey(const WideChar* subkey, WideString* folded, std::vector<WideString>* names);

// The folded full path of a key of a stored tree: the root's name, then each
// folded key name preceded by a backslash. relativePath is such a sequence.
void assignTreePath(KeyView tree, const WideString& relativePath, WideString* path);
WideString treePath(KeyView tree, const WideString& relativePath);

// The folded paths HKEY_CLASSES_ROOT\relativePath stands for, in order of precedence.
void assignCurrentUserClassesPath(const WideString& relativePath, WideString* path);
void assignLocalMachineClassesPath(const WideString& relativePath, WideString* path);

}  // namespace hivekit::standin
