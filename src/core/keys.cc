// Opening and creating keys beneath a root.
#include "core/keys.h"

#include "platform/registry_operations.h"

namespace hivekit {

bool openExistingKey(RootKey root, const WideChar* subkey, AccessMask access, KeyHandle* key) {
  const KeyHandle parent = rootKeyHandle(root);
  KeyHandle opened = nullptr;
  Status status = platform::openKey(parent, subkey, access, &opened);
  if (status != status::kSuccess) {
    opened = nullptr;
    status = platform::openKey(parent, subkey, access | access::kWow64View64, &opened);
  }
  if (status != status::kSuccess) return false;
  if (opened == nullptr) return false;
  *key = opened;
  return true;
}

bool createKeyForWriting(RootKey root, const WideChar* subkey, KeyHandle* key) {
  KeyHandle created = nullptr;
  const Status status =
      platform::createKey(rootKeyHandle(root), subkey, access::kSetValue, &created);
  if (status != status::kSuccess || created == nullptr) return false;
  *key = created;
  return true;
}

}  // namespace hivekit
