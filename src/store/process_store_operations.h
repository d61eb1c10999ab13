// The operations on the whole of this process's store, for the hivekit command:
// .reg content imported and exported as a whole, the store backed up and
// restored, and the store's failures in words that name its file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/root_keys.h"
#include "common/status.h"
#include "regfile/document.h"

namespace hivekit::store {

// Applies every operation of source, one at a time, in one transaction: all or
// nothing. On failure returns a nonzero status and, when error is not null, says
// which operation failed and why ("line 7: a key name is longer than 255
// characters"), the source's own error() when it stopped at a fault, or how the
// store failed. The WAL the import grew is cut back to nothing once it is done.
Status applyOperations(regfile::OperationSource& source, std::string* error);
inline Status applyOperations(const std::vector<regfile::RegOperation>& operations,
                              std::string* error) {
  regfile::OperationList list(operations);
  return applyOperations(list, error);
}

// The key at keyPath beneath root and every key below it, each parent before its
// children. Beneath HKEY_CLASSES_ROOT, the keys and values the registry functions
// see there, reported under HKEY_CLASSES_ROOT, so that importing them into any
// store gives the same view. A store not made yet has no key: kFileNotFound.
Status exportKeys(RootKey root, const WideString& keyPath, std::vector<regfile::ExportedKey>* keys);
// The same, each key handed to sink as it is read (a sink that returns false
// stops the export, with success): memory grows with the tree's depth only.
// The store may be opened more than once when it was found replaced, but
// never once a key has gone to sink.
Status exportKeys(RootKey root, const WideString& keyPath, const regfile::ExportedKeySink& sink);

// Every key of both stored trees, in the same order; kFileNotFound for a store
// not made yet, which reading does not make.
Status exportAllKeys(std::vector<regfile::ExportedKey>* keys);
Status exportAllKeys(const regfile::ExportedKeySink& sink);

// A consistent copy of the store in file, written while other processes write.
// On failure *error says why.
Status backupStore(const std::string& file, std::string* error);
// Every key and value of the store replaced by those of file, a store of ours.
// On failure *error says why.
Status restoreStore(const std::string& file, std::string* error);

// What the whole check of the store found (integrity_check.h).
struct StoreCheck {
  bool made = true;                   // false: no store has been made yet
  std::vector<std::string> findings;  // one fault a line; empty when the store is sound
  std::int64_t keys = 0;              // counted in a sound store
  std::int64_t values = 0;
};

// Checks every page and row of the store file, and that it is a store of ours.
// Success with report->findings empty when it is sound, or when none has been
// made yet; kRegistryCorrupt with the findings when it is damaged or not ours;
// any other failure when it cannot be checked at all, and *error says why.
Status checkStore(StoreCheck* report, std::string* error);

// Has handler told, in words for the user, what an open of the store did to its
// files (a stale WAL set aside, and where).
void setStoreNotices(void (*handler)(const std::string& notice));

// The store file this process uses.
std::string storeFilePath();

// A failure of the store in words, naming its file: "the store
// /home/ann/.local/share/hivekit/registry.db failed: the disk is full (status 112)",
// or for a store refused, which file and why ("the store cannot be used:
// /tmp/registry.db belongs to another user (uid 1001)"); without a store file,
// what names one.
std::string describeStoreFailure(Status status);

}  // namespace hivekit::store
