// The process's table of open keys. A handle is a slot number and that slot's
// generation, so a closed handle stays invalid after its slot is reused.
#pragma once

#include <cstdint>
#include <vector>

#include "common/root_keys.h"
#include "common/types.h"
#include "store/cache.h"

namespace hivekit::standin {

struct OpenKey {
  RootKey view = RootKey::kCurrentUser;
  RootKey tree = RootKey::kCurrentUser;  // the stored tree key lies in
  WideString subkey;                     // relative to the view's root, as the opener spelled it
  store::KeyId key = 0;
  std::uint64_t generation = 0;  // of the store key was found in
  AccessMask access = 0;
  store::ValueListing listing;  // the values an enumeration through this key reads
};

class KeyHandleTable {
 public:
  // Null when the table is full.
  KeyHandle add(OpenKey key);
  // Null for a handle that is not open: closed, never issued, or not ours.
  OpenKey* find(KeyHandle handle);
  bool remove(KeyHandle handle);

 private:
  struct Slot {
    std::uintptr_t generation = 0;
    bool open = false;
    OpenKey key;
  };

  Slot* slotOf(KeyHandle handle);

  std::vector<Slot> slots_;
  std::vector<std::uint32_t> free_;
};

}  // namespace hivekit::standin
