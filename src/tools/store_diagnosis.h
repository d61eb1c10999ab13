// A store failure told with what is wrong with the store's file, as the file
// system shows it: "the store /tmp/x.db is a folder: the store file cannot be
// opened or used (status 1016)".
#pragma once

#include <string>

#include "common/status.h"

namespace hivekit::tools {

// What is wrong with the file at path for use as the store, in words that
// follow its name ("is a folder", "is not a regular file (a character device)",
// "belongs to uid 1001", "is read-only (mode 0444)", "lies in /etc/passwd,
// which is not a folder"); empty when the file system shows nothing wrong.
std::string storeFileProblem(const std::string& path);

// The message for a command's store failure: message, the store's own words,
// told anew with storeFileProblem where status is one that a file the store
// cannot use gives and the file system shows why; but a store file of another
// user's is left to the store's own words, which name the owner.
std::string explainStoreFailure(Status status, const std::string& message);

}  // namespace hivekit::tools
