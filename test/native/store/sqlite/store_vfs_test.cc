// The store's VFS and the trust it checks: a side file that another user made
// or can write is never used, so SQLite neither reads nor checkpoints it, and
// ACL entries and groups that let another account write count as such.
#include "store/sqlite/store_vfs.h"

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "store/files/file_trust.h"
#include "store/files/write_access.h"
#include "support/files.h"
#include "support/temporary_folder.h"

namespace hivekit::store {
namespace {

using testing::readFile;
using testing::writeFile;

// A uid no account has: files chowned to it belong to "another user".
constexpr uid_t kOtherUser = 40111;

// A folder of the suite's own, removed afterwards.
class Folder : public testing::TemporaryFolder {
 public:
  Folder() : TemporaryFolder("hivekit-vfs-test") {}
};

int run(sqlite3* db, const std::string& sql) {
  return sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
}

// A WAL database of `rows` rows at path, closed: one file.
void makeDatabase(const std::string& path, const std::string& value, int rows) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  ASSERT_EQ(run(db,
                "PRAGMA page_size = 1024; PRAGMA journal_mode = WAL; "
                "CREATE TABLE t (v TEXT)"),
            SQLITE_OK);
  for (int i = 0; i < rows; ++i) run(db, "INSERT INTO t VALUES ('" + value + "')");
  sqlite3_close(db);
}

// The bytes of a WAL that holds commits of another database of the same page
// size: what another user could put beside a store.
std::string foreignWal(const Folder& folder) {
  const std::string path = folder / "other.db";
  makeDatabase(path, "theirs", 1);
  sqlite3* db = nullptr;
  sqlite3_open(path.c_str(), &db);
  run(db, "PRAGMA wal_autocheckpoint = 0; DELETE FROM t; INSERT INTO t VALUES ('planted')");
  std::string wal = readFile(path + "-wal");
  sqlite3_close(db);
  return wal;
}

// What SELECT of the table gives through vfs (null: the default one), or the
// failing code as text; *refusal receives what the store VFS refused.
std::string contentsThrough(const char* vfs, const std::string& path, std::string* refusal) {
  sqlite3* db = nullptr;
  std::string result;
  int code = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, vfs);
  sqlite3_stmt* statement = nullptr;
  if (code == SQLITE_OK) {
    code = sqlite3_prepare_v2(db, "SELECT group_concat(v) FROM t", -1, &statement, nullptr);
  }
  if (code == SQLITE_OK && sqlite3_step(statement) == SQLITE_ROW) {
    const auto* text = sqlite3_column_text(statement, 0);
    result = text != nullptr ? reinterpret_cast<const char*>(text) : "";
  } else {
    result = "failed";
  }
  sqlite3_finalize(statement);
  sqlite3_close(db);
  *refusal = takeStoreVfsRefusal();
  return result;
}

bool canChown() { return geteuid() == 0; }

TEST(StoreVfs, AStoreOpensAndWritesThroughIt) {
  Folder folder;
  const std::string path = folder / "own.db";
  makeDatabase(path, "ours", 2);
  chmod(path.c_str(), 0600);
  std::string refusal;
  EXPECT_EQ(contentsThrough(storeVfsName(), path, &refusal), "ours,ours");
  EXPECT_EQ(refusal, "");
  struct stat info {};
  sqlite3* db = nullptr;
  const mode_t umaskBefore = umask(0);
  ASSERT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, storeVfsName()), SQLITE_OK);
  ASSERT_EQ(run(db, "INSERT INTO t VALUES ('more')"), SQLITE_OK);
  umask(umaskBefore);
  for (const char* side : {"-wal", "-shm"}) {
    ASSERT_EQ(stat((path + side).c_str(), &info), 0) << side;
    EXPECT_EQ(info.st_mode & 0777, 0600u)
        << side << " has the store file's mode whatever the umask";
  }
  sqlite3_close(db);
}

// How many rows the database and WAL at `from` hold once copied to `to`
// without the -shm, as a crash would leave them: SQLite then recovers the WAL,
// keeping only the commits whose frames and checksums are whole. -1 when the
// copy cannot be read or fails its integrity check.
long long rowsAfterCrash(const std::string& from, const std::string& to) {
  writeFile(to, readFile(from));
  writeFile(to + "-wal", readFile(from + "-wal"));
  std::remove((to + "-shm").c_str());
  sqlite3* db = nullptr;
  long long rows = -1;
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_open_v2(to.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
    sqlite3_prepare_v2(db,
                       "SELECT (SELECT count(*) FROM t), "
                       "(SELECT integrity_check FROM pragma_integrity_check)",
                       -1, &statement, nullptr);
  }
  if (statement != nullptr && sqlite3_step(statement) == SQLITE_ROW) {
    const auto* check = sqlite3_column_text(statement, 1);
    if (check != nullptr && std::string(reinterpret_cast<const char*>(check)) == "ok")
      rows = sqlite3_column_int64(statement, 0);
  }
  sqlite3_finalize(statement);
  sqlite3_close(db);
  // The copy's own WAL would otherwise be recovered into the next copy.
  std::remove((to + "-wal").c_str());
  std::remove((to + "-shm").c_str());
  std::remove(to.c_str());
  return rows;
}

// The VFS writes each WAL frame's header together with its page. Whatever it
// holds back must be in the files by the time a commit returns: both when
// every commit is one new frame, and when a transaction larger than the page
// cache writes a page twice, so that SQLite rewrites the checksums of frames
// already in the WAL at its commit.
TEST(StoreVfs, EveryCommitIsWholeInTheFilesWhenItReturns) {
  Folder folder;
  const std::string path = folder / "store.db";
  makeDatabase(path, "first", 1);
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, storeVfsName()), SQLITE_OK);
  ASSERT_EQ(
      run(db, "PRAGMA wal_autocheckpoint = 0; PRAGMA cache_size = 4; PRAGMA synchronous = NORMAL"),
      SQLITE_OK);
  long long rows = 1;
  for (int i = 0; i < 40; ++i) {
    ASSERT_EQ(run(db, "INSERT INTO t VALUES ('row " + std::to_string(i) + "')"), SQLITE_OK);
    ++rows;
    ASSERT_EQ(rowsAfterCrash(path, folder / "crashed.db"), rows) << "after commit " << i;
  }
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE("large transaction " + std::to_string(round));
    ASSERT_EQ(run(db, "BEGIN"), SQLITE_OK);
    for (int i = 0; i < 200; ++i) {
      ASSERT_EQ(run(db, "INSERT INTO t VALUES (printf('%.300c', 'x'))"), SQLITE_OK);
      // Pages already spilled to the WAL are changed again.
      ASSERT_EQ(run(db, "UPDATE t SET v = v || 'y' WHERE rowid % 7 = " + std::to_string(i % 7)),
                SQLITE_OK);
    }
    ASSERT_EQ(run(db, "COMMIT"), SQLITE_OK);
    rows += 200;
    ASSERT_EQ(rowsAfterCrash(path, folder / "crashed.db"), rows);
  }
  sqlite3_close(db);
}

// Each side file, made by another user, placed beside an idle store: never
// read, never checkpointed, the store file left byte for byte as it was.
TEST(StoreVfs, ASideFileOfAnotherUserIsNeverUsed) {
  if (!canChown()) GTEST_SKIP() << "needs root, to give a file to another user";
  for (const char* side : {"-wal", "-shm"}) {
    SCOPED_TRACE(side);
    Folder folder;
    const std::string path = folder / "victim.db";
    makeDatabase(path, "ours", 50);
    const std::string planted =
        std::string(side) == "-wal" ? foreignWal(folder) : std::string(32768, '\0');
    // The plain unix VFS would take the planted WAL: the case is a real one.
    if (std::string(side) == "-wal") {
      const std::string copy = folder / "copy.db";
      writeFile(copy, readFile(path));
      writeFile(copy + "-wal", planted);
      std::string ignored;
      EXPECT_EQ(contentsThrough(nullptr, copy, &ignored), "planted");
    }
    const std::string before = readFile(path);
    writeFile(path + side, planted);
    ASSERT_EQ(chown((path + side).c_str(), kOtherUser, kOtherUser), 0);
    chmod((path + side).c_str(), 0666);

    std::string refusal;
    EXPECT_EQ(contentsThrough(storeVfsName(), path, &refusal), "failed");
    EXPECT_EQ(refusal, path + side + " belongs to another user (uid 40111)");
    EXPECT_EQ(readFile(path), before) << "the store file is as it was";
    EXPECT_EQ(readFile(path + side), planted) << "the planted file is as it was";

    unlink((path + side).c_str());
    EXPECT_EQ(contentsThrough(storeVfsName(), path, &refusal).substr(0, 9), "ours,ours");
  }
}

// Files of ours that others may write are refused the same way, as are links.
TEST(StoreVfs, AFileOthersMayWriteOrASecondLinkIsRefused) {
  struct Case {
    const char* label;
    const char* shell;  // run with $f the WAL's path
    const char* reason;
  };
  const std::vector<Case> cases = {
      {"mode 0666", "chmod 0666 \"$f\"", "may be written by other users (mode 0666)"},
      {"an ACL entry for another user", "setfacl -m u:40111:rw \"$f\"",
       "has an access control list that lets user 40111 write it"},
      // The mask shows as the group's mode bits: with a group of its own the caller
      // is refused for the entry, otherwise for the mode already.
      {"an ACL entry for another group", "setfacl -m g:40111:rw \"$f\"",
       groupIsPrivate(getegid()) ? "has an access control list that lets group 40111 write it"
                                 : "may be written by other users (mode 0660)"},
      {"a second hard link", "ln \"$f\" \"$f.other\"", "has 2 hard links"},
      {"a symbolic link", "mv \"$f\" \"$f.real\" && ln -s \"$f.real\" \"$f\"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Folder folder;
    const std::string path = folder / "store.db";
    makeDatabase(path, "ours", 1);
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    run(db, "PRAGMA wal_autocheckpoint = 0; INSERT INTO t VALUES ('in the wal')");
    const std::string wal = readFile(path + "-wal");
    sqlite3_close(db);
    writeFile(path + "-wal", wal);
    chmod((path + "-wal").c_str(), 0600);
    const std::string before = readFile(path);
    ASSERT_EQ(std::system(("f='" + path + "-wal'; " + c.shell).c_str()), 0);

    std::string refusal;
    EXPECT_EQ(contentsThrough(storeVfsName(), path, &refusal), "failed");
    EXPECT_NE(refusal.find(c.reason), std::string::npos) << refusal;
    EXPECT_EQ(readFile(path), before);
  }
}

// The ACL attribute as the kernel keeps it: a version word, then entries.
std::string acl(std::initializer_list<std::vector<std::uint32_t>> entries,
                std::uint32_t version = 2) {
  std::string bytes;
  auto put = [&bytes](std::uint32_t value, int width) {
    for (int i = 0; i < width; ++i) bytes.push_back(static_cast<char>(value >> (8 * i)));
  };
  put(version, 4);
  for (const auto& entry : entries) {
    put(entry[0], 2);
    put(entry[1], 2);
    put(entry[2], 4);
  }
  return bytes;
}

TEST(StoreTrust, AnAclLetsAnotherWriteOnlyThroughAnEntryTheMaskLeavesWriting) {
  const std::uint32_t self = geteuid();
  const std::uint32_t none = 0xFFFFFFFF;
  // tag, permissions (4 read, 2 write), id
  const std::vector<std::uint32_t> owner = {0x01, 6, none}, group = {0x04, 4, none},
                                   other = {0x20, 4, none};
  struct Case {
    const char* label;
    std::string bytes;
    const char* problem;  // empty: trusted
  };
  const std::vector<Case> cases = {
      {"the mode bits alone", acl({owner, group, other}), ""},
      {"another user, read only", acl({owner, {0x02, 4, 40111}, group, {0x10, 6, none}, other}),
       ""},
      {"another user, writing", acl({owner, {0x02, 6, 40111}, group, {0x10, 6, none}, other}),
       "lets user 40111 write"},
      {"another user, writing, with no mask", acl({owner, {0x02, 2, 40111}, group, other}),
       "lets user 40111 write"},
      {"another user, writing, masked",
       acl({owner, {0x02, 6, 40111}, group, {0x10, 4, none}, other}), ""},
      {"the owner named", acl({owner, {0x02, 6, self}, group, {0x10, 6, none}, other}), ""},
      {"another group, writing", acl({owner, group, {0x08, 6, 40111}, {0x10, 6, none}, other}),
       "lets group 40111 write"},
      {"an unknown version", acl({owner, group, other}, 1), "unknown layout"},
      {"cut short", acl({owner, group, other}).substr(0, 13), "unknown layout"},
      {"empty", std::string(), "unknown layout"},
  };
  for (const Case& c : cases) {
    const std::string problem =
        aclProblem(reinterpret_cast<const std::uint8_t*>(c.bytes.data()), c.bytes.size());
    if (*c.problem == 0) {
      EXPECT_EQ(problem, "") << c.label;
    } else {
      EXPECT_NE(problem.find(c.problem), std::string::npos) << c.label << ": " << problem;
    }
  }
}

// A group that another account has as its primary group is no private group,
// even with no listed members (nogroup is nobody's).
TEST(StoreTrust, AGroupAnotherAccountHasIsNotPrivate) {
  EXPECT_FALSE(groupIsPrivate(getegid() + 1)) << "a group that is not the caller's";
  if (geteuid() == 0) {
    // root's group: private when no other account has gid 0.
    const bool othersHaveRootsGroup =
        std::system("awk -F: '$3 != 0 && $4 == 0 { found = 1 } END { exit !found }' /etc/passwd") ==
        0;
    EXPECT_EQ(groupIsPrivate(0), !othersHaveRootsGroup);
  }
}

}  // namespace
}  // namespace hivekit::store
