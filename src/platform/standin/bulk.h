// The bulk entry points into this process's store, for the hivekit command:
// .reg content imported and exported as a whole, and the store backed up and
// restored. Each failure says, when error is not null, what failed and why
// (for a store that cannot be used: which file, and why).
#pragma once

#include <string>
#include <vector>

#include "common/root_keys.h"
#include "common/status.h"
#include "regfile/document.h"

namespace hivekit::standin {

// Applies every operation in one transaction: all or nothing. On failure returns
// a nonzero status and says which operation failed and why.
Status applyOperations(const std::vector<regfile::RegOperation>& operations, std::string* error);

// The key at keyPath beneath root and every key below it, each parent before its
// children. Keys reached through HKEY_CLASSES_ROOT are reported under the tree
// that holds them.
Status exportKeys(RootKey root, const WideString& keyPath, std::vector<regfile::ExportedKey>* keys,
                  std::string* error = nullptr);

// Every key of both stored trees, in the same order.
Status exportAllKeys(std::vector<regfile::ExportedKey>* keys, std::string* error = nullptr);

// A consistent copy of the store in file, written while other processes write.
Status backupStore(const std::string& file, std::string* error);
// Every key and value of the store replaced by those of file, a store of ours.
Status restoreStore(const std::string& file, std::string* error);

// The store file this process uses.
std::string storeFilePath();

}  // namespace hivekit::standin
