// Shared mappings of files that a careless user or another process may truncate
// (a `cp` of a saved copy over the file): touching a page past the file's new end
// would raise SIGBUS and kill the host. A guarded mapping never faults.
#pragma once

#include <cstddef>

namespace hivekit::store {

// Maps length bytes of fd, shared, read-write or (writable false) read-only;
// null when that fails. Should the file be cut short beneath the mapping, the
// first touch of a lost page swaps the whole mapping for private zeroed memory,
// so the caller reads zero words where its file's contents stood, and may tell
// by them.
void* mapGuarded(int fd, std::size_t length, bool writable = true);
// Installs the guard's SIGBUS handler again, in front, when another has taken
// its place since: for a holder of a mapping to call now and then, and before it
// touches a mapping it has not touched for a while.
void keepGuardInstalled();
// Unmaps and unguards what mapGuarded returned.
void unmapGuarded(void* mapping, std::size_t length);
// For tests: how many touches of a lost page the guard has taken in this
// process. A file that is not cut short costs it none.
int guardedFaults();

}  // namespace hivekit::store
