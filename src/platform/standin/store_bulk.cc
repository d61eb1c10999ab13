// The store's bulk entry points: a list of operations applied in one transaction,
// and key trees read out in one snapshot.
#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/standin/names.h"
#include "platform/standin/store.h"
#include "platform/standin/store_transaction.h"

namespace hivekit::standin {
namespace {

// kCurrentUser leaves the switch by break, so it shares the last return with any value outside the
// enumerators.
KeyView viewOf(RegRoot root) {
  switch (root) {
    case RegRoot::kLocalMachine:
      return KeyView::kLocalMachine;
    case RegRoot::kClassesRoot:
      return KeyView::kClassesRoot;
    case RegRoot::kCurrentUser:
      break;
  }
  return KeyView::kCurrentUser;
}

// Says what is wrong without repeating the operation's names or data.
std::string pathProblem(Status status) {
  switch (status) {
    case status::kBadPathname:
      return "the key path begins with a backslash";
    case status::kInvalidParameter:
      return "a key name is longer than 255 characters";
    default:
      return "the key path is not valid";
  }
}

std::string storeProblem(Status status) {
  switch (status) {
    // WriteTransaction::begin also returns kAccessDenied when the shared change counter is
    // unavailable, so this text need not mean that the file itself refused the write.
    case status::kAccessDenied:
      return "the store cannot be written (status 5)";
    case 170:
      return "the store stayed busy (status 170)";
    default:
      return "the store failed (status " + std::to_string(status) + ")";
  }
}

}  // namespace

// Runs inside the transaction that applyOperations holds, and commits nothing itself. Every
// failing return sets *reason first, because the caller builds its message from it.
Status Store::applyOperation(const RegOperation& operation, std::string* reason) {
  // parseSubkey takes a C string and would stop at the first NUL: "A\0B" would be handled as "A",
  // and a tree deletion would then remove the wrong key.
  if (operation.keyPath.find(u'\0') != WideString::npos) {
    *reason = "the key path holds a NUL character";
    return status::kInvalidParameter;
  }
  const KeyView view = viewOf(operation.root);
  WideString folded;
  std::vector<WideString> names;
  Status status = parseSubkey(operation.keyPath.c_str(), &folded, &names);
  if (status != status::kSuccess) {
    *reason = pathProblem(status);
    return status;
  }

  // 0 stands for "no such key": findKeyWithin can succeed and still leave it 0, which is why the
  // deletions test both.
  KeyId key = 0;
  bool removed = false;
  switch (operation.kind) {
    case RegOperation::Kind::kCreateKey:
      status = createKeyWithin(view, folded, names, nullptr, &key);
      break;
    case RegOperation::Kind::kDeleteKeyTree:
      // An empty path names the root itself. Its row must stay, since exportAllKeys treats a
      // missing root as a corrupt store.
      if (folded.empty()) {
        *reason = "a root key cannot be deleted";
        return status::kAccessDenied;
      }
      status = findKeyWithin(view, folded, &key);
      if (status == status::kSuccess && key != 0) status = deleteKeyTree(key);
      break;
    case RegOperation::Kind::kSetValue:
      if (operation.valueName.size() > kMaxValueNameLength) {
        *reason = "the value name is longer than 16383 characters";
        return status::kInvalidParameter;
      }
      // The size is narrowed to 32 bits below; 4294967296 bytes would become 0 and an empty value
      // would be stored without an error.
      if (operation.data.size() > UINT32_MAX) {
        *reason = "the value's data are larger than 4 GiB";
        return status::kInvalidParameter;
      }
      // The key is made on the way, so a value can be set without a kCreateKey operation before
      // it.
      status = createKeyWithin(view, folded, names, nullptr, &key);
      if (status == status::kSuccess) {
        status = upsertValue(key, operation.valueName,
                             foldedName(operation.valueName.data(), operation.valueName.size()),
                             operation.type,
                             reinterpret_cast<const std::uint8_t*>(operation.data.data()),
                             static_cast<std::uint32_t>(operation.data.size()));
      }
      break;
    case RegOperation::Kind::kDeleteValue:
      // As regedit does, deleting what does not exist is no error.
      status = findKeyWithin(view, folded, &key);
      if (status == status::kSuccess && key != 0) {
        status = removeValue(
            key, foldedName(operation.valueName.data(), operation.valueName.size()), &removed);
      }
      break;
  }
  // Refused arguments have returned above with a reason of their own, so what arrives here came
  // from the store calls.
  if (status != status::kSuccess) *reason = storeProblem(status);
  return status;
}

// Deletes in the database only; applyOperations drops the cache afterwards, and any other caller
// would have to do so too.
Status Store::deleteKeyTree(KeyId key) {
  // The foreign keys cascade to every key below and to all their values.
  StatementUse use(statements_[kDeleteKey]);
  use.bindInteger(1, key);
  return check(use.step());
}

// All or nothing: the operations run in list order and the first failure undoes the ones before
// it. error may be null.
Status Store::applyOperations(const std::vector<RegOperation>& operations, std::string* error) {
  std::string reason;
  Status status = status::kSuccess;
  {
    WriteTransaction transaction(this);
    status = transaction.begin();
    if (status != status::kSuccess) {
      if (error != nullptr) *error = storeProblem(status);
      // A failed begin leaves the transaction inactive, so its destructor has nothing to roll
      // back.
      return status;
    }
    for (const RegOperation& operation : operations) {
      status = applyOperation(operation, &reason);
      if (status != status::kSuccess) {
        if (error != nullptr) *error = "line " + std::to_string(operation.line) + ": " + reason;
        return status;  // the transaction rolls back
      }
    }
    status = transaction.commit();
  }
  // Too much may have changed to follow in the cache.
  cache_.clear();
  // A failed commit belongs to no single operation, so this message carries no line number; commit
  // has already rolled back.
  if (status != status::kSuccess && error != nullptr) *error = storeProblem(status);
  return status;
}

Status Store::beginRead() { return check(StatementUse(statements_[kBeginRead]).step()); }

void Store::endRead() {
  // Autocommit is on when no transaction is open, so the exports can call this even after
  // beginRead failed.
  if (!sqlite3_get_autocommit(db_)) StatementUse(statements_[kCommit]).step();
}

// Climbs from the key to its root, putting each stored name in front: "Run", then "Software\Run".
// The row whose parent is 0 is the root; its name picks the tree and stays out of the path, so a
// root key gives an empty path. The outputs are written only on success.
Status Store::spelledPathOf(KeyId key, WideString* path, KeyView* tree) {
  WideString spelled;
  for (;;) {
    KeyId parent = 0;
    WideString name;
    int code = SQLITE_OK;
    {
      // The block ends this use before the next round runs the same statement for the parent.
      StatementUse use(statements_[kKeyParent]);
      use.bindInteger(1, key);
      code = use.step();
      if (code == SQLITE_ROW) {
        parent = use.integerAt(0);
        const std::string text = use.textAt(1);
        name = decodeStoredText(text.data(), text.size());
      }
    }
    if (code == SQLITE_DONE) return status::kFileNotFound;
    if (code != SQLITE_ROW) return check(code);
    if (parent == 0) {
      *tree = name == u"HKEY_LOCAL_MACHINE" ? KeyView::kLocalMachine : KeyView::kCurrentUser;
      *path = std::move(spelled);
      return status::kSuccess;
    }
    spelled = spelled.empty() ? name : name + u"\\" + spelled;
    key = parent;
  }
}

// Walks depth first with its own stack instead of recursion, so deep trees do not consume the call
// stack. A failure midway leaves the keys read so far in *keys, so callers pass a local list.
Status Store::exportTree(KeyId top, KeyView tree, const WideString& spelledPath,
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
  const RegRoot root =
      tree == KeyView::kLocalMachine ? RegRoot::kLocalMachine : RegRoot::kCurrentUser;
  std::vector<Pending> pending{{top, spelledPath}};
  std::vector<ListedValue> values;
  while (!pending.empty()) {
    Pending next = std::move(pending.back());
    pending.pop_back();

    Status status = loadValueList(next.key, &values);
    if (status != status::kSuccess) return status;
    ExportedKey exported;
    exported.root = root;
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
        WideString name = decodeStoredText(text.data(), text.size());
        children.push_back({foldedName(name.data(), name.size()), use.integerAt(0), name});
      }
    }
    // The code that ended the loop is checked, so an error midway is not taken for the end of the
    // list.
    status = check(code);
    if (status != status::kSuccess) return status;
    // Children A, B, C are pushed as C, B, A. A is popped first and its own children land above B,
    // so A's whole subtree precedes B.
    std::sort(children.begin(), children.end(),
              [](const Child& a, const Child& b) { return a.folded > b.folded; });
    for (Child& child : children) {
      // Below a root the name stands alone, since joining would give a leading backslash, which
      // pathProblem lists as a path error.
      WideString path = next.path.empty() ? child.name : next.path + u"\\" + child.name;
      pending.push_back({child.key, std::move(path)});
    }
  }
  return status::kSuccess;
}

// Each step runs only if the ones before it succeeded, so control always reaches endRead once
// beginRead was called. *keys is replaced only on full success.
Status Store::exportKeys(RegRoot root, const WideString& keyPath, std::vector<ExportedKey>* keys) {
  if (keyPath.find(u'\0') != WideString::npos) return status::kInvalidParameter;
  WideString folded;
  Status status = parseSubkey(keyPath.c_str(), &folded, nullptr);
  if (status != status::kSuccess) return status;

  status = beginRead();
  KeyId key = 0;
  if (status == status::kSuccess) status = findKeyWithin(viewOf(root), folded, &key);
  // Unlike the deletions, an export reports a missing key as an error.
  if (status == status::kSuccess && key == 0) status = status::kFileNotFound;
  WideString spelled;
  KeyView tree = KeyView::kCurrentUser;
  // The search used the folded path; the export needs the stored spelling and the tree that really
  // holds the key, which matters when root is a view such as kClassesRoot.
  if (status == status::kSuccess) status = spelledPathOf(key, &spelled, &tree);
  std::vector<ExportedKey> exported;
  if (status == status::kSuccess) status = exportTree(key, tree, spelled, &exported);
  endRead();
  if (status == status::kSuccess) *keys = std::move(exported);
  return status;
}

// Both trees are read between one beginRead and endRead, current user first, into one list.
Status Store::exportAllKeys(std::vector<ExportedKey>* keys) {
  Status status = beginRead();
  std::vector<ExportedKey> exported;
  for (KeyView tree : {KeyView::kCurrentUser, KeyView::kLocalMachine}) {
    KeyId key = 0;
    if (status == status::kSuccess) status = selectKey(treePath(tree, u""), &key);
    if (status == status::kSuccess && key == 0) status = store_status::kStoreCorrupt;
    if (status == status::kSuccess) status = exportTree(key, tree, u"", &exported);
  }
  endRead();
  if (status == status::kSuccess) *keys = std::move(exported);
  return status;
}

}  // namespace hivekit::standin
