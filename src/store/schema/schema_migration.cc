// The move from the first schema to the current one: the keys table rebuilt
// with each key's folded name in place of its path.
#include "store/schema/schema_migration.h"

#include <cstdint>

#include "common/utf.h"
#include "store/names/case_folding.h"
#include "store/schema/schema.h"
#include "store/sqlite/sqlite_util.h"
#include "store/sqlite/statements.h"

namespace hivekit::store {
namespace {

// Body of the SQL function hivekit_fold: decodes the name from WTF-8, folds it with foldedName as
// lookups do, and encodes it again. The length is taken from SQLite, not from a terminating NUL.
void foldKeyName(sqlite3_context* context, int, sqlite3_value** arguments) {
  const auto* text = static_cast<const char*>(sqlite3_value_blob(arguments[0]));
  const int bytes = sqlite3_value_bytes(arguments[0]);
  // SQLite gives a null pointer for a zero-length value, so the empty string stands in for it.
  const std::string folded = utf::toWtf8(
      foldedName(utf::fromWtf8(text != nullptr ? text : "", static_cast<std::size_t>(bytes))));
  // SQLITE_TRANSIENT makes SQLite copy the text, since folded is gone once this returns.
  sqlite3_result_text(context, folded.data(), static_cast<int>(folded.size()), SQLITE_TRANSIENT);
}

// The old table is renamed aside, with legacy_alter_table on so that the
// references of key_values keep naming "keys", which the new table then is.
constexpr char kRenameOldKeys[] = "ALTER TABLE keys RENAME TO keys_of_version1";
// Ids and parents are copied unchanged, so the rows of key_values still point at their keys. The
// row (4, 3, 'Classes') becomes (4, 3, 'Classes', 'CLASSES').
constexpr char kCopyOldKeys[] =
    "INSERT INTO keys (id, parent, name, folded) "
    "SELECT id, parent, name, hivekit_fold(name) FROM keys_of_version1 ORDER BY id";
constexpr char kDropOldKeys[] = "DROP TABLE keys_of_version1";

int rebuildKeys(sqlite3* db) {
  std::int64_t counter = 0;
  // Read before the rename, because SQLite moves the counter row to the table's new name and
  // deletes it with the dropped table.
  int code = queryInteger(
      db, "SELECT coalesce(max(seq), 0) FROM sqlite_sequence WHERE name = 'keys'", &counter);
  if (code == SQLITE_OK) code = execute(db, kRenameOldKeys);
  if (code == SQLITE_OK) code = execute(db, kKeysTable);
  if (code == SQLITE_OK) code = execute(db, kCopyOldKeys);
  if (code == SQLITE_OK) code = execute(db, kDropOldKeys);
  // Ids of keys deleted before are not given again.
  const std::string keepCounter = "UPDATE sqlite_sequence SET seq = max(seq, " +
                                  std::to_string(counter) + ") WHERE name = 'keys'";
  // If ids up to 9 were given and the highest key left is 6, the copy sets seq to 6; max(6, 9)
  // restores 9, and the next key gets 10.
  if (code == SQLITE_OK) code = execute(db, keepCounter.c_str());
  const std::string version = "PRAGMA user_version = " + std::to_string(kSchemaVersion);
  if (code == SQLITE_OK) code = execute(db, version.c_str());
  return code;
}

}  // namespace

int registerKeyFolding(sqlite3* db) {
  return sqlite3_create_function_v2(db, "hivekit_fold", 1,
                                    SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_DIRECTONLY, nullptr,
                                    foldKeyName, nullptr, nullptr, nullptr);
}

int schemaVersionOf(sqlite3* db, int* version) {
  std::int64_t found = 0;
  const int code = queryInteger(db, "PRAGMA main.user_version", &found);
  *version = static_cast<int>(found);
  return code;
}

int migrateToCurrentSchema(sqlite3* db) {
  int code = execute(db, "PRAGMA legacy_alter_table = ON");
  // The write lock is taken before the version is read, so no other process can migrate the store
  // between the check and the rebuild.
  if (code == SQLITE_OK) code = execute(db, "BEGIN IMMEDIATE");
  int version = 0;
  if (code == SQLITE_OK) code = schemaVersionOf(db, &version);
  if (code == SQLITE_OK && version == 1) code = rebuildKeys(db);
  if (code == SQLITE_OK) code = execute(db, "COMMIT");
  // Still inside a transaction means a step or the COMMIT failed. The rollback's own result is
  // dropped, so code keeps the first failure.
  if (!sqlite3_get_autocommit(db)) execute(db, "ROLLBACK");
  execute(db, "PRAGMA legacy_alter_table = OFF");
  return code;
}

int buildCurrentImage(sqlite3* db, const std::string& source) {
  int code = registerKeyFolding(db);
  if (code == SQLITE_OK) code = execute(db, kSchema);
  if (code == SQLITE_OK) code = executeWithText(db, kAttachRestored, source);
  if (code != SQLITE_OK) return code;
  code = execute(db, "BEGIN");
  for (const char* step : kRestoreSteps) {
    // Rows of the first schema have a path but no folded name, so the step that copies keys is
    // swapped for one made for them.
    if (code == SQLITE_OK) code = execute(db, step == kRestoreKeys ? kRestoreKeysOfVersion1 : step);
  }
  if (code == SQLITE_OK) code = execute(db, "COMMIT");
  if (!sqlite3_get_autocommit(db)) execute(db, "ROLLBACK");
  // Detaching waits until the transaction has ended, as SQLite refuses to detach a database that a
  // transaction is using.
  execute(db, kDetachRestored);
  return code;
}

}  // namespace hivekit::store
