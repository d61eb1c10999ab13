// The stand-in registry store: keys and values in one SQLite database per user,
// shared by every process of that user. Each read is at most one statement, and
// none when this process's cache can answer it (cache_protocol.h); each write is
// one committed transaction. Not thread-safe: ProcessStore serialises callers.
//
// The class is implemented along its seams: opening the file (store_open.cc,
// with the checks of integrity_check.h, and its schema brought up to date in
// store_schema.cc), keys (store_keys.cc), values
// (store_values.cc), bulk import and export (store_import_export.cc), and backup and
// restore (store_backup.cc).
#pragma once

#include <sqlite3.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "common/root_keys.h"
#include "common/status.h"
#include "common/types.h"
#include "regfile/document.h"
#include "store/cache.h"
#include "store/change_counter.h"
#include "store/files/file_trust.h"
#include "store/files/folder_watch.h"
#include "store/integrity/integrity_check.h"
#include "store/sqlite/sqlite_util.h"
#include "store/sqlite/statements.h"
#include "store/sqlite/wal_bound.h"

namespace hivekit::store {

// Where an import failed: the line of the operation at fault (0 when the commit
// failed) and what is wrong with that operation, empty when the store itself
// failed and its status says why.
struct ImportFault {
  int line = 0;
  std::string problem;
};

// A key as the registry functions see it through a view: key holds its values
// (0 when there is none) and lies in tree (HKEY_CURRENT_USER's or
// HKEY_LOCAL_MACHINE's), and beneath HKEY_CLASSES_ROOT a user's key shadows the
// machine-wide key of the same path, whose subkeys the view still shows.
struct ShownKey {
  KeyId key = 0;
  KeyId shadowed = 0;
  RootKey tree = RootKey::kNone;
};

// Whose write makes keys: a standard user's makes none in HKEY_LOCAL_MACHINE's
// tree, where Windows lets such a user only read; an elevated administrator's
// makes them anywhere.
enum class WriteRights { kStandardUser, kAdministrator };

// Told, for the user, what an open did to the store's files (a stale WAL set
// aside); the hivekit command prints it. Unset: nothing is said.
using StoreNoticeHandler = void (*)(const std::string& notice);
void setStoreNoticeHandler(StoreNoticeHandler handler);

class Store {
 public:
  Store() = default;
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;
  ~Store() { close(); }

  // Opens the store file at path (or the file a symbolic link there names). With
  // create, a missing file is made, with the folders above it; without, a missing
  // file gives kFileNotFound and nothing is made. A file that is not a store of
  // ours, or is damaged, is refused and left untouched; so is one that another
  // user owns or could write, or has a second hard link, or whose folder or side
  // files are not the user's alone (kAccessDenied). problem() then says which
  // file and why.
  Status open(const std::string& path, bool create);
  const std::string& problem() const { return problem_; }
  // Closes the connection; the last process to close checkpoints the store into
  // its one file and removes the side files.
  void close();
  // Forgets the connection without closing it: for a child process after fork,
  // which must not use its parent's connection.
  void abandon();
  bool isOpen() const { return db_ != nullptr; }
  // True once SQLite has reported the file damaged: the store must be reopened,
  // which then checks the whole file, before it is trusted.
  bool damaged() const { return damaged_; }
  // What the checks found wrong with a file refused as damaged or as no store
  // of ours, one fault a line; empty otherwise.
  const std::vector<std::string>& damage() const { return damage_; }
  // The whole check of the open store (integrity_check.h): success with *findings
  // empty, or kRegistryCorrupt with what is wrong.
  Status checkWhole(std::vector<std::string>* findings, StoreCounts* counts);
  // Asked at the start of every call: true when the store's files were found
  // replaced, moved or deleted (looked at whenever the change counter moves, and
  // at every write), or a file read as it stands has changed since it was opened.
  // The store must then be opened anew before it is used.
  bool mustReopen();
  // Changes with every open: key ids found before belong to an earlier file.
  std::uint64_t generation() const { return generation_; }

  // The key at subkey, a path as the registry functions take it, beneath view (a
  // root other than kNone); *key is 0 when it does not exist. A bad path fails as
  // parseSubkey says. *tree, when not null, receives the stored tree the key lies
  // in (kCurrentUser or kLocalMachine; kNone when there is no key).
  Status findKey(RootKey view, const WideChar* subkey, KeyId* key, RootKey* tree = nullptr);
  // findKey and then, when the key exists, findValue on it: both in one read of
  // the store when the cache answers neither.
  Status findKeyAndValue(RootKey view, const WideChar* subkey, const WideChar* name,
                         std::uint64_t dataLimit, KeyId* key, const StoredValue** value);
  // The same key, created with every missing key on its way. Beneath
  // HKEY_CLASSES_ROOT a missing key is made in the user's tree when its nearest
  // existing parent lies in the user's tree alone, and machine-wide otherwise.
  // A key that would be made machine-wide with a standard user's rights is
  // refused (kAccessDenied), and nothing is made; an existing key is found
  // whatever the rights, and its tree says who may write it.
  Status createKey(RootKey view, const WideChar* subkey, WriteRights rights, KeyId* key,
                   RootKey* tree = nullptr);

  // A null or empty name is the key's default value. *value is null when the key
  // holds no such value; it points into the store's memory and stays valid until
  // the next call. Data of more than dataLimit bytes are not read: the value then
  // comes with its type and byteCount only (data empty).
  Status findValue(KeyId key, const WideChar* name, std::uint64_t dataLimit,
                   const StoredValue** value);
  // kInvalidParameter for a name longer than 16,383 units.
  Status setValue(KeyId key, const WideChar* name, ValueType type, const std::uint8_t* data,
                  std::uint32_t byteCount);
  // kFileNotFound when the key holds no such value.
  Status deleteValue(KeyId key, const WideChar* name);
  Status countValues(KeyId key, std::uint32_t* count);
  // The value at index in enumeration order; null past the last one. Valid while
  // listing lives. The first index asked of a listing takes its snapshot of the
  // key's values (from the cache or in one query), and the rest of the listing
  // reads that snapshot, whatever other processes write meanwhile.
  Status valueAt(KeyId key, std::uint32_t index, ValueListing* listing, const ListedValue** value);

  // Applies every operation of source, from its first, in one transaction: all
  // or nothing, holding one operation at a time. A source that stops at a fault
  // of its own applies nothing, and its error() is the fault's problem (line 0).
  // On failure returns a nonzero status and, when fault is not null, says where
  // and why. Once committed, the WAL the import grew is folded into the store
  // file and cut back to nothing.
  Status applyOperations(regfile::OperationSource& source, ImportFault* fault);
  // The key at keyPath beneath root and every key below it, each parent before
  // its children, read in one snapshot. Beneath HKEY_CLASSES_ROOT, the merged
  // view as the registry functions see it, reported under HKEY_CLASSES_ROOT: each
  // key with the values of the key that shows (the user's over the machine's).
  // Each key goes to sink as it is read, and is not kept: memory grows with the
  // depth of the tree, not with what it holds. Keys already handed on stay so
  // when a later one fails.
  Status exportKeys(RootKey root, const WideString& keyPath, const regfile::ExportedKeySink& sink);
  Status exportKeys(RootKey root, const WideString& keyPath,
                    std::vector<regfile::ExportedKey>* keys);
  // Every key of both stored trees, in the same order.
  Status exportAllKeys(const regfile::ExportedKeySink& sink);
  Status exportAllKeys(std::vector<regfile::ExportedKey>* keys);

  // Backup and restore (store_backup.cc). backupTo writes a consistent copy of
  // the store, one file with mode 0600, to file through SQLite's online backup,
  // while other processes go on writing; an existing file is replaced only once
  // the copy is whole. restoreFrom checks that file is a sound store of ours and
  // replaces every key and value with its own in one write, which other
  // processes see at their next call; it reads any file it can, whoever owns
  // it, since the file is an input, copied and never opened as the store. On
  // failure *error says why.
  Status backupTo(const std::string& file, std::string* error);
  Status restoreFrom(const std::string& file, std::string* error);

 private:
  class WriteTransaction;
  class ReadSnapshot;
  struct ChildKey {
    WideString folded;
    ShownKey shown;
    WideString name;  // as spelled: the shown key's spelling
  };
  using CreatedKeys = std::vector<std::pair<WideString, KeyId>>;

  // The cache protocol (cache_protocol.h), which every cached read and every
  // write follows.
  template <typename AskCache, typename Query, typename Keep>
  Status readThroughCache(AskCache askCache, Query query, Keep keep);
  template <typename AskCache>
  bool cacheAnswers(AskCache askCache);
  template <typename Change, typename Follow>
  Status writeThroughCache(Change change, Follow follow);

  // Opening (store_open.cc), step by step. Each step moves the open on
  // (success) or refuses the file and returns refuse()'s status.
  struct Opening {
    std::string file;       // the store file, named as SQLite names it
    struct stat info {};    // as found
    FileIdentity found[2];  // the WAL and -shm beside it
    std::string target;     // file, or a URI naming it (uriFlag SQLITE_OPEN_URI)
    int uriFlag = 0;
    bool checkWhole = false;  // the whole file is checked, not only its shape
  };
  // Closes what was open; true when SQLite had reported damage through it.
  bool startOpening();
  // The store file path names, made when create allows it, in a folder trusted.
  Status findStoreFile(const std::string& path, bool create, Opening* opening);
  Status makeStoreFile(const std::string& file);
  // Watched, and read as it stands when it must be; refused while it is as a
  // whole check found it damaged, or while its side files cannot be trusted.
  Status takeStoreFile(Opening* opening);
  // Through a read-only connection: the counter and the closed state settled,
  // the side files made, then the shape or the whole checked.
  Status checkBeforeUse(Opening* opening);
  Status settleChangeCounter(sqlite3* reader, Opening* opening);
  void createSideFiles(const std::string& file);
  // The connection made, the schema brought up to date.
  Status connectChecked(const Opening& opening);
  // Success, or status refused, or a refusal the store's VFS recorded meanwhile.
  Status refuseFailed(Status status);
  // The side files the connection holds, then the mappings and the watch.
  Status takeSideFiles(Opening* opening);
  // target is the file's path, or with uriFlag SQLITE_OPEN_URI a URI naming it.
  Status connect(const std::string& target, int uriFlag);
  // Checks, through a read-only connection that cannot change the file, that
  // target (file, or a URI naming it) holds a store of ours: its shape, as every
  // open does, or the whole file. *findings says what is wrong.
  enum class Inspection { kShape, kWhole };
  // *schemaVersion, when not null, receives the version of the file's schema.
  static Status inspectStoreFile(const std::string& file, const std::string& target, int uriFlag,
                                 Inspection depth, std::vector<std::string>* findings,
                                 int* schemaVersion = nullptr);
  // The same through reader, such a connection already open.
  static Status inspectThrough(sqlite3* reader, const std::string& file, Inspection depth,
                               std::vector<std::string>* findings, int* schemaVersion = nullptr);
  // Brings the schema of the store db_ is connected to up to date
  // (store_schema.cc): migrated, or read through an image when it cannot be.
  int bringSchemaUpToDate(const std::string& target, int uriFlag);
  // For a store of the first schema that cannot be written: the connection
  // replaced by one to an image of the current schema in memory, read from
  // target, and served as a file read as it stands.
  int connectToImage(const std::string& target, int uriFlag);
  // The state in which the store left its file (store_close_record.cc), settled before
  // SQLite reads it: found are the identities of the WAL and -shm beside it. A
  // WAL written on top of another state, or another store's, is set aside. Says
  // in *checkWhole whether the file must be checked whole before it is served;
  // false with *problem when a stale WAL cannot be set aside, or must wait for
  // the processes that still hold the store's own.
  // reader is a read-only connection to the file that has read nothing yet.
  bool settleClosedState(sqlite3* reader, const FileIdentity found[2], bool* checkWhole,
                         std::string* problem);
  // Renames the WAL found, which no process uses, aside; why says why it is stale.
  bool setAsideStaleWal(FileIdentity found, const std::string& why, std::string* problem);
  // Sets the WAL beside the file aside: renamed with its index when this
  // process is alone (found are the WAL and -shm seen), else emptied in place
  // under the others, through reader. Nothing is known of a WAL from then on.
  // With ifForeign, one the others' index describes is theirs, and kept.
  bool setAsideWal(sqlite3* reader, const FileIdentity found[2], bool alone, const std::string& why,
                   std::string* problem, bool ifForeign = false);
  // At every call: false when the store file no longer holds what the store
  // left in it (a copy put back under this process), which is then marked
  // changed for every process. Three loads when it does.
  bool fileAsClosed();
  // After the folder watch was last asked (quiet()), with before the count of
  // the store's writes to its file read just before that: true when the watch
  // saw the file written by something that is not the store, which is then
  // marked changed.
  bool writtenFromOutside(std::uint64_t before);
  // At every call: false when the WAL this connection reads was not written
  // on top of the store file (another store's copied over it in place), which
  // is then never checkpointed into it. A WAL that had no header when it was
  // last mapped is mapped again where mayMapAgain (at writes, and now and then).
  bool walAsRecorded(bool mayMapAgain = false);
  // After a whole check passed: the file's state recorded, when no other process
  // holds the store.
  void recordCheckedFile();
  // After a connection that kept its WAL index in its own memory closed (its
  // close cannot checkpoint): one of the usual kind is opened and closed in its
  // place, which takes the side files when the store has room again and no
  // other process uses it.
  void closeOnceMore();
  // Closes and keeps problem as the reason the open failed.
  Status refuse(Status status, std::string problem);
  // Removes the side files this open made, while they are still empty.
  void removeCreatedSideFiles();
  // Whether the store file and its side files are still the ones opened (a file
  // read as it stands: unchanged too). With dataOnly, the store file and its WAL
  // alone, where a commit lands.
  bool filesInPlace(bool dataOnly) const;
  // filesInPlace(false) where the folder watch saw anything since the files
  // were last found in place; where it saw nothing (one read), true at once.
  bool filesStillInPlace();
  // Maps an SQLite result to a status, noting damage.
  Status check(int code);

  // Restoring (store_backup.cc): file copied into *copy, a file of the store's
  // own beside it, which is then checked whole and read in file's place.
  Status copyForRestore(const std::string& file, std::string* copy, std::string* error);
  Status restoreFromCopy(const std::string& file, const std::string& copy, std::string* error);

  // Keys (store_keys.cc). Folded paths are relative to the view or tree.
  // The key of folded name [folded, folded + length) below parent, or the root
  // of that name when parent is 0; *key is 0 when there is none.
  Status selectChildKey(KeyId parent, const WideChar* folded, std::size_t length, KeyId* key);
  // Walks a folded full path, the root's name first, down one name at a time
  // and stops at the first name missing: *deepest is the last key found (0 when
  // even the root is missing), *levels how many names were found.
  Status walkDown(const WideString& path, KeyId* deepest, std::size_t* levels);
  // The key at a folded full path; 0 when it does not exist.
  Status selectKey(const WideString& path, KeyId* key);
  // The keys a walk met: where each one's path ends in the full path, and its id.
  using WalkedKeys = std::vector<std::pair<std::size_t, KeyId>>;
  // The rest of that walk, from the key *key whose path ends at end; with
  // walked, each key met is added to it.
  Status selectKeyBelow(const WideString& path, std::size_t end, KeyId* key, WalkedKeys* walked);
  // Where a walk to path begins: below the deepest key above it that the cache
  // knows (known, where its path ends, and from, its id; 0 when none), with
  // fromCache; lookups is how many statements the walk takes (none when a key
  // above is known to be missing).
  struct KeyWalk {
    std::size_t known = 0;
    KeyId from = 0;
    std::size_t lookups = 0;
  };
  KeyWalk planWalk(const WideString& path, bool fromCache);
  // The walk planned, every key it meets noted in walked_.
  Status walkKey(const WideString& path, const KeyWalk& walk, KeyId* key);
  // The keys of the last walk to path, and key at path itself, into the cache.
  void keepWalk(std::uint64_t tag, const WideString& path, KeyId key);
  Status findCachedKey(const WideString& path, KeyId* key);
  // *inFirst says whether the key found is first's.
  Status findCachedEitherKey(const WideString& first, const WideString& second, KeyId* key,
                             bool* inFirst);
  Status findFoldedKey(RootKey view, const WideString& foldedPath, KeyId* key, RootKey* tree);
  // Inside a transaction, without the cache: what findKey and createKey do.
  // created, when not null, receives the paths and ids of new keys.
  Status findKeyWithin(RootKey view, const WideString& foldedPath, KeyId* key);
  // The key found through view and, beneath HKEY_CLASSES_ROOT, the machine-wide
  // key of the same path that a user's key shadows.
  Status findShownKey(RootKey view, const WideString& foldedPath, ShownKey* shown);
  // The stored tree in which a key missing from view is made.
  Status creationTree(RootKey view, const WideString& foldedPath, RootKey* tree);
  Status createKeyWithin(RootKey view, const WideString& foldedPath,
                         const std::vector<WideString>& names, WriteRights rights,
                         CreatedKeys* created, KeyId* key, RootKey* tree = nullptr);
  Status createTreeKey(RootKey tree, const WideString& foldedPath,
                       const std::vector<WideString>& names, CreatedKeys* created, KeyId* key);
  Status deleteKeyTree(KeyId key);

  // Values (store_values.cc).
  // The value of folded name of key, read as findValue reads it: *found says
  // whether there is one, in scratchValue_.
  Status selectValue(KeyId key, const WideString& foldedName, std::uint64_t dataLimit, bool* found);
  // Whether scratchValue_, just read, may be cached.
  bool cacheable(bool found) const;
  Status upsertValue(KeyId key, const WideString& name, const WideString& folded, ValueType type,
                     const std::uint8_t* data, std::uint32_t byteCount);
  Status deleteValueRow(KeyId key, const WideString& folded, bool* deleted);
  Status loadValueList(KeyId key, std::vector<ListedValue>* values);

  // Bulk (store_import_export.cc).
  // The key an import's last operation named: the values of a .reg file follow
  // their key, so each needs it found only once.
  struct NamedKey {
    RootKey view = RootKey::kNone;
    WideString keyPath;
    KeyId key = 0;  // 0: none known
  };
  // problem is set only for a fault of the operation itself.
  Status applyOperation(const regfile::RegOperation& operation, NamedKey* last,
                        std::string* problem);
  // After a bulk write: the WAL checkpointed into the store file and truncated,
  // waiting (as a write does) for readers of older frames to finish.
  void truncateLog();
  // The keys below parent as a view shows them, in name order.
  Status childKeys(const ShownKey& parent, std::vector<ChildKey>* children);
  // top, topDepth keys below its root, and every key below it, reported under
  // root. A key found deeper than kMaxKeyDepth fails it as damage.
  Status exportTree(const ShownKey& top, RootKey root, const WideString& spelledPath,
                    std::size_t topDepth, const regfile::ExportedKeySink& sink);
  // The path of key, found at foldedPath through view, as spelled beneath view.
  // A parent chain longer than kMaxKeyDepth fails it as damage.
  Status spelledPathOf(RootKey view, const WideString& foldedPath, KeyId key, WideString* path);
  // Notes a key tree found not to be one (a parent chain that loops) as damage.
  Status treeDamaged();
  Status parentAndName(KeyId key, KeyId* parent, WideString* name);
  Status beginRead();
  void endRead();

  sqlite3* db_ = nullptr;
  std::string file_;  // the store file itself, links resolved
  std::string problem_;
  std::uint64_t generation_ = 0;
  // What the store's files were when opened; a write or a moved counter checks them.
  FileIdentity storeIdentity_;
  FileIdentity walIdentity_;
  FileIdentity shmIdentity_;
  FileIdentity createdSideFiles_[2];  // side files this open made, removed if it fails
  // The store file's first bytes, mapped (mapDatabaseStart): fileAsClosed reads
  // its header there.
  const unsigned char* databaseStart_ = nullptr;
  const unsigned char* walStart_ = nullptr;  // the same of its WAL (mapWalStart)
  // The count of the store's writes to its file before the folder watch's last look.
  std::uint64_t lastDatabaseWrites_ = 0;
  bool immutable_ = false;  // read as it stands: fileState_ is what was read
  struct stat fileState_ {};
  // Read from an image in memory (connectToImage), made from the store file
  // as this names it.
  bool image_ = false;
  std::string imageSource_;
  int imageUriFlag_ = 0;
  bool replaced_ = false;       // a write found the files replaced
  CounterReading lastChecked_;  // the counter when the files were last looked at
  // Tells whether the store's names changed since the files were last looked
  // at, so that a write need not look (unavailable: it always looks).
  FolderWatch folderWatch_;
  std::chrono::steady_clock::time_point lastCounterAttempt_;
  std::chrono::steady_clock::time_point openedAt_;  // of the last open that succeeded
  sqlite3_file* mainFile_ = nullptr;                // db_'s, through the store VFS
  // Connections of a parent process, kept after a fork but never used or closed.
  std::vector<sqlite3*> abandoned_;
  Statement statements_[kStatementCount];
  ChangeCounter counter_;
  StoreCache cache_;
  bool damaged_ = false;
  std::vector<std::string> damage_;
  struct stat damagedFile_ {};  // the store file as the whole check found it damaged
  std::chrono::steady_clock::time_point busyStart_;  // of the current wait for a busy store
  WalBound walBound_;
  // Reused buffers for the folded paths and names of lookups.
  WideString folded_;
  WideString firstPath_;
  WideString secondPath_;
  WideString foldedName_;
  WideString probe_;   // a prefix of a path, looked for in the cache
  WalkedKeys walked_;  // the keys the last walk met
  // Answers that could not be cached live here until the next call.
  StoredValue scratchValue_;
};

}  // namespace hivekit::store
