// placeholder until the stand-in store lands
#include "platform/registry.h"
namespace hivekit::platform {
// Answers every registry call with a fixed status: 2 for opening or creating a key, 6 for the
// value calls and 0 for closing, with arguments ignored and output parameters left unwritten, so
// callers must check the status first.
Status openKey(KeyHandle, const WideChar*, AccessMask, KeyHandle*) { return 2; }
Status createKey(KeyHandle, const WideChar*, AccessMask, KeyHandle*) { return 2; }
Status queryValue(KeyHandle, const WideChar*, ValueType*, std::uint8_t*, std::uint32_t*) { return 6; }
Status setValue(KeyHandle, const WideChar*, ValueType, const std::uint8_t*, std::uint32_t) { return 6; }
Status removeValue(KeyHandle, const WideChar*) { return 6; }
Status openKeyNarrow(KeyHandle, const char*, AccessMask, KeyHandle*) { return 2; }
Status queryValueCount(KeyHandle, std::uint32_t*) { return 6; }
Status enumValueNarrow(KeyHandle, std::uint32_t, char*, std::uint32_t*, ValueType*, std::uint8_t*, std::uint32_t*) { return 6; }
Status closeKey(KeyHandle) { return 0; }
}
