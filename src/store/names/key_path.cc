// Parsing and folding of subkey paths.
#include "store/names/key_path.h"

#include <algorithm>
#include <string>

#include "common/limits.h"
#include "store/names/case_folding.h"

namespace hivekit::store {

Status parseSubkey(const WideChar* subkey, WideString* folded, std::vector<WideString>* names) {
  if (subkey == nullptr) return status::kSuccess;
  if (subkey[0] == u'\\') return status::kBadPathname;
  const std::size_t start = folded->size();
  // Room for the longest path that can pass, at most.
  const std::size_t longest = (kMaxKeyNameLength + 1) * kMaxKeyDepth;
  folded->reserve(start + std::min(std::char_traits<WideChar>::length(subkey), longest));
  const std::size_t namesStart = names != nullptr ? names->size() : 0;
  const WideChar* cursor = subkey;
  std::size_t depth = 0;
  while (*cursor != 0) {
    const WideChar* name = cursor;
    while (*cursor != 0 && *cursor != u'\\') ++cursor;
    const std::size_t length = static_cast<std::size_t>(cursor - name);
    if (length > kMaxKeyNameLength || (length > 0 && ++depth > kMaxKeyDepth)) {
      folded->resize(start);
      if (names != nullptr) names->resize(namesStart);
      return status::kInvalidParameter;
    }
    if (length > 0) {
      *folded += u'\\';
      appendFolded(name, length, folded);
      if (names != nullptr) names->emplace_back(name, length);
    }
    while (*cursor == u'\\') ++cursor;
  }
  return status::kSuccess;
}

std::string subkeyProblem(const WideChar* subkey) {
  WideString folded;
  switch (parseSubkey(subkey, &folded, nullptr)) {
    case status::kSuccess:
      return std::string();
    case status::kBadPathname:
      return "the key path begins with a backslash";
    default:
      break;
  }
  // kInvalidParameter: a name too long, or too many of them.
  for (const WideChar* cursor = subkey; *cursor != 0;) {
    const WideChar* name = cursor;
    while (*cursor != 0 && *cursor != u'\\') ++cursor;
    if (static_cast<std::size_t>(cursor - name) > kMaxKeyNameLength) {
      return "a key name is longer than " + std::to_string(kMaxKeyNameLength) + " characters";
    }
    while (*cursor == u'\\') ++cursor;
  }
  return "the key path is more than " + std::to_string(kMaxKeyDepth) + " keys deep";
}

std::size_t depthInTree(RootKey view, std::size_t depth) {
  return view == RootKey::kClassesRoot ? depth + 2 : depth;
}

void assignTreePath(RootKey tree, const WideString& relativePath, WideString* path) {
  // The root names are all capitals already: they are their own folded form.
  path->assign(
      rootKeyName(tree == RootKey::kLocalMachine ? RootKey::kLocalMachine : RootKey::kCurrentUser));
  path->append(relativePath);
}

WideString treePath(RootKey tree, const WideString& relativePath) {
  WideString path;
  assignTreePath(tree, relativePath, &path);
  return path;
}

void assignCurrentUserClassesPath(const WideString& relativePath, WideString* path) {
  path->assign(u"HKEY_CURRENT_USER\\SOFTWARE\\CLASSES").append(relativePath);
}

void assignLocalMachineClassesPath(const WideString& relativePath, WideString* path) {
  path->assign(u"HKEY_LOCAL_MACHINE\\SOFTWARE\\CLASSES").append(relativePath);
}

}  // namespace hivekit::store
