// The WAL-index lock table: its lock rules, holders killed while they hold a
// lock or the table's mutex, a holder stopped inside the mutex, the overflow of
// a full table, and the record locks that keep fcntl-locking writers out.
#include "store/wal_index/shm_lock_table.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "support/temporary_folder.h"

namespace hivekit::store {
namespace {

constexpr int kWrite = 0, kCheckpoint = 1, kRecover = 2, kRead0 = 3;
constexpr int kShared = SQLITE_SHM_LOCK | SQLITE_SHM_SHARED;
constexpr int kExclusive = SQLITE_SHM_LOCK | SQLITE_SHM_EXCLUSIVE;
constexpr int kUnlockShared = SQLITE_SHM_UNLOCK | SQLITE_SHM_SHARED;
constexpr int kUnlockExclusive = SQLITE_SHM_UNLOCK | SQLITE_SHM_EXCLUSIVE;

// A -shm file, open, in a folder of its own that goes with it.
class ShmFile {
 public:
  ShmFile()
      : path_(folder_ / "registry.db-shm"),
        fd_(open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)) {}
  ~ShmFile() {
    if (fd_ >= 0) close(fd_);
  }
  ShmFile(const ShmFile&) = delete;
  ShmFile& operator=(const ShmFile&) = delete;
  const std::string& path() const { return path_; }
  int fd() const { return fd_; }

 private:
  testing::TemporaryFolder folder_{"hivekit-shm-test"};
  std::string path_;
  int fd_ = -1;
};

std::unique_ptr<ShmLockTable> joined(int fd) {
  std::unique_ptr<ShmLockTable> table;
  EXPECT_EQ(ShmLockTable::join(fd, &table), SQLITE_OK);
  return table;
}

// How most cases begin: a lock table joined on a -shm file of its own and one
// holder, mine, claimed in it. A case run for several inputs begins afresh for
// each, so that none sees another's locks.
class ClaimedHolder : public ::testing::Test {
 protected:
  void joinAndClaim() {
    table.reset();  // before the file it maps goes
    file = std::make_unique<ShmFile>();
    mine = ShmLockHolder{};
    table = joined(file->fd());
    ASSERT_TRUE(table);
    ASSERT_EQ(table->claim(&mine), SQLITE_OK);
  }

  std::unique_ptr<ShmFile> file;
  std::unique_ptr<ShmLockTable> table;
  ShmLockHolder mine;
};

// Every slot of table claimed by holders of this process: the next claim goes
// to the overflow.
std::vector<ShmLockHolder> allSlotsClaimed(ShmLockTable* table) {
  std::vector<ShmLockHolder> slotted(ShmLockTable::kSlotCount);
  for (ShmLockHolder& holder : slotted) EXPECT_EQ(table->claim(&holder), SQLITE_OK);
  return slotted;
}

// How another process runs: in a PID namespace of its own, where its pid is 1
// (as in a container), and under a file-size limit.
struct OtherOptions {
  bool ownPidNamespace = false;
  rlim_t fileSizeLimit = RLIM_INFINITY;
};

// Another process with a descriptor of its own on the file, as another
// process's unix VFS has: it runs step, reports its result, then obeys single
// bytes from the parent ('n': run next; anything else: exit) until killed.
class Other {
 public:
  using Step = std::function<int(ShmLockTable&, ShmLockHolder&)>;
  Other(const std::string& path, Step step, Step next = nullptr, OtherOptions options = {})
      : ownPidNamespace_(options.ownPidNamespace) {
    int toParent[2], toChild[2];
    if (pipe(toParent) != 0 || pipe(toChild) != 0) return;
    child_ = fork();
    if (child_ == 0) {
      close(toParent[0]);
      close(toChild[1]);
      pid_t worker = getpid();
      if (options.ownPidNamespace) {
        // The namespace's first process is the one that works; this one waits.
        worker = unshare(CLONE_NEWPID) == 0 ? fork() : -1;
        if (worker != 0) {
          (void)!write(toParent[1], &worker, sizeof worker);
          if (worker > 0) waitpid(worker, nullptr, 0);
          _exit(0);
        }
      } else {
        (void)!write(toParent[1], &worker, sizeof worker);
      }
      const pid_t inside = getpid();
      (void)!write(toParent[1], &inside, sizeof inside);
      if (options.fileSizeLimit != RLIM_INFINITY) {
        const struct rlimit limit { options.fileSizeLimit, options.fileSizeLimit };
        setrlimit(RLIMIT_FSIZE, &limit);
      }
      const int fd = open(path.c_str(), O_RDWR);
      std::unique_ptr<ShmLockTable> table;
      ShmLockHolder holder;
      int result = ShmLockTable::join(fd, &table);
      if (result == SQLITE_OK) result = table->claim(&holder);
      if (result == SQLITE_OK) result = step(*table, holder);
      (void)!write(toParent[1], &result, sizeof result);
      char command = 0;
      while (read(toChild[0], &command, 1) == 1 && command == 'n' && next) {
        result = next(*table, holder);
        (void)!write(toParent[1], &result, sizeof result);
      }
      _exit(0);
    }
    close(toParent[1]);
    close(toChild[0]);
    fromChild_ = toParent[0];
    toChild_ = toChild[1];
    if (read(fromChild_, &worker_, sizeof worker_) != sizeof worker_) worker_ = -1;
    if (worker_ <= 0) return;
    if (read(fromChild_, &inside_, sizeof inside_) != sizeof inside_ ||
        read(fromChild_, &first_, sizeof first_) != sizeof first_) {
      first_ = -1;
    }
  }
  ~Other() {
    if (child_ > 0) kill();
    if (fromChild_ >= 0) close(fromChild_);
    if (toChild_ >= 0) close(toChild_);
  }
  // Whether it runs: false when it could not have a PID namespace of its own.
  bool started() const { return worker_ > 0; }
  pid_t pidInside() const { return inside_; }
  int firstResult() const { return first_; }
  int next() {
    int result = -1;
    if (write(toChild_, "n", 1) != 1 || read(fromChild_, &result, sizeof result) != sizeof result)
      return -1;
    return result;
  }
  void signal(int number) { ::kill(worker_, number); }
  void kill() {
    // With the commands' pipe closed, a worker that is not stopped ends by
    // itself, as a killed one would: whether or not its pid can be trusted.
    if (toChild_ >= 0) close(toChild_);
    toChild_ = -1;
    // Where a namespace's first process is not pid 1 (valgrind), the pid its
    // parent saw for it is no pid to signal.
    if (worker_ > 0 && (!ownPidNamespace_ || inside_ == 1)) {
      ::kill(worker_, SIGCONT);
      ::kill(worker_, SIGKILL);
    }
    waitpid(child_, nullptr, 0);
    child_ = worker_ = -1;
  }

 private:
  bool ownPidNamespace_ = false;
  pid_t child_ = -1;
  pid_t worker_ = -1;  // the process that works, as this one sees it
  pid_t inside_ = -1;  // its pid as it sees it
  int fromChild_ = -1;
  int toChild_ = -1;
  int first_ = -1;
};

// Whether another process may take a record lock of type on the byte at offset.
bool othersMayLock(const std::string& path, short type, off_t offset) {
  const pid_t child = fork();
  if (child == 0) {
    const int fd = open(path.c_str(), O_RDWR);
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = offset;
    lock.l_len = 1;
    _exit(fcntl(fd, F_SETLK, &lock) == 0 ? 0 : 1);
  }
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Whether another process may take the fcntl lock a stock SQLite would.
bool stockMayLock(const std::string& path, short type, int index) {
  return othersMayLock(path, type, 120 + index);
}

TEST_F(ClaimedHolder, ConflictsFollowSqlitesSharedAndExclusiveRules) {
  struct Case {
    int firstOffset, firstCount, firstFlags;
    int secondOffset, secondCount, secondFlags;
    int expected;
  };
  const Case cases[] = {
      {kRead0 + 1, 1, kShared, kRead0 + 1, 1, kShared, SQLITE_OK},
      {kRead0 + 1, 1, kShared, kRead0 + 1, 1, kExclusive, SQLITE_BUSY},
      {kWrite, 1, kExclusive, kWrite, 1, kExclusive, SQLITE_BUSY},
      {kWrite, 1, kExclusive, kWrite, 1, kShared, SQLITE_BUSY},
      {kWrite, 1, kExclusive, kCheckpoint, 1, kExclusive, SQLITE_OK},
      {kRead0 + 1, 4, kExclusive, kRead0 + 2, 1, kShared, SQLITE_BUSY},
      {kRead0 + 2, 1, kShared, kRead0 + 1, 4, kExclusive, SQLITE_BUSY},
      {kRead0, 1, kShared, kRead0 + 1, 4, kExclusive, SQLITE_OK},
  };
  for (const Case& c : cases) {
    ASSERT_NO_FATAL_FAILURE(joinAndClaim());
    ShmLockHolder& first = mine;
    ShmLockHolder second;
    ASSERT_EQ(table->claim(&second), SQLITE_OK);
    ASSERT_NE(first.slot, second.slot);
    ASSERT_EQ(table->lock(&first, c.firstOffset, c.firstCount, c.firstFlags), SQLITE_OK);
    EXPECT_EQ(table->lock(&second, c.secondOffset, c.secondCount, c.secondFlags), c.expected)
        << c.firstOffset << "/" << c.firstCount << " then " << c.secondOffset;
    // Once the first lets go, the second gets it.
    const bool shared = (c.firstFlags & SQLITE_SHM_SHARED) != 0;
    table->lock(&first, c.firstOffset, c.firstCount, shared ? kUnlockShared : kUnlockExclusive);
    EXPECT_EQ(table->lock(&second, c.secondOffset, c.secondCount, c.secondFlags), SQLITE_OK);
  }
}

TEST_F(ClaimedHolder, ALockOfAKilledProcessIsTakenBackAtTheNextRequest) {
  for (int index = 0; index < SQLITE_SHM_NLOCK; ++index) {
    for (const int flags : {kShared, kExclusive}) {
      ASSERT_NO_FATAL_FAILURE(joinAndClaim());
      Other other(file->path(), [&](ShmLockTable& theirs, ShmLockHolder& holder) {
        return theirs.lock(&holder, index, 1, flags);
      });
      ASSERT_EQ(other.firstResult(), SQLITE_OK) << index;
      EXPECT_EQ(table->lock(&mine, index, 1, kExclusive), SQLITE_BUSY) << index << " " << flags;
      other.kill();
      EXPECT_EQ(table->lock(&mine, index, 1, kExclusive), SQLITE_OK) << index << " " << flags;
    }
  }
}

TEST_F(ClaimedHolder, AProcessKilledInsideTheMutexLeavesItUsableAndTheLiveHoldersLocks) {
  ASSERT_NO_FATAL_FAILURE(joinAndClaim());
  Other writer(file->path(), [](ShmLockTable& theirs, ShmLockHolder& holder) {
    return theirs.lock(&holder, kWrite, 1, kExclusive);
  });
  ASSERT_EQ(writer.firstResult(), SQLITE_OK);
  Other inside(file->path(), [](ShmLockTable& theirs, ShmLockHolder& holder) {
    const int code = theirs.lock(&holder, kRecover, 1, kExclusive);
    return code != SQLITE_OK ? code : theirs.lockGuard();
  });
  ASSERT_EQ(inside.firstResult(), SQLITE_OK);
  EXPECT_EQ(table->lock(&mine, kCheckpoint, 1, kExclusive), SQLITE_BUSY);  // the mutex is held
  inside.kill();
  EXPECT_EQ(table->lock(&mine, kCheckpoint, 1, kExclusive), SQLITE_OK);
  EXPECT_EQ(table->lock(&mine, kRecover, 1, kExclusive), SQLITE_OK);  // the dead one's
  EXPECT_EQ(table->lock(&mine, kWrite, 1, kExclusive), SQLITE_BUSY);  // the live one's
}

TEST_F(ClaimedHolder, AProcessStoppedInsideTheMutexMakesOthersBusyUntilItGoesOn) {
  ASSERT_NO_FATAL_FAILURE(joinAndClaim());
  Other inside(
      file->path(), [](ShmLockTable& theirs, ShmLockHolder&) { return theirs.lockGuard(); },
      [](ShmLockTable& theirs, ShmLockHolder&) {
        theirs.unlockGuard();
        return SQLITE_OK;
      });
  ASSERT_EQ(inside.firstResult(), SQLITE_OK);
  inside.signal(SIGSTOP);
  EXPECT_EQ(table->lock(&mine, kRead0 + 1, 1, kShared), SQLITE_BUSY);
  EXPECT_EQ(table->lock(&mine, kWrite, 1, kExclusive), SQLITE_BUSY);
  inside.signal(SIGCONT);
  ASSERT_EQ(inside.next(), SQLITE_OK);
  EXPECT_EQ(table->lock(&mine, kRead0 + 1, 1, kShared), SQLITE_OK);
  EXPECT_EQ(table->lock(&mine, kWrite, 1, kExclusive), SQLITE_OK);
}

// Two containers sharing a volume: each process is pid 1 of its own namespace.
TEST(ShmLockTable, ProcessesOfOnePidInTwoNamespacesKeepEachOthersSlotsAndGuard) {
  ShmFile file;
  Other first(
      file.path(),
      [](ShmLockTable& theirs, ShmLockHolder& holder) {
        return theirs.lock(&holder, kWrite, 1, kExclusive);
      },
      [](ShmLockTable& theirs, ShmLockHolder&) { return theirs.lockGuard(); }, {true});
  if (!first.started()) GTEST_SKIP() << "no PID namespace can be made here (needs root)";
  // valgrind runs the namespace's first process as a process outside it.
  if (first.pidInside() != 1) GTEST_SKIP() << "the new namespace's first process is not pid 1 here";
  ASSERT_EQ(first.firstResult(), SQLITE_OK);
  // Its first claim leaves the other's slot alone, and its requests meet the
  // other's locks and the other inside the guard.
  int request = 0;
  Other second(
      file.path(),
      [](ShmLockTable& theirs, ShmLockHolder& holder) {
        return theirs.lock(&holder, kWrite, 1, kExclusive);
      },
      [request](ShmLockTable& theirs, ShmLockHolder& holder) mutable {
        return theirs.lock(&holder, ++request == 1 ? kCheckpoint : kWrite, 1, kExclusive);
      },
      {true});
  ASSERT_TRUE(second.started());
  EXPECT_EQ(second.pidInside(), 1);
  EXPECT_EQ(second.firstResult(), SQLITE_BUSY);
  ASSERT_EQ(first.next(), SQLITE_OK);  // inside the guard
  EXPECT_EQ(second.next(), SQLITE_BUSY);
  // Dead, it leaves both.
  first.kill();
  EXPECT_EQ(second.next(), SQLITE_OK);
}

TEST(ShmLockTable, AFullTableSendsHoldersToTheOverflowWhichExcludesEveryone) {
  ShmFile file;
  auto table = joined(file.fd());
  ASSERT_TRUE(table);
  std::vector<ShmLockHolder> slotted = allSlotsClaimed(table.get());
  ShmLockHolder first, second;
  ASSERT_EQ(table->claim(&first), SQLITE_OK);
  ASSERT_EQ(table->claim(&second), SQLITE_OK);
  ASSERT_TRUE(first.overflow && second.overflow);

  // Against a slot's holder, both ways; and between two in the overflow.
  ASSERT_EQ(table->lock(&first, kWrite, 1, kExclusive), SQLITE_OK);
  EXPECT_EQ(table->lock(&slotted[0], kWrite, 1, kExclusive), SQLITE_BUSY);
  EXPECT_EQ(table->lock(&second, kWrite, 1, kExclusive), SQLITE_BUSY);
  ASSERT_EQ(table->lock(&slotted[0], kRead0 + 1, 1, kShared), SQLITE_OK);
  EXPECT_EQ(table->lock(&first, kRead0 + 1, 4, kExclusive), SQLITE_BUSY);
  ASSERT_EQ(table->lock(&second, kRead0 + 2, 1, kShared), SQLITE_OK);
  EXPECT_EQ(table->lock(&first, kRead0 + 2, 1, kShared), SQLITE_OK);
  table->lock(&second, kRead0 + 2, 1, kUnlockShared);
  EXPECT_EQ(table->lock(&slotted[1], kRead0 + 2, 1, kExclusive), SQLITE_BUSY);  // first's
  table->lock(&first, kRead0 + 2, 1, kUnlockShared);
  EXPECT_EQ(table->lock(&slotted[1], kRead0 + 2, 1, kExclusive), SQLITE_OK);
  table->lock(&first, kWrite, 1, kUnlockExclusive);
  EXPECT_EQ(table->lock(&second, kWrite, 1, kExclusive), SQLITE_OK);

  // A slot let go is claimed again.
  table->release(&slotted[5]);
  ShmLockHolder later;
  ASSERT_EQ(table->claim(&later), SQLITE_OK);
  EXPECT_FALSE(later.overflow);
  EXPECT_GE(later.slot, 0);
}

TEST(ShmLockTable, AKilledOverflowHoldersLocksAreTakenBackWhileOthersUseTheOverflow) {
  ShmFile file;
  auto table = joined(file.fd());
  ASSERT_TRUE(table);
  std::vector<ShmLockHolder> slotted = allSlotsClaimed(table.get());
  constexpr int kNotInTheOverflow = -2;
  Other killed(file.path(), [](ShmLockTable& theirs, ShmLockHolder& holder) {
    if (!holder.overflow) return kNotInTheOverflow;
    const int code = theirs.lock(&holder, kRead0 + 1, 1, kShared);
    return code != SQLITE_OK ? code : theirs.lock(&holder, kCheckpoint, 1, kExclusive);
  });
  Other staying(file.path(), [](ShmLockTable& theirs, ShmLockHolder& holder) {
    return holder.overflow ? theirs.lock(&holder, kRead0 + 2, 1, kShared) : kNotInTheOverflow;
  });
  ASSERT_EQ(killed.firstResult(), SQLITE_OK);
  ASSERT_EQ(staying.firstResult(), SQLITE_OK);
  EXPECT_EQ(table->lock(&slotted[0], kRead0 + 1, 1, kExclusive), SQLITE_BUSY);
  EXPECT_EQ(table->lock(&slotted[0], kCheckpoint, 1, kExclusive), SQLITE_BUSY);
  killed.kill();
  EXPECT_EQ(table->lock(&slotted[0], kRead0 + 1, 1, kExclusive), SQLITE_OK);
  EXPECT_EQ(table->lock(&slotted[0], kCheckpoint, 1, kExclusive), SQLITE_OK);
  EXPECT_EQ(table->lock(&slotted[1], kRead0 + 2, 1, kExclusive), SQLITE_BUSY);  // the live one's
}

TEST(ShmLockTable, FcntlLockersCannotWriteCheckpointOrRecoverWhileTheTableIsInUse) {
  ShmFile file;
  auto table = joined(file.fd());
  ASSERT_TRUE(table);
  for (int index = 0; index < SQLITE_SHM_NLOCK; ++index) {
    EXPECT_EQ(stockMayLock(file.path(), F_WRLCK, index), index == kRead0) << index;
    EXPECT_TRUE(stockMayLock(file.path(), F_RDLCK, index)) << index;
  }
  // An exclusive READ(0) keeps a stock reader of the database alone out.
  ShmLockHolder mine;
  ASSERT_EQ(table->claim(&mine), SQLITE_OK);
  ASSERT_EQ(table->lock(&mine, kRead0, 1, kExclusive), SQLITE_OK);
  EXPECT_FALSE(stockMayLock(file.path(), F_RDLCK, kRead0));
  table->lock(&mine, kRead0, 1, kUnlockExclusive);
  EXPECT_TRUE(stockMayLock(file.path(), F_RDLCK, kRead0));
  table.reset();  // the last one to go lets them all go
  EXPECT_TRUE(stockMayLock(file.path(), F_WRLCK, kWrite));
}

TEST(ShmLockTable, AStockWriterKeepsANewJoinerBusyAndACutFileGetsANewTable) {
  ShmFile file;
  {
    // Another process holds WRITE as a stock SQLite does.
    const int fd = open(file.path().c_str(), O_RDWR);
    Other stock(file.path(), [fd](ShmLockTable&, ShmLockHolder&) {
      struct flock lock {};
      lock.l_type = F_WRLCK;
      lock.l_whence = SEEK_SET;
      lock.l_start = 120 + kWrite;
      lock.l_len = 1;
      return fcntl(fd, F_SETLK, &lock) == 0 ? SQLITE_OK : SQLITE_IOERR;
    });
    ASSERT_EQ(stock.firstResult(), SQLITE_OK);
    std::unique_ptr<ShmLockTable> table;
    EXPECT_EQ(ShmLockTable::join(file.fd(), &table), SQLITE_BUSY);
    EXPECT_FALSE(table);
    close(fd);
  }
  // A lock left in a table whose file the first process then cuts to three
  // bytes, as the unix VFS does for a -shm no process uses, is gone.
  auto table = joined(file.fd());
  ASSERT_TRUE(table);
  ShmLockHolder mine;
  ASSERT_EQ(table->claim(&mine), SQLITE_OK);
  ASSERT_EQ(table->lock(&mine, kWrite, 1, kExclusive), SQLITE_OK);
  table.reset();
  ASSERT_EQ(ftruncate(file.fd(), 3), 0);
  table = joined(file.fd());
  ASSERT_TRUE(table);
  ShmLockHolder fresh;
  ASSERT_EQ(table->claim(&fresh), SQLITE_OK);
  EXPECT_EQ(table->lock(&fresh, kWrite, 1, kExclusive), SQLITE_OK);
}

TEST(ShmLockTable, AProcessLocksWithFcntlOnlyWhileNoProcessUsesATable) {
  ShmFile file;
  EXPECT_FALSE(ShmLockTable::tableInUseElsewhere(file.fd()));
  {
    Other user(file.path(), [](ShmLockTable&, ShmLockHolder&) { return SQLITE_OK; });
    ASSERT_EQ(user.firstResult(), SQLITE_OK);
    EXPECT_TRUE(ShmLockTable::tableInUseElsewhere(file.fd()));
  }
  EXPECT_FALSE(ShmLockTable::tableInUseElsewhere(file.fd()));
  // Marked as locking with fcntl, this process keeps joiners out.
  ASSERT_TRUE(ShmLockTable::markFcntlUser(file.fd(), true));
  Other joiner(file.path(), [](ShmLockTable&, ShmLockHolder&) { return SQLITE_OK; });
  EXPECT_EQ(joiner.firstResult(), SQLITE_BUSY);
}

// ulimit -f, systemd's LimitFSIZE: the table's page lies past the limit.
TEST(ShmLockTable, AProcessLimitedShortOfTheTableJoinsOneThatAnotherMade) {
  ShmFile file;
  const OtherOptions limited{false, 1 << 20};
  const auto takeWrite = [](ShmLockTable& theirs, ShmLockHolder& holder) {
    return theirs.lock(&holder, kWrite, 1, kExclusive);
  };
  {
    Other alone(file.path(), takeWrite, nullptr, limited);
    EXPECT_EQ(alone.firstResult(), SQLITE_BUSY);  // no table: it locks with fcntl, alive
  }
  struct stat info {};
  ASSERT_EQ(fstat(file.fd(), &info), 0);
  EXPECT_LT(info.st_size, ShmLockTable::kTableOffset);
  auto table = joined(file.fd());
  ASSERT_TRUE(table);
  Other joining(file.path(), takeWrite, nullptr, limited);
  EXPECT_EQ(joining.firstResult(), SQLITE_OK);
  ShmLockHolder mine;
  ASSERT_EQ(table->claim(&mine), SQLITE_OK);
  EXPECT_EQ(table->lock(&mine, kWrite, 1, kExclusive), SQLITE_BUSY);
}

// An earlier hivekit kept its table 64 MiB into the file, made while it held
// byte 136 for writing; its processes see none of this table's locks.
TEST(ShmLockTable, AnEarlierHivekitsTableIsNeitherMadeWhileTheTableIsInUseNorJoined) {
  ShmFile file;
  constexpr off_t kEarlierInitByte = 136;
  auto table = joined(file.fd());
  ASSERT_TRUE(table);
  EXPECT_FALSE(othersMayLock(file.path(), F_WRLCK, kEarlierInitByte));
  table.reset();
  ShmLockTable::leave(file.fd());
  EXPECT_TRUE(othersMayLock(file.path(), F_WRLCK, kEarlierInitByte));

  static const char kEarlierMark[8] = {'h', 'v', 'k', 's', 'h', 'm', 'l', '1'};
  ASSERT_EQ(pwrite(file.fd(), kEarlierMark, sizeof kEarlierMark, off_t{64} << 20),
            static_cast<ssize_t>(sizeof kEarlierMark));
  EXPECT_EQ(ShmLockTable::join(file.fd(), &table), SQLITE_BUSY);
  EXPECT_FALSE(table);
}

}  // namespace
}  // namespace hivekit::store
