// Child processes for the stand-in store's tests: started with an environment
// of their own, talked to line by line, killed or waited for, always within a
// time limit. POSIX only.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

namespace hivekit::testing {

struct ChildOptions {
  std::vector<std::pair<std::string, std::string>> environment;  // set in the child
  std::vector<std::string> unset;                                // removed from it
  std::string workingDirectory;                                  // empty: the parent's
  bool permissiveUmask = false;                                  // umask 000
  bool asNobody = false;  // when running as root, drop to user and group 65534
};

struct ChildOutcome {
  int exitCode = -1;  // the exit status, or -1 when killed or not waited for
  std::string out;    // what was not read line by line
  std::string err;
};

class ChildProcess {
 public:
  ChildProcess(const std::vector<std::string>& command, const ChildOptions& options);
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess();

  bool started() const { return pid_ > 0; }
  // Sends one line and returns the next line of output; empty when none came in time.
  std::string ask(const std::string& line);
  std::string readLine(std::chrono::milliseconds timeout = std::chrono::seconds(60));
  void kill();
  // Closes the child's input and waits for it to end, reading what is left.
  ChildOutcome finish(std::chrono::milliseconds timeout = std::chrono::seconds(120));

 private:
  // Reads what is available into the buffers, waiting up to timeout; false at the end.
  bool pump(std::chrono::milliseconds timeout);

  pid_t pid_ = -1;
  int input_ = -1;
  int output_ = -1;
  int error_ = -1;
  std::string outBuffer_;
  std::string errBuffer_;
};

ChildOutcome runChild(const std::vector<std::string>& command, const ChildOptions& options = {});

}  // namespace hivekit::testing
