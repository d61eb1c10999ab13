// The part of the whole check that SQLite cannot make: that the keys form a
// tree below the two roots. A key's path is its parent's path, a backslash and
// its own name folded; paths only grow going down, so a store whose every key
// agrees with its parent has no parent chain that loops, and a key's depth is
// the number of names in its path.
#pragma once

#include <sqlite3.h>

#include <string>
#include <vector>

namespace hivekit::standin {

// Appends a line to *findings for each key that disagrees with its parent
// (a chain that loops is named as such), has a name no key can have, or lies
// deeper than the registry allows; at most kMostFindings lines in all. Keys whose parent is missing
// are left to the check of references. Returns SQLITE_OK, or the code that stopped the check.
int checkKeyTree(sqlite3* db, std::vector<std::string>* findings);

}  // namespace hivekit::standin
