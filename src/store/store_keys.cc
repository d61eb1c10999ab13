// Keys: found through the cache, and created, with every missing key on the
// way, in one write.
#include <algorithm>

#include "common/limits.h"
#include "common/utf.h"
#include "store/cache_protocol.h"
#include "store/names/key_path.h"
#include "store/store.h"

namespace hivekit::store {
namespace {

// Below each tree's Classes key: the names of a key there begin after the
// tree's root, SOFTWARE and CLASSES.
constexpr std::size_t kClassesLevels = 3;

// The folded path and the names, as spelled, of a key of view made in tree.
// Beneath HKEY_CLASSES_ROOT they begin with that tree's Software\Classes.
void creationPath(RootKey view, RootKey tree, const WideString& foldedPath,
                  const std::vector<WideString>& names, WideString* treeFolded,
                  std::vector<WideString>* treeNames) {
  if (view != RootKey::kClassesRoot) {
    *treeFolded = foldedPath;
    *treeNames = names;
    return;
  }
  *treeFolded = u"\\SOFTWARE\\CLASSES" + foldedPath;
  *treeNames = {tree == RootKey::kLocalMachine ? u"SOFTWARE" : u"Software", u"Classes"};
  treeNames->insert(treeNames->end(), names.begin(), names.end());
}

// Where the root's name ends in a folded full path.
std::size_t rootNameEnd(const WideString& path) { return std::min(path.find(u'\\'), path.size()); }

}  // namespace

Status Store::selectChildKey(KeyId parent, const WideChar* folded, std::size_t length, KeyId* key) {
  const std::string text = utf::toWtf8(folded, length);
  StatementUse use(statements_[parent == 0 ? kFindRootKey : kFindChildKey]);
  if (parent == 0) {
    use.bindText(1, text);
  } else {
    use.bindInteger(1, parent);
    use.bindText(2, text);
  }
  const int code = use.step();
  *key = code == SQLITE_ROW ? use.integerAt(0) : 0;
  return check(code);
}

Status Store::walkDown(const WideString& path, KeyId* deepest, std::size_t* levels) {
  // The root's name, then each key's below it: one lookup a level, and none
  // past the first missing key.
  *deepest = 0;
  *levels = 0;
  for (std::size_t start = 0;;) {
    const std::size_t end = std::min(path.find(u'\\', start), path.size());
    KeyId key = 0;
    const Status status = selectChildKey(*deepest, path.data() + start, end - start, &key);
    if (status != status::kSuccess || key == 0) return status;
    *deepest = key;
    ++*levels;
    if (end == path.size()) return status::kSuccess;
    start = end + 1;
  }
}

Status Store::selectKey(const WideString& path, KeyId* key) {
  std::size_t levels = 0;
  const Status status = walkDown(path, key, &levels);
  const auto names = static_cast<std::size_t>(std::count(path.begin(), path.end(), u'\\')) + 1;
  if (levels != names) *key = 0;
  return status;
}

Status Store::selectKeyBelow(const WideString& path, std::size_t end, KeyId* key,
                             WalkedKeys* walked) {
  Status status = status::kSuccess;
  while (status == status::kSuccess && *key != 0 && end < path.size()) {
    const std::size_t start = end + 1;
    end = std::min(path.find(u'\\', start), path.size());
    status = selectChildKey(*key, path.data() + start, end - start, key);
    if (walked != nullptr) walked->emplace_back(end, *key);
  }
  return status;
}

Store::KeyWalk Store::planWalk(const WideString& path, bool fromCache) {
  KeyWalk walk;
  const std::size_t rootEnd = rootNameEnd(path);
  // From the path's parent up to its root: the deeper the key found, the fewer
  // lookups remain, and a key's siblings share its parent.
  for (std::size_t end = path.size(); fromCache && end > rootEnd;) {
    end = path.rfind(u'\\', end - 1);
    probe_.assign(path, 0, end);
    const KeyId* cached = cache_.findKey(probe_);
    if (cached != nullptr) {
      walk.known = end;
      walk.from = *cached;
      break;
    }
  }
  if (walk.known != 0 && walk.from == 0) return walk;  // a key above is known to be missing
  walk.lookups = walk.known == 0 ? 1 : 0;
  for (std::size_t at = walk.known == 0 ? rootEnd : walk.known; at < path.size();
       at = path.find(u'\\', at + 1)) {
    ++walk.lookups;
  }
  return walk;
}

Status Store::walkKey(const WideString& path, const KeyWalk& walk, KeyId* key) {
  walked_.clear();
  *key = walk.from;
  if (walk.lookups == 0) return status::kSuccess;
  std::size_t end = walk.known;
  if (end == 0) {
    end = rootNameEnd(path);
    const Status status = selectChildKey(0, path.data(), end, key);
    if (status != status::kSuccess) return status;
    walked_.emplace_back(end, *key);
  }
  return selectKeyBelow(path, end, key, &walked_);
}

void Store::keepWalk(std::uint64_t tag, const WideString& path, KeyId key) {
  for (const auto& [end, id] : walked_) {
    if (end < path.size()) cache_.putKey(tag, path.substr(0, end), id);
  }
  cache_.putKey(tag, path, key);
}

Status Store::findCachedKey(const WideString& path, KeyId* key) {
  return readThroughCache(
      [&] {
        const KeyId* cached = cache_.findKey(path);
        if (cached != nullptr) *key = *cached;
        return cached != nullptr;
      },
      [&](bool fromCache) {
        const KeyWalk walk = planWalk(path, fromCache);
        // A walk of several lookups reads one snapshot.
        ReadSnapshot snapshot(this);
        const Status status = walk.lookups > 1 ? snapshot.begin() : status::kSuccess;
        return status != status::kSuccess ? status : walkKey(path, walk, key);
      },
      [&](std::uint64_t tag) { keepWalk(tag, path, *key); });
}

Status Store::findCachedEitherKey(const WideString& first, const WideString& second, KeyId* key,
                                  bool* inFirst) {
  KeyId firstKey = 0;
  KeyId secondKey = 0;
  return readThroughCache(
      [&] {
        const KeyId* cachedFirst = cache_.findKey(first);
        const KeyId* cachedSecond = cache_.findKey(second);
        if (cachedFirst == nullptr || (*cachedFirst == 0 && cachedSecond == nullptr)) return false;
        *inFirst = *cachedFirst != 0;
        *key = *inFirst ? *cachedFirst : *cachedSecond;
        return true;
      },
      [&](bool) {
        Status status = selectKey(first, &firstKey);
        if (status == status::kSuccess && firstKey == 0) status = selectKey(second, &secondKey);
        *inFirst = firstKey != 0;
        if (status == status::kSuccess) *key = *inFirst ? firstKey : secondKey;
        return status;
      },
      // The second path is looked up, and so known, only when the first is absent.
      [&](std::uint64_t tag) {
        cache_.putKey(tag, first, firstKey);
        if (firstKey == 0) cache_.putKey(tag, second, secondKey);
      });
}

Status Store::findFoldedKey(RootKey view, const WideString& foldedPath, KeyId* key, RootKey* tree) {
  Status status = status::kSuccess;
  if (view == RootKey::kClassesRoot) {
    assignCurrentUserClassesPath(foldedPath, &firstPath_);
    assignLocalMachineClassesPath(foldedPath, &secondPath_);
    bool inUserTree = false;
    status = findCachedEitherKey(firstPath_, secondPath_, key, &inUserTree);
    *tree = inUserTree ? RootKey::kCurrentUser : RootKey::kLocalMachine;
  } else {
    assignTreePath(view, foldedPath, &firstPath_);
    status = findCachedKey(firstPath_, key);
    *tree = view;
  }
  if (status != status::kSuccess || *key == 0) *tree = RootKey::kNone;
  return status;
}

Status Store::findKey(RootKey view, const WideChar* subkey, KeyId* key, RootKey* tree) {
  folded_.clear();
  RootKey found = RootKey::kNone;
  const Status status = parseSubkey(subkey, &folded_, nullptr);
  if (status != status::kSuccess) return status;
  const Status lookup = findFoldedKey(view, folded_, key, &found);
  if (tree != nullptr) *tree = found;
  return lookup;
}

Status Store::createTreeKey(RootKey tree, const WideString& foldedPath,
                            const std::vector<WideString>& names, CreatedKeys* created,
                            KeyId* key) {
  WideString path = treePath(tree, u"");
  KeyId parent = 0;
  Status status = selectChildKey(0, path.data(), path.size(), &parent);
  if (status != status::kSuccess) return status;
  if (parent == 0) return status::kRegistryCorrupt;  // a root row is missing

  std::size_t position = 0;
  bool missing = false;  // below a key just made, every key is missing too
  for (const WideString& name : names) {
    std::size_t end = foldedPath.find(u'\\', position + 1);
    if (end == WideString::npos) end = foldedPath.size();
    const std::size_t nameStart = position + 1;
    path.append(foldedPath, position, end - position);
    position = end;

    KeyId id = 0;
    if (!missing) {
      status = selectChildKey(parent, foldedPath.data() + nameStart, end - nameStart, &id);
      if (status != status::kSuccess) return status;
    }
    if (id == 0) {
      missing = true;
      const std::string nameText = utf::toWtf8(name);
      const std::string foldedText = utf::toWtf8(foldedPath.data() + nameStart, end - nameStart);
      StatementUse use(statements_[kInsertKey]);
      use.bindInteger(1, parent);
      use.bindText(2, nameText);
      use.bindText(3, foldedText);
      status = check(use.step());
      if (status != status::kSuccess) return status;
      id = sqlite3_last_insert_rowid(db_);
      if (created != nullptr) created->emplace_back(path, id);
    }
    parent = id;
  }
  *key = parent;
  return status::kSuccess;
}

Status Store::findShownKey(RootKey view, const WideString& foldedPath, ShownKey* shown) {
  *shown = ShownKey{};
  if (view != RootKey::kClassesRoot) {
    const Status status = selectKey(treePath(view, foldedPath), &shown->key);
    if (shown->key != 0) shown->tree = view;
    return status;
  }
  WideString path;
  KeyId user = 0;
  KeyId machine = 0;
  assignCurrentUserClassesPath(foldedPath, &path);
  Status status = selectKey(path, &user);
  if (status == status::kSuccess) {
    assignLocalMachineClassesPath(foldedPath, &path);
    status = selectKey(path, &machine);
  }
  if (status == status::kSuccess && user != 0) *shown = {user, machine, RootKey::kCurrentUser};
  if (status == status::kSuccess && user == 0 && machine != 0) {
    *shown = {machine, 0, RootKey::kLocalMachine};
  }
  return status;
}

Status Store::creationTree(RootKey view, const WideString& foldedPath, RootKey* tree) {
  *tree = view;
  if (view != RootKey::kClassesRoot) return status::kSuccess;
  // As Windows does: machine-wide, unless the key's nearest existing parent is
  // the user's alone, below which it is made. Each tree's own prefixes exist
  // only so far as either has them, so the deepest prefix either tree has is
  // that parent; the Classes keys themselves count as both trees'.
  WideString path;
  KeyId deepest = 0;
  std::size_t user = 0;
  std::size_t machine = 0;
  assignCurrentUserClassesPath(foldedPath, &path);
  Status status = walkDown(path, &deepest, &user);
  if (status == status::kSuccess) {
    assignLocalMachineClassesPath(foldedPath, &path);
    status = walkDown(path, &deepest, &machine);
  }
  const bool userAlone = user > kClassesLevels && user > machine;
  *tree = userAlone ? RootKey::kCurrentUser : RootKey::kLocalMachine;
  return status;
}

Status Store::findKeyWithin(RootKey view, const WideString& foldedPath, KeyId* key) {
  ShownKey shown;
  const Status status = findShownKey(view, foldedPath, &shown);
  *key = shown.key;
  return status;
}

Status Store::createKeyWithin(RootKey view, const WideString& foldedPath,
                              const std::vector<WideString>& names, WriteRights rights,
                              CreatedKeys* created, KeyId* key, RootKey* tree) {
  ShownKey shown;
  Status status = findShownKey(view, foldedPath, &shown);
  *key = shown.key;
  if (tree != nullptr) *tree = shown.tree;
  if (status != status::kSuccess || *key != 0) return status;
  if (depthInTree(view, names.size()) > kMaxKeyDepth) return status::kInvalidParameter;
  RootKey target = view;
  status = creationTree(view, foldedPath, &target);
  if (status != status::kSuccess) return status;
  if (target == RootKey::kLocalMachine && rights == WriteRights::kStandardUser) {
    return status::kAccessDenied;
  }
  WideString treeFolded;
  std::vector<WideString> treeNames;
  creationPath(view, target, foldedPath, names, &treeFolded, &treeNames);
  status = createTreeKey(target, treeFolded, treeNames, created, key);
  if (status == status::kSuccess && tree != nullptr) *tree = target;
  return status;
}

Status Store::createKey(RootKey view, const WideChar* subkey, WriteRights rights, KeyId* key,
                        RootKey* tree) {
  Status status = findKey(view, subkey, key, tree);
  if (status != status::kSuccess || *key != 0) return status;
  // The names as spelled are needed only for what is missing.
  WideString foldedPath;
  std::vector<WideString> names;
  status = parseSubkey(subkey, &foldedPath, &names);
  if (status != status::kSuccess) return status;
  if (rights == WriteRights::kStandardUser) {
    // Refused before any write begins, so that a refusal moves no counter and
    // empties no cache; looked at again under the write lock.
    RootKey target = view;
    status = creationTree(view, foldedPath, &target);
    if (status != status::kSuccess) return status;
    if (target == RootKey::kLocalMachine) return status::kAccessDenied;
  }

  CreatedKeys created;
  return writeThroughCache(
      // Looked up again under the write lock: another process may have made it.
      [&] { return createKeyWithin(view, foldedPath, names, rights, &created, key, tree); },
      [&] {
        for (const auto& [path, id] : created) cache_.noteKey(path, id);
      });
}

Status Store::deleteKeyTree(KeyId key) {
  // The foreign keys cascade to every key below and to all their values.
  StatementUse use(statements_[kDeleteKey]);
  use.bindInteger(1, key);
  return check(use.step());
}

}  // namespace hivekit::store
