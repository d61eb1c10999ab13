// The registry functions over the stand-in store, with the arguments, statuses and
// buffer rules of their advapi32 counterparts.
#include "platform/registry_operations.h"

#include "platform/registry_use.h"

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <cstring>
#include <string>
#include <utility>

#include "common/root_keys.h"
#include "platform/standin/key_handles.h"
#include "store/cache.h"
#include "store/process_store.h"

namespace hivekit::platform {
namespace {

using standin::OpenKey;
using store::KeyId;
using store::ListedValue;
using store::ProcessStore;
using store::StoredValue;
using store::StoreUse;
using store::ValueListing;
using store::WriteRights;

constexpr AccessMask kGenericRead = 0x80000000;
constexpr AccessMask kGenericWrite = 0x40000000;
constexpr AccessMask kGenericExecute = 0x20000000;
constexpr AccessMask kGenericAll = 0x10000000;
constexpr AccessMask kMaximumAllowed = 0x02000000;
constexpr AccessMask kKeyWrite = 0x20006;
constexpr AccessMask kKeyAllAccess = 0xF003F;
// The rights that change a key: KEY_SET_VALUE, KEY_CREATE_SUB_KEY,
// KEY_CREATE_LINK, DELETE, WRITE_DAC and WRITE_OWNER.
constexpr AccessMask kWriteRights = 0x2 | 0x4 | 0x20 | 0x10000 | 0x40000 | 0x80000;

// The open keys of this process, kept beside its store under its lock: made
// anew in each process, so that a child of fork starts with none.
struct OpenKeys : store::ProcessCompanion {
  standin::KeyHandleTable handles;
  // The listing of a predefined key, which has no open key of its own to hold it.
  ValueListing rootListing;
};

standin::KeyHandleTable& handlesOf(ProcessStore& guard) {
  return guard.companion<OpenKeys>().handles;
}

// A listing of more values than this is large enough to give its memory back.
constexpr std::size_t kManyValues = 10000;

// The generic rights mapped to the key rights they grant.
AccessMask grantedAccess(AccessMask requested) {
  AccessMask granted = requested;
  if ((requested & (kGenericRead | kGenericExecute)) != 0) granted |= access::kRead;
  if ((requested & kGenericWrite) != 0) granted |= kKeyWrite;
  if ((requested & (kGenericAll | kMaximumAllowed)) != 0) granted |= kKeyAllAccess;
  return granted;
}

// Whether this process may change the keys of tree. HKEY_LOCAL_MACHINE's keys
// let a standard user read only, as their access lists on Windows let the
// Users group; a process that asked to be elevated may change them.
bool mayWrite(ProcessStore& guard, RootKey tree) {
  return tree != RootKey::kLocalMachine || guard.elevated();
}

// The access a handle to a key of tree is granted, or kAccessDenied when it asks
// for a right this process does not have there. MAXIMUM_ALLOWED is granted what
// may be had: everything, or KEY_READ where this process may only read.
Status accessTo(ProcessStore& guard, RootKey tree, AccessMask requested, AccessMask* granted) {
  if (mayWrite(guard, tree)) {
    *granted = grantedAccess(requested);
    return status::kSuccess;
  }
  const AccessMask asked = grantedAccess(requested & ~kMaximumAllowed);
  if ((asked & kWriteRights) != 0) return status::kAccessDenied;
  *granted = (requested & kMaximumAllowed) != 0 ? asked | access::kRead : asked;
  return status::kSuccess;
}

// A write beneath HKEY_LOCAL_MACHINE or HKEY_CLASSES_ROOT may be refused, which
// must make nothing, not even a store: such a write opens the store for reading
// and is given one by storeForWrite.
StoreUse writeUse(KeyHandle parent) {
  const RootKey root = rootKeyOf(parent);
  const bool machineRoot = root == RootKey::kLocalMachine || root == RootKey::kClassesRoot;
  return machineRoot ? StoreUse::kRead : StoreUse::kWrite;
}

// After writeUse: where no store is made yet, no key lies anywhere, so the key
// would be made machine-wide. A standard user's write is refused; an elevated
// one makes the store. Any other failure of the store is left to the write.
Status storeForWrite(ProcessStore& guard) {
  if (guard.status() != status::kFileNotFound) return status::kSuccess;
  if (!guard.elevated()) return status::kAccessDenied;
  guard.reopen(true);
  return status::kSuccess;
}

// The roots the store has. HKEY_USERS, HKEY_CURRENT_CONFIG and the performance
// keys are predefined handles too, but no keys here: they are invalid handles.
bool rootView(KeyHandle handle, RootKey* view) {
  *view = rootKeyOf(handle);
  return *view != RootKey::kNone;
}

// The view and the subkey path that keys below handle are reached by.
Status parentPath(ProcessStore& guard, KeyHandle parent, const WideChar* subkey, RootKey* view,
                  WideString* path) {
  const WideString* parentSubkey = nullptr;
  if (!rootView(parent, view)) {
    const OpenKey* open = handlesOf(guard).find(parent);
    if (open == nullptr) return status::kInvalidHandle;
    *view = open->view;
    parentSubkey = &open->subkey;
  }
  if (subkey != nullptr && subkey[0] == u'\\') return status::kBadPathname;
  const bool hasSubkey = subkey != nullptr && subkey[0] != 0;
  if (parentSubkey != nullptr && !parentSubkey->empty()) {
    *path = *parentSubkey;
    if (hasSubkey) *path += u'\\';
  }
  if (hasSubkey) *path += subkey;
  return status::kSuccess;
}

// The key at path beneath view, created with create (with this process's
// rights); *id is 0 when it does not exist, and *tree the stored tree it lies in.
// A write that finds the store's files replaced is made again in the store
// opened anew.
Status resolveKey(ProcessStore& guard, RootKey view, const WideString& path, bool create, KeyId* id,
                  RootKey* tree) {
  if (guard.status() != status::kSuccess) return guard.status();
  if (!create) return guard.store().findKey(view, path.c_str(), id, tree);
  const WriteRights rights =
      guard.elevated() ? WriteRights::kAdministrator : WriteRights::kStandardUser;
  Status status = guard.store().createKey(view, path.c_str(), rights, id, tree);
  if (status == status::kKeyDeleted && guard.store().mustReopen() &&
      guard.reopen(true) == status::kSuccess) {
    status = guard.store().createKey(view, path.c_str(), rights, id, tree);
  }
  return status;
}

// The key at path beneath view as a handle opened, or created, with access
// would reach it: its id, the tree it lies in and the access granted there;
// kFileNotFound where there is none.
Status reachKey(ProcessStore& guard, RootKey view, const WideString& path, bool create,
                AccessMask access, KeyId* id, RootKey* tree, AccessMask* granted) {
  const Status status = resolveKey(guard, view, path, create, id, tree);
  if (status != status::kSuccess) return status;
  if (*id == 0) return status::kFileNotFound;
  return accessTo(guard, *tree, access, granted);
}

Status openOrCreate(KeyHandle parent, const WideChar* subkey, AccessMask access, KeyHandle* key,
                    bool create) {
  if (key == nullptr) return status::kInvalidParameter;
  ProcessStore guard(create ? writeUse(parent) : StoreUse::kRead);
  RootKey view = RootKey::kCurrentUser;
  WideString path;
  Status status = parentPath(guard, parent, subkey, &view, &path);
  if (status == status::kSuccess && create) status = storeForWrite(guard);
  if (status != status::kSuccess) return status;

  KeyId id = 0;
  RootKey tree = RootKey::kNone;
  AccessMask granted = 0;
  status = reachKey(guard, view, path, create, access, &id, &tree, &granted);
  if (status != status::kSuccess) return status;

  standin::OpenKey opened;
  opened.view = view;
  opened.tree = tree;
  opened.subkey = std::move(path);
  opened.key = id;
  opened.generation = guard.store().generation();
  opened.access = granted;
  const KeyHandle handle = handlesOf(guard).add(std::move(opened));
  if (handle == nullptr) return status::kNoSystemResources;
  *key = handle;
  return status::kSuccess;
}

// The key whose values a handle reaches, checked for the right needed. *id is 0
// when the handle is HKEY_CLASSES_ROOT and neither tree has a Classes key; with
// create, one is then made. A predefined handle has every right this process
// has on the key it reaches.
Status valueKey(ProcessStore& guard, KeyHandle handle, AccessMask needed, bool create, KeyId* id) {
  const bool writes = (needed & kWriteRights) != 0;
  RootKey view = RootKey::kCurrentUser;
  RootKey tree = RootKey::kNone;
  if (rootView(handle, &view)) {
    if (guard.status() != status::kSuccess) return guard.status();
    Status status = guard.store().findKey(view, u"", id, &tree);
    if (status == status::kSuccess && *id == 0 && view != RootKey::kClassesRoot) {
      status = status::kRegistryCorrupt;  // a root row is missing
    }
    if (status == status::kSuccess && *id == 0 && create) {
      status = resolveKey(guard, view, u"", true, id, &tree);
    }
    if (status == status::kSuccess && *id != 0 && writes && !mayWrite(guard, tree)) {
      status = status::kAccessDenied;
    }
    return status;
  }
  OpenKey* open = handlesOf(guard).find(handle);
  if (open == nullptr) return status::kInvalidHandle;
  if ((open->access & needed) == 0) return status::kAccessDenied;
  if (guard.status() != status::kSuccess) return guard.status();
  if (open->generation != guard.store().generation()) {
    // Opened before the store was: the key is found again by its path, and may
    // now lie in a tree this process may not write.
    const Status status =
        resolveKey(guard, open->view, open->subkey, create, &open->key, &open->tree);
    if (status != status::kSuccess) return status;
    if (open->key == 0) return status::kKeyDeleted;
    open->generation = guard.store().generation();
  }
  if (writes && !mayWrite(guard, open->tree)) return status::kAccessDenied;
  *id = open->key;
  return status::kSuccess;
}

// The listing an enumeration through handle reads.
ValueListing& listingOf(ProcessStore& guard, KeyHandle handle) {
  OpenKey* open = handlesOf(guard).find(handle);
  return open != nullptr ? open->listing : guard.companion<OpenKeys>().rootListing;
}

// Runs a write, and once more in the store opened anew when it found the store's
// files replaced under it: write(id) with the key the handle reaches.
template <typename Write>
Status writeThroughKey(ProcessStore& guard, KeyHandle key, bool create, Write write) {
  for (int attempt = 0;; ++attempt) {
    KeyId id = 0;
    Status status = valueKey(guard, key, access::kSetValue, create, &id);
    if (status == status::kSuccess && id == 0) status = status::kFileNotFound;
    if (status == status::kSuccess) status = write(id);
    // kKeyDeleted alone is a key deleted by another process: no second attempt.
    if (status != status::kKeyDeleted || attempt > 0 || !guard.store().mustReopen() ||
        guard.reopen(create) != status::kSuccess) {
      return status;
    }
  }
}

// The key that opening subkey beneath parent would reach, without a handle;
// *id is 0 when it does not exist, and *tree the stored tree it lies in. A
// root's own subkey is looked up as it is.
Status findKeyBeneath(ProcessStore& guard, KeyHandle parent, const WideChar* subkey, KeyId* id,
                      RootKey* tree) {
  RootKey view = RootKey::kCurrentUser;
  if (rootView(parent, &view)) {
    if (subkey != nullptr && subkey[0] == u'\\') return status::kBadPathname;
    if (guard.status() != status::kSuccess) return guard.status();
    return guard.store().findKey(view, subkey != nullptr ? subkey : u"", id, tree);
  }
  WideString path;
  const Status status = parentPath(guard, parent, subkey, &view, &path);
  if (status != status::kSuccess) return status;
  return resolveKey(guard, view, path, false, id, tree);
}

// RegQueryValueExW's answer, once the key's value was looked for: value, or null.
Status answerQuery(const StoredValue* value, ValueType* type, std::uint8_t* data,
                   std::uint32_t* byteCount) {
  if (value == nullptr) return status::kFileNotFound;
  if (type != nullptr) *type = value->type;
  const auto size = static_cast<std::uint32_t>(value->byteCount);
  if (byteCount == nullptr) return status::kSuccess;
  if (data != nullptr) {
    if (size > *byteCount) {
      *byteCount = size;
      return status::kMoreData;
    }
    if (size > 0) std::memcpy(data, value->data.data(), size);
  }
  *byteCount = size;
  return status::kSuccess;
}

// Data that cannot fit the caller's buffer are judged by their size alone.
std::uint32_t roomFor(const std::uint8_t* data, const std::uint32_t* byteCount) {
  return data != nullptr ? *byteCount : 0;
}

// RegQueryValueExW's answer for the key id, which a handle reached.
Status queryKeyValue(ProcessStore& guard, KeyId id, const WideChar* valueName, ValueType* type,
                     std::uint8_t* data, std::uint32_t* byteCount) {
  if (data != nullptr && byteCount == nullptr) return status::kInvalidParameter;
  if (id == 0) return status::kFileNotFound;
  const StoredValue* value = nullptr;
  const Status status = guard.store().findValue(id, valueName, roomFor(data, byteCount), &value);
  if (status != status::kSuccess) return status;
  return answerQuery(value, type, data, byteCount);
}

}  // namespace

Status openKey(KeyHandle parent, const WideChar* subkey, AccessMask access, KeyHandle* key) {
  return openOrCreate(parent, subkey, access, key, false);
}

Status createKey(KeyHandle parent, const WideChar* subkey, AccessMask access, KeyHandle* key) {
  return openOrCreate(parent, subkey, access, key, true);
}

Status queryValue(KeyHandle key, const WideChar* valueName, ValueType* type, std::uint8_t* data,
                  std::uint32_t* byteCount) {
  ProcessStore guard(StoreUse::kRead);
  KeyId id = 0;
  const Status status = valueKey(guard, key, access::kQueryValue, false, &id);
  if (status != status::kSuccess) return status;
  return queryKeyValue(guard, id, valueName, type, data, byteCount);
}

Status queryValueBeneath(KeyHandle parent, const WideChar* subkey, AccessMask access,
                         const WideChar* valueName, ValueType* type, std::uint8_t* data,
                         std::uint32_t* byteCount, bool* opened) {
  *opened = false;
  ProcessStore guard(StoreUse::kRead);
  RootKey view = RootKey::kCurrentUser;
  // Access that asks for no right to change the key is granted in either tree,
  // as asked: beneath a root, with nothing else to refuse, the key and its value
  // are found in one step.
  const AccessMask asked = grantedAccess(access);
  if (rootView(parent, &view) && (access & kMaximumAllowed) == 0 && (asked & kWriteRights) == 0 &&
      (asked & access::kQueryValue) != 0 && (data == nullptr || byteCount != nullptr) &&
      (subkey == nullptr || subkey[0] != u'\\')) {
    if (guard.status() != status::kSuccess) return guard.status();
    KeyId id = 0;
    const StoredValue* value = nullptr;
    const Status status = guard.store().findKeyAndValue(
        view, subkey != nullptr ? subkey : u"", valueName, roomFor(data, byteCount), &id, &value);
    *opened = id != 0;
    if (status != status::kSuccess) return status;
    if (id == 0) return status::kFileNotFound;
    return answerQuery(value, type, data, byteCount);
  }
  KeyId id = 0;
  RootKey tree = RootKey::kNone;
  Status status = findKeyBeneath(guard, parent, subkey, &id, &tree);
  if (status != status::kSuccess) return status;
  if (id == 0) return status::kFileNotFound;
  // No handle is made: the access one would be granted is checked here.
  AccessMask granted = 0;
  status = accessTo(guard, tree, access, &granted);
  if (status != status::kSuccess) return status;
  *opened = true;
  if ((granted & access::kQueryValue) == 0) return status::kAccessDenied;
  return queryKeyValue(guard, id, valueName, type, data, byteCount);
}

Status setValue(KeyHandle key, const WideChar* valueName, ValueType type, const std::uint8_t* data,
                std::uint32_t byteCount) {
  ProcessStore guard(writeUse(key));
  const Status store = storeForWrite(guard);
  if (store != status::kSuccess) return store;
  if (data == nullptr && byteCount != 0) {
    KeyId id = 0;
    const Status status = valueKey(guard, key, access::kSetValue, true, &id);
    return status != status::kSuccess ? status : status::kInvalidParameter;
  }
  return writeThroughKey(guard, key, true, [&](KeyId id) {
    return guard.store().setValue(id, valueName, type, data, byteCount);
  });
}

Status setValueBeneath(KeyHandle parent, const WideChar* subkey, const WideChar* valueName,
                       ValueType type, const std::uint8_t* data, std::uint32_t byteCount) {
  ProcessStore guard(writeUse(parent));
  RootKey view = RootKey::kCurrentUser;
  WideString path;
  Status status = parentPath(guard, parent, subkey, &view, &path);
  if (status == status::kSuccess) status = storeForWrite(guard);
  if (status != status::kSuccess) return status;
  // What createKey grants a handle and setValue asks of it, checked here: no
  // handle is made, and a store opened anew has the key found again by its path.
  for (int attempt = 0;; ++attempt) {
    KeyId id = 0;
    RootKey tree = RootKey::kNone;
    AccessMask granted = 0;
    status = reachKey(guard, view, path, true, access::kSetValue, &id, &tree, &granted);
    if (status != status::kSuccess) return status;
    if (data == nullptr && byteCount != 0) return status::kInvalidParameter;
    status = guard.store().setValue(id, valueName, type, data, byteCount);
    if (status != status::kKeyDeleted || attempt > 0 || !guard.store().mustReopen() ||
        guard.reopen(true) != status::kSuccess) {
      return status;
    }
  }
}

Status deleteValue(KeyHandle key, const WideChar* valueName) {
  // Deleting from a store not made yet makes none.
  ProcessStore guard(StoreUse::kRead);
  return writeThroughKey(guard, key, false,
                         [&](KeyId id) { return guard.store().deleteValue(id, valueName); });
}

Status queryValueCount(KeyHandle key, std::uint32_t* valueCount) {
  ProcessStore guard(StoreUse::kRead);
  KeyId id = 0;
  const Status status = valueKey(guard, key, access::kQueryValue, false, &id);
  if (status != status::kSuccess) return status;
  if (valueCount == nullptr) return status::kInvalidParameter;
  if (id == 0) {
    *valueCount = 0;
    return status::kSuccess;
  }
  return guard.store().countValues(id, valueCount);
}

namespace {

// The value at index in the listing of the key a handle reaches (id), or
// kNoMoreItems.
Status listedValue(ProcessStore& guard, KeyHandle key, KeyId id, std::uint32_t index,
                   const ListedValue** value) {
  if (id == 0) return status::kNoMoreItems;
  const Status status = guard.store().valueAt(id, index, &listingOf(guard, key), value);
  if (status != status::kSuccess) return status;
  return *value == nullptr ? status::kNoMoreItems : status::kSuccess;
}

}  // namespace

Status enumValue(KeyHandle key, std::uint32_t index, WideChar* name, std::uint32_t* nameLength,
                 ValueType* type, std::uint8_t* data, std::uint32_t* byteCount) {
  ProcessStore guard(StoreUse::kRead);
  KeyId id = 0;
  Status status = valueKey(guard, key, access::kQueryValue, false, &id);
  if (status != status::kSuccess) return status;
  if (name == nullptr || nameLength == nullptr) return status::kInvalidParameter;
  if (data != nullptr && byteCount == nullptr) return status::kInvalidParameter;

  const ListedValue* value = nullptr;
  status = listedValue(guard, key, id, index, &value);
  if (status != status::kSuccess) return status;

  const WideString& valueName = value->name;
  if (valueName.size() >= *nameLength) {
    *nameLength = static_cast<std::uint32_t>(valueName.size());
    return status::kMoreData;
  }
  const auto size = static_cast<std::uint32_t>(value->data.size());
  if (type != nullptr) *type = value->type;
  if (data != nullptr && size > *byteCount) {
    *byteCount = size;
    return status::kMoreData;
  }
  std::memcpy(name, valueName.c_str(), (valueName.size() + 1) * sizeof(WideChar));
  *nameLength = static_cast<std::uint32_t>(valueName.size());
  if (data != nullptr && size > 0) std::memcpy(data, value->data.data(), size);
  if (byteCount != nullptr) *byteCount = size;
  return status::kSuccess;
}

// The values straight from the listing, without copies, under one lock.
void enumValues(KeyHandle key, std::uint32_t count, std::uint32_t nameUnits,
                std::uint32_t dataBytes, ValueVisitor& visitor) {
  ProcessStore guard(StoreUse::kRead);
  KeyId id = 0;
  const Status keyStatus = valueKey(guard, key, access::kQueryValue, false, &id);
  for (std::uint32_t index = 0; index < count; ++index) {
    EnumeratedValue answer;
    const ListedValue* value = nullptr;
    answer.status =
        keyStatus != status::kSuccess ? keyStatus : listedValue(guard, key, id, index, &value);
    if (answer.status == status::kSuccess &&
        (value->name.size() >= nameUnits || value->data.size() > dataBytes)) {
      answer.status = status::kMoreData;
    }
    if (answer.status == status::kSuccess) {
      answer.name = value->name.c_str();
      answer.nameLength = static_cast<std::uint32_t>(value->name.size());
      answer.type = value->type;
      answer.data = reinterpret_cast<const std::uint8_t*>(value->data.data());
      answer.byteCount = static_cast<std::uint32_t>(value->data.size());
    }
    visitor.visit(index, answer);
  }
}

Status closeKey(KeyHandle key) {
  if (isPredefinedKey(key)) return status::kSuccess;
  ProcessStore guard(StoreUse::kNone);
  const OpenKey* open = handlesOf(guard).find(key);
  // Read only where glibc can give the freed memory back.
  [[maybe_unused]] const bool listedMany = open != nullptr && open->listing.values != nullptr &&
                                           open->listing.values->size() > kManyValues;
  if (!handlesOf(guard).remove(key)) return status::kInvalidHandle;
#ifdef __GLIBC__
  // The snapshot of a large listing is freed in many small pieces, which glibc
  // would keep from the system: the process stays the size it was before.
  if (listedMany) malloc_trim(0);
#endif
  return status::kSuccess;
}

void beginRegistryUse() { ProcessStore::beginUse(); }

void endRegistryUse() { ProcessStore::endUse(); }

}  // namespace hivekit::platform
