// The whole-store operations over the process's store.
#include "store/process_store_operations.h"

#include "store/process_store.h"

namespace hivekit::store {
namespace {

std::string storeFailure(ProcessStore& guard, Status status) {
  const std::string& path = guard.storePath();
  if (path.empty()) return "there is no store file: set HIVEKIT_STORE, or HOME for the default one";
  // A store that could not be opened says which of its files is at fault, and why.
  if (!guard.store().isOpen() && !guard.problem().empty()) {
    return "the store cannot be used: " + guard.problem();
  }
  return "the store " + path + " failed: " + describeStatus(status);
}

// Runs work on the process's store, opened for use, and once more on the store
// opened anew when a write found its files replaced. *error, when not null,
// gets work's own words for its failure, else the store's.
template <typename Work>
Status withStore(StoreUse use, std::string* error, Work work) {
  ProcessStore guard(use);
  for (int attempt = 0;; ++attempt) {
    if (guard.status() != status::kSuccess) {
      if (error != nullptr) *error = storeFailure(guard, guard.status());
      return guard.status();
    }
    std::string reason;
    const Status status = work(guard.store(), &reason);
    if (status == status::kKeyDeleted && attempt == 0 && guard.store().mustReopen()) {
      guard.reopen(use == StoreUse::kWrite);
      continue;
    }
    if (status != status::kSuccess && error != nullptr) {
      *error = reason.empty() ? storeFailure(guard, status) : reason;
    }
    return status;
  }
}

}  // namespace

Status applyOperations(regfile::OperationSource& source, std::string* error) {
  return withStore(StoreUse::kWrite, error, [&](Store& store, std::string* reason) {
    ImportFault fault;
    const Status status = store.applyOperations(source, &fault);
    if (status != status::kSuccess && !fault.problem.empty()) {
      *reason = fault.line != 0 ? "line " + std::to_string(fault.line) + ": " : "";
      *reason += fault.problem;
    }
    return status;
  });
}

Status exportKeys(RootKey root, const WideString& keyPath,
                  std::vector<regfile::ExportedKey>* keys) {
  return withStore(StoreUse::kRead, nullptr, [&](Store& store, std::string*) {
    return store.exportKeys(root, keyPath, keys);
  });
}

Status exportAllKeys(std::vector<regfile::ExportedKey>* keys) {
  return withStore(StoreUse::kRead, nullptr,
                   [&](Store& store, std::string*) { return store.exportAllKeys(keys); });
}

namespace {

// A streamed export is tried again on a store opened anew only while no key
// has gone to sink: once one has, a store found replaced fails it.
template <typename Export>
Status exportOnce(const regfile::ExportedKeySink& sink, Export run) {
  bool handed = false;
  const regfile::ExportedKeySink counted = [&](const regfile::ExportedKey& key) {
    handed = true;
    return sink(key);
  };
  return withStore(StoreUse::kRead, nullptr, [&](Store& store, std::string*) {
    const Status status = run(store, counted);
    return handed && status == status::kKeyDeleted ? status::kRegistryIoFailed : status;
  });
}

}  // namespace

Status exportKeys(RootKey root, const WideString& keyPath, const regfile::ExportedKeySink& sink) {
  return exportOnce(sink, [&](Store& store, const regfile::ExportedKeySink& counted) {
    return store.exportKeys(root, keyPath, counted);
  });
}

Status exportAllKeys(const regfile::ExportedKeySink& sink) {
  return exportOnce(sink, [&](Store& store, const regfile::ExportedKeySink& counted) {
    return store.exportAllKeys(counted);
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

Status checkStore(StoreCheck* report, std::string* error) {
  ProcessStore guard(StoreUse::kRead);
  Status status = guard.status();
  if (status == status::kFileNotFound) {
    report->made = false;
    return status::kSuccess;
  }
  // A file refused at open as damaged or not ours: what the checks found is the report.
  if (status == status::kRegistryCorrupt && !guard.store().damage().empty()) {
    report->findings = guard.store().damage();
    return status;
  }
  if (status == status::kSuccess) {
    StoreCounts counts;
    status = guard.store().checkWhole(&report->findings, &counts);
    report->keys = counts.keys;
    report->values = counts.values;
    if (status == status::kSuccess || !report->findings.empty()) return status;
  }
  *error = storeFailure(guard, status);
  return status;
}

void setStoreNotices(void (*handler)(const std::string& notice)) { setStoreNoticeHandler(handler); }

std::string storeFilePath() {
  ProcessStore guard(StoreUse::kNone);
  return guard.storePath();
}

std::string describeStoreFailure(Status status) {
  ProcessStore guard(StoreUse::kNone);
  return storeFailure(guard, status);
}

}  // namespace hivekit::store
