// Wine is told from Windows by its ntdll, which exports wine_get_version.
#include <windows.h>

#include "support/test_host.h"

namespace hivekit::testing {

bool runningUnderWine() {
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

}  // namespace hivekit::testing
