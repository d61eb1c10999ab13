// placeholder until the stand-in store lands
#include "platform/environment.h"
namespace hivekit::platform {
std::uint32_t expandEnvironmentStrings(const WideChar*, WideChar*, std::uint32_t) { return 0; }
}
