// Processes that close a store at the same moment close one at a time. SQLite
// removes the WAL and its index when a closing connection finds itself the
// last one; two closing together would each still see the other connected, and
// both leave the side files behind. Held around sqlite3_close, the close lock
// makes the second wait until the first is gone.
#pragma once

#include <string>

namespace hivekit::store {

class CloseLock {
 public:
  // Waits, briefly at most, for the lock: a write lock on the first byte of the
  // change counter at counterPath, a lock of its own kind (the counter's holders
  // use flock, which it does not meet). Without a counter of the user's own
  // (or with an empty path) there is no lock, and closing goes on as it would.
  explicit CloseLock(const std::string& counterPath);
  CloseLock(const CloseLock&) = delete;
  CloseLock& operator=(const CloseLock&) = delete;
  ~CloseLock();

 private:
  int fd_ = -1;
};

}  // namespace hivekit::store
