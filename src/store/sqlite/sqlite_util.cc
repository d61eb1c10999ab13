// SQLite result codes as statuses, and the statement helpers.
#include "store/sqlite/sqlite_util.h"

namespace hivekit::store {
namespace {

// A non-null address for empty blobs and texts: SQLite binds NULL for a null pointer.
const char kEmpty[1] = {0};

}  // namespace

Status statusFromSqlite(int code) {
  if (code == SQLITE_OK || code == SQLITE_ROW || code == SQLITE_DONE) return status::kSuccess;
  // Tested on the full code, before the mask: SQLITE_CONSTRAINT_FOREIGNKEY is 787, and 787 & 0xFF
  // is 19, plain SQLITE_CONSTRAINT, which would fall to the default.
  if (code == SQLITE_CONSTRAINT_FOREIGNKEY) return status::kKeyDeleted;
  // The low byte of an extended code is its primary code: SQLITE_BUSY_SNAPSHOT, 517, gives 5,
  // SQLITE_BUSY.
  switch (code & 0xFF) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      return status::kBusy;
    case SQLITE_READONLY:
    case SQLITE_PERM:
    case SQLITE_AUTH:
      return status::kAccessDenied;
    case SQLITE_NOMEM:
    case SQLITE_TOOBIG:
      return status::kNotEnoughMemory;
    case SQLITE_FULL:
      return status::kDiskFull;
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
    case SQLITE_FORMAT:
    case SQLITE_SCHEMA:
      return status::kRegistryCorrupt;
    default:
      return status::kRegistryIoFailed;
  }
}

// Narrower than kRegistryCorrupt above: SQLITE_FORMAT and SQLITE_SCHEMA get that status but are
// not counted as damage here.
bool isCorruption(int code) {
  return (code & 0xFF) == SQLITE_CORRUPT || (code & 0xFF) == SQLITE_NOTADB;
}

int Statement::prepare(sqlite3* db, const char* sql) {
  // Lets one object be prepared again without leaking its earlier statement.
  finalize();
  return sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &statement_, nullptr);
}

void Statement::finalize() {
  sqlite3_finalize(statement_);
  // The destructor finalizes again; on null that does nothing.
  statement_ = nullptr;
}

// The size is passed, so a NUL inside the text does not end it.
void StatementUse::bindText(int index, const std::string& text) {
  sqlite3_bind_text64(statement_, index, text.empty() ? kEmpty : text.data(), text.size(),
                      SQLITE_STATIC, SQLITE_UTF8);
}

void StatementUse::bindBlob(int index, const void* data, std::size_t size) {
  // A size of zero binds an empty blob, not NULL, even when data is null.
  sqlite3_bind_blob64(statement_, index, size == 0 ? kEmpty : data, size, SQLITE_STATIC);
}

std::string StatementUse::textAt(int column) const {
  // The text is asked for before its size, since this call may convert the value and the size must
  // be that of the result.
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement_, column));
  const int size = sqlite3_column_bytes(statement_, column);
  return text != nullptr && size > 0 ? std::string(text, static_cast<std::size_t>(size))
                                     : std::string();
}

// NULL and an empty blob both come back as an empty string; a caller cannot tell them apart.
std::string StatementUse::blobAt(int column) const {
  const auto* data = static_cast<const char*>(sqlite3_column_blob(statement_, column));
  const int size = sqlite3_column_bytes(statement_, column);
  return data != nullptr && size > 0 ? std::string(data, static_cast<std::size_t>(size))
                                     : std::string();
}

std::string fileUri(const std::string& path, const char* query) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string uri = "file:";
  // Unsigned, so that a byte from 0x80 up stays positive and byte >> 4 indexes kHex within 0 to
  // 15.
  for (unsigned char byte : path) {
    const bool plain = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                       (byte >= '0' && byte <= '9') || byte == '/' || byte == '.' || byte == '-' ||
                       byte == '_';
    if (plain) {
      uri += static_cast<char>(byte);
    } else {
      uri += '%';
      uri += kHex[byte >> 4];
      uri += kHex[byte & 0xF];
    }
  }
  // With "immutable=1", the path "/a b?" gives "file:/a%20b%3F?immutable=1".
  return uri + "?" + query;
}

int execute(sqlite3* db, const char* sql) {
  return sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
}

// Only the first row is read, and *value is left untouched on failure.
int queryInteger(sqlite3* db, const char* sql, std::int64_t* value) {
  sqlite3_stmt* statement = nullptr;
  int code = sqlite3_prepare_v2(db, sql, -1, &statement, nullptr);
  if (code == SQLITE_OK) code = sqlite3_step(statement);
  if (code == SQLITE_ROW) {
    *value = sqlite3_column_int64(statement, 0);
    code = SQLITE_OK;
  } else if (code == SQLITE_DONE) {
    code = SQLITE_EMPTY;  // no row: no integer to read
  }
  // Reached on failure too: after a failed prepare the statement is null, and finalizing it does
  // nothing.
  sqlite3_finalize(statement);
  return code;
}

int executeWithText(sqlite3* db, const char* sql, const std::string& text) {
  sqlite3_stmt* statement = nullptr;
  int code = sqlite3_prepare_v2(db, sql, -1, &statement, nullptr);
  if (code == SQLITE_OK) {
    // No kEmpty is needed, as data() of an empty string is not null.
    sqlite3_bind_text64(statement, 1, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    code = sqlite3_step(statement);
  }
  sqlite3_finalize(statement);
  // One step is all that runs, so a first row counts as success and later rows are dropped.
  return code == SQLITE_DONE || code == SQLITE_ROW ? SQLITE_OK : code;
}

}  // namespace hivekit::store
