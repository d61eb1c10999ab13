// The bulk entry points over the process's store.
#include "platform/standin/bulk.h"

#include "platform/standin/store_access.h"

namespace hivekit::standin {
namespace {

std::string storeFailure(const std::string& path, Status status) {
  if (path.empty()) return "there is no store file: set HIVEKIT_STORE, or HOME for the default one";
  return "the store " + path + " failed: " + describeStatus(status);
}

}  // namespace

Status applyOperations(const std::vector<regfile::RegOperation>& operations, std::string* error) {
  StoreAccess guard;
  if (guard.status() != status::kSuccess) {
    if (error != nullptr) *error = storeFailure(guard.storePath(), guard.status());
    return guard.status();
  }
  ImportFault fault;
  const Status status = guard.store().applyOperations(operations, &fault);
  if (status != status::kSuccess && error != nullptr) {
    *error = fault.line != 0 ? "line " + std::to_string(fault.line) + ": " : "";
    *error += fault.problem.empty() ? storeFailure(guard.storePath(), status) : fault.problem;
  }
  return status;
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

std::string describeStoreFailure(Status status) {
  StoreAccess guard(false);
  return storeFailure(guard.storePath(), status);
}

}  // namespace hivekit::standin
