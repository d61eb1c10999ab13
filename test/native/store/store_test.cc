// The stand-in store itself: where its file lives and with which modes, what it
// does with files that are not a sound store of its own, and how processes and
// threads share it. Stores other than this process's are worked on by
// store_probe child processes.
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "common/root_keys.h"
#include "common/status.h"
#include "common/types.h"
#include "platform/registry_operations.h"
#include "platform/text.h"
#include "store/cache.h"
#include "support/child_process.h"
#include "support/files.h"
#include "support/temporary_folder.h"
#include "support/test_keys.h"

namespace hivekit {
namespace {

using std::string_literals::operator""s;
using testing::ChildOptions;
using testing::ChildOutcome;
using testing::ChildProcess;
using testing::readFile;
using testing::runChild;
using testing::uniqueTestKey;
using testing::writeFile;

constexpr char kProbe[] = HIVEKIT_STORE_PROBE;

// A directory of its own for each test, removed afterwards.
class TempDirectory : public testing::TemporaryFolder {
 public:
  TempDirectory() : TemporaryFolder("hivekit-store-test") {}
};

bool exists(const std::string& path) {
  struct stat info {};
  return lstat(path.c_str(), &info) == 0;
}

int modeOf(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 ? static_cast<int>(info.st_mode & 07777) : -1;
}

ChildOptions storeAt(const std::string& store) {
  ChildOptions options;
  options.environment = {{"HIVEKIT_STORE", store}};
  return options;
}

// One probe command in a child of its own.
std::string probe(const ChildOptions& options, const std::vector<std::string>& arguments) {
  std::vector<std::string> command = {kProbe};
  command.insert(command.end(), arguments.begin(), arguments.end());
  const ChildOutcome outcome = runChild(command, options);
  EXPECT_EQ(outcome.err, "") << "nothing may be printed to standard error";
  std::string out = outcome.out;
  if (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// Probes that each write count values below HKCU\subkey, writer w's named
// "w<w>-<index>", and answer "ok COUNT" once done.
std::vector<std::unique_ptr<ChildProcess>> startWriteLoops(const ChildOptions& options,
                                                           const std::string& subkey, int writers,
                                                           const std::string& count) {
  std::vector<std::unique_ptr<ChildProcess>> started;
  for (int writer = 0; writer < writers; ++writer) {
    started.push_back(std::make_unique<ChildProcess>(
        std::vector<std::string>{kProbe, "write-loop", "HKCU", subkey,
                                 "w" + std::to_string(writer) + "-", count, "0"},
        options));
  }
  return started;
}

// The text of an SQL query's first column of its first row.
std::string sqlScalar(const std::string& store, const char* sql) {
  sqlite3* db = nullptr;
  std::string text = "(cannot open)";
  if (sqlite3_open_v2(store.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* statement = nullptr;
    text = "(no row)";
    if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) == SQLITE_OK &&
        sqlite3_step(statement) == SQLITE_ROW) {
      const auto* value = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
      text = value != nullptr ? value : "";
    }
    sqlite3_finalize(statement);
  }
  sqlite3_close(db);
  return text;
}

void makeForeignDatabase(const std::string& path, int applicationId) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  const std::string sql =
      "CREATE TABLE settings (name TEXT, value TEXT);"
      "INSERT INTO settings VALUES ('theme', 'dark');"
      "PRAGMA application_id = " +
      std::to_string(applicationId);
  EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);
}

// --- Location and files -------------------------------------------------------

TEST(StoreLocation, HivekitStoreNamesTheFileAndElseTheUsersDataDirectory) {
  TempDirectory temp;
  ChildOptions named = storeAt(temp.path() + "/named.db");
  EXPECT_EQ(probe(named, {"where"}), temp.path() + "/named.db");

  ChildOptions relative = storeAt("sub/relative.db");
  relative.workingDirectory = temp.path();
  EXPECT_EQ(probe(relative, {"where"}), temp.path() + "/sub/relative.db");

  ChildOptions xdg;
  xdg.unset = {"HIVEKIT_STORE"};
  xdg.environment = {{"XDG_DATA_HOME", temp.path() + "/data"}, {"HOME", temp.path() + "/home"}};
  EXPECT_EQ(probe(xdg, {"where"}), temp.path() + "/data/hivekit/registry.db");

  // An unset or relative XDG_DATA_HOME falls back to ~/.local/share.
  ChildOptions home;
  home.unset = {"HIVEKIT_STORE", "XDG_DATA_HOME"};
  home.environment = {{"HOME", temp.path() + "/home"}};
  EXPECT_EQ(probe(home, {"where"}), temp.path() + "/home/.local/share/hivekit/registry.db");
  home.environment.push_back({"XDG_DATA_HOME", "relative/data"});
  EXPECT_EQ(probe(home, {"where"}), temp.path() + "/home/.local/share/hivekit/registry.db");

  // Asking where the store is creates nothing.
  EXPECT_FALSE(exists(temp.path() + "/named.db"));
  EXPECT_FALSE(exists(temp.path() + "/home"));
}

TEST(StoreFiles, DirectoriesAre0700AndFiles0600UnderAPermissiveUmask) {
  TempDirectory temp;
  ChildOptions options;
  options.unset = {"HIVEKIT_STORE", "XDG_DATA_HOME"};
  options.environment = {{"HOME", temp.path() + "/home"}};
  options.permissiveUmask = true;
  // The side files exist while a process uses the store.
  ChildProcess writer({kProbe}, options);
  ASSERT_EQ(writer.ask("set\tHKCU\tSoftware\\t\tv\t4\t01000000"), "0");

  const std::string data = temp.path() + "/home/.local/share/hivekit";
  for (const std::string& directory : {temp.path() + "/home", temp.path() + "/home/.local",
                                       temp.path() + "/home/.local/share", data}) {
    EXPECT_EQ(modeOf(directory), 0700) << directory;
  }
  for (const char* file :
       {"registry.db", "registry.db-wal", "registry.db-shm", "registry.db-changes"}) {
    EXPECT_EQ(modeOf(data + "/" + file), 0600) << file;
  }
  // The store is built beside its place and moved in: nothing else is left there.
  EXPECT_EQ(runChild({"/bin/ls", "-A", data}).out,
            "registry.db\nregistry.db-changes\nregistry.db-shm\nregistry.db-wal\n");
  // The last process to close leaves the store one file.
  EXPECT_EQ(writer.finish().err, "");
  EXPECT_EQ(runChild({"/bin/ls", "-A", data}).out, "registry.db\n");
  EXPECT_EQ(modeOf(data + "/registry.db"), 0600);
}

// The store maps the first bytes of its file and of its WAL, guarded against a
// file cut short beneath it. A file that is merely empty, as a new store file
// is before its first checkpoint and a WAL is when SQLite has just made it, is
// no such fault: no call may touch a page past its end. (A touch would be taken
// by the guard, but by nothing else: valgrind, or a SIGBUS listener the host
// installed since, would see the process fault.)
TEST(StoreFiles, NoCallTouchesAPageBeyondTheEndOfAnEmptyFile) {
  TempDirectory temp;
  const ChildOptions options = storeAt(temp.path() + "/registry.db");
  const std::string set = "set\tHKCU\tSoftware\\mapped\tv\t4\t01000000";
  const std::string get = "get\tHKCU\tSoftware\\mapped\tv";
  // A new store, then the same store reopened once it was closed: one file
  // again, its WAL made anew and empty.
  for (const char* when : {"new", "reopened"}) {
    ChildProcess process({kProbe}, options);
    ASSERT_TRUE(process.started());
    EXPECT_EQ(process.ask(get), when == std::string("new") ? "2 0 " : "0 4 01000000") << when;
    EXPECT_EQ(process.ask(set), "0") << when;
    EXPECT_EQ(process.ask(get), "0 4 01000000") << when;
    EXPECT_EQ(process.ask("faults"), "0") << when;
    EXPECT_EQ(process.finish().err, "");
    EXPECT_FALSE(exists(temp.path() + "/registry.db-wal"))
        << when << ": closed, the store is one file";
  }
}

TEST(StoreFiles, TheSchemaIsMarkedAsOursAndExplainsItself) {
  TempDirectory temp;
  const std::string store = temp.path() + "/registry.db";
  ASSERT_EQ(probe(storeAt(store), {"set", "HKCU", "Software\\t", "v", "4", "01000000"}), "0");
  EXPECT_EQ(sqlScalar(store, "PRAGMA application_id"), std::to_string(0x68766B73));
  EXPECT_EQ(sqlScalar(store, "PRAGMA user_version"), "2");
  EXPECT_EQ(sqlScalar(store, "PRAGMA journal_mode"), "wal");
  const std::string schema = sqlScalar(store, "SELECT group_concat(sql, ';') FROM sqlite_master");
  EXPECT_NE(schema.find("CREATE TABLE keys"), std::string::npos);
  EXPECT_NE(schema.find("CREATE TABLE key_values"), std::string::npos);
  EXPECT_NE(schema.find("-- "), std::string::npos) << "the columns are explained";
  EXPECT_EQ(sqlScalar(store, "SELECT name FROM key_values"), "v");
}

// --- Stores that cannot be trusted ---------------------------------------------

// Every kind of access, each of which must fail on a store that cannot be used.
const std::vector<std::vector<std::string>> kEveryAccess = {
    {"get", "HKCU", "Software\\t", "v"},
    {"get", "HKLM", "", "v"},
    {"set", "HKCU", "Software\\t", "v", "4", "01000000"},
    {"set", "HKCR", "", "v", "3", "00"},
    {"delete", "HKCU", "Software\\t", "v"},
    {"count", "HKCU", ""},
};

void expectEveryAccessFails(const ChildOptions& options) {
  for (const std::vector<std::string>& access : kEveryAccess) {
    SCOPED_TRACE(access[0] + " " + access[1]);
    const std::string answer = probe(options, access);
    EXPECT_FALSE(answer.empty());
    EXPECT_NE(answer.substr(0, 2), "0 ") << answer;
    EXPECT_NE(answer, "0");
  }
}

struct BadStore {
  const char* label;
  void (*make)(const std::string& path);
};

void randomBytes(const std::string& path) {
  std::mt19937 generator(7);
  std::string bytes(64 * 1024, '\0');
  for (char& byte : bytes) byte = static_cast<char>(generator());
  writeFile(path, bytes);
}

void emptyFile(const std::string& path) { writeFile(path, ""); }

void foreignDatabase(const std::string& path) { makeForeignDatabase(path, 0); }

void otherApplicationsDatabase(const std::string& path) { makeForeignDatabase(path, 0x12345678); }

void sqliteHeaderOnly(const std::string& path) {
  writeFile(path, std::string("SQLite format 3\0", 16) + std::string(84, '\x01'));
}

// A sound store of ours made by the probe, all of it in its one file.
void intactStoreInOneFile(const std::string& path, int values = 400) {
  ASSERT_EQ(
      probe(storeAt(path), {"write-loop", "HKCU", "Software\\t", "v", std::to_string(values), "0"}),
      "ok " + std::to_string(values));
  // Folds the WAL into the file.
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  sqlite3_exec(db, "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr);
  sqlite3_close(db);
  unlink((path + "-wal").c_str());
  unlink((path + "-shm").c_str());
}

// A sound store of ours, cut to its first pages.
void truncatedStore(const std::string& path) {
  intactStoreInOneFile(path);
  const std::string bytes = readFile(path);
  ASSERT_GT(bytes.size(), 8192u);
  writeFile(path, bytes.substr(0, bytes.size() / 2));
}

// A sound store of ours with one of its pages overwritten.
void damagedStore(const std::string& path) {
  intactStoreInOneFile(path);
  std::string bytes = readFile(path);
  ASSERT_GT(bytes.size(), 8192u);
  for (std::size_t i = 5 * 1024; i < 6 * 1024; ++i) bytes[i] = '\x5A';
  writeFile(path, bytes);
}

// A sound store of ours, then changed by sql (run with the schema writable).
void storeChangedBy(const std::string& path, const char* sql) {
  intactStoreInOneFile(path);
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  const std::string script = std::string("PRAGMA writable_schema = ON;") + sql +
                             ";PRAGMA writable_schema = OFF;PRAGMA wal_checkpoint(TRUNCATE)";
  EXPECT_EQ(sqlite3_exec(db, script.c_str(), nullptr, nullptr, nullptr), SQLITE_OK)
      << sqlite3_errmsg(db);
  sqlite3_close(db);
  unlink((path + "-wal").c_str());
  unlink((path + "-shm").c_str());
}

void storeWithATrigger(const std::string& path) {
  storeChangedBy(path,
                 "CREATE TRIGGER forget AFTER INSERT ON key_values BEGIN "
                 "DELETE FROM key_values WHERE id = new.id; END");
}

void storeWithoutAnIndex(const std::string& path) { storeChangedBy(path, "DROP INDEX root_keys"); }

// The same names, but data held as text: a schema that is not ours.
void storeWithAColumnOfAnotherType(const std::string& path) {
  storeChangedBy(path,
                 "UPDATE sqlite_schema SET sql = replace(sql, 'data BLOB', 'data TEXT') "
                 "WHERE name = 'key_values'");
}

const BadStore kBadStores[] = {
    {"random bytes", randomBytes},
    {"an empty file", emptyFile},
    {"an SQLite database of another application without a mark", foreignDatabase},
    {"an SQLite database marked by another application", otherApplicationsDatabase},
    {"an SQLite header and nothing else", sqliteHeaderOnly},
    {"a store of ours cut in half", truncatedStore},
    {"a store of ours with a page overwritten", damagedStore},
    {"a store of ours with a trigger added", storeWithATrigger},
    {"a store of ours without one of its indexes", storeWithoutAnIndex},
    {"a store of ours with a column of another type", storeWithAColumnOfAnotherType},
};

TEST(StoreFaults, AFileThatIsNoSoundStoreFailsEveryAccessAndIsLeftAlone) {
  for (const BadStore& bad : kBadStores) {
    SCOPED_TRACE(bad.label);
    TempDirectory temp;
    const std::string store = temp.path() + "/registry.db";
    bad.make(store);
    if (::testing::Test::HasFatalFailure()) return;
    const std::string before = readFile(store);
    expectEveryAccessFails(storeAt(store));
    EXPECT_TRUE(readFile(store) == before) << "the file's bytes changed";
  }
}

TEST(StoreFaults, TheSchemaIsComparedWithoutItsCommentsAndLayout) {
  TempDirectory temp;
  const std::string store = temp.path() + "/registry.db";
  storeChangedBy(store,
                 "UPDATE sqlite_schema SET sql = replace(replace(sql, '-- One row per value.', "
                 "'-- A row for each value.'), '  ', ' ') WHERE name = 'key_values'");
  ASSERT_NE(sqlScalar(store, "SELECT sql FROM sqlite_schema WHERE name = 'key_values'")
                .find("A row for each value."),
            std::string::npos);
  EXPECT_EQ(probe(storeAt(store), {"check", "HKCU", "Software\\t", "v", "400"}), "ok");
}

// Opening reads the first pages of each tree, not every page: damage further in
// is found when a read meets it, and the whole file is then checked and refused.
// A file changed while no process used it, where the store recorded the state in
// which it left the file, is checked whole before anything is served.
TEST(StoreFaults, DamageDeepInTheStoreIsFoundWhenReadAndTheStoreIsThenRefused) {
  for (const bool stateRecorded : {false, true}) {
    SCOPED_TRACE(stateRecorded ? "the state it was left in recorded" : "no state recorded");
    TempDirectory temp;
    const std::string store = temp.path() + "/registry.db";
    intactStoreInOneFile(store, 2000);
    if (::testing::Test::HasFatalFailure()) return;
    // The state the store left its file in goes with the file once the counter
    // is gone; a store left by an earlier version has none.
    ASSERT_GT(getxattr(store.c_str(), "user.hivekit.left", nullptr, 0), 0);
    if (!stateRecorded) {
      ASSERT_EQ(removexattr(store.c_str(), "user.hivekit.left"), 0);
    }
    // The last leaf of the values' table holds the values written last.
    const std::string page =
        sqlScalar(store,
                  "SELECT pageno FROM dbstat WHERE name = 'key_values' AND pagetype = 'leaf' "
                  "ORDER BY path DESC LIMIT 1");
    if (page.empty() || page[0] == '(') GTEST_SKIP() << "SQLite's dbstat table is not built in";
    ASSERT_GT(std::stoi(page), 10);
    std::string bytes = readFile(store);
    const std::size_t start = (std::stoul(page) - 1) * 1024;
    for (std::size_t i = start; i < start + 1024; ++i) bytes[i] = '\x5A';
    writeFile(store, bytes);

    ChildProcess reader({kProbe}, storeAt(store));
    ASSERT_TRUE(reader.started());
    if (!stateRecorded) {
      EXPECT_EQ(reader.ask("get\tHKCU\tSoftware\\t\tv0"), "0 4 00000000");
      EXPECT_EQ(reader.ask("get\tHKCU\tSoftware\\t\tv1999").substr(0, 5), "1015 ");
    }
    // Refused now, what the cache held included; nothing written.
    EXPECT_EQ(reader.ask("get\tHKCU\tSoftware\\t\tv0").substr(0, 5), "1015 ");
    EXPECT_EQ(reader.ask("set\tHKCU\tSoftware\\t\tw\t4\t01000000"), "1015");
    EXPECT_EQ(reader.finish().err, "");
    EXPECT_TRUE(readFile(store) == bytes) << "the file's bytes changed";
    // Every later process checks it too, until it passes.
    EXPECT_EQ(probe(storeAt(store), {"set", "HKCU", "Software\\t", "w", "4", "01000000"}), "1015");
  }
}

TEST(StoreFaults, AStoreThatCannotBeCreatedFailsEveryAccess) {
  TempDirectory temp;
  writeFile(temp.path() + "/file", "not a directory");
  expectEveryAccessFails(storeAt(temp.path() + "/file/registry.db"));
  expectEveryAccessFails(storeAt(temp.path() + "/file/deeper/registry.db"));
  // A directory where the file should be.
  ASSERT_EQ(mkdir((temp.path() + "/directory.db").c_str(), 0700), 0);
  expectEveryAccessFails(storeAt(temp.path() + "/directory.db"));
  EXPECT_EQ(readFile(temp.path() + "/file"), "not a directory");
}

TEST(StoreFaults, AReadOnlyStoreServesReadsAndRefusesWrites) {
  TempDirectory temp;
  const std::string store = temp.path() + "/registry.db";
  ASSERT_EQ(probe(storeAt(store), {"set", "HKCU", "Software\\t", "v", "4", "2a000000"}), "0");

  ChildOptions reader = storeAt(store);
  if (geteuid() == 0) {
    // Root writes whatever the modes: read as another user, whose store it is,
    // with the directory and the file readable but not writable by that user.
    reader.asNobody = true;
    chmod(temp.path().c_str(), 0755);
    ASSERT_EQ(chown(store.c_str(), 65534, 65534), 0);
  }
  chmod(store.c_str(), 0444);
  const std::string before = readFile(store);
  EXPECT_EQ(probe(reader, {"get", "HKCU", "Software\\t", "v"}), "0 4 2a000000");
  EXPECT_EQ(probe(reader, {"get", "HKCU", "Software\\t", "w"}), "2 0 ");
  for (const std::vector<std::string>& write :
       std::vector<std::vector<std::string>>{{"set", "HKCU", "Software\\t", "v", "4", "00000000"},
                                             {"delete", "HKCU", "Software\\t", "v"}}) {
    const std::string answer = probe(reader, write);
    EXPECT_NE(answer, "0");
    EXPECT_NE(answer, "");
  }
  EXPECT_TRUE(readFile(store) == before);
  EXPECT_EQ(probe(reader, {"get", "HKCU", "Software\\t", "v"}), "0 4 2a000000");
}

// --- Who may write ----------------------------------------------------------------

// The suite writes as an elevated administrator; a probe without HIVEKIT_ELEVATED
// writes as a standard user, who reads HKEY_LOCAL_MACHINE and may change nothing
// there, directly or machine-wide through HKEY_CLASSES_ROOT: the create, or the
// open for writing, is denied (5) and makes nothing, not even a store. An open
// of a key that is not there finds none (2), as on Windows.
TEST(StoreRights, AStandardUserReadsTheMachinesKeysAndChangesNoneOfThem) {
  TempDirectory temp;
  const std::string store = temp.path() + "/registry.db";
  ChildOptions standard = storeAt(store);
  standard.unset = {"HIVEKIT_ELEVATED"};
  ChildOptions elevated = storeAt(store);
  elevated.environment.emplace_back("HIVEKIT_ELEVATED", "1");

  EXPECT_EQ(probe(standard, {"set", "HKLM", "Software\\t", "v", "4", "09000000"}), "5");
  EXPECT_EQ(probe(standard, {"set", "HKCR", ".t", "v", "4", "09000000"}), "5");
  EXPECT_FALSE(exists(store)) << "a refused write made the store";

  ASSERT_EQ(probe(elevated, {"set", "HKLM", "Software\\t", "v", "4", "01000000"}), "0");
  ASSERT_EQ(probe(elevated, {"set", "HKCR", ".t", "v", "4", "02000000"}), "0");
  const std::vector<std::pair<std::vector<std::string>, std::string>> answers = {
      {{"get", "HKLM", "Software\\t", "v"}, "0 4 01000000"},
      {{"get", "HKCR", ".t", "v"}, "0 4 02000000"},
      {{"count", "HKLM", "Software\\t"}, "0 1"},
      {{"set", "HKLM", "Software\\t", "v", "4", "09000000"}, "5"},
      {{"set", "HKLM", "Software\\new", "v", "4", "09000000"}, "5"},
      {{"set", "HKLM", "", "v", "4", "09000000"}, "5"},
      {{"set", "HKCR", ".t", "v", "4", "09000000"}, "5"},
      {{"set", "HKCR", ".new", "v", "4", "09000000"}, "5"},
      {{"delete", "HKLM", "Software\\t", "v"}, "5"},
      {{"delete", "HKCR", ".t", "v"}, "5"},
      {{"delete", "HKLM", "Software\\missing", "v"}, "2"},
      {{"set", "HKCU", "Software\\t", "v", "4", "09000000"}, "0"},
      {{"get", "HKLM", "Software\\t", "v"}, "0 4 01000000"},
      {{"get", "HKLM", "Software\\new", "v"}, "2 0 "},
      {{"get", "HKCR", ".t", "v"}, "0 4 02000000"},
      {{"get", "HKCR", ".new", "v"}, "2 0 "},
  };
  for (const auto& [access, answer] : answers) {
    SCOPED_TRACE(access[0] + " " + access[1] + " " + access[2]);
    EXPECT_EQ(probe(standard, access), answer);
  }
}

// --- Processes and threads ---------------------------------------------------------

TEST(StoreSharing, AWriteInOneProcessIsSeenByTheNextReadInAnother) {
  TempDirectory temp;
  const ChildOptions options = storeAt(temp.path() + "/registry.db");
  ChildProcess reader({kProbe}, options);
  ASSERT_TRUE(reader.started());
  const std::string get = "get\tHKCU\tSoftware\\shared\tv";

  // Each answer is read twice, so that the second comes from the reader's cache.
  EXPECT_EQ(reader.ask(get), "2 0 ");
  EXPECT_EQ(reader.ask(get), "2 0 ");
  for (const char* data : {"01000000", "02000000", "03000000"}) {
    ASSERT_EQ(probe(options, {"set", "HKCU", "Software\\shared", "v", "4", data}), "0");
    EXPECT_EQ(reader.ask(get), "0 4 "s + data);
    EXPECT_EQ(reader.ask(get), "0 4 "s + data);
  }
  ASSERT_EQ(probe(options, {"delete", "HKCU", "Software\\shared", "v"}), "0");
  EXPECT_EQ(reader.ask(get), "2 0 ");
  // Keys, counts and the classes view follow too.
  EXPECT_EQ(reader.ask("count\tHKCU\tSoftware\\shared"), "0 0");
  EXPECT_EQ(reader.ask("get\tHKCR\tmerged\tv"), "2 0 ");
  ASSERT_EQ(probe(options, {"set", "HKLM", "Software\\Classes\\merged", "v", "3", "4c"}), "0");
  EXPECT_EQ(reader.ask("get\tHKCR\tmerged\tv"), "0 3 4c");
  ASSERT_EQ(probe(options, {"set", "HKCU", "Software\\Classes\\merged", "v", "3", "55"}), "0");
  EXPECT_EQ(reader.ask("get\tHKCR\tmerged\tv"), "0 3 55");
  ASSERT_EQ(probe(options, {"set", "HKCU", "Software\\shared", "w", "3", "77"}), "0");
  EXPECT_EQ(reader.ask("count\tHKCU\tSoftware\\shared"), "0 1");
  EXPECT_EQ(reader.finish().err, "");
}

// A read in one step walks to its key from the nearest key above it that the
// reader knows: siblings that share a prefix, keys and values missing below a
// known key or a known missing one, and keys another process deletes and makes
// anew must all answer as the store holds them.
TEST(StoreSharing, AOneStepReadFollowsTheKeysAnotherProcessMakesAndDeletes) {
  TempDirectory temp;
  const ChildOptions options = storeAt(temp.path() + "/registry.db");
  const auto set = [&](const char* subkey, const char* data) {
    ASSERT_EQ(probe(options, {"set", "HKCU", subkey, "v", "3", data}), "0") << subkey;
  };
  set("T\\A\\B\\leaf", "01");
  set("T\\A\\BB\\leaf", "02");
  set("T\\A", "03");
  ChildProcess reader({kProbe}, options);
  ASSERT_TRUE(reader.started());
  const auto read = [&](const std::string& subkey, const char* name = "v") {
    return reader.ask("read\tHKCU\t" + subkey + "\t" + name);
  };

  struct Read {
    const char* subkey;
    const char* name;
    const char* answer;
  };
  const Read kReads[] = {
      {"T\\A\\B\\leaf", "v", "0 opened 3 01"},
      {"T\\A\\BB\\leaf", "v", "0 opened 3 02"},
      {"T\\A", "v", "0 opened 3 03"},
      {"t\\a\\b\\LEAF", "V", "0 opened 3 01"},
      {"T\\A\\B\\leaf", "absent", "2 opened 0 "},
      {"T\\A\\B\\absent", "v", "2 closed 0 "},
      {"T\\A\\B\\absent\\deeper", "v", "2 closed 0 "},
      {"T\\X\\Y", "v", "2 closed 0 "},
      {"T\\X\\Y\\Z", "v", "2 closed 0 "},
  };
  // Twice: first from the store, then with every key on the way known.
  for (int round = 0; round < 2; ++round) {
    for (const Read& each : kReads) {
      EXPECT_EQ(read(each.subkey, each.name), each.answer) << each.subkey << " round " << round;
    }
  }

  // What the reader knows goes stale all at once: a key it walked through is
  // made anew, and a key it knows to be missing is made.
  ASSERT_EQ(probe(options, {"delete-key", "HKCU", "T\\A\\B"}), "0");
  set("T\\A\\B\\leaf", "04");
  set("T\\X\\Y", "05");
  EXPECT_EQ(read("T\\A\\B\\leaf"), "0 opened 3 04");
  EXPECT_EQ(read("T\\A\\BB\\leaf"), "0 opened 3 02");
  EXPECT_EQ(read("T\\X\\Y"), "0 opened 3 05");
  EXPECT_EQ(read("T\\X\\Y\\Z"), "2 closed 0 ");
  ASSERT_EQ(probe(options, {"delete-key", "HKCU", "T"}), "0");
  EXPECT_EQ(read("T\\A\\BB\\leaf"), "2 closed 0 ");
  EXPECT_EQ(read("T\\A"), "2 closed 0 ");
  EXPECT_EQ(reader.finish().err, "");
}

TEST(StoreSharing, ProcessesThatReachTheStoreThroughALinkShareItsChanges) {
  TempDirectory temp;
  const std::string store = temp.path() + "/registry.db";
  ASSERT_EQ(probe(storeAt(store), {"set", "HKCU", "Software\\linked", "v", "3", "01"}), "0");
  ASSERT_EQ(symlink(store.c_str(), (temp.path() + "/link.db").c_str()), 0);
  ChildProcess reader({kProbe}, storeAt(temp.path() + "/link.db"));
  const std::string get = "get\tHKCU\tSoftware\\linked\tv";
  EXPECT_EQ(reader.ask(get), "0 3 01");
  EXPECT_EQ(reader.ask(get), "0 3 01");
  ASSERT_EQ(probe(storeAt(store), {"set", "HKCU", "Software\\linked", "v", "3", "02"}), "0");
  EXPECT_EQ(reader.ask(get), "0 3 02");
  EXPECT_EQ(reader.finish().err, "");
}

TEST(StoreSharing, ProcessesWriteAndReadAtOnceAndLoseNothing) {
  TempDirectory temp;
  const std::string store = temp.path() + "/registry.db";
  const ChildOptions options = storeAt(store);
  constexpr int kWriters = 4;
  constexpr int kReaders = 3;
  const std::string count = "600";

  std::vector<std::unique_ptr<ChildProcess>> children =
      startWriteLoops(options, "Software\\busy", kWriters, count);
  for (int reader = 0; reader < kReaders; ++reader) {
    children.push_back(std::make_unique<ChildProcess>(
        std::vector<std::string>{kProbe, "read-loop", "HKCU", "Software\\busy",
                                 std::to_string(kWriters), count, "3000"},
        options));
  }
  for (int i = 0; i < kWriters + kReaders; ++i) {
    const ChildOutcome outcome = children[i]->finish();
    EXPECT_EQ(outcome.exitCode, 0);
    EXPECT_EQ(outcome.err, "");
    if (i < kWriters) {
      EXPECT_EQ(outcome.out, "ok " + count + "\n");
    } else {
      EXPECT_EQ(outcome.out.substr(0, 8), "ok 3000 ") << outcome.out;
    }
  }
  for (int writer = 0; writer < kWriters; ++writer) {
    EXPECT_EQ(probe(options,
                    {"check", "HKCU", "Software\\busy", "w" + std::to_string(writer) + "-", count}),
              "ok");
  }
  EXPECT_EQ(sqlScalar(store, "PRAGMA integrity_check"), "ok");
}

// Past the lock table's 240 slots, connections share its overflow: 260
// processes hold the store, and read now and then, while two others write.
TEST(StoreSharing, ProcessesPastTheLockTablesSlotsLoseNothingAndReadNothingWrong) {
  TempDirectory temp;
  const ChildOptions options = storeAt(temp.path() + "/registry.db");
  constexpr int kHolders = 260;
  constexpr int kWriters = 2;
  const std::string count = "20000";
  const std::string readSome = "read-loop\tHKCU\tSoftware\\many\t2\t" + count + "\t20";
  std::vector<std::unique_ptr<ChildProcess>> holders;
  for (int holder = 0; holder < kHolders; ++holder) {
    holders.push_back(std::make_unique<ChildProcess>(std::vector<std::string>{kProbe}, options));
  }
  for (auto& holder : holders) ASSERT_EQ(holder->ask(readSome).substr(0, 6), "ok 20 ");

  std::vector<std::unique_ptr<ChildProcess>> writers =
      startWriteLoops(options, "Software\\many", kWriters, count);
  std::vector<ChildOutcome> written(kWriters);
  std::atomic<bool> done{false};
  std::thread finishing([&] {
    for (int writer = 0; writer < kWriters; ++writer) written[writer] = writers[writer]->finish();
    done = true;
  });
  int rounds = 0;
  for (; !done; ++rounds) {
    const std::string answer = holders[rounds % kHolders]->ask(readSome);
    EXPECT_EQ(answer.substr(0, 6), "ok 20 ") << answer;
    if (answer.rfind("ok", 0) != 0) break;
  }
  finishing.join();
  for (const ChildOutcome& outcome : written) EXPECT_EQ(outcome.out, "ok " + count + "\n");
  for (int writer = 0; writer < kWriters; ++writer) {
    EXPECT_EQ(probe(options,
                    {"check", "HKCU", "Software\\many", "w" + std::to_string(writer) + "-", count}),
              "ok");
  }
  EXPECT_EQ(sqlScalar(temp.path() + "/registry.db", "PRAGMA integrity_check"), "ok");
  for (auto& holder : holders) EXPECT_EQ(holder->finish().exitCode, 0);
  EXPECT_GT(rounds, 0);
}

TEST(StoreSharing, AKilledWriterLosesNoAcknowledgedWrite) {
  TempDirectory temp;
  const std::string store = temp.path() + "/registry.db";
  const ChildOptions options = storeAt(store);
  std::mt19937 generator(std::random_device{}());
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const std::string prefix = "r" + std::to_string(round) + "-";
    ChildProcess writer({kProbe, "write-loop", "HKCU", "Software\\crash", prefix, "100000", "1"},
                        options);
    const int kills = 20 + static_cast<int>(generator() % 200);
    int acknowledged = 0;
    for (; acknowledged < kills; ++acknowledged) {
      if (writer.readLine().rfind("acked ", 0) != 0) break;
    }
    writer.kill();
    writer.finish();
    ASSERT_EQ(acknowledged, kills);
    EXPECT_EQ(
        probe(options, {"check", "HKCU", "Software\\crash", prefix, std::to_string(acknowledged)}),
        "ok");
    EXPECT_EQ(sqlScalar(store, "PRAGMA integrity_check"), "ok");
  }
}

TEST(StoreSharing, ThreadsOfOneProcessShareTheStore) {
  const std::u16string base = uniqueTestKey("threads");
  constexpr int kThreads = 8;
  constexpr int kValues = 150;
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      const std::u16string subkey = base + u"\\t" + static_cast<char16_t>(u'0' + t);
      for (int i = 0; i < kValues; ++i) {
        const std::u16string name = u"v" + utf8ToWide(std::to_string(i));
        const std::string bytes(reinterpret_cast<const char*>(&i), sizeof i);
        if (testing::seedValue(currentUserKey(), subkey, name, value_type::kDword, bytes) !=
            status::kSuccess) {
          ++failures;
        }
        // Read what this thread and its neighbour wrote.
        const testing::StoredValue own = testing::storedValue(currentUserKey(), subkey, name);
        if (own.status != status::kSuccess || own.bytes != bytes) ++failures;
        const std::u16string other =
            base + u"\\t" + static_cast<char16_t>(u'0' + (t + 1) % kThreads);
        const testing::StoredValue neighbour = testing::storedValue(currentUserKey(), other, name);
        if (neighbour.status == status::kSuccess && neighbour.bytes != bytes) ++failures;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
  for (int t = 0; t < kThreads; ++t) {
    KeyHandle key = nullptr;
    const std::u16string subkey = base + u"\\t" + static_cast<char16_t>(u'0' + t);
    ASSERT_EQ(platform::openKey(currentUserKey(), subkey.c_str(), access::kRead, &key),
              status::kSuccess);
    std::uint32_t count = 0;
    EXPECT_EQ(platform::queryValueCount(key, &count), status::kSuccess);
    EXPECT_EQ(count, static_cast<std::uint32_t>(kValues));
    platform::closeKey(key);
  }
}

// --- The cache ------------------------------------------------------------------------

// A listing of a large key is served from its own snapshot, which its key frees:
// the cache, whose budget is 1 MiB, keeps only lists that fit it.
TEST(StoreCacheBudget, AListLargerThanTheBudgetIsNotKept) {
  store::StoreCache cache;
  const auto listOf = [](std::size_t count) {
    auto values = std::make_shared<std::vector<store::ListedValue>>(count);
    for (store::ListedValue& value : *values) value.data.assign(100, 'x');
    return store::ValueList(std::move(values));
  };
  cache.putValueList(7, 1, listOf(100));
  ASSERT_NE(cache.findValueList(1), nullptr);
  cache.putValueList(7, 2, listOf(20000));  // about 3 MiB with its names and nodes
  EXPECT_EQ(cache.findValueList(2), nullptr);
  EXPECT_NE(cache.findValueList(1), nullptr) << "what was kept stays";
}

// --- Processes -----------------------------------------------------------------------

TEST(StandinProcesses, AForkedChildUsesTheStoreOnItsOwn) {
  const std::u16string base = uniqueTestKey("fork");
  // The parent has the store open when it forks.
  ASSERT_EQ(testing::seedValue(currentUserKey(), base, u"parent", value_type::kBinary, "p"),
            status::kSuccess);
  const pid_t child = fork();
  if (child == 0) {
    const bool stored = testing::seedValue(currentUserKey(), base, u"child", value_type::kBinary,
                                           "c") == status::kSuccess &&
                        testing::storedValue(currentUserKey(), base, u"parent").bytes == "p";
    _exit(stored ? 0 : 1);
  }
  ASSERT_GT(child, 0);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(testing::storedValue(currentUserKey(), base, u"child").bytes, "c");
}

}  // namespace
}  // namespace hivekit
