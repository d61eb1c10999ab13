// Keys: found through the cache, and created, with every missing key on the
// way, in one write.
#include <algorithm>

#include "common/limits.h"
#include "common/utf.h"
#include "platform/standin/store/cache_protocol.h"
#include "platform/standin/store/key_path.h"
#include "platform/standin/store/store.h"

namespace hivekit::standin {
namespace {

// Where a key created through view lands: its tree, and its folded path and
// names there. A key that HKEY_CLASSES_ROOT shows from neither tree is made
// machine-wide.
void creationTarget(RootKey view, const WideString& foldedPath,
                    const std::vector<WideString>& names, RootKey* tree, WideString* treeFolded,
                    std::vector<WideString>* treeNames) {
  // Outside the merged classes view the view is itself the tree, so path and names pass through
  // unchanged.
  if (view != RootKey::kClassesRoot) {
    *tree = view;
    *treeFolded = foldedPath;
    *treeNames = names;
    return;
  }
  *tree = RootKey::kLocalMachine;
  *treeFolded = u"\\SOFTWARE\\CLASSES" + foldedPath;
  *treeNames = {u"SOFTWARE", u"Classes"};
  // Two names go in front of the list just as two went in front of the path, because createTreeKey
  // walks both in step. "\X" with {X} becomes "\SOFTWARE\CLASSES\X" with {SOFTWARE, Classes, X}.
  treeNames->insert(treeNames->end(), names.begin(), names.end());
}

// Where the root's name ends in a folded full path.
std::size_t rootNameEnd(const WideString& path) { return std::min(path.find(u'\\'), path.size()); }

}  // namespace

// A parent of 0 asks for a root, which has no parent row to bind. A key that is not there is no
// error: *key becomes 0. A failed step sets 0 too, so callers test the status before they trust a
// 0 as "missing".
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
  // check also notes corruption in damaged_, so step results go through it rather than straight to
  // statusFromSqlite.
  return check(code);
}

Status Store::selectKey(const WideString& path, KeyId* key) {
  // The root's name, then each key's below it: one lookup a level, and none
  // past the first missing key.
  const std::size_t end = rootNameEnd(path);
  Status status = selectChildKey(0, path.data(), end, key);
  if (status == status::kSuccess) status = selectKeyBelow(path, end, key, nullptr);
  return status;
}

// On entry *key is the key whose path ends at end, and each round replaces it with its child. A
// missing child leaves 0 there, which ends the loop with success.
Status Store::selectKeyBelow(const WideString& path, std::size_t end, KeyId* key,
                             WalkedKeys* walked) {
  Status status = status::kSuccess;
  while (status == status::kSuccess && *key != 0 && end < path.size()) {
    const std::size_t start = end + 1;
    // After the last name find gives npos, the largest size, and min turns it into the path's
    // length, which ends the loop.
    end = std::min(path.find(u'\\', start), path.size());
    status = selectChildKey(*key, path.data() + start, end - start, key);
    // A missing key is recorded too, with id 0, so that its absence can be cached like a found id.
    if (walked != nullptr) walked->emplace_back(end, *key);
  }
  return status;
}

// Chooses where a walk starts and counts its lookups without touching the database. For ROOT\A\B\C
// with ROOT\A cached, two lookups remain, B and C; with nothing cached there are four, the root
// included.
Store::KeyWalk Store::planWalk(const WideString& path, bool fromCache) {
  KeyWalk walk;
  const std::size_t rootEnd = rootNameEnd(path);
  // From the path's parent up to its root: the deeper the key found, the fewer
  // lookups remain, and a key's siblings share its parent.
  for (std::size_t end = path.size(); fromCache && end > rootEnd;) {
    // Searching from end - 1 steps over the separator found in the round before. The last prefix
    // tried is the root's name alone.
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
  // Each separator from the starting point on stands for one name still to look up.
  for (std::size_t at = walk.known == 0 ? rootEnd : walk.known; at < path.size();
       at = path.find(u'\\', at + 1)) {
    ++walk.lookups;
  }
  return walk;
}

Status Store::walkKey(const WideString& path, const KeyWalk& walk, KeyId* key) {
  // Emptied even when no lookup follows, or keepWalk would store the keys of an earlier walk under
  // prefixes of this path.
  walked_.clear();
  *key = walk.from;
  // No lookups are left only when a cached ancestor is missing, so walk.from is 0 and the answer
  // is "missing".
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
    // The entry that reaches the path's end is the path itself, which is stored once, below.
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
        // A single lookup is one statement and consistent by itself, so it is spared the cost of a
        // snapshot.
        const Status status = walk.lookups > 1 ? snapshot.begin() : status::kSuccess;
        return status != status::kSuccess ? status : walkKey(path, walk, key);
      },
      [&](std::uint64_t tag) { keepWalk(tag, path, *key); });
}

Status Store::findCachedEitherKey(const WideString& first, const WideString& second, KeyId* key) {
  KeyId firstKey = 0;
  KeyId secondKey = 0;
  return readThroughCache(
      [&] {
        const KeyId* cachedFirst = cache_.findKey(first);
        const KeyId* cachedSecond = cache_.findKey(second);
        // The cache can answer only if the first path is known and, where that is missing, the
        // second is known too. First 5 gives 5 whatever the second is; first 0 and second 7 give
        // 7; first 0 and second unknown is a miss.
        if (cachedFirst == nullptr || (*cachedFirst == 0 && cachedSecond == nullptr)) return false;
        *key = *cachedFirst != 0 ? *cachedFirst : *cachedSecond;
        return true;
      },
      [&](bool) {
        Status status = selectKey(first, &firstKey);
        if (status == status::kSuccess && firstKey == 0) status = selectKey(second, &secondKey);
        if (status == status::kSuccess) *key = firstKey != 0 ? firstKey : secondKey;
        return status;
      },
      // The second path is looked up, and so known, only when the first is absent.
      [&](std::uint64_t tag) {
        cache_.putKey(tag, first, firstKey);
        if (firstKey == 0) cache_.putKey(tag, second, secondKey);
      });
}

Status Store::findFoldedKey(RootKey view, const WideString& foldedPath, KeyId* key) {
  // The current user's path goes first, so its key hides the machine's. Both paths are built in
  // member buffers that the next call overwrites.
  if (view == RootKey::kClassesRoot) {
    assignCurrentUserClassesPath(foldedPath, &firstPath_);
    assignLocalMachineClassesPath(foldedPath, &secondPath_);
    return findCachedEitherKey(firstPath_, secondPath_, key);
  }
  assignTreePath(view, foldedPath, &firstPath_);
  return findCachedKey(firstPath_, key);
}

Status Store::findKey(RootKey view, const WideChar* subkey, KeyId* key) {
  folded_.clear();
  const Status status = parseSubkey(subkey, &folded_, nullptr);
  return status != status::kSuccess ? status : findFoldedKey(view, folded_, key);
}

// Walks down from the root's row, inserting from the first missing name on. It undoes nothing when
// a later insert fails; rows already made are left to the caller's transaction. With no names the
// result is the root itself.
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
    // position rests on the separator before the current name. In "\SOFTWARE\CLASSES" the first
    // round takes 0 to 9 and the second 9 to 17.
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
      // Read before the next insert on this connection replaces it; the next level needs it as its
      // parent.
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
  if (view != RootKey::kClassesRoot) return selectKey(treePath(view, foldedPath), &shown->key);
  WideString path;
  KeyId user = 0;
  KeyId machine = 0;
  assignCurrentUserClassesPath(foldedPath, &path);
  Status status = selectKey(path, &user);
  if (status == status::kSuccess) {
    // The machine's key is looked up even when the user's exists, because ShownKey carries both:
    // user 7 and machine 4 give {7, 4}, while user 0 and machine 4 give {4, 0}.
    assignLocalMachineClassesPath(foldedPath, &path);
    status = selectKey(path, &machine);
  }
  if (status == status::kSuccess)
    *shown = user != 0 ? ShownKey{user, machine} : ShownKey{machine, 0};
  return status;
}

Status Store::findKeyWithin(RootKey view, const WideString& foldedPath, KeyId* key) {
  ShownKey shown;
  const Status status = findShownKey(view, foldedPath, &shown);
  *key = shown.key;
  return status;
}

Status Store::createKeyWithin(RootKey view, const WideString& foldedPath,
                              const std::vector<WideString>& names, CreatedKeys* created,
                              KeyId* key) {
  const Status status = findKeyWithin(view, foldedPath, key);
  if (status != status::kSuccess || *key != 0) return status;
  // An existing key has already been returned, so the depth limit applies only to keys about to be
  // made.
  if (depthInTree(view, names.size()) > kMaxKeyDepth) return status::kInvalidParameter;
  RootKey tree = view;
  WideString treeFolded;
  std::vector<WideString> treeNames;
  creationTarget(view, foldedPath, names, &tree, &treeFolded, &treeNames);
  return createTreeKey(tree, treeFolded, treeNames, created, key);
}

Status Store::createKey(RootKey view, const WideChar* subkey, KeyId* key) {
  // A key that already exists is returned from here without starting a write.
  Status status = findKey(view, subkey, key);
  if (status != status::kSuccess || *key != 0) return status;
  // The names as spelled are needed only for what is missing.
  WideString foldedPath;
  std::vector<WideString> names;
  status = parseSubkey(subkey, &foldedPath, &names);
  if (status != status::kSuccess) return status;

  CreatedKeys created;
  return writeThroughCache(
      // Looked up again under the write lock: another process may have made it.
      [&] { return createKeyWithin(view, foldedPath, names, &created, key); },
      [&] {
        // The list holds just the keys this call inserted, ancestors included; it is empty if the
        // key turned up in the second lookup.
        for (const auto& [path, id] : created) cache_.noteKey(path, id);
      });
}

// The cascade depends on connect turning foreign_keys on for the connection. Only the database is
// changed here: cached ids of the deleted keys are not dropped.
Status Store::deleteKeyTree(KeyId key) {
  // The foreign keys cascade to every key below and to all their values.
  StatementUse use(statements_[kDeleteKey]);
  use.bindInteger(1, key);
  return check(use.step());
}

}  // namespace hivekit::standin
