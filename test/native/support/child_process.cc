// fork and exec with three pipes; poll keeps every wait bounded.
#include "support/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <map>

// Starts a program with its standard streams on pipes, exchanges lines with it and collects its
// exit status. The constructor sets up pipes, environment and arguments before it forks; ask and
// readLine then work on a live child, and finish ends the conversation and reaps it. Output passes
// through pump into two buffers, so lines not taken by readLine come back from finish. A
// descriptor of -1 means that stream is closed, and a pid_ of -1 means there is no child to signal
// or wait for.
extern char** environ;

namespace hivekit::testing {
namespace {

using Clock = std::chrono::steady_clock;

std::vector<std::string> childEnvironment(const ChildOptions& options) {
  std::map<std::string, std::string> variables;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const char* separator = std::strchr(*entry, '=');
    if (separator != nullptr)
      variables[std::string(static_cast<const char*>(*entry), separator)] = separator + 1;
  }
  // Removal comes before setting, so a name in both lists ends up set. The map leaves one entry
  // per name.
  for (const std::string& name : options.unset) variables.erase(name);
  for (const auto& [name, value] : options.environment) variables[name] = value;
  std::vector<std::string> entries;
  for (const auto& [name, value] : variables) entries.push_back(name + "=" + value);
  return entries;
}

}  // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& command, const ChildOptions& options) {
  // Close-on-exec: a child started later never holds another one's input open.
  int in[2], out[2], err[2];
  // On failure pid_ stays -1, so started() is false and kill and finish do nothing to any process.
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) return;
  // Built before fork, so the child only makes system calls before execve. envp and argv point
  // into these strings and command, which must stay alive until then.
  const std::vector<std::string> environment = childEnvironment(options);
  std::vector<char*> envp;
  for (const std::string& entry : environment) envp.push_back(const_cast<char*>(entry.c_str()));
  envp.push_back(nullptr);
  std::vector<char*> argv;
  for (const std::string& word : command) argv.push_back(const_cast<char*>(word.c_str()));
  argv.push_back(nullptr);

  pid_ = fork();
  if (pid_ == 0) {
    // dup2 clears close-on-exec on the copies, so streams 0 to 2 survive execve.
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) close(fd);
    if (options.permissiveUmask) umask(0);
    if (!options.workingDirectory.empty() && chdir(options.workingDirectory.c_str()) != 0) {
      _exit(126);
    }
    // The group goes first: once the user is no longer root, setgid would be refused.
    if (options.asNobody && geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) {
      _exit(126);
    }
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  // The parent drops the child's ends; holding out[1] or err[1] open would keep read from ever
  // reporting end of file.
  close(in[0]);
  close(out[1]);
  close(err[1]);
  input_ = in[1];
  output_ = out[0];
  error_ = err[0];
  // Writing to a child that has exited then fails in ask instead of ending this process. The
  // setting is process-wide.
  signal(SIGPIPE, SIG_IGN);
}

ChildProcess::~ChildProcess() {
  if (pid_ > 0) {
    kill();
    finish(std::chrono::seconds(10));
  }
  for (int fd : {input_, output_, error_}) {
    if (fd >= 0) close(fd);
  }
}

bool ChildProcess::pump(std::chrono::milliseconds timeout) {
  // poll skips negative descriptors, so a stream already closed needs no special case.
  pollfd fds[2] = {{output_, POLLIN, 0}, {error_, POLLIN, 0}};
  const int ready = poll(fds, 2, static_cast<int>(timeout.count()));
  if (ready <= 0) return ready == 0;
  bool open = false;
  for (int i = 0; i < 2; ++i) {
    int& fd = i == 0 ? output_ : error_;
    if (fd < 0) continue;
    if ((fds[i].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
      char buffer[4096];
      const ssize_t count = read(fd, buffer, sizeof buffer);
      if (count > 0) {
        (i == 0 ? outBuffer_ : errBuffer_).append(buffer, static_cast<std::size_t>(count));
      } else {
        // End of file or a read error retires the stream; the other one can still keep pump
        // returning true.
        close(fd);
        fd = -1;
        fds[i].fd = -1;
      }
    }
    if (fd >= 0) open = true;
  }
  return open;
}

std::string ChildProcess::readLine(std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    const std::size_t end = outBuffer_.find('\n');
    if (end != std::string::npos) {
      std::string line = outBuffer_.substr(0, end);
      // Later lines stay buffered: from "a\nb\n" this call returns "a" and the next returns "b"
      // without polling.
      outBuffer_.erase(0, end + 1);
      return line;
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (output_ < 0 || left.count() <= 0 || !pump(left)) return std::string();
  }
}

std::string ChildProcess::ask(const std::string& line) {
  const std::string text = line + "\n";
  if (input_ < 0 || write(input_, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
    return std::string();
  }
  return readLine();
}

void ChildProcess::kill() {
  // The guard matters because kill with -1 would signal every process it may. The child still has
  // to be reaped by finish.
  if (pid_ > 0) ::kill(pid_, SIGKILL);
}

ChildOutcome ChildProcess::finish(std::chrono::milliseconds timeout) {
  ChildOutcome outcome;
  // End of input lets a child that reads commands until end of file exit by itself.
  if (input_ >= 0) {
    close(input_);
    input_ = -1;
  }
  const auto deadline = Clock::now() + timeout;
  while (output_ >= 0 || error_ >= 0) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) {
      kill();
      break;
    }
    pump(std::min(left, std::chrono::milliseconds(1000)));
  }
  if (pid_ > 0) {
    int status = 0;
    if (waitpid(pid_, &status, 0) == pid_ && WIFEXITED(status))
      outcome.exitCode = WEXITSTATUS(status);
    pid_ = -1;
  }
  outcome.out = std::move(outBuffer_);
  outcome.err = std::move(errBuffer_);
  return outcome;
}

ChildOutcome runChild(const std::vector<std::string>& command, const ChildOptions& options) {
  ChildProcess child(command, options);
  return child.finish();
}

}  // namespace hivekit::testing
