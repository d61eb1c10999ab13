// Subkey paths as the registry functions take them: validated, split into key
// names, and folded into the form the store looks keys up by.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "common/root_keys.h"
#include "common/status.h"
#include "common/types.h"

namespace hivekit::store {

// Reads a NUL-terminated subkey (null reads as empty). Empty key names, from a
// trailing or doubled backslash, are dropped; a leading backslash fails with
// kBadPathname, and a name longer than 255 units or a path of more than 512 key
// names with kInvalidParameter.
// On success appends each name, folded and preceded by a backslash, to *folded,
// and when names is not null appends each name as spelled to *names.
Status parseSubkey(const WideChar* subkey, WideString* folded, std::vector<WideString>* names);

// Why parseSubkey refuses subkey, in words ("a key name is longer than 255
// characters"); empty when it takes it.
std::string subkeyProblem(const WideChar* subkey);

// How deep below its tree's root a key of depth names beneath view is made: two
// keys deeper beneath HKEY_CLASSES_ROOT, whose new keys go below
// HKEY_LOCAL_MACHINE\SOFTWARE\Classes. No key is made deeper than kMaxKeyDepth,
// so that every stored key can be exported and imported again.
std::size_t depthInTree(RootKey view, std::size_t depth);

// The folded full path of a key of a stored tree (HKEY_CURRENT_USER or
// HKEY_LOCAL_MACHINE): the root's name, then relativePath, a sequence of folded
// key names each preceded by a backslash.
void assignTreePath(RootKey tree, const WideString& relativePath, WideString* path);
WideString treePath(RootKey tree, const WideString& relativePath);

// HKEY_CLASSES_ROOT is a view that merges HKEY_CURRENT_USER\Software\Classes over
// HKEY_LOCAL_MACHINE\Software\Classes: the folded paths HKEY_CLASSES_ROOT plus
// relativePath stands for, in order of precedence.
void assignCurrentUserClassesPath(const WideString& relativePath, WideString* path);
void assignLocalMachineClassesPath(const WideString& relativePath, WideString* path);

}  // namespace hivekit::store
