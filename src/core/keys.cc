// Opening keys beneath a root.
#include "core/keys.h"

#include "platform/registry_operations.h"

namespace hivekit {

bool openExistingKey(RootKey root, const WideChar* subkey, AccessMask access, KeyHandle* key) {
  const KeyHandle parent = rootKeyHandle(root);
  KeyHandle opened = nullptr;
  // Any failure leads to the second attempt, not only a missing key, and the second status
  // replaces the first.
  Status status = platform::openKey(parent, subkey, access, &opened);
  if (status != status::kSuccess) {
    // Cleared so that the null check below judges only what the second open delivered.
    opened = nullptr;
    status = platform::openKey(parent, subkey, access | access::kWow64View64, &opened);
  }
  if (status != status::kSuccess) return false;
  if (opened == nullptr) return false;
  *key = opened;
  return true;
}

Status queryExistingKey(RootKey root, const WideChar* subkey, AccessMask access,
                        const WideChar* valueName, ValueType* type, std::uint8_t* data,
                        std::uint32_t* byteCount) {
  const KeyHandle parent = rootKeyHandle(root);
  bool opened = false;
  const Status status = platform::queryValueBeneath(parent, subkey, access, valueName, type, data,
                                                    byteCount, &opened);
  // The retry depends on whether the key opened, not on the status. A value missing from an opened
  // key is therefore reported at once and not looked for in the 64-bit view.
  if (opened) return status;
  return platform::queryValueBeneath(parent, subkey, access | access::kWow64View64, valueName, type,
                                     data, byteCount, &opened);
}

}  // namespace hivekit
