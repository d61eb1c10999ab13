// Linked into the stand-in suites that use the process's store: run outside
// CTest, which names a store for each suite, such a suite still never touches
// the user's own store. It makes one of its own and removes it at exit.
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace {

std::string ownStoreDirectory;
pid_t ownStoreMaker = 0;

// Only by the process that made it: a child of fork that exits leaves it.
void removeOwnStore() {
  if (getpid() != ownStoreMaker) return;
  for (const char* suffix : {"", "-wal", "-shm", "-changes"}) {
    unlink((ownStoreDirectory + "/registry.db" + suffix).c_str());
  }
  rmdir(ownStoreDirectory.c_str());
}

// Runs before main, so before the first registry call resolves the store's path.
const bool kStoreNamed = [] {
  if (std::getenv("HIVEKIT_STORE") != nullptr) return true;
  std::string directory = "/tmp/hivekit-store-test-XXXXXX";
  if (mkdtemp(&directory[0]) == nullptr) std::abort();
  ownStoreDirectory = directory;
  ownStoreMaker = getpid();
  std::atexit(removeOwnStore);
  return setenv("HIVEKIT_STORE", (directory + "/registry.db").c_str(), 1) == 0;
}();

}  // namespace
