// Stores of the first schema, whose key rows held their whole path: brought to
// the current schema in place when they can be written, or read through an
// image of the current schema in memory when they cannot.
#pragma once

#include <sqlite3.h>

#include <string>

namespace hivekit::store {

// Makes hivekit_fold(name), a key name folded as lookups fold it, callable in
// statements run directly on db (never from a schema, a view or a trigger).
int registerKeyFolding(sqlite3* db);

// The store's schema version, read from db's main database.
int schemaVersionOf(sqlite3* db, int* version);

// On db, a connection whose foreign keys are off and to which
// registerKeyFolding has been applied: a store of the first schema gets the
// current one in one write transaction, every key keeping its id (and so its
// values); the key counter goes on from where it stood. A store already of the
// current schema (another process got there first) is left alone. A store that
// cannot be written gives SQLITE_READONLY (or another code of that family).
int migrateToCurrentSchema(sqlite3* db);

// Fills db, an empty connection to memory, with the current schema and every
// key and value of the store of the first schema that source (a file name, or
// a URI when db takes URIs) names.
int buildCurrentImage(sqlite3* db, const std::string& source);

}  // namespace hivekit::store
