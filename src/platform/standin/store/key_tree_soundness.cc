// The key tree's check: each key against its parent, and the chains of those
// that disagree walked up, a bounded number of steps, to tell a loop.
#include "platform/standin/store/key_tree_soundness.h"

#include <cstddef>
#include <cstdint>

#include "common/limits.h"
#include "common/utf.h"
#include "platform/standin/case_folding.h"
#include "platform/standin/store/soundness.h"
#include "platform/standin/store/sqlite_util.h"

namespace hivekit::standin {
namespace {

// Every key with a parent, beside the parent's path (null when it is missing).
constexpr char kKeysAndParents[] =
    "SELECT k.id, k.parent, k.name, k.path, p.path FROM keys AS k "
    "LEFT JOIN keys AS p ON p.id = k.parent WHERE k.parent IS NOT NULL ORDER BY k.id";
constexpr char kParentOf[] = "SELECT parent FROM keys WHERE id = ?1";

std::string columnText(sqlite3_stmt* statement, int column) {
  const auto* text = static_cast<const char*>(sqlite3_column_blob(statement, column));
  return std::string(text != nullptr ? text : "",
                     static_cast<std::size_t>(sqlite3_column_bytes(statement, column)));
}

// Whether the parent chain from key ends at a key without a parent within the
// registry's depth: *loops is false when it does, and when a parent is missing
// (which the check of references reports).
int chainLoops(sqlite3_stmt* parentOf, std::int64_t key, bool* loops) {
  *loops = true;
  for (std::size_t steps = 0; steps <= kMaxKeyDepth; ++steps) {
    sqlite3_reset(parentOf);
    sqlite3_bind_int64(parentOf, 1, key);
    const int code = sqlite3_step(parentOf);
    if (code == SQLITE_DONE ||
        (code == SQLITE_ROW && sqlite3_column_type(parentOf, 0) == SQLITE_NULL)) {
      *loops = false;
      break;
    }
    if (code != SQLITE_ROW) return code;
    key = sqlite3_column_int64(parentOf, 0);
  }
  sqlite3_reset(parentOf);
  return SQLITE_OK;
}

// What is wrong with one key whose parent's path is parentPath; empty when nothing.
std::string keyProblem(const std::string& name, const std::string& path,
                       const std::string& parentPath) {
  const WideString wideName = utf::fromWtf8(name.data(), name.size());
  if (wideName.empty() || wideName.size() > kMaxKeyNameLength ||
      wideName.find(u'\\') != WideString::npos) {
    return "has a name no key can have";
  }
  std::string expected = parentPath;
  expected += '\\';
  expected += utf::toWtf8(foldedName(wideName));
  if (path != expected) return "has a path that is not its parent's path and its name";
  std::size_t depth = 0;
  for (char c : path) depth += c == '\\' ? 1 : 0;
  if (depth > kMaxKeyDepth) {
    return "lies more than " + std::to_string(kMaxKeyDepth) + " keys deep";
  }
  return std::string();
}

void addFinding(std::vector<std::string>* findings, std::string finding) {
  if (findings->size() < kMostFindings) findings->push_back(std::move(finding));
}

}  // namespace

int checkKeyTree(sqlite3* db, std::vector<std::string>* findings) {
  sqlite3_stmt* keys = nullptr;
  sqlite3_stmt* parentOf = nullptr;
  int code = sqlite3_prepare_v2(db, kKeysAndParents, -1, &keys, nullptr);
  if (code == SQLITE_OK) code = sqlite3_prepare_v2(db, kParentOf, -1, &parentOf, nullptr);
  while (code == SQLITE_OK && (code = sqlite3_step(keys)) == SQLITE_ROW) {
    code = SQLITE_OK;
    if (sqlite3_column_type(keys, 4) == SQLITE_NULL) continue;  // no such parent
    const std::int64_t id = sqlite3_column_int64(keys, 0);
    std::string problem = keyProblem(columnText(keys, 2), columnText(keys, 3), columnText(keys, 4));
    if (problem.empty()) continue;
    bool loops = false;
    code = chainLoops(parentOf, sqlite3_column_int64(keys, 1), &loops);
    if (loops) problem = "has a parent chain that loops, or is deeper than any key lies";
    addFinding(findings, "the key of row " + std::to_string(id) + " " + problem);
  }
  sqlite3_finalize(keys);
  sqlite3_finalize(parentOf);
  return code == SQLITE_DONE ? SQLITE_OK : code;
}

}  // namespace hivekit::standin
