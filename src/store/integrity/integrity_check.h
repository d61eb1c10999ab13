// Whether a file holds a sound store of ours, checked at two depths: the checks
// every open makes, whose cost does not grow with the store (its header, its
// marks, its schema, and the first pages of each table and index), and the
// whole check of every page, index entry and reference, which `hivekit check`
// runs and the store runs once SQLite has reported damage.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <vector>

#include "common/status.h"
#include "store/integrity/findings.h"

namespace hivekit::store {

// The checks every open makes, through db, a read-only connection to file (the
// store file itself, whose header is read directly). Success; kRegistryCorrupt
// with *finding saying what is wrong; or the status of a file that cannot be read.
// A store of the current schema or of the first passes; *schemaVersion, when
// not null, receives the version found.
Status checkStoreShape(sqlite3* db, const std::string& file, std::string* finding,
                       int* schemaVersion = nullptr);

// What a store holds, counted by the whole check.
struct StoreCounts {
  std::int64_t keys = 0;
  std::int64_t values = 0;
};

// The whole check, after checkStoreShape passed: SQLite's integrity check, the
// references between keys and values, the root keys, and the key tree below
// them (key_tree_check.h). Success with
// *findings empty for a sound store; kRegistryCorrupt with one line per fault
// found (at most kMostFindings); or the status of a store that cannot be read.
Status checkStoreWhole(sqlite3* db, std::vector<std::string>* findings, StoreCounts* counts);

}  // namespace hivekit::store
