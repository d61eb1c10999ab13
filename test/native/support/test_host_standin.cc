// The stand-in store is never Wine.
#include "support/test_host.h"

namespace hivekit::testing {

bool runningUnderWine() { return false; }

}  // namespace hivekit::testing
