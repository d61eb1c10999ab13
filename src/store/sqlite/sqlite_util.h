// Small helpers over the SQLite C interface: statuses for SQLite's result codes,
// statements prepared once, and one use of a statement that is always reset.
#pragma once

#include <sqlite3.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "common/status.h"

namespace hivekit::store {

// The status for an SQLite result code (extended codes included); 0 for
// SQLITE_OK, SQLITE_ROW and SQLITE_DONE. The one place SQLite's codes are translated.
Status statusFromSqlite(int code);

// True for the result codes that mean the file itself is damaged.
bool isCorruption(int code);

// A statement prepared once for the life of its connection.
class Statement {
 public:
  Statement() = default;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement() { finalize(); }

  int prepare(sqlite3* db, const char* sql);
  void finalize();
  // Forgets the statement without finalizing it (its connection is abandoned).
  void abandon() { statement_ = nullptr; }
  sqlite3_stmt* get() const { return statement_; }

 private:
  sqlite3_stmt* statement_ = nullptr;
};

// One use of a prepared statement: bindings, steps, column reads, and a reset when
// it goes out of scope, which also ends the statement's implicit transaction.
// Bound text and blobs are not copied: they must outlive the use.
class StatementUse {
 public:
  explicit StatementUse(const Statement& statement) : statement_(statement.get()) {}
  StatementUse(const StatementUse&) = delete;
  StatementUse& operator=(const StatementUse&) = delete;
  ~StatementUse() {
    sqlite3_reset(statement_);
    sqlite3_clear_bindings(statement_);
  }

  void bindInteger(int index, std::int64_t value) { sqlite3_bind_int64(statement_, index, value); }
  void bindText(int index, const std::string& text);
  void bindBlob(int index, const void* data, std::size_t size);

  int step() { return sqlite3_step(statement_); }

  std::int64_t integerAt(int column) const { return sqlite3_column_int64(statement_, column); }
  std::string textAt(int column) const;
  std::string blobAt(int column) const;

 private:
  sqlite3_stmt* statement_;
};

// The URI that names the file at path with the given query ("immutable=1").
// Every byte but unreserved ASCII is percent-encoded, so nothing in the path can
// add a query parameter.
std::string fileUri(const std::string& path, const char* query);

// Runs a statement that returns no rows, for setup outside the prepared set.
int execute(sqlite3* db, const char* sql);
// Reads the one integer a PRAGMA or scalar query gives: SQLITE_OK once it is in
// *value, else the failing result code.
int queryInteger(sqlite3* db, const char* sql, std::int64_t* value);
// The same, with text bound to its one parameter.
int executeWithText(sqlite3* db, const char* sql, const std::string& text);

}  // namespace hivekit::store
