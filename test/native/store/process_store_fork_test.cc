// fork while another thread is inside a call that waits for the store: the fork
// returns at once (nothing the call holds is needed by fork), and the child
// works on the store with a connection of its own.
#include <pthread.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>

#include "common/root_keys.h"
#include "common/status.h"
#include "common/types.h"
#include "store/process_store.h"
#include "support/test_keys.h"

namespace hivekit {
namespace {

using testing::uniqueTestKey;

// A thread that holds the store, as a call waiting behind another process's
// write lock does, until released or until kLongest has passed. A plain
// pthread: a child of fork, where the thread does not exist, inherits no heap
// block that only the thread knew of.
class StoreHolder {
 public:
  static constexpr auto kLongest = std::chrono::seconds(8);

  StoreHolder() {
    started_ = pthread_create(&thread_, nullptr, &StoreHolder::run, this) == 0;
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return holding_ || !started_; });
  }
  ~StoreHolder() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      released_ = true;
    }
    changed_.notify_all();
    if (started_) pthread_join(thread_, nullptr);
  }
  bool holding() const { return started_; }

 private:
  static void* run(void* holder) {
    static_cast<StoreHolder*>(holder)->hold();
    return nullptr;
  }
  void hold() {
    store::ProcessStore access(store::StoreUse::kRead);
    std::unique_lock<std::mutex> lock(mutex_);
    holding_ = true;
    changed_.notify_all();
    changed_.wait_for(lock, kLongest, [this] { return released_; });
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  bool started_ = false;
  bool holding_ = false;
  bool released_ = false;
  pthread_t thread_{};
};

TEST(StandinFork, AForkWhileAThreadHoldsTheStoreReturnsAndTheChildUsesItsOwn) {
  const std::u16string base = uniqueTestKey("fork-held");
  ASSERT_EQ(testing::seedValue(currentUserKey(), base, u"parent", value_type::kBinary, "p"),
            status::kSuccess);
  pid_t child = -1;
  std::chrono::steady_clock::duration forking{};
  {
    StoreHolder holder;
    ASSERT_TRUE(holder.holding());
    const auto start = std::chrono::steady_clock::now();
    child = fork();
    if (child == 0) {
      // One thread here: the copy of the held state is left alone, and the
      // store is opened anew.
      const bool used = testing::seedValue(currentUserKey(), base, u"child", value_type::kBinary,
                                           "c") == status::kSuccess &&
                        testing::storedValue(currentUserKey(), base, u"parent").bytes == "p";
      _exit(used ? 0 : 1);
    }
    forking = std::chrono::steady_clock::now() - start;
    ASSERT_GT(child, 0);
  }
  EXPECT_LT(forking, StoreHolder::kLongest / 4) << "fork waited for the thread holding the store";
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(testing::storedValue(currentUserKey(), base, u"child").bytes, "c");
  EXPECT_EQ(testing::storedValue(currentUserKey(), base, u"parent").bytes, "p")
      << "the parent's connection still serves";
}

bool isPresent(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

// A child that only exits runs the process's exit handlers: they must leave the
// parent's connection and files alone (closing it there would remove the side
// files that the parent still uses).
TEST(StandinFork, AChildThatExitsLeavesTheParentsStoreInUse) {
  const std::u16string base = uniqueTestKey("fork-exit");
  ASSERT_EQ(testing::seedValue(currentUserKey(), base, u"before", value_type::kBinary, "b"),
            status::kSuccess);
  const pid_t child = fork();
  if (child == 0) std::exit(0);
  ASSERT_GT(child, 0);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  const std::string store = std::getenv("HIVEKIT_STORE");
  for (const char* suffix : {"-wal", "-shm", "-changes"}) {
    EXPECT_TRUE(isPresent(store + suffix)) << store + suffix << " was removed by the child";
  }
  EXPECT_EQ(testing::seedValue(currentUserKey(), base, u"after", value_type::kBinary, "a"),
            status::kSuccess);
  EXPECT_EQ(testing::storedValue(currentUserKey(), base, u"before").bytes, "b");
  EXPECT_EQ(testing::storedValue(currentUserKey(), base, u"after").bytes, "a");
}

}  // namespace
}  // namespace hivekit
