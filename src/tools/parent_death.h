// The command ends when the process that started it ends, so that no import or
// export goes on for a caller that is gone.
#pragma once

namespace hivekit::tools {

// On Linux, asks for SIGTERM when the parent ends, and ends the process now when
// the parent has already ended: the parent named by HIVEKIT_PARENT_PID (which
// bin/hivekit.js sets to its own pid), or the parent at the start of this call.
// Elsewhere it does nothing.
void endWithParent();

}  // namespace hivekit::tools
