// The claim on a store file's side files: while one process uses a -shm with
// the file, another -shm is refused, whatever descriptor of the file it comes
// through; processes that share a -shm share the claim; and a claim let go
// lets the other in. Record locks are per process: the other side is a child.
#include "store/wal_index/side_files_claim.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "support/temporary_folder.h"

namespace hivekit::store {
namespace {

class SideFilesClaimTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The store file, and the -shm files beside two of its names.
    ASSERT_EQ(mkdir((folder_ / "a").c_str(), 0700), 0);
    ASSERT_EQ(mkdir((folder_ / "b").c_str(), 0700), 0);
    for (const char* name : {"registry.db", "a/registry.db-shm", "b/registry.db-shm"}) {
      const std::string path = folder_ / name;
      const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
      ASSERT_GE(fd, 0) << path;
      close(fd);
    }
    ASSERT_EQ(stat((folder_ / "a/registry.db-shm").c_str(), &shmA_), 0);
    ASSERT_EQ(stat((folder_ / "b/registry.db-shm").c_str(), &shmB_), 0);
    database_ = open((folder_ / "registry.db").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(database_, 0);
  }
  void TearDown() override {
    if (database_ >= 0) close(database_);
  }

  // What check, run in a child process with a read-only descriptor of the
  // database file of its own, returns.
  bool inChild(const std::function<bool(int)>& check) {
    const pid_t child = fork();
    if (child == 0) {
      const int fd = open((folder_ / "registry.db").c_str(), O_RDONLY | O_CLOEXEC);
      _exit(fd >= 0 && check(fd) ? 0 : 1);
    }
    int status = 0;
    return child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
  }

  testing::TemporaryFolder folder_{"hivekit-claim-test"};
  struct stat shmA_ {};
  struct stat shmB_ {};
  int database_ = -1;
};

TEST_F(SideFilesClaimTest, AnotherShmIsRefusedWhileOneIsInUseAndTheSameOneIsShared) {
  pid_t holder = -1;
  ASSERT_EQ(claimSideFiles(database_, shmA_, &holder), SideFilesClaim::kClaimed);
  const pid_t self = getpid();
  EXPECT_TRUE(inChild([&](int fd) {
    pid_t seen = -1;
    return claimSideFiles(fd, shmB_, &seen) == SideFilesClaim::kInUseElsewhere && seen == self;
  })) << "a second -shm was claimed while the first is in use";
  EXPECT_TRUE(inChild([&](int fd) {
    pid_t seen = -1;
    return claimSideFiles(fd, shmA_, &seen) == SideFilesClaim::kClaimed;
  })) << "a process of the same -shm was refused";
  releaseSideFiles(database_, shmA_);
  EXPECT_TRUE(inChild([&](int fd) {
    pid_t seen = -1;
    return claimSideFiles(fd, shmB_, &seen) == SideFilesClaim::kClaimed;
  })) << "the claim let go still keeps another -shm out";
}

// A child holds one -shm while this process asks for the other, its own byte
// taken only for a moment: in one order the child's byte lies below this
// process's, in the other above, and both sides of it are looked at.
TEST_F(SideFilesClaimTest, AClaimOnEitherSideOfOnesOwnByteIsSeen) {
  for (const bool childHoldsB : {true, false}) {
    const struct stat& held = childHoldsB ? shmB_ : shmA_;
    const struct stat& asked = childHoldsB ? shmA_ : shmB_;
    SCOPED_TRACE(sideFilesClaimOffset(held.st_dev, held.st_ino) <
                         sideFilesClaimOffset(asked.st_dev, asked.st_ino)
                     ? "the other claim lies below"
                     : "the other claim lies above");
    int ready[2];
    int done[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(done), 0);
    const pid_t child = fork();
    if (child == 0) {
      pid_t seen = -1;
      const int fd = open((folder_ / "registry.db").c_str(), O_RDONLY | O_CLOEXEC);
      const char claimed = claimSideFiles(fd, held, &seen) == SideFilesClaim::kClaimed ? 'y' : 'n';
      char byte = 0;
      _exit(write(ready[1], &claimed, 1) == 1 && read(done[0], &byte, 1) == 1 ? 0 : 1);
    }
    ASSERT_GT(child, 0);
    char claimed = 0;
    ASSERT_EQ(read(ready[0], &claimed, 1), 1);
    EXPECT_EQ(claimed, 'y');
    pid_t seen = -1;
    EXPECT_EQ(claimSideFiles(database_, asked, &seen), SideFilesClaim::kInUseElsewhere);
    EXPECT_EQ(seen, child);
    ASSERT_EQ(write(done[1], "x", 1), 1);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    for (const int fd : {ready[0], ready[1], done[0], done[1]}) close(fd);
    EXPECT_EQ(claimSideFiles(database_, asked, &seen), SideFilesClaim::kClaimed)
        << "a claim is left when its process ends";
    releaseSideFiles(database_, asked);
  }
}

}  // namespace
}  // namespace hivekit::store
