// The bulk entry points over the process's store.
#include "platform/standin/bulk.h"

#include "platform/standin/store_access.h"

namespace hivekit::standin {

Status applyOperations(const std::vector<regfile::RegOperation>& operations, std::string* error) {
  StoreAccess guard;
  if (guard.status() != status::kSuccess) {
    if (error != nullptr) *error = "the store cannot be opened: " + describeStatus(guard.status());
    return guard.status();
  }
  return guard.store().applyOperations(operations, error);
}

Status exportKeys(RootKey root, const WideString& keyPath,
                  std::vector<regfile::ExportedKey>* keys) {
  StoreAccess guard;
  if (guard.status() != status::kSuccess) return guard.status();
  return guard.store().exportKeys(root, keyPath, keys);
}

Status exportAllKeys(std::vector<regfile::ExportedKey>* keys) {
  StoreAccess guard;
  if (guard.status() != status::kSuccess) return guard.status();
  return guard.store().exportAllKeys(keys);
}

std::string storeFilePath() {
  StoreAccess guard(false);
  return guard.storePath();
}

}  // namespace hivekit::standin
