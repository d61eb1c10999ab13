// The store's import and export: a list of operations applied in one transaction,
// and key trees read out in one snapshot.
#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "common/limits.h"
#include "common/utf.h"
#include "store/cache_protocol.h"
#include "store/names/case_folding.h"
#include "store/names/key_path.h"
#include "store/store.h"

namespace hivekit::store {
namespace {

using regfile::ExportedKey;
using regfile::RegOperation;

}  // namespace

Status Store::applyOperation(const RegOperation& operation, NamedKey* last, std::string* problem) {
  if (operation.keyPath.find(u'\0') != WideString::npos) {
    *problem = "the key path holds a NUL character";
    return status::kInvalidParameter;
  }
  const RootKey view = operation.root;
  const bool deletesTree = operation.kind == RegOperation::Kind::kDeleteKeyTree;
  // The key the last operation named, which exists: nothing to parse or find.
  const bool namedLast =
      !deletesTree && last->key != 0 && last->view == view && last->keyPath == operation.keyPath;
  WideString folded;
  std::vector<WideString> names;
  Status status = status::kSuccess;
  if (!namedLast) {
    status = parseSubkey(operation.keyPath.c_str(), &folded, &names);
    if (status != status::kSuccess) {
      // Says what is wrong without repeating the operation's names or data.
      *problem = subkeyProblem(operation.keyPath.c_str());
      return status;
    }
  }
  // The key of a create or a set, made when it is missing.
  const auto createdKey = [&](KeyId* key) {
    if (namedLast) {
      *key = last->key;
      return status::kSuccess;
    }
    // The command seeds and edits every tree, as regedit run as an administrator does.
    const Status made =
        createKeyWithin(view, folded, names, WriteRights::kAdministrator, nullptr, key);
    if (made == status::kSuccess) *last = {view, operation.keyPath, *key};
    return made;
  };

  KeyId key = 0;
  bool deleted = false;
  switch (operation.kind) {
    case RegOperation::Kind::kCreateKey:
      status = createdKey(&key);
      break;
    case RegOperation::Kind::kDeleteKeyTree:
      if (folded.empty()) {
        *problem = "a root key cannot be deleted";
        return status::kAccessDenied;
      }
      // The tree may hold the key last named.
      last->key = 0;
      status = findKeyWithin(view, folded, &key);
      if (status == status::kSuccess && key != 0) status = deleteKeyTree(key);
      break;
    case RegOperation::Kind::kSetValue:
      if (operation.valueName.size() > kMaxValueNameLength) {
        *problem = "the value name is longer than 16383 characters";
        return status::kInvalidParameter;
      }
      if (operation.data.size() > UINT32_MAX) {
        *problem = "the value's data are larger than 4 GiB";
        return status::kInvalidParameter;
      }
      status = createdKey(&key);
      if (status == status::kSuccess) {
        status =
            upsertValue(key, operation.valueName, foldedName(operation.valueName), operation.type,
                        reinterpret_cast<const std::uint8_t*>(operation.data.data()),
                        static_cast<std::uint32_t>(operation.data.size()));
      }
      break;
    case RegOperation::Kind::kDeleteValue:
      // As regedit does, deleting what does not exist is no error.
      if (namedLast) {
        key = last->key;
      } else {
        status = findKeyWithin(view, folded, &key);
      }
      if (status == status::kSuccess && key != 0) {
        status = deleteValueRow(key, foldedName(operation.valueName), &deleted);
      }
      break;
  }
  if (status == status::kInvalidParameter && operation.kind != RegOperation::Kind::kDeleteKeyTree &&
      operation.kind != RegOperation::Kind::kDeleteValue) {
    // The path itself passed: createKeyWithin refused a key too deep for its tree.
    *problem = "the key would lie more than " + std::to_string(kMaxKeyDepth) +
               " keys deep: keys beneath HKEY_CLASSES_ROOT are made below "
               "HKEY_LOCAL_MACHINE\\SOFTWARE\\Classes";
  }
  return status;
}

Status Store::applyOperations(regfile::OperationSource& source, ImportFault* fault) {
  source.restart();
  ImportFault found;
  const Status status = writeThroughCache(
      [&] {
        RegOperation operation;
        NamedKey last;
        while (source.next(&operation)) {
          const Status applied = applyOperation(operation, &last, &found.problem);
          if (applied != status::kSuccess) {
            found.line = operation.line;
            return applied;  // the transaction rolls back
          }
        }
        if (source.error().empty()) return status::kSuccess;
        found.problem = source.error();
        return status::kInvalidParameter;
      },
      // Too much may have changed to follow in the cache.
      [&] { cache_.clear(); });
  if (status == status::kSuccess) truncateLog();
  if (status != status::kSuccess && fault != nullptr) *fault = std::move(found);
  return status;
}

void Store::truncateLog() {
  sqlite3_wal_checkpoint_v2(db_, nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
  // Its first bytes are gone with the rest: mapped again once it holds a header.
  unmapDatabaseStart(walStart_);
  walStart_ = nullptr;
}

Status Store::beginRead() { return check(StatementUse(statements_[kBeginRead]).step()); }

void Store::endRead() {
  if (!sqlite3_get_autocommit(db_)) StatementUse(statements_[kCommit]).step();
}

Status Store::parentAndName(KeyId key, KeyId* parent, WideString* name) {
  StatementUse use(statements_[kKeyParent]);
  use.bindInteger(1, key);
  const int code = use.step();
  if (code == SQLITE_DONE) return status::kFileNotFound;
  if (code != SQLITE_ROW) return check(code);
  *parent = use.integerAt(0);
  const std::string text = use.textAt(1);
  *name = utf::fromWtf8(text.data(), text.size());
  return status::kSuccess;
}

Status Store::spelledPathOf(RootKey view, const WideString& foldedPath, KeyId key,
                            WideString* path) {
  path->clear();
  WideString name;
  KeyId parent = 0;
  if (view == RootKey::kClassesRoot) {
    // Each name as the key shown at its own level spells it: the user's keys may
    // reach less deep than the machine's.
    for (std::size_t start = 0; start < foldedPath.size();) {
      const std::size_t end = std::min(foldedPath.find(u'\\', start + 1), foldedPath.size());
      ShownKey level;
      Status status = findShownKey(view, foldedPath.substr(0, end), &level);
      if (status == status::kSuccess) status = parentAndName(level.key, &parent, &name);
      if (status != status::kSuccess) return status;
      if (!path->empty()) path->push_back(u'\\');
      path->append(name);
      start = end;
    }
    return status::kSuccess;
  }
  // No key lies deeper than kMaxKeyDepth below its root: a longer chain loops.
  for (std::size_t depth = 0; depth <= kMaxKeyDepth; ++depth) {
    const Status status = parentAndName(key, &parent, &name);
    if (status != status::kSuccess || parent == 0) return status;
    *path = path->empty() ? name : name + u"\\" + *path;
    key = parent;
  }
  return treeDamaged();
}

Status Store::treeDamaged() {
  // The whole check at the next open says which keys.
  damaged_ = true;
  return status::kRegistryCorrupt;
}

Status Store::childKeys(const ShownKey& parent, std::vector<ChildKey>* children) {
  children->clear();
  for (KeyId key : {parent.key, parent.shadowed}) {
    if (key == 0) continue;
    int code = SQLITE_OK;
    {
      StatementUse use(statements_[kChildKeys]);
      use.bindInteger(1, key);
      while ((code = use.step()) == SQLITE_ROW) {
        const std::string text = use.textAt(1);
        const std::string foldedText = use.textAt(2);
        children->push_back({utf::fromWtf8(foldedText.data(), foldedText.size()),
                             {use.integerAt(0), 0},
                             utf::fromWtf8(text.data(), text.size())});
      }
    }
    const Status status = check(code);
    if (status != status::kSuccess) return status;
  }
  // Name order, as regedit lists keys; a shown key's child before the shadowed
  // key's child of the same name, which it then shadows in turn.
  std::stable_sort(children->begin(), children->end(),
                   [](const ChildKey& a, const ChildKey& b) { return a.folded < b.folded; });
  std::size_t kept = 0;
  for (std::size_t i = 0; i < children->size(); ++i) {
    ChildKey& child = (*children)[i];
    if (kept > 0 && (*children)[kept - 1].folded == child.folded) {
      (*children)[kept - 1].shown.shadowed = child.shown.key;
    } else {
      if (kept != i) (*children)[kept] = std::move(child);
      ++kept;
    }
  }
  children->resize(kept);
  return status::kSuccess;
}

Status Store::exportTree(const ShownKey& top, RootKey root, const WideString& spelledPath,
                         std::size_t topDepth, const regfile::ExportedKeySink& sink) {
  // Depth first, each key handed on as it is read: what is held is the path to
  // the current key and the children still to visit at each level above it,
  // by name, never a whole path per key.
  struct Level {
    std::vector<ChildKey> children;
    std::size_t next = 0;
    std::size_t pathLength = 0;  // of the parent's path
  };
  std::vector<Level> levels;
  std::vector<ListedValue> values;
  ExportedKey exported;
  exported.root = root;
  exported.keyPath = spelledPath;
  ShownKey current = top;
  while (true) {
    Status status = loadValueList(current.key, &values);
    if (status != status::kSuccess) return status;
    exported.values.clear();
    for (ListedValue& value : values) {
      exported.values.push_back({std::move(value.name), value.type, std::move(value.data)});
    }
    if (!sink(exported)) return status::kSuccess;

    Level level;
    level.pathLength = exported.keyPath.size();
    status = childKeys(current, &level.children);
    if (status != status::kSuccess) return status;
    // A key below the deepest a key may lie is one of a chain that loops.
    if (!level.children.empty() && topDepth + levels.size() >= kMaxKeyDepth) return treeDamaged();
    levels.push_back(std::move(level));
    while (!levels.empty() && levels.back().next == levels.back().children.size()) {
      levels.pop_back();
    }
    if (levels.empty()) return status::kSuccess;
    Level& parent = levels.back();
    ChildKey& child = parent.children[parent.next++];
    exported.keyPath.resize(parent.pathLength);
    if (!exported.keyPath.empty()) exported.keyPath.push_back(u'\\');
    exported.keyPath += child.name;
    current = child.shown;
  }
}

Status Store::exportKeys(RootKey root, const WideString& keyPath,
                         const regfile::ExportedKeySink& sink) {
  if (keyPath.find(u'\0') != WideString::npos) return status::kInvalidParameter;
  WideString folded;
  std::vector<WideString> names;
  Status status = parseSubkey(keyPath.c_str(), &folded, &names);
  if (status != status::kSuccess) return status;

  status = beginRead();
  ShownKey top;
  if (status == status::kSuccess) status = findShownKey(root, folded, &top);
  if (status == status::kSuccess && top.key == 0) status = status::kFileNotFound;
  WideString spelled;
  if (status == status::kSuccess) status = spelledPathOf(root, folded, top.key, &spelled);
  if (status == status::kSuccess) {
    status = exportTree(top, root, spelled, depthInTree(root, names.size()), sink);
  }
  endRead();
  return status;
}

Status Store::exportAllKeys(const regfile::ExportedKeySink& sink) {
  Status status = beginRead();
  bool going = true;
  // The second tree is not read once the sink has stopped the first.
  const regfile::ExportedKeySink watched = [&](const ExportedKey& key) {
    going = sink(key);
    return going;
  };
  for (RootKey tree : {RootKey::kCurrentUser, RootKey::kLocalMachine}) {
    KeyId key = 0;
    if (status == status::kSuccess && going) status = selectKey(treePath(tree, u""), &key);
    if (status == status::kSuccess && going && key == 0) status = status::kRegistryCorrupt;
    if (status == status::kSuccess && going) status = exportTree({key, 0}, tree, u"", 0, watched);
  }
  endRead();
  return status;
}

namespace {

// A sink that keeps every key, for callers that want them all at once.
regfile::ExportedKeySink collectInto(std::vector<ExportedKey>* keys) {
  return [keys](const ExportedKey& key) {
    keys->push_back(key);
    return true;
  };
}

}  // namespace

Status Store::exportKeys(RootKey root, const WideString& keyPath, std::vector<ExportedKey>* keys) {
  std::vector<ExportedKey> exported;
  const Status status = exportKeys(root, keyPath, collectInto(&exported));
  if (status == status::kSuccess) *keys = std::move(exported);
  return status;
}

Status Store::exportAllKeys(std::vector<ExportedKey>* keys) {
  std::vector<ExportedKey> exported;
  const Status status = exportAllKeys(collectInto(&exported));
  if (status == status::kSuccess) *keys = std::move(exported);
  return status;
}

}  // namespace hivekit::store
