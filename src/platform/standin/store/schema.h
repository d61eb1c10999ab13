// The layout of a store file: the marks that say it is a hivekit store, and its
// schema. What the open checks and the full check compare a file against.
#pragma once

namespace hivekit::standin {

// "hvks" in SQLite's application_id marks a hivekit store; user_version is the
// version of its schema.
inline constexpr int kApplicationId = 0x68766B73;
inline constexpr int kSchemaVersion = 1;

// Written so that `sqlite3 FILE .schema` explains itself: SQLite keeps the text
// of each CREATE statement, comments included.
inline constexpr char kSchema[] = R"sql(
CREATE TABLE keys (
  -- One row per key. The roots HKEY_CURRENT_USER and HKEY_LOCAL_MACHINE have no
  -- parent. HKEY_CLASSES_ROOT is not stored: it shows HKEY_CURRENT_USER\Software\Classes
  -- over HKEY_LOCAL_MACHINE\SOFTWARE\Classes.
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  parent INTEGER REFERENCES keys (id) ON DELETE CASCADE,
  name TEXT NOT NULL,        -- the key's own name, as spelled when it was created
  path TEXT NOT NULL UNIQUE  -- the root's name and every key name down to this key,
                             -- joined by backslashes and upper-cased: what lookups match
);
CREATE INDEX keys_by_parent ON keys (parent);
CREATE TABLE key_values (
  -- One row per value. A new row's id exceeds every other, so id order within a
  -- key is creation order, the order values enumerate in; replacing a value keeps its row.
  id INTEGER PRIMARY KEY,
  key INTEGER NOT NULL REFERENCES keys (id) ON DELETE CASCADE,
  name TEXT NOT NULL,    -- as spelled when the value was created; '' is the default value
  folded TEXT NOT NULL,  -- the name upper-cased: what lookups match
  type INTEGER NOT NULL, -- the REG_* type code, any 32-bit number
  data BLOB NOT NULL,    -- the bytes exactly as they were set
  UNIQUE (key, folded)
);
CREATE INDEX key_values_in_order ON key_values (key);
INSERT INTO keys (id, parent, name, path) VALUES
  (1, NULL, 'HKEY_CURRENT_USER', 'HKEY_CURRENT_USER'),
  (2, NULL, 'HKEY_LOCAL_MACHINE', 'HKEY_LOCAL_MACHINE'),
  (3, 2, 'SOFTWARE', 'HKEY_LOCAL_MACHINE\SOFTWARE'),
  (4, 3, 'Classes', 'HKEY_LOCAL_MACHINE\SOFTWARE\CLASSES');
)sql";

}  // namespace hivekit::standin
