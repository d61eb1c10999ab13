// Every statement the store runs after it is open, with its SQL: one list, from
// which the ids and the table of texts are both made. Each is prepared once per
// connection; every value is bound as a parameter.
#pragma once

// X(id, sql)
#define HIVEKIT_STORE_STATEMENTS(X)                                                       \
  X(kBeginWrite, "BEGIN IMMEDIATE")                                                       \
  X(kBeginRead, "BEGIN")                                                                  \
  X(kCommit, "COMMIT")                                                                    \
  X(kRollback, "ROLLBACK")                                                                \
  X(kFindRootKey, "SELECT id FROM keys WHERE parent IS NULL AND folded = ?1")             \
  X(kFindChildKey, "SELECT id FROM keys WHERE parent = ?1 AND folded = ?2")               \
  X(kInsertKey, "INSERT INTO keys (parent, name, folded) VALUES (?1, ?2, ?3)")            \
  X(kDeleteKey, "DELETE FROM keys WHERE id = ?1")                                         \
  X(kChildKeys, "SELECT id, name, folded FROM keys WHERE parent = ?1")                    \
  X(kKeyParent, "SELECT parent, name FROM keys WHERE id = ?1")                            \
  X(kFindValue,                                                                           \
    "SELECT type, length(data), CASE WHEN length(data) <= ?3 THEN data END "              \
    "FROM key_values WHERE key = ?1 AND folded = ?2")                                     \
  X(kSetValue,                                                                            \
    "INSERT INTO key_values (key, name, folded, type, data) VALUES (?1, ?2, ?3, ?4, ?5) " \
    "ON CONFLICT (key, folded) DO UPDATE SET type = excluded.type, data = excluded.data") \
  X(kDeleteValue, "DELETE FROM key_values WHERE key = ?1 AND folded = ?2")                \
  X(kCountValues, "SELECT count(*) FROM key_values WHERE key = ?1")                       \
  X(kListValues, "SELECT name, type, data FROM key_values WHERE key = ?1 ORDER BY id")

namespace hivekit::store {

// A restore's steps, run once each with the file to restore from attached as
// "restored", inside one write: never prepared at open, where no such database
// is attached. Keys go in id order, each parent before its children; a file of
// the first schema has its names folded as they are copied (hivekit_fold,
// schema_migration.h).
constexpr const char* kAttachRestored = "ATTACH DATABASE ?1 AS restored";
constexpr const char* kDetachRestored = "DETACH DATABASE restored";
constexpr const char* kRestoreKeys =
    "INSERT INTO keys (id, parent, name, folded) "
    "SELECT id, parent, name, folded FROM restored.keys ORDER BY id";
constexpr const char* kRestoreKeysOfVersion1 =
    "INSERT INTO keys (id, parent, name, folded) "
    "SELECT id, parent, name, hivekit_fold(name) FROM restored.keys ORDER BY id";
constexpr const char* kRestoreSteps[] = {
    "DELETE FROM key_values",
    "DELETE FROM keys",
    "DELETE FROM sqlite_sequence",
    kRestoreKeys,
    "INSERT INTO key_values (id, key, name, folded, type, data) "
    "SELECT id, key, name, folded, type, data FROM restored.key_values ORDER BY id",
    "INSERT INTO sqlite_sequence (name, seq) SELECT name, seq FROM restored.sqlite_sequence",
};

enum StatementId {
#define HIVEKIT_STATEMENT_ID(id, sql) id,
  HIVEKIT_STORE_STATEMENTS(HIVEKIT_STATEMENT_ID)
#undef HIVEKIT_STATEMENT_ID
      kStatementCount
};

// The SQL of each statement, indexed by StatementId.
constexpr const char* kStatementSql[] = {
#define HIVEKIT_STATEMENT_SQL(id, sql) sql,
    HIVEKIT_STORE_STATEMENTS(HIVEKIT_STATEMENT_SQL)
#undef HIVEKIT_STATEMENT_SQL
};
static_assert(sizeof kStatementSql / sizeof kStatementSql[0] == kStatementCount);

}  // namespace hivekit::store
