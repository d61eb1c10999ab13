// The addon imports the Node.js API from "node.exe", but the host may be an
// executable of any name (Electron's is electron.exe or the application's), so
// those imports are delay-loaded (lld-link /delayload:node.exe) and bound, at
// their first call, to the executable that is running: what node-gyp's Windows
// builds do with a hook on MSVC's delayimp.lib, which this build does not have.
// This is that library's __delayLoadHelper2, reduced to the one case.
#include <windows.h>

extern "C" IMAGE_DOS_HEADER __ImageBase;

namespace {

template <typename T>
T* atRva(DWORD rva) {
  return reinterpret_cast<T*>(reinterpret_cast<BYTE*>(&__ImageBase) + rva);
}

// The module whose exports satisfy imports from the DLL named dllName: the
// running executable for the host, a library loaded by name for anything else.
HMODULE moduleFor(const char* dllName) {
  if (lstrcmpiA(dllName, "node.exe") == 0) return GetModuleHandleW(nullptr);
  return LoadLibraryA(dllName);
}

// The exception MSVC's helper raises when a module or an export cannot be
// found: FACILITY_VISUALCPP (0x6D) with the Win32 error, severity error.
[[noreturn]] void failDelayLoad(DWORD error) {
  RaiseException(0xC06D0000u | error, EXCEPTION_NONCONTINUABLE, 0, nullptr);
  ExitProcess(error);
}

}  // namespace

// Called by the linker's thunk on the first call through an import's slot:
// finds the function, writes it into the slot and returns it for the call.
extern "C" FARPROC WINAPI __delayLoadHelper2(const IMAGE_DELAYLOAD_DESCRIPTOR* descriptor,
                                             FARPROC* slot) {
  auto* moduleSlot = atRva<HMODULE>(descriptor->ModuleHandleRVA);
  HMODULE module = *moduleSlot;
  if (module == nullptr) {
    module = moduleFor(atRva<const char>(descriptor->DllNameRVA));
    if (module == nullptr) failDelayLoad(ERROR_MOD_NOT_FOUND);
    // Two threads may bind at once; both find the same module.
    InterlockedExchangePointer(reinterpret_cast<void* volatile*>(moduleSlot), module);
  }

  FARPROC* const table = atRva<FARPROC>(descriptor->ImportAddressTableRVA);
  // The name table's entries are as wide as an address: IMAGE_THUNK_DATA is
  // IMAGE_THUNK_DATA32 or IMAGE_THUNK_DATA64 as the target's addresses are.
  const auto* names = atRva<const IMAGE_THUNK_DATA>(descriptor->ImportNameTableRVA);
  const IMAGE_THUNK_DATA& entry = names[slot - table];
  const char* name =
      IMAGE_SNAP_BY_ORDINAL(entry.u1.Ordinal)
          ? MAKEINTRESOURCEA(IMAGE_ORDINAL(entry.u1.Ordinal))
          : reinterpret_cast<const char*>(
                atRva<const IMAGE_IMPORT_BY_NAME>(static_cast<DWORD>(entry.u1.AddressOfData))
                    ->Name);
  const FARPROC function = GetProcAddress(module, name);
  if (function == nullptr) failDelayLoad(ERROR_PROC_NOT_FOUND);
  *slot = function;
  return function;
}
