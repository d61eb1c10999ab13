// Expansion of %NAME% references over this process's environment by kernel32.
#include "platform/environment.h"

#include <windows.h>

namespace hivekit::platform {

std::uint32_t expandEnvironmentStrings(const WideChar* source, WideChar* destination,
                                       std::uint32_t size) {
  static_assert(sizeof(wchar_t) == sizeof(WideChar), "wide Win32 functions take 16-bit units");
  return ExpandEnvironmentStringsW(reinterpret_cast<LPCWSTR>(source),
                                   reinterpret_cast<LPWSTR>(destination), size);
}

}  // namespace hivekit::platform
