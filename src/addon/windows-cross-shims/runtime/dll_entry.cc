// The DLL's entry point. Without MSVC's C runtime start-up nothing else runs
// the C++ initialisers, among them the one through which the addon registers
// itself with the host: the compiler leaves a pointer to each in the sections
// .CRT$XCU, which the linker sorts between .CRT$XCA and .CRT$XCZ.
#include <windows.h>

namespace {

using Initializer = void(__cdecl*)();

#pragma section(".CRT$XCA", read)
#pragma section(".CRT$XCZ", read)
__declspec(allocate(".CRT$XCA")) const Initializer firstInitializer = nullptr;
__declspec(allocate(".CRT$XCZ")) const Initializer lastInitializer = nullptr;

void runInitializers() {
  // The linker may pad between the sections with zeros, so empty slots are skipped.
  for (const Initializer* slot = &firstInitializer + 1; slot < &lastInitializer; ++slot) {
    if (*slot != nullptr) (*slot)();
  }
}

}  // namespace

extern "C" BOOL WINAPI _DllMainCRTStartup(HINSTANCE, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) runInitializers();
  return TRUE;
}
