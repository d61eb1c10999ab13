// Linked into every suite that runs against the stand-in store: the suites seed
// and write every root, as the Windows build of them does under Wine, which
// lets every process write HKEY_LOCAL_MACHINE. So they write as an elevated
// administrator; a case that needs a standard user runs a child without it.
#include <cstdlib>

namespace {

// Runs before main, so before the first registry call settles the process's rights.
const bool kElevated = setenv("HIVEKIT_ELEVATED", "1", 1) == 0;

}  // namespace
