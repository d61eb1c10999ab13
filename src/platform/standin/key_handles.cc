// Handle values: (generation << kSlotBits) | (slot + 1), never null and with the
// top bit clear, so that they never meet the predefined root handles, whose top
// bit is set.
#include "platform/standin/key_handles.h"

#include <utility>

namespace hivekit::standin {
namespace {

constexpr unsigned kPointerBits = sizeof(std::uintptr_t) * 8;
constexpr unsigned kSlotBits = kPointerBits >= 64 ? 24 : 20;
constexpr std::uintptr_t kSlotMask = (std::uintptr_t{1} << kSlotBits) - 1;
constexpr std::uintptr_t kGenerationMask =
    (std::uintptr_t{1} << (kPointerBits - 1 - kSlotBits)) - 1;
constexpr std::size_t kMaxSlots = kSlotMask - 1;

}  // namespace

KeyHandle KeyHandleTable::add(OpenKey key) {
  std::uint32_t index = 0;
  if (!free_.empty()) {
    index = free_.back();
    free_.pop_back();
  } else {
    if (slots_.size() >= kMaxSlots) return nullptr;
    index = static_cast<std::uint32_t>(slots_.size());
    slots_.emplace_back();
  }
  Slot& slot = slots_[index];
  slot.generation = (slot.generation + 1) & kGenerationMask;
  if (slot.generation == 0) slot.generation = 1;
  slot.open = true;
  slot.key = std::move(key);
  return reinterpret_cast<KeyHandle>(slot.generation << kSlotBits | (index + std::uintptr_t{1}));
}

KeyHandleTable::Slot* KeyHandleTable::slotOf(KeyHandle handle) {
  const auto value = reinterpret_cast<std::uintptr_t>(handle);
  const std::uintptr_t number = value & kSlotMask;
  if (number == 0 || number > slots_.size()) return nullptr;
  Slot& slot = slots_[number - 1];
  if (!slot.open || (value >> kSlotBits) != slot.generation) return nullptr;
  return &slot;
}

OpenKey* KeyHandleTable::find(KeyHandle handle) {
  Slot* slot = slotOf(handle);
  return slot != nullptr ? &slot->key : nullptr;
}

bool KeyHandleTable::remove(KeyHandle handle) {
  Slot* slot = slotOf(handle);
  if (slot == nullptr) return false;
  slot->open = false;
  slot->key = OpenKey{};  // lets go of its listing's snapshot too
  free_.push_back(static_cast<std::uint32_t>(slot - slots_.data()));
  return true;
}

}  // namespace hivekit::standin
