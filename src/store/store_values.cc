// Values: found, counted and listed through the cache, and set or deleted, each
// in one write.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "common/limits.h"
#include "common/utf.h"
#include "store/cache_protocol.h"
#include "store/names/case_folding.h"
#include "store/names/key_path.h"
#include "store/store.h"

namespace hivekit::store {
namespace {

// Values up to this size are kept in the cache; larger ones are read each time.
constexpr std::uint64_t kLargestCachedValue = 64 * 1024;

// A null name counts as length 0, so it selects the same value as an empty string does.
std::size_t nameLength(const WideChar* name) {
  return name != nullptr ? std::char_traits<WideChar>::length(name) : 0;
}

// Expects the statement to stand on a row, with the name, type and data in columns 0 to 2; the
// name is held as WTF-8 and widened here.
ListedValue listedValueAt(const StatementUse& use) {
  ListedValue value;
  const std::string name = use.textAt(0);
  value.name = utf::fromWtf8(name.data(), name.size());
  value.type = static_cast<ValueType>(use.integerAt(1));
  value.data = use.blobAt(2);
  return value;
}

}  // namespace

// Leaves the row in scratchValue_, which the next call that finds a row overwrites; it means
// something only when *found is true. The third parameter is at least the cache's limit: a
// dataLimit of 100 binds 65536, and one past INT64_MAX binds INT64_MAX, as a SQLite integer is
// signed.
Status Store::selectValue(KeyId key, const WideString& foldedName, std::uint64_t dataLimit,
                          bool* found) {
  *found = false;
  // Declared outside the block so that the StatementUse has ended before check sees the code.
  int code = SQLITE_OK;
  {
    const std::string foldedText = utf::toWtf8(foldedName);
    StatementUse use(statements_[kFindValue]);
    use.bindInteger(1, key);
    use.bindText(2, foldedText);
    // What the cache may keep is read whole even past the caller's limit.
    use.bindInteger(3, static_cast<std::int64_t>(std::min<std::uint64_t>(
                           std::max(dataLimit, kLargestCachedValue), INT64_MAX)));
    code = use.step();
    if (code == SQLITE_ROW) {
      *found = true;
      scratchValue_.type = static_cast<ValueType>(use.integerAt(0));
      // Read from a column of its own; cacheable judges by this count, not by the size of data.
      scratchValue_.byteCount = static_cast<std::uint64_t>(use.integerAt(1));
      scratchValue_.data = use.blobAt(2);
    }
  }
  return check(code);
}

// Valid only right after selectValue, as it looks at scratchValue_. An absent value may be cached
// too; a present one of 65536 bytes may, one of 65537 may not.
bool Store::cacheable(bool found) const {
  return !found || scratchValue_.byteCount <= kLargestCachedValue;
}

// On success *value is null when there is no such value; otherwise it points into the cache or at
// scratchValue_, so the caller doesn't own it and a later lookup may replace what it points at.
Status Store::findValue(KeyId key, const WideChar* name, std::uint64_t dataLimit,
                        const StoredValue** value) {
  const std::size_t length = nameLength(name);
  if (length > kMaxValueNameLength) {
    *value = nullptr;  // no such value can exist
    return status::kSuccess;
  }
  // A member buffer reused between calls: appendFolded adds to the end, so it must be emptied
  // first.
  foldedName_.clear();
  appendFolded(name, length, &foldedName_);
  const WideString& foldedName = foldedName_;
  bool found = false;
  return readThroughCache(
      [&] {
        // Three answers: a null pointer means the cache doesn't know, an empty optional that the
        // value is known to be absent, and a filled one is the value itself.
        const std::optional<StoredValue>* cached = cache_.findValue(key, foldedName);
        if (cached != nullptr) *value = cached->has_value() ? &**cached : nullptr;
        return cached != nullptr;
      },
      [&](bool) {
        // Sets found, which the last step needs to tell a value to keep from an absence to keep.
        const Status status = selectValue(key, foldedName, dataLimit, &found);
        if (status == status::kSuccess) *value = found ? &scratchValue_ : nullptr;
        return status;
      },
      [&](std::uint64_t tag) {
        if (!cacheable(found)) return;
        // Puts a copy of scratchValue_, because the next query reuses that buffer.
        cache_.putValue(tag, key, foldedName,
                        found ? std::optional<StoredValue>(scratchValue_) : std::nullopt);
      });
}

// Resolves the key and its value in one pass through the cache. On success *key is 0 when the key
// is missing, and *value is null when either is missing; a name too long to exist still gets its
// key resolved.
Status Store::findKeyAndValue(RootKey view, const WideChar* subkey, const WideChar* name,
                              std::uint64_t dataLimit, KeyId* key, const StoredValue** value) {
  *key = 0;
  *value = nullptr;
  // Beneath HKEY_CLASSES_ROOT a key may be in either tree: the two steps apart.
  if (view == RootKey::kClassesRoot) {
    const Status status = findKey(view, subkey, key);
    return status != status::kSuccess || *key == 0 ? status
                                                   : findValue(*key, name, dataLimit, value);
  }
  folded_.clear();
  const Status parsed = parseSubkey(subkey, &folded_, nullptr);
  if (parsed != status::kSuccess) return parsed;
  assignTreePath(view, folded_, &firstPath_);
  const WideString& path = firstPath_;
  const std::size_t length = nameLength(name);
  const bool named = length <= kMaxValueNameLength;  // a longer name has no value
  foldedName_.clear();
  // An overlong name leaves foldedName empty, the same text a null name gives, so each later use
  // of it must be guarded by named.
  if (named) appendFolded(name, length, &foldedName_);
  const WideString& foldedName = foldedName_;

  // Carry results between the steps below: keyCached lets the query skip the walk, walked tells
  // the last step that there is a walk to keep, and found says whether scratchValue_ was filled.
  bool keyCached = false;
  bool walked = false;
  bool found = false;
  return readThroughCache(
      [&] {
        const KeyId* cachedKey = cache_.findKey(path);
        if (cachedKey == nullptr) return false;
        *key = *cachedKey;
        keyCached = true;
        // A key known to be missing, or a name no value can have, is a full answer: *value stays
        // null and nothing is queried.
        if (*key == 0 || !named) return true;
        const std::optional<StoredValue>* cached = cache_.findValue(*key, foldedName);
        if (cached != nullptr) *value = cached->has_value() ? &**cached : nullptr;
        return cached != nullptr;
      },
      [&](bool fromCache) {
        // Lives to the end of this step, so a snapshot begun for the walk also covers the value's
        // query. It is begun only when the walk has lookups to make; with the key cached, the
        // single query runs without it.
        ReadSnapshot snapshot(this);
        Status status = status::kSuccess;
        if (!keyCached) {
          const KeyWalk walk = planWalk(path, fromCache);
          if (walk.lookups > 0) status = snapshot.begin();
          if (status == status::kSuccess) status = walkKey(path, walk, key);
          walked = true;
        }
        if (status == status::kSuccess && *key != 0 && named) {
          status = selectValue(*key, foldedName, dataLimit, &found);
          if (status == status::kSuccess) *value = found ? &scratchValue_ : nullptr;
        }
        return status;
      },
      [&](std::uint64_t tag) {
        // Comes before the return below, so that the walk is kept even when the key is missing or
        // the value is too large to cache.
        if (walked) keepWalk(tag, path, *key);
        if (*key == 0 || !named || !cacheable(found)) return;
        cache_.putValue(tag, *key, foldedName,
                        found ? std::optional<StoredValue>(scratchValue_) : std::nullopt);
      });
}

// Stores the name as given beside its folded form; deletes and lookups match on the folded one.
// Both texts are declared before the StatementUse and so outlive it.
Status Store::upsertValue(KeyId key, const WideString& name, const WideString& folded,
                          ValueType type, const std::uint8_t* data, std::uint32_t byteCount) {
  const std::string nameText = utf::toWtf8(name);
  const std::string foldedText = utf::toWtf8(folded);
  StatementUse use(statements_[kSetValue]);
  use.bindInteger(1, key);
  use.bindText(2, nameText);
  use.bindText(3, foldedText);
  use.bindInteger(4, type);
  use.bindBlob(5, data, byteCount);
  return check(use.step());
}

Status Store::setValue(KeyId key, const WideChar* valueName, ValueType type,
                       const std::uint8_t* data, std::uint32_t byteCount) {
  const WideString name = valueName != nullptr ? WideString(valueName) : WideString();
  // Refused here, whereas lookups and deletes treat such a name as one that has no value.
  if (name.size() > kMaxValueNameLength) return status::kInvalidParameter;
  const WideString folded = foldedName(name);
  return writeThroughCache([&] { return upsertValue(key, name, folded, type, data, byteCount); },
                           [&] {
                             // A value too large to keep must still push out a smaller one cached
                             // under the same name, or reads would go on returning the old data.
                             if (byteCount > kLargestCachedValue) {
                               cache_.forgetValue(key, folded);
                               return;
                             }
                             StoredValue stored;
                             stored.type = type;
                             stored.byteCount = byteCount;
                             stored.data.assign(reinterpret_cast<const char*>(data), byteCount);
                             cache_.noteValue(key, folded, std::move(stored));
                           });
}

// sqlite3_changes reports on the connection's latest write statement, so it is read straight after
// the step, before another can run. Zero rows is a success with *deleted false.
Status Store::deleteValueRow(KeyId key, const WideString& folded, bool* deleted) {
  const std::string foldedText = utf::toWtf8(folded);
  StatementUse use(statements_[kDeleteValue]);
  use.bindInteger(1, key);
  use.bindText(2, foldedText);
  const Status status = check(use.step());
  *deleted = status == status::kSuccess && sqlite3_changes(db_) > 0;
  return status;
}

Status Store::deleteValue(KeyId key, const WideChar* name) {
  const std::size_t length = nameLength(name);
  if (length > kMaxValueNameLength) return status::kFileNotFound;
  const WideString folded = foldedName(name, length);
  // A value the cache knows to be absent needs no write.
  const bool knownAbsent = cacheAnswers([&] {
    const std::optional<StoredValue>* cached = cache_.findValue(key, folded);
    return cached != nullptr && !cached->has_value();
  });
  if (knownAbsent) return status::kFileNotFound;
  bool deleted = false;
  // Absence is noted whether or not a row was deleted, since the value is gone either way; deleted
  // only decides the answer below.
  const Status status = writeThroughCache([&] { return deleteValueRow(key, folded, &deleted); },
                                          [&] { cache_.noteValue(key, folded, std::nullopt); });
  if (status != status::kSuccess) return status;
  return deleted ? status::kSuccess : status::kFileNotFound;
}

// The query writes its result to *count, and the last step caches it from there. A null pointer
// from the cache means unknown, which is distinct from a cached count of 0.
Status Store::countValues(KeyId key, std::uint32_t* count) {
  return readThroughCache(
      [&] {
        const std::uint32_t* cached = cache_.findValueCount(key);
        if (cached != nullptr) *count = *cached;
        return cached != nullptr;
      },
      [&](bool) {
        int code = SQLITE_OK;
        {
          StatementUse use(statements_[kCountValues]);
          use.bindInteger(1, key);
          code = use.step();
          if (code == SQLITE_ROW) *count = static_cast<std::uint32_t>(use.integerAt(0));
        }
        return check(code);
      },
      [&](std::uint64_t tag) { cache_.putValueCount(tag, key, *count); });
}

// Clears first, so that a repeated load doesn't list rows twice. After a failure the rows read so
// far remain, so use the list only on success.
Status Store::loadValueList(KeyId key, std::vector<ListedValue>* values) {
  values->clear();
  StatementUse use(statements_[kListValues]);
  use.bindInteger(1, key);
  int code;
  while ((code = use.step()) == SQLITE_ROW) values->push_back(listedValueAt(use));
  return check(code);
}

// Later indexes reuse the list that index 0 took; another key or a changed generation_ loads it
// afresh at any index. An index past the end gives null with success. *value points into the list
// that listing->values shares, so it lasts while that list is held.
Status Store::valueAt(KeyId key, std::uint32_t index, ValueListing* listing,
                      const ListedValue** value) {
  // Index 0 begins a listing and takes its snapshot: the cache's list, shared, or
  // one query for the whole list, kept in the cache as well when the counter
  // allows. However busy other processes are, a listing costs one query.
  if (index == 0 || !listing->values || listing->key != key || listing->generation != generation_) {
    ValueList list;
    std::vector<ListedValue> loaded;
    const Status status = readThroughCache(
        [&] {
          list = cache_.findValueList(key);
          return list != nullptr;
        },
        [&](bool) {
          const Status loadStatus = loadValueList(key, &loaded);
          if (loadStatus == status::kSuccess) {
            // Made const and shared, so the cache and the listing can hold one list without either
            // changing it.
            list = std::make_shared<const std::vector<ListedValue>>(std::move(loaded));
          }
          return loadStatus;
        },
        [&](std::uint64_t tag) { cache_.putValueList(tag, key, list); });
    // A failed load leaves the caller's listing as it was.
    if (status != status::kSuccess) return status;
    listing->key = key;
    listing->generation = generation_;
    listing->values = std::move(list);
  }
  *value = index < listing->values->size() ? &(*listing->values)[index] : nullptr;
  return status::kSuccess;
}

}  // namespace hivekit::store
