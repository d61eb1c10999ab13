// The layout of a store file: the marks that say it is a hivekit store, and its
// schema. What the open checks and the full check compare a file against.
#pragma once

#include <array>
#include <cstddef>

namespace hivekit::store {

// "hvks" in SQLite's application_id marks a hivekit store; user_version is the
// version of its schema.
inline constexpr int kApplicationId = 0x68766B73;
inline constexpr int kSchemaVersion = 2;

// Written so that `sqlite3 FILE .schema` explains itself: SQLite keeps the text
// of each CREATE statement, comments included. A key's row holds its own name
// only, so that a deep tree costs what its names do; lookups walk down from a
// root one name at a time.
inline constexpr char kKeysTable[] = R"sql(
CREATE TABLE keys (
  -- One row per key. The roots HKEY_CURRENT_USER and HKEY_LOCAL_MACHINE have no
  -- parent. HKEY_CLASSES_ROOT is not stored: it shows HKEY_CURRENT_USER\Software\Classes
  -- over HKEY_LOCAL_MACHINE\SOFTWARE\Classes.
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  parent INTEGER REFERENCES keys (id) ON DELETE CASCADE,
  name TEXT NOT NULL,    -- the key's own name, as spelled when it was created
  folded TEXT NOT NULL,  -- the name upper-cased: what lookups match
  UNIQUE (parent, folded)
);
-- NULLs never collide in a unique index: the roots are kept apart by name here.
CREATE UNIQUE INDEX root_keys ON keys (folded) WHERE parent IS NULL;
)sql";
inline constexpr char kValuesTableAndRoots[] = R"sql(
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
INSERT INTO keys (id, parent, name, folded) VALUES
  (1, NULL, 'HKEY_CURRENT_USER', 'HKEY_CURRENT_USER'),
  (2, NULL, 'HKEY_LOCAL_MACHINE', 'HKEY_LOCAL_MACHINE'),
  (3, 2, 'SOFTWARE', 'SOFTWARE'),
  (4, 3, 'Classes', 'CLASSES');
)sql";

// Both texts in one, with one NUL at the end.
template <std::size_t First, std::size_t Second>
constexpr std::array<char, First + Second - 1> joinedText(const char (&first)[First],
                                                          const char (&second)[Second]) {
  std::array<char, First + Second - 1> joined{};
  for (std::size_t i = 0; i + 1 < First; ++i) joined[i] = first[i];
  for (std::size_t i = 0; i < Second; ++i) joined[First - 1 + i] = second[i];
  return joined;
}
inline constexpr auto kSchemaText = joinedText(kKeysTable, kValuesTableAndRoots);
inline constexpr const char* kSchema = kSchemaText.data();

// The first schema, whose key rows held their whole folded path: a store of it
// is still read, and is brought to the current schema when it can be written.
inline constexpr char kSchemaVersion1[] = R"sql(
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

}  // namespace hivekit::store
