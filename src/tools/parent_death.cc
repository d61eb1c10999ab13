#include "tools/parent_death.h"

#ifdef __linux__
#include <sys/prctl.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <string>
#endif

namespace hivekit::tools {

#ifdef __linux__
namespace {

// The pid the wrapper says it has, or 0 when none is said.
pid_t namedParent() {
  const char* text = std::getenv("HIVEKIT_PARENT_PID");
  if (text == nullptr || *text == '\0') return 0;
  char* end = nullptr;
  const long pid = std::strtol(text, &end, 10);
  return *end == '\0' && pid > 1 ? static_cast<pid_t>(pid) : 0;
}

}  // namespace

void endWithParent() {
  const pid_t named = namedParent();
  const pid_t parent = named != 0 ? named : getppid();
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  // A parent that ended before the request sends no signal: this process has
  // then been handed to another, and ends as the signal would have ended it.
  if (getppid() != parent) {
    raise(SIGTERM);
    _exit(128 + SIGTERM);  // SIGTERM ignored, as the caller may have set it
  }
}
#else
void endWithParent() {}
#endif

}  // namespace hivekit::tools
