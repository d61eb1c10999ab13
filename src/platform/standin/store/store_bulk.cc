// The store's bulk entry points: a list of operations applied in one transaction,
// and key trees read out in one snapshot.
#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "common/limits.h"
#include "common/utf.h"
#include "platform/standin/case_folding.h"
#include "platform/standin/store/cache_protocol.h"
#include "platform/standin/store/key_path.h"
#include "platform/standin/store/store.h"

namespace hivekit::standin {
namespace {

using regfile::ExportedKey;
using regfile::RegOperation;

std::string storeProblem(Status status) { return "the store failed: " + describeStatus(status); }

}  // namespace

// Applies one operation inside the transaction that applyOperations opened, and undoes nothing
// itself. On failure *reason says why; on success it is left alone.
Status Store::applyOperation(const RegOperation& operation, std::string* reason) {
  if (operation.keyPath.find(u'\0') != WideString::npos) {
    *reason = "the key path holds a NUL character";
    return status::kInvalidParameter;
  }
  const RootKey view = operation.root;
  WideString folded;
  std::vector<WideString> names;
  // parseSubkey reads up to the first NUL, so without the test above a path with one inside would
  // be cut short and a different key changed.
  Status status = parseSubkey(operation.keyPath.c_str(), &folded, &names);
  if (status != status::kSuccess) {
    // Says what is wrong without repeating the operation's names or data.
    *reason = subkeyProblem(operation.keyPath.c_str());
    return status;
  }

  KeyId key = 0;
  bool deleted = false;
  switch (operation.kind) {
    case RegOperation::Kind::kCreateKey:
      status = createKeyWithin(view, folded, names, nullptr, &key);
      break;
    case RegOperation::Kind::kDeleteKeyTree:
      // An empty folded path names the root itself.
      if (folded.empty()) {
        *reason = "a root key cannot be deleted";
        return status::kAccessDenied;
      }
      status = findKeyWithin(view, folded, &key);
      // A key of 0 means there is none, and deleting it counts as success.
      if (status == status::kSuccess && key != 0) status = deleteKeyTree(key);
      break;
    case RegOperation::Kind::kSetValue:
      if (operation.valueName.size() > kMaxValueNameLength) {
        *reason = "the value name is longer than 16383 characters";
        return status::kInvalidParameter;
      }
      // The size is narrowed to 32 bits below: 4294967297 bytes would be stored as a length of 1.
      // Both limits are tested before createKeyWithin, so a refused value makes no key.
      if (operation.data.size() > UINT32_MAX) {
        *reason = "the value's data are larger than 4 GiB";
        return status::kInvalidParameter;
      }
      status = createKeyWithin(view, folded, names, nullptr, &key);
      if (status == status::kSuccess) {
        // Both spellings are passed on: the folded name is what lookups match, the other is what
        // is shown.
        status =
            upsertValue(key, operation.valueName, foldedName(operation.valueName), operation.type,
                        reinterpret_cast<const std::uint8_t*>(operation.data.data()),
                        static_cast<std::uint32_t>(operation.data.size()));
      }
      break;
    case RegOperation::Kind::kDeleteValue:
      // As regedit does, deleting what does not exist is no error.
      status = findKeyWithin(view, folded, &key);
      if (status == status::kSuccess && key != 0) {
        status = deleteValueRow(key, foldedName(operation.valueName), &deleted);
      }
      break;
  }
  // The two kinds of deletion are left out because they never call createKeyWithin, so the message
  // about depth would be wrong for them.
  if (status == status::kInvalidParameter && operation.kind != RegOperation::Kind::kDeleteKeyTree &&
      operation.kind != RegOperation::Kind::kDeleteValue) {
    // The path itself passed: createKeyWithin refused a key too deep for its tree.
    *reason = "the key would lie more than " + std::to_string(kMaxKeyDepth) +
              " keys deep: keys beneath HKEY_CLASSES_ROOT are made below "
              "HKEY_LOCAL_MACHINE\\SOFTWARE\\Classes";
  } else if (status != status::kSuccess) {
    *reason = storeProblem(status);
  }
  return status;
}

// Applies the operations in order and stops at the first that fails, so the store takes all of
// them or none.
Status Store::applyOperations(const std::vector<RegOperation>& operations, std::string* error) {
  std::string fault;
  const Status status = writeThroughCache(
      [&] {
        std::string reason;
        for (const RegOperation& operation : operations) {
          const Status applied = applyOperation(operation, &reason);
          if (applied != status::kSuccess) {
            fault = "line " + std::to_string(operation.line) + ": " + reason;
            return applied;  // the transaction rolls back
          }
        }
        return status::kSuccess;
      },
      // Too much may have changed to follow in the cache.
      [&] { cache_.clear(); });
  // fault stays empty when the failure came from outside the operations, such as from the
  // transaction itself; then the status is described instead.
  if (status != status::kSuccess && error != nullptr) {
    *error = fault.empty() ? storeProblem(status) : fault;
  }
  return status;
}

Status Store::beginRead() { return check(StatementUse(statements_[kBeginRead]).step()); }

// Does nothing while SQLite is in autocommit mode, that is with no transaction open, so callers
// may call it even after beginRead failed.
void Store::endRead() {
  if (!sqlite3_get_autocommit(db_)) StatementUse(statements_[kCommit]).step();
}

// Climbs from key to its root, putting each name in front of the path so far. From the schema's
// row 4 it builds "Classes", then "SOFTWARE\Classes", and stops at row 2, whose name only decides
// *tree. The outputs are set only on success.
Status Store::spelledPathOf(KeyId key, WideString* path, RootKey* tree) {
  WideString spelled;
  for (;;) {
    KeyId parent = 0;
    WideString name;
    int code = SQLITE_OK;
    {
      StatementUse use(statements_[kKeyParent]);
      use.bindInteger(1, key);
      code = use.step();
      if (code == SQLITE_ROW) {
        parent = use.integerAt(0);
        const std::string text = use.textAt(1);
        name = utf::fromWtf8(text.data(), text.size());
      }
    }
    // No row for this id: the key, or a parent on the way up, does not exist.
    if (code == SQLITE_DONE) return status::kFileNotFound;
    if (code != SQLITE_ROW) return check(code);
    // A parent of 0 marks a root, whose name is not part of the path.
    if (parent == 0) {
      *tree = name == rootKeyName(RootKey::kLocalMachine) ? RootKey::kLocalMachine
                                                          : RootKey::kCurrentUser;
      *path = std::move(spelled);
      return status::kSuccess;
    }
    spelled = spelled.empty() ? name : name + u"\\" + spelled;
    key = parent;
  }
}

// Walks the tree depth first with a stack of its own instead of recursion, and appends to *keys,
// so exportAllKeys can gather two trees in one list. An error may leave part of the tree there,
// which is why both callers pass a local list.
Status Store::exportTree(KeyId top, RootKey tree, const WideString& spelledPath,
                         std::vector<ExportedKey>* keys) {
  struct Pending {
    KeyId key;
    WideString path;
  };
  struct Child {
    WideString folded;
    KeyId key;
    WideString name;
  };
  std::vector<Pending> pending{{top, spelledPath}};
  std::vector<ListedValue> values;
  while (!pending.empty()) {
    Pending next = std::move(pending.back());
    pending.pop_back();

    Status status = loadValueList(next.key, &values);
    if (status != status::kSuccess) return status;
    ExportedKey exported;
    exported.root = tree;
    exported.keyPath = next.path;
    for (ListedValue& value : values) {
      exported.values.push_back({std::move(value.name), value.type, std::move(value.data)});
    }
    keys->push_back(std::move(exported));

    // Children in name order, as regedit lists them; pushed last first so that the
    // first is exported next, right after its parent.
    std::vector<Child> children;
    int code = SQLITE_OK;
    {
      StatementUse use(statements_[kChildKeys]);
      use.bindInteger(1, next.key);
      while ((code = use.step()) == SQLITE_ROW) {
        const std::string text = use.textAt(1);
        WideString name = utf::fromWtf8(text.data(), text.size());
        children.push_back({foldedName(name), use.integerAt(0), name});
      }
    }
    status = check(code);
    if (status != status::kSuccess) return status;
    // Sorted in descending order because the last pushed is the first popped: with children A and
    // B, and C below A, the result is A, A\C, B. Comparing folded names keeps case out of the
    // order.
    std::sort(children.begin(), children.end(),
              [](const Child& a, const Child& b) { return a.folded > b.folded; });
    for (Child& child : children) {
      // Below a root the path is empty, and joining would leave a leading backslash.
      WideString path = next.path.empty() ? child.name : next.path + u"\\" + child.name;
      pending.push_back({child.key, std::move(path)});
    }
  }
  return status::kSuccess;
}

// Exports one key and all below it under its stored spelling and tree, not the caller's. Each step
// runs only if those before it succeeded, so that every way out after beginRead passes through
// endRead.
Status Store::exportKeys(RootKey root, const WideString& keyPath, std::vector<ExportedKey>* keys) {
  if (keyPath.find(u'\0') != WideString::npos) return status::kInvalidParameter;
  WideString folded;
  Status status = parseSubkey(keyPath.c_str(), &folded, nullptr);
  if (status != status::kSuccess) return status;

  status = beginRead();
  KeyId key = 0;
  if (status == status::kSuccess) status = findKeyWithin(root, folded, &key);
  if (status == status::kSuccess && key == 0) status = status::kFileNotFound;
  WideString spelled;
  RootKey tree = RootKey::kCurrentUser;
  if (status == status::kSuccess) status = spelledPathOf(key, &spelled, &tree);
  std::vector<ExportedKey> exported;
  if (status == status::kSuccess) status = exportTree(key, tree, spelled, &exported);
  endRead();
  // The caller's list is replaced only on success, so a failed export leaves it as it was.
  if (status == status::kSuccess) *keys = std::move(exported);
  return status;
}

// Reads both trees between one beginRead and one endRead, so that they show the same state of the
// store.
Status Store::exportAllKeys(std::vector<ExportedKey>* keys) {
  Status status = beginRead();
  std::vector<ExportedKey> exported;
  for (RootKey tree : {RootKey::kCurrentUser, RootKey::kLocalMachine}) {
    KeyId key = 0;
    if (status == status::kSuccess) status = selectKey(treePath(tree, u""), &key);
    // The schema inserts both roots, so a store without one is damaged, not merely empty.
    if (status == status::kSuccess && key == 0) status = status::kRegistryCorrupt;
    if (status == status::kSuccess) status = exportTree(key, tree, u"", &exported);
  }
  endRead();
  if (status == status::kSuccess) *keys = std::move(exported);
  return status;
}

}  // namespace hivekit::standin
