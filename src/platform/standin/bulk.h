// The bulk entry points into this process's store, for the hivekit command:
// .reg content imported and exported as a whole, and the store's failures in
// words that name its file.
#pragma once

#include <string>
#include <vector>

#include "common/root_keys.h"
#include "common/status.h"
#include "regfile/document.h"

namespace hivekit::standin {

// Applies every operation in one transaction: all or nothing. On failure returns
// a nonzero status and, when error is not null, says which operation failed and
// why ("line 7: a key name is longer than 255 characters"), or how the store did.
Status applyOperations(const std::vector<regfile::RegOperation>& operations, std::string* error);

// The key at keyPath beneath root and every key below it, each parent before its
// children. Beneath HKEY_CLASSES_ROOT, the keys and values the registry functions
// see there, reported under HKEY_CLASSES_ROOT, so that importing them into any
// store gives the same view.
Status exportKeys(RootKey root, const WideString& keyPath, std::vector<regfile::ExportedKey>* keys);

// Every key of both stored trees, in the same order.
Status exportAllKeys(std::vector<regfile::ExportedKey>* keys);

// The store file this process uses.
std::string storeFilePath();

// A failure of the store in words, naming its file: "the store
// /home/ann/.local/share/hivekit/registry.db failed: the disk is full (status 112)";
// without a store file, what names one.
std::string describeStoreFailure(Status status);

}  // namespace hivekit::standin
