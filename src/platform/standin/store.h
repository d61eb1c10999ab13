// The stand-in registry store: keys and values in one SQLite database per user,
// shared by every process of that user. Each read is at most one statement, and
// none when this process's cache can answer it (see change_counter.h); each write
// is one committed transaction. Not thread-safe: StoreAccess serialises callers.
#pragma once

#include <sqlite3.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/standin/change_counter.h"
#include "platform/standin/key_path.h"
#include "platform/standin/reg_document.h"
#include "platform/standin/sqlite_util.h"
#include "platform/standin/store_cache.h"
#include "platform/types.h"

namespace hivekit::standin {

class Store {
 public:
  Store() = default;
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;
  ~Store() { close(); }

  // Opens the store file at path, creating it when it does not exist. A file that
  // is not a store of ours, or is damaged, is refused and left untouched.
  Status open(const std::string& path);
  void close();
  // Forgets the connection without closing it: for a child process after fork,
  // which must not use its parent's connection.
  void abandon();
  bool isOpen() const { return db_ != nullptr; }
  // True once SQLite has reported the file damaged: the store must be reopened,
  // which checks it again, before it is trusted.
  bool damaged() const { return damaged_; }

  // The key at subkey, a path as the registry functions take it, in view; *key is
  // 0 when it does not exist. A bad path fails as parseSubkey says.
  Status findKey(KeyView view, const WideChar* subkey, KeyId* key);
  // The same key, created with every missing key on its way.
  Status createKey(KeyView view, const WideChar* subkey, KeyId* key);

  // A null or empty name is the key's default value. *value is null when the key
  // holds no such value; it points into the store's memory and stays valid until
  // the next call.
  Status findValue(KeyId key, const WideChar* name, const StoredValue** value);
  // kInvalidParameter for a name longer than 16,383 units.
  Status setValue(KeyId key, const WideChar* name, ValueType type, const std::uint8_t* data,
                  std::uint32_t byteCount);
  // kFileNotFound when the key holds no such value.
  Status deleteValue(KeyId key, const WideChar* name);
  Status countValues(KeyId key, std::uint32_t* count);
  // The value at index in enumeration order; null past the last one. Valid until
  // the next call.
  Status valueAt(KeyId key, std::uint32_t index, const ListedValue** value);

  // The bulk entry points of reg_document.h (store_bulk.cc).
  Status applyOperations(const std::vector<RegOperation>& operations, std::string* error);
  Status exportKeys(RegRoot root, const WideString& keyPath, std::vector<ExportedKey>* keys);
  Status exportAllKeys(std::vector<ExportedKey>* keys);

 private:
  enum StatementId {
    kBeginWrite,
    kBeginRead,
    kCommit,
    kRollback,
    kFindKey,
    kFindEitherKey,
    kInsertKey,
    kDeleteKey,
    kChildKeys,
    kKeyParent,
    kFindValue,
    kSetValue,
    kDeleteValue,
    kCountValues,
    kListValues,
    kValueAt,
    kStatementCount
  };

  class WriteTransaction;

  // target is the file's path, or with uriFlag SQLITE_OPEN_URI a URI naming it.
  Status connect(const std::string& target, int uriFlag);
  // Maps an SQLite result to a status, noting damage.
  Status check(int code);

  // The cached lookups behind findKey; foldedPath is relative to the view.
  Status findFoldedKey(KeyView view, const WideString& foldedPath, KeyId* key);
  Status lookupKey(const WideString& path, KeyId* key);
  Status lookupEitherKey(const WideString& first, const WideString& second, KeyId* key);
  Status selectKey(const WideString& path, KeyId* key);
  // Inside a write transaction: the key at foldedPath in a stored tree, creating
  // what is missing. created, when not null, receives the paths and ids of new keys.
  Status createTreeKey(KeyView tree, const WideString& foldedPath,
                       const std::vector<WideString>& names,
                       std::vector<std::pair<WideString, KeyId>>* created, KeyId* key);
  // Where a key created through view lands: its tree, folded path and names there.
  void creationTarget(KeyView view, const WideString& foldedPath,
                      const std::vector<WideString>& names, KeyView* tree, WideString* treeFolded,
                      std::vector<WideString>* treeNames) const;
  Status upsertValue(KeyId key, const WideString& name, const WideString& folded, ValueType type,
                     const std::uint8_t* data, std::uint32_t byteCount);
  Status removeValue(KeyId key, const WideString& folded, bool* removed);
  Status deleteKeyTree(KeyId key);
  Status loadValueList(KeyId key, std::vector<ListedValue>* values);
  // Inside a transaction, without the cache: what findKey and createKey do.
  Status findKeyWithin(KeyView view, const WideString& foldedPath, KeyId* key);
  Status createKeyWithin(KeyView view, const WideString& foldedPath,
                         const std::vector<WideString>& names,
                         std::vector<std::pair<WideString, KeyId>>* created, KeyId* key);
  Status applyOperation(const RegOperation& operation, std::string* reason);
  Status exportTree(KeyId top, KeyView tree, const WideString& spelledPath,
                    std::vector<ExportedKey>* keys);
  Status spelledPathOf(KeyId key, WideString* path, KeyView* tree);
  Status beginRead();
  void endRead();

  sqlite3* db_ = nullptr;
  // Connections of a parent process, kept after a fork but never used or closed.
  std::vector<sqlite3*> abandoned_;
  Statement statements_[kStatementCount];
  ChangeCounter counter_;
  StoreCache cache_;
  bool damaged_ = false;
  std::chrono::steady_clock::time_point busyStart_;  // of the current wait for a busy store
  // Reused buffers for the folded paths and names of lookups.
  WideString folded_;
  WideString firstPath_;
  WideString secondPath_;
  WideString foldedName_;
  // Answers that could not be cached live here until the next call.
  StoredValue scratchValue_;
  ListedValue scratchListed_;
  std::vector<ListedValue> scratchList_;
};

}  // namespace hivekit::standin
