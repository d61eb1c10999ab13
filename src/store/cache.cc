// The per-process read cache.
#include "store/cache.h"

#include <utility>

namespace hivekit::store {
namespace {

// Past this the whole cache is dropped and refilled: it holds a working set, and
// its memory stays bounded however many distinct keys and values are read.
constexpr std::size_t kBudgetBytes = 1u << 20;
// A rough allowance for the maps' own nodes.
constexpr std::size_t kEntryOverhead = 64;

std::size_t sizeOf(const WideString& text) { return text.size() * sizeof(WideChar); }

}  // namespace

const KeyId* StoreCache::findKey(const WideString& foldedPath) const {
  const auto found = keys_.find(foldedPath);
  return found != keys_.end() ? &found->second : nullptr;
}

const std::optional<StoredValue>* StoreCache::findValue(KeyId key,
                                                        const WideString& foldedName) const {
  const auto entry = entries_.find(key);
  if (entry == entries_.end()) return nullptr;
  const auto found = entry->second.values.find(foldedName);
  return found != entry->second.values.end() ? &found->second : nullptr;
}

const std::uint32_t* StoreCache::findValueCount(KeyId key) const {
  const auto entry = entries_.find(key);
  if (entry == entries_.end()) return nullptr;
  if (entry->second.valueCount) return &*entry->second.valueCount;
  return nullptr;
}

ValueList StoreCache::findValueList(KeyId key) const {
  const auto entry = entries_.find(key);
  return entry != entries_.end() ? entry->second.valueList : nullptr;
}

void StoreCache::putKey(std::uint64_t tag, const WideString& foldedPath, KeyId key) {
  prepareFor(tag);
  charge(kEntryOverhead + sizeOf(foldedPath));
  keys_[foldedPath] = key;
}

void StoreCache::putValue(std::uint64_t tag, KeyId key, const WideString& foldedName,
                          std::optional<StoredValue> value) {
  prepareFor(tag);
  charge(kEntryOverhead + sizeOf(foldedName) + (value ? value->data.size() : 0));
  entries_[key].values[foldedName] = std::move(value);
}

void StoreCache::putValueCount(std::uint64_t tag, KeyId key, std::uint32_t count) {
  prepareFor(tag);
  charge(kEntryOverhead);
  entries_[key].valueCount = count;
}

void StoreCache::putValueList(std::uint64_t tag, KeyId key, ValueList values) {
  std::size_t bytes = kEntryOverhead;
  for (const ListedValue& value : *values) {
    bytes += kEntryOverhead + sizeOf(value.name) + value.data.size();
    if (bytes > kBudgetBytes) return;  // it would push out everything and still not fit
  }
  prepareFor(tag);
  charge(bytes);
  KeyEntry& entry = entries_[key];
  entry.valueCount = static_cast<std::uint32_t>(values->size());
  entry.valueList = std::move(values);
}

void StoreCache::noteKey(const WideString& foldedPath, KeyId key) {
  charge(kEntryOverhead + sizeOf(foldedPath));
  keys_[foldedPath] = key;
}

void StoreCache::noteValue(KeyId key, const WideString& foldedName,
                           std::optional<StoredValue> value) {
  charge(kEntryOverhead + sizeOf(foldedName) + (value ? value->data.size() : 0));
  KeyEntry& entry = entries_[key];
  // The count and the order change in ways not worth replaying: read them anew.
  entry.valueCount.reset();
  entry.valueList.reset();
  entry.values[foldedName] = std::move(value);
}

void StoreCache::forgetValue(KeyId key, const WideString& foldedName) {
  const auto entry = entries_.find(key);
  if (entry == entries_.end()) return;
  entry->second.valueCount.reset();
  entry->second.valueList.reset();
  entry->second.values.erase(foldedName);
}

void StoreCache::retag(std::uint64_t tag) {
  tagged_ = true;
  tag_ = tag;
}

void StoreCache::clear() {
  tagged_ = false;
  bytes_ = 0;
  keys_.clear();
  entries_.clear();
}

void StoreCache::prepareFor(std::uint64_t tag) {
  if (taggedWith(tag)) return;
  clear();
  retag(tag);
}

void StoreCache::charge(std::size_t bytes) {
  if (bytes_ + bytes > kBudgetBytes) {
    // Dropping everything keeps the tag: the entry about to be stored is current.
    const bool tagged = tagged_;
    const std::uint64_t tag = tag_;
    clear();
    tagged_ = tagged;
    tag_ = tag;
  }
  bytes_ += bytes;
}

}  // namespace hivekit::store
