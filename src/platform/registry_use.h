// How long the registry is held open. The JavaScript face says when an
// environment (the main thread, a worker) begins to use the registry and when it
// ends; once none uses it, the stand-in store closes its connection, so that
// the last process to close leaves the store one file. advapi32 needs neither.
#pragma once

namespace hivekit::platform {

void beginRegistryUse();
void endRegistryUse();

}  // namespace hivekit::platform
