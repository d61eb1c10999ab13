// The bulk entry points over the process's store.
#include "platform/standin/bulk.h"

#include "platform/standin/store_access.h"

namespace hivekit::standin {
namespace {

// Why the store could not be had, in words.
std::string unusable(StoreAccess& guard) {
  const std::string& problem = guard.problem();
  return "the store cannot be used: " +
         (problem.empty() ? describeStatus(guard.status()) : problem);
}

// Runs work on the process's store, opened for use, and once more on the store
// opened anew when a write found its files replaced.
template <typename Work>
Status withStore(StoreUse use, std::string* error, Work work) {
  StoreAccess guard(use);
  for (int attempt = 0;; ++attempt) {
    if (guard.status() != status::kSuccess) {
      if (error != nullptr) *error = unusable(guard);
      return guard.status();
    }
    std::string reason;
    const Status status = work(guard.store(), &reason);
    if (status == status::kKeyDeleted && attempt == 0 && guard.store().mustReopen()) {
      guard.reopen(use == StoreUse::kWrite);
      continue;
    }
    if (status != status::kSuccess && error != nullptr) *error = reason;
    return status;
  }
}

}  // namespace

Status applyOperations(const std::vector<regfile::RegOperation>& operations, std::string* error) {
  return withStore(StoreUse::kWrite, error, [&](Store& store, std::string* reason) {
    return store.applyOperations(operations, reason);
  });
}

Status exportKeys(RootKey root, const WideString& keyPath, std::vector<regfile::ExportedKey>* keys,
                  std::string* error) {
  return withStore(StoreUse::kRead, error, [&](Store& store, std::string* reason) {
    const Status status = store.exportKeys(root, keyPath, keys);
    if (status != status::kSuccess) *reason = describeStatus(status);
    return status;
  });
}

Status exportAllKeys(std::vector<regfile::ExportedKey>* keys, std::string* error) {
  return withStore(StoreUse::kRead, error, [&](Store& store, std::string* reason) {
    const Status status = store.exportAllKeys(keys);
    if (status != status::kSuccess) *reason = describeStatus(status);
    return status;
  });
}

Status backupStore(const std::string& file, std::string* error) {
  return withStore(StoreUse::kRead, error,
                   [&](Store& store, std::string* reason) { return store.backupTo(file, reason); });
}

Status restoreStore(const std::string& file, std::string* error) {
  return withStore(StoreUse::kWrite, error, [&](Store& store, std::string* reason) {
    return store.restoreFrom(file, reason);
  });
}

std::string storeFilePath() {
  StoreAccess guard(StoreUse::kNone);
  return guard.storePath();
}

}  // namespace hivekit::standin
