// The folder watch that spares a write its look at the store's files: every
// change that makes a store name another file (or no file), and the folder's
// own move or deletion, leaves it pending until settled; changes to other
// names and writes to the files do not; where it cannot see every change it
// is unavailable and never quiet.
#include "store/files/folder_watch.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include "support/temporary_folder.h"

namespace hivekit::store {
namespace {

// A folder of the suite's own, removed afterwards.
class Folder : public testing::TemporaryFolder {
 public:
  Folder() : TemporaryFolder("hivekit-watch-test") {}
};

void makeFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
  ASSERT_GE(fd, 0) << path;
  ASSERT_EQ(::write(fd, "x", 1), 1);
  ::close(fd);
}

// A folder holding a store and its side files, and an unrelated file, watched
// and settled: quiet until something happens.
struct WatchedStore {
  WatchedStore() {
    for (const char* name : {"store.db", "store.db-wal", "store.db-shm", "store.db-changes",
                             "notes.txt", "store.db-wal.stale"}) {
      makeFile(folder / name);
    }
    available = watch.start(folder / "store.db");
    watch.quiet();
    watch.settle();
  }
  Folder folder;
  FolderWatch watch;
  bool available = false;
};

struct Change {
  const char* what;
  std::function<void(const Folder&)> make;
  bool concernsStore;
};

TEST(FolderWatch, SeesEveryChangeThatMakesAStoreNameAnotherFileAndNoOther) {
  const Change changes[] = {
      {"nothing", [](const Folder&) {}, false},
      {"a write to the store file and its WAL",
       [](const Folder& f) {
         for (const char* name : {"store.db", "store.db-wal"}) {
           const int fd = ::open((f / name).c_str(), O_WRONLY | O_APPEND);
           ASSERT_EQ(::write(fd, "more", 4), 4);
           ASSERT_EQ(::ftruncate(fd, 0), 0);
           ::close(fd);
         }
       },
       false},
      {"a mode changed", [](const Folder& f) { ::chmod((f / "store.db").c_str(), 0600); }, false},
      {"another file made, renamed and deleted",
       [](const Folder& f) {
         makeFile(f / "other");
         std::rename((f / "other").c_str(), (f / "other2").c_str());
         ::unlink((f / "other2").c_str());
         ::unlink((f / "notes.txt").c_str());
       },
       false},
      {"a name that only begins as the store's",
       [](const Folder& f) { ::unlink((f / "store.db-wal.stale").c_str()); }, false},
      {"the store file replaced by a rename",
       [](const Folder& f) {
         makeFile(f / "backup.db");
         std::rename((f / "backup.db").c_str(), (f / "store.db").c_str());
       },
       true},
      {"the store file moved away",
       [](const Folder& f) { std::rename((f / "store.db").c_str(), (f / "moved.db").c_str()); },
       true},
      {"the WAL deleted", [](const Folder& f) { ::unlink((f / "store.db-wal").c_str()); }, true},
      {"the -shm deleted and made anew",
       [](const Folder& f) {
         ::unlink((f / "store.db-shm").c_str());
         makeFile(f / "store.db-shm");
       },
       true},
      {"the counter moved away",
       [](const Folder& f) {
         std::rename((f / "store.db-changes").c_str(), (f / "counter.saved").c_str());
       },
       true},
      {"the folder moved",
       [](const Folder& f) { std::rename(f.path().c_str(), (f.path() + "-moved").c_str()); }, true},
  };
  for (const Change& change : changes) {
    SCOPED_TRACE(change.what);
    WatchedStore store;
    if (!store.available)
      GTEST_SKIP() << "the temporary folder is on a file system the watch does not trust";
    ASSERT_TRUE(store.watch.quiet());
    change.make(store.folder);
    EXPECT_EQ(store.watch.quiet(), !change.concernsStore);
    if (change.concernsStore) {
      EXPECT_FALSE(store.watch.quiet()) << "pending until settled";
      store.watch.settle();
      EXPECT_TRUE(store.watch.quiet());
    }
    std::system(("rm -rf '" + store.folder.path() + "-moved'").c_str());
  }
}

TEST(FolderWatch, AFolderDeletedEndsTheWatch) {
  WatchedStore store;
  if (!store.available)
    GTEST_SKIP() << "the temporary folder is on a file system the watch does not trust";
  std::system(("rm -rf '" + store.folder.path() + "'").c_str());
  EXPECT_FALSE(store.watch.quiet());
  EXPECT_FALSE(store.watch.available());
  store.watch.settle();
  EXPECT_FALSE(store.watch.quiet()) << "no watch: the files are looked at every time";
}

TEST(FolderWatch, UnavailableWhereItCannotSeeEveryChange) {
  const std::string places[] = {
      "/proc/self/store.db",                   // a file system whose files change unseen
      "/tmp/hivekit-no-such-folder/store.db",  // no folder
      "store.db",                              // no folder named
  };
  for (const std::string& place : places) {
    SCOPED_TRACE(place);
    FolderWatch watch;
    EXPECT_FALSE(watch.start(place));
    EXPECT_FALSE(watch.available());
    watch.settle();
    EXPECT_FALSE(watch.quiet());
  }
}

TEST(FolderWatch, StartedAnewItIsPendingUntilSettled) {
  WatchedStore store;
  if (!store.available)
    GTEST_SKIP() << "the temporary folder is on a file system the watch does not trust";
  ASSERT_TRUE(store.watch.start(store.folder / "store.db"));
  EXPECT_FALSE(store.watch.quiet()) << "what changed before it started is unknown";
  store.watch.settle();
  EXPECT_TRUE(store.watch.quiet());
  store.watch.stop();
  EXPECT_FALSE(store.watch.quiet());
}

}  // namespace
}  // namespace hivekit::store
