// The key tree's check: each key's row on its own, then the keys that a walk
// down from the roots does not reach, each walked up a bounded number of steps
// to tell a loop from a key that lies too deep.
#include "store/integrity/key_tree_check.h"

#include <cstddef>
#include <cstdint>
#include <map>

#include "common/limits.h"
#include "common/utf.h"
#include "store/integrity/findings.h"
#include "store/names/case_folding.h"
#include "store/sqlite/sqlite_util.h"

namespace hivekit::store {
namespace {

// Every key with a parent, beside what its row says it is found by: its folded
// name, or with the first schema its path and its parent's (null when the
// parent is missing).
constexpr char kKeyRows[] =
    "SELECT id, name, folded, '' FROM keys WHERE parent IS NOT NULL ORDER BY id";
constexpr char kKeyRowsOfVersion1[] =
    "SELECT k.id, k.name, k.path, p.path FROM keys AS k "
    "LEFT JOIN keys AS p ON p.id = k.parent WHERE k.parent IS NOT NULL ORDER BY k.id";

// The keys with a parent that no walk down from the two roots reaches within
// the deepest a key may lie. A chain that loops is never entered from a root:
// each key has one parent, so a key of a loop has no root above it.
constexpr char kUnreachedKeys[] =
    "WITH RECURSIVE reached (id, depth) AS ("
    "  SELECT id, 0 FROM keys WHERE parent IS NULL AND id IN (1, 2)"
    "  UNION ALL SELECT keys.id, reached.depth + 1 FROM keys JOIN reached"
    "  ON keys.parent = reached.id WHERE reached.depth < ?1) "
    "SELECT id, parent FROM keys WHERE parent IS NOT NULL "
    "AND id NOT IN (SELECT id FROM reached) ORDER BY id";
constexpr char kParentOf[] = "SELECT parent FROM keys WHERE id = ?1";

std::string columnText(sqlite3_stmt* statement, int column) {
  const auto* text = static_cast<const char*>(sqlite3_column_blob(statement, column));
  return std::string(text != nullptr ? text : "",
                     static_cast<std::size_t>(sqlite3_column_bytes(statement, column)));
}

// Where the parent chain from key ends, walked up at most the registry's depth.
enum class ChainEnd { kRoot, kElsewhere, kLoop };

int chainEnd(sqlite3_stmt* parentOf, std::int64_t key, ChainEnd* end) {
  *end = ChainEnd::kLoop;
  // A key one deeper than the deepest reaches its root in as many steps.
  for (std::size_t steps = 0; steps <= kMaxKeyDepth + 1; ++steps) {
    sqlite3_reset(parentOf);
    sqlite3_bind_int64(parentOf, 1, key);
    const int code = sqlite3_step(parentOf);
    if (code == SQLITE_DONE) {  // a parent that is missing
      *end = ChainEnd::kElsewhere;
      break;
    }
    if (code != SQLITE_ROW) {
      sqlite3_reset(parentOf);
      return code;
    }
    if (sqlite3_column_type(parentOf, 0) == SQLITE_NULL) {
      *end = key == 1 || key == 2 ? ChainEnd::kRoot : ChainEnd::kElsewhere;
      break;
    }
    key = sqlite3_column_int64(parentOf, 0);
  }
  sqlite3_reset(parentOf);
  return SQLITE_OK;
}

// What is wrong with one key's row on its own; empty when nothing. found is its
// folded name, or with the first schema its path beside its parent's.
std::string rowProblem(int schemaVersion, const std::string& name, const std::string& found,
                       sqlite3_stmt* rows) {
  const WideString wideName = utf::fromWtf8(name.data(), name.size());
  if (wideName.empty() || wideName.size() > kMaxKeyNameLength ||
      wideName.find(u'\\') != WideString::npos) {
    return "has a name no key can have";
  }
  const std::string folded = utf::toWtf8(foldedName(wideName));
  if (schemaVersion != 1) {
    return found == folded ? std::string() : "has a folded name that is not its name's";
  }
  if (sqlite3_column_type(rows, 3) == SQLITE_NULL) return std::string();  // no such parent
  if (found != columnText(rows, 3) + '\\' + folded) {
    return "has a path that is not its parent's path and its name";
  }
  return std::string();
}

// The problems found so far, a key each, in row order; at most kMostFindings keys.
using Problems = std::map<std::int64_t, std::string>;

void addProblem(Problems* problems, std::int64_t id, std::string problem) {
  if (problems->size() < kMostFindings || problems->count(id) != 0) {
    (*problems)[id] = std::move(problem);
  }
}

int checkRows(sqlite3* db, int schemaVersion, Problems* problems) {
  sqlite3_stmt* rows = nullptr;
  int code = sqlite3_prepare_v2(db, schemaVersion == 1 ? kKeyRowsOfVersion1 : kKeyRows, -1, &rows,
                                nullptr);
  while (code == SQLITE_OK && (code = sqlite3_step(rows)) == SQLITE_ROW) {
    code = SQLITE_OK;
    std::string problem = rowProblem(schemaVersion, columnText(rows, 1), columnText(rows, 2), rows);
    if (!problem.empty()) addProblem(problems, sqlite3_column_int64(rows, 0), std::move(problem));
  }
  sqlite3_finalize(rows);
  return code == SQLITE_DONE ? SQLITE_OK : code;
}

int checkChains(sqlite3* db, Problems* problems) {
  sqlite3_stmt* unreached = nullptr;
  sqlite3_stmt* parentOf = nullptr;
  int code = sqlite3_prepare_v2(db, kUnreachedKeys, -1, &unreached, nullptr);
  if (code == SQLITE_OK) code = sqlite3_prepare_v2(db, kParentOf, -1, &parentOf, nullptr);
  if (code == SQLITE_OK) sqlite3_bind_int64(unreached, 1, kMaxKeyDepth);
  while (code == SQLITE_OK && (code = sqlite3_step(unreached)) == SQLITE_ROW) {
    code = SQLITE_OK;
    const std::int64_t id = sqlite3_column_int64(unreached, 0);
    // Only the keys that findings can still name are walked.
    if (problems->size() >= kMostFindings && problems->count(id) == 0) continue;
    ChainEnd end = ChainEnd::kElsewhere;
    code = chainEnd(parentOf, id, &end);
    if (end == ChainEnd::kLoop) {
      addProblem(problems, id, "has a parent chain that loops, or is deeper than any key lies");
    } else if (end == ChainEnd::kRoot) {
      addProblem(problems, id, "lies more than " + std::to_string(kMaxKeyDepth) + " keys deep");
    }
  }
  sqlite3_finalize(unreached);
  sqlite3_finalize(parentOf);
  return code == SQLITE_DONE ? SQLITE_OK : code;
}

}  // namespace

int checkKeyTree(sqlite3* db, int schemaVersion, std::vector<std::string>* findings) {
  Problems problems;
  int code = checkRows(db, schemaVersion, &problems);
  if (code == SQLITE_OK) code = checkChains(db, &problems);
  for (const auto& [id, problem] : problems) {
    if (findings->size() >= kMostFindings) break;
    findings->push_back("the key of row " + std::to_string(id) + " " + problem);
  }
  return code;
}

}  // namespace hivekit::store
