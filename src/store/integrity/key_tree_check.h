// The part of the whole check that SQLite cannot make: that the keys form a
// tree below the two roots. Each key's row is checked on its own (its name, and
// the folded form it is found by), then the tree is walked down from the roots
// as deep as a key may lie: a key not reached hangs from a chain that loops, or
// lies too deep, and its own chain, walked up a bounded number of steps, tells
// which.
#pragma once

#include <sqlite3.h>

#include <string>
#include <vector>

namespace hivekit::store {

// Appends a line to *findings for each key of a store of schema version
// schemaVersion that has a name no key can have, a folded name (or with the
// first schema, a path) that disagrees with its name and parent, a parent chain
// that loops, or that lies deeper than the registry allows; at most
// kMostFindings lines in all, one a key. Keys whose parent is missing are left
// to the check of references. Returns SQLITE_OK, or the code that stopped the
// check.
int checkKeyTree(sqlite3* db, int schemaVersion, std::vector<std::string>* findings);

}  // namespace hivekit::store
