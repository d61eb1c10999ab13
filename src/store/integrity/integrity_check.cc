// The checks of a store file: its header read directly, its marks and schema
// compared with a store made from kSchema, its trees entered, and the whole
// check over every page and row.
#include "store/integrity/integrity_check.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "store/integrity/key_tree_check.h"
#include "store/schema/schema.h"
#include "store/sqlite/sqlite_util.h"

namespace hivekit::store {
namespace {

// The part of an SQLite file header these checks read (sqlite.org/fileformat.html).
constexpr std::size_t kHeaderSize = 100;
constexpr char kMagic[] = "SQLite format 3";  // with its NUL, the first 16 bytes
// A WAL file this short holds no frame: the store file alone holds the store.
constexpr off_t kWalHeaderSize = 32;

std::uint32_t bigEndian32(const unsigned char* bytes) {
  return (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) |
         (std::uint32_t{bytes[2]} << 8) | bytes[3];
}

// What is wrong with the file's header; empty when it is a sound SQLite header
// whose page count the file holds (when no WAL frame may hold the rest).
std::string headerProblem(const std::string& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return std::string("it cannot be read: ") + std::strerror(errno);
  unsigned char header[kHeaderSize] = {};
  struct stat info {};
  const bool read = fstat(fd, &info) == 0 &&
                    pread(fd, header, kHeaderSize, 0) == static_cast<ssize_t>(kHeaderSize);
  ::close(fd);
  if (info.st_size == 0) return "the file is empty";
  if (!read) return "the file ends inside its header";
  if (std::memcmp(header, kMagic, sizeof kMagic) != 0) return "it is not an SQLite database";
  const std::uint32_t sizeField = (std::uint32_t{header[16]} << 8) | header[17];
  const std::uint32_t pageSize = sizeField == 1 ? 65536 : sizeField;
  if (pageSize < 512 || pageSize > 65536 || (pageSize & (pageSize - 1)) != 0) {
    return "its header is damaged: a page size of " + std::to_string(sizeField);
  }
  // The header's page count holds when the file was last written by SQLite 3.7
  // or later: its change counter then matches the number at offset 92.
  const std::uint32_t pageCount = bigEndian32(header + 28);
  const bool countValid = pageCount != 0 && bigEndian32(header + 24) == bigEndian32(header + 92);
  struct stat wal {};
  const bool walFrames = stat((file + "-wal").c_str(), &wal) == 0 && wal.st_size > kWalHeaderSize;
  const off_t needed = static_cast<off_t>(pageCount) * pageSize;
  if (countValid && !walFrames && info.st_size < needed) {
    return "the file is cut short: " + std::to_string(info.st_size / pageSize) + " of its " +
           std::to_string(pageCount) + " pages are there";
  }
  return std::string();
}

// Every table, index and trigger of a file, in name order.
constexpr char kListSchema[] =
    "SELECT type, name, tbl_name, sql FROM sqlite_schema "
    "WHERE name NOT LIKE 'sqlite\\_stat%' ESCAPE '\\' ORDER BY name";

struct SchemaObject {
  std::string type;
  std::string name;
  std::string table;
  std::string definition;  // the CREATE statement without its comments and blanks
  std::string condition;   // of a partial index: the rows it holds, as its WHERE says
};

// The text of a CREATE statement without its comments and blanks: two stores
// whose definitions are alike have the same schema, whatever its comments say
// and however it is laid out. (The schema's texts hold no "--" and no blank
// inside a quoted name or string.)
std::string definitionOf(const char* sql) {
  std::string definition;
  for (const char* c = sql; c != nullptr && *c != 0; ++c) {
    if (c[0] == '-' && c[1] == '-') {
      while (c[1] != 0 && c[1] != '\n') ++c;
    } else if (*c != ' ' && *c != '\t' && *c != '\n' && *c != '\r') {
      definition += *c;
    }
  }
  return definition;
}

int listSchema(sqlite3* db, std::vector<SchemaObject>* objects) {
  sqlite3_stmt* statement = nullptr;
  int code = sqlite3_prepare_v2(db, kListSchema, -1, &statement, nullptr);
  const auto text = [&](int column) {
    return reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
  };
  while (code == SQLITE_OK && (code = sqlite3_step(statement)) == SQLITE_ROW) {
    const auto string = [](const char* value) { return value != nullptr ? value : ""; };
    const std::string sql = string(text(3));
    const std::size_t where = sql.find(" WHERE ");
    objects->push_back({string(text(0)), string(text(1)), string(text(2)), definitionOf(text(3)),
                        where == std::string::npos ? std::string() : sql.substr(where + 7)});
    code = SQLITE_OK;
  }
  sqlite3_finalize(statement);
  return code == SQLITE_DONE ? SQLITE_OK : code;
}

// The schema text of each version this hivekit reads.
const char* schemaOfVersion(std::int64_t version) {
  return version == kSchemaVersion ? kSchema : version == 1 ? kSchemaVersion1 : nullptr;
}

std::vector<SchemaObject> schemaMadeFrom(const char* sql) {
  std::vector<SchemaObject> objects;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(":memory:", &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK &&
      execute(db, sql) == SQLITE_OK) {
    listSchema(db, &objects);
  }
  sqlite3_close(db);
  return objects;
}

// The schema of a store made from the text of version: worked out once per
// process, in memory.
const std::vector<SchemaObject>& expectedSchema(std::int64_t version) {
  static const std::vector<SchemaObject> current = schemaMadeFrom(kSchema);
  static const std::vector<SchemaObject> first = schemaMadeFrom(kSchemaVersion1);
  return version == kSchemaVersion ? current : first;
}

// Tables and indexes are trees of pages; triggers are not.
bool isTree(const SchemaObject& object) { return object.type == "table" || object.type == "index"; }

bool sameSchemaObject(const SchemaObject& a, const SchemaObject& b) {
  return a.type == b.type && a.name == b.name && a.table == b.table && a.definition == b.definition;
}

// An SQL identifier in double quotes.
std::string quotedName(const std::string& name) {
  std::string quoted = "\"";
  for (char c : name) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
  quoted += '"';
  return quoted;
}

// The query that enters object, a table or index, and reads down to its first row.
// (Built by appending: GCC 12 warns wrongly of overlap on a literal plus a
// temporary string under C++20.)
std::string entryOf(const SchemaObject& object) {
  std::string query = "SELECT 1 FROM ";
  if (object.type == "table") {
    query += quotedName(object.name);
    query += " NOT INDEXED LIMIT 1";
  } else {
    query += quotedName(object.table);
    query += " INDEXED BY ";
    query += quotedName(object.name);
    // A partial index answers only for the rows it holds.
    if (!object.condition.empty()) {
      query += " WHERE ";
      query += object.condition;
    }
    query += " LIMIT 1";
  }
  return query;
}

int runEntry(sqlite3* db, const std::string& sql) {
  sqlite3_stmt* statement = nullptr;
  int code = sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr);
  if (code == SQLITE_OK) code = sqlite3_step(statement);
  sqlite3_finalize(statement);
  return code == SQLITE_ROW || code == SQLITE_DONE ? SQLITE_OK : code;
}

// Enters every table and index of the schema and reads down to its first row,
// all in one query: a store whose trees cannot be entered (a root page
// overwritten) is refused, at a cost of a few pages per tree. When one cannot
// be entered, *failed names it.
int enterEveryTree(sqlite3* db, const std::vector<SchemaObject>& objects, std::string* failed) {
  std::string sql;
  for (const SchemaObject& object : objects) {
    if (!isTree(object)) continue;
    sql += sql.empty() ? "SELECT " : ", ";
    sql += '(';
    sql += entryOf(object);
    sql += ')';
  }
  const int code = sql.empty() ? SQLITE_OK : runEntry(db, sql);
  if (code == SQLITE_OK) return code;
  for (const SchemaObject& object : objects) {
    if (isTree(object) && runEntry(db, entryOf(object)) != SQLITE_OK) {
      *failed = "the " + object.type + " " + object.name + " cannot be read: ";
      break;
    }
  }
  return code;
}

// The status of an SQLite failure while checking: damage, or what stopped the check.
Status checkFailure(int code, sqlite3* db, std::string* finding) {
  *finding = sqlite3_errmsg(db);
  const Status status = statusFromSqlite(code);
  return status == status::kSuccess ? status::kRegistryCorrupt : status;
}

// Empty when found is the schema of a store made from the text of version;
// otherwise the first table or index that differs.
std::string schemaProblem(const std::vector<SchemaObject>& found, std::int64_t version) {
  const std::vector<SchemaObject>& expected = expectedSchema(version);
  for (const SchemaObject& object : expected) {
    bool present = false;
    for (const SchemaObject& candidate : found)
      present = present || sameSchemaObject(candidate, object);
    if (!present) return "its " + object.type + " " + object.name + " is not a hivekit store's";
  }
  for (const SchemaObject& object : found) {
    bool known = false;
    for (const SchemaObject& candidate : expected)
      known = known || sameSchemaObject(candidate, object);
    if (!known) {
      return "it holds the " + object.type + " " + object.name + ", which no hivekit store has";
    }
  }
  return std::string();
}

// Rows of a query of one text column, each a finding.
int collectFindings(sqlite3* db, const char* sql, std::vector<std::string>* findings) {
  sqlite3_stmt* statement = nullptr;
  int code = sqlite3_prepare_v2(db, sql, -1, &statement, nullptr);
  while (code == SQLITE_OK && (code = sqlite3_step(statement)) == SQLITE_ROW) {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
    if (findings->size() < kMostFindings) findings->push_back(text != nullptr ? text : "");
    code = SQLITE_OK;
  }
  sqlite3_finalize(statement);
  return code == SQLITE_DONE ? SQLITE_OK : code;
}

}  // namespace

Status checkStoreShape(sqlite3* db, const std::string& file, std::string* finding,
                       int* schemaVersion) {
  *finding = headerProblem(file);
  if (!finding->empty()) return status::kRegistryCorrupt;

  // One snapshot for the marks, the schema and the trees.
  int code = execute(db, "BEGIN");
  std::int64_t applicationId = 0;
  std::int64_t version = 0;
  if (code == SQLITE_OK) code = queryInteger(db, "PRAGMA application_id", &applicationId);
  if (code == SQLITE_OK) code = queryInteger(db, "PRAGMA user_version", &version);
  std::vector<SchemaObject> objects;
  std::string failedTree;
  const bool known = schemaOfVersion(version) != nullptr;
  if (code == SQLITE_OK && applicationId == kApplicationId && known) {
    code = listSchema(db, &objects);
    if (code == SQLITE_OK) *finding = schemaProblem(objects, version);
    if (code == SQLITE_OK && finding->empty()) code = enterEveryTree(db, objects, &failedTree);
  }
  Status status = status::kSuccess;
  if (code != SQLITE_OK) {
    status = checkFailure(code, db, finding);
    finding->insert(0, failedTree);
  } else if (applicationId != kApplicationId) {
    *finding = "it is not marked as a hivekit store (application_id " +
               std::to_string(applicationId) + ")";
    status = status::kRegistryCorrupt;
  } else if (!known) {
    *finding = "its schema version is " + std::to_string(version) +
               ", and this hivekit reads 1 to " + std::to_string(kSchemaVersion);
    status = status::kRegistryCorrupt;
  } else if (!finding->empty()) {
    status = status::kRegistryCorrupt;
  }
  if (!sqlite3_get_autocommit(db)) execute(db, "ROLLBACK");
  if (schemaVersion != nullptr) *schemaVersion = static_cast<int>(version);
  return status;
}

Status checkStoreWhole(sqlite3* db, std::vector<std::string>* findings, StoreCounts* counts) {
  findings->clear();
  int code = execute(db, "BEGIN");
  if (code == SQLITE_OK) {
    code = collectFindings(db, "PRAGMA integrity_check(100)", findings);
    // One line "ok" is SQLite's word for nothing found.
    if (findings->size() == 1 && findings->front() == "ok") findings->clear();
  }
  if (code == SQLITE_OK) {
    code = collectFindings(db,
                           "SELECT CASE \"table\" WHEN 'keys' THEN 'the key of row ' || rowid || "
                           "' has a parent key ' ELSE 'the value of row ' || rowid || "
                           "' belongs to a key ' END || 'that does not exist' "
                           "FROM pragma_foreign_key_check",
                           findings);
  }
  if (code == SQLITE_OK) {
    code = collectFindings(db,
                           "SELECT 'the root key ' || root || ' is missing' FROM "
                           "(SELECT 1 AS id, 'HKEY_CURRENT_USER' AS root UNION ALL "
                           "SELECT 2, 'HKEY_LOCAL_MACHINE') AS roots WHERE NOT EXISTS "
                           "(SELECT 1 FROM keys WHERE keys.id = roots.id AND parent IS NULL "
                           "AND name = roots.root)",
                           findings);
  }
  if (code == SQLITE_OK) {
    code = collectFindings(db,
                           "SELECT 'the key of row ' || id || ' has no parent and is no root' "
                           "FROM keys WHERE parent IS NULL AND id NOT IN (1, 2)",
                           findings);
  }
  std::int64_t version = 0;
  if (code == SQLITE_OK) code = queryInteger(db, "PRAGMA user_version", &version);
  if (code == SQLITE_OK) code = checkKeyTree(db, static_cast<int>(version), findings);
  if (code == SQLITE_OK) code = queryInteger(db, "SELECT count(*) FROM keys", &counts->keys);
  if (code == SQLITE_OK)
    code = queryInteger(db, "SELECT count(*) FROM key_values", &counts->values);
  Status status = status::kSuccess;
  if (code != SQLITE_OK) {
    std::string finding;
    status = checkFailure(code, db, &finding);
    if (status == status::kRegistryCorrupt) findings->push_back(finding);
  } else if (!findings->empty()) {
    status = status::kRegistryCorrupt;
  }
  if (!sqlite3_get_autocommit(db)) execute(db, "ROLLBACK");
  return status;
}

}  // namespace hivekit::store
