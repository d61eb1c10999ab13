// What this process has read from the store, kept while the change counter shows
// that nothing was written since: key ids by folded path, values by key and folded
// name, and each key's values in enumeration order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/types.h"
#include "store/change_counter.h"

namespace hivekit::store {

using KeyId = std::int64_t;  // a row of the keys table; 0 stands for no key

struct StoredValue {
  ValueType type = value_type::kNone;
  std::uint64_t byteCount = 0;  // the data's size, even when they were not read
  std::string data;             // all byteCount bytes, or none when too many to read
};

struct ListedValue {
  WideString name;  // as spelled when it was created
  ValueType type = value_type::kNone;
  std::string data;
};

using ValueList = std::shared_ptr<const std::vector<ListedValue>>;

// One enumeration of a key's values: the snapshot its first index took, which
// its other indices read. Owned by the open key that enumerates.
struct ValueListing {
  KeyId key = 0;
  std::uint64_t generation = 0;  // of the store the snapshot was taken from
  ValueList values;              // null until taken
};

class StoreCache {
 public:
  // True when entries may answer reads: the counter is quiet at the cache's tag.
  bool validAt(const CounterReading& reading) const {
    return tagged_ && reading.quiet() && reading.pre == tag_;
  }
  bool taggedWith(std::uint64_t tag) const { return tagged_ && tag_ == tag; }

  // Lookups; null when the cache holds nothing for the question. A cached answer
  // may itself be "absent": key id 0, or an empty optional value.
  const KeyId* findKey(const WideString& foldedPath) const;
  const std::optional<StoredValue>* findValue(KeyId key, const WideString& foldedName) const;
  const std::uint32_t* findValueCount(KeyId key) const;
  ValueList findValueList(KeyId key) const;

  // Stores an answer read while the counter stood quiet at tag; entries of any
  // other tag are dropped first.
  void putKey(std::uint64_t tag, const WideString& foldedPath, KeyId key);
  void putValue(std::uint64_t tag, KeyId key, const WideString& foldedName,
                std::optional<StoredValue> value);
  void putValueCount(std::uint64_t tag, KeyId key, std::uint32_t count);
  // A list larger than the whole budget is not kept.
  void putValueList(std::uint64_t tag, KeyId key, ValueList values);

  // This process's own committed changes, applied before retag() so that the
  // cache stays valid across its own writes.
  void noteKey(const WideString& foldedPath, KeyId key);
  void noteValue(KeyId key, const WideString& foldedName, std::optional<StoredValue> value);
  void forgetValue(KeyId key, const WideString& foldedName);
  void retag(std::uint64_t tag);
  // An untagged cache is empty, and so agrees with any state of the store.
  bool tagged() const { return tagged_; }

  void clear();

 private:
  struct KeyEntry {
    std::unordered_map<WideString, std::optional<StoredValue>> values;
    std::optional<std::uint32_t> valueCount;
    ValueList valueList;
  };

  void prepareFor(std::uint64_t tag);
  void charge(std::size_t bytes);

  bool tagged_ = false;
  std::uint64_t tag_ = 0;
  std::size_t bytes_ = 0;  // a rough measure of what the entries hold
  std::unordered_map<WideString, KeyId> keys_;
  std::unordered_map<KeyId, KeyEntry> entries_;
};

}  // namespace hivekit::store
