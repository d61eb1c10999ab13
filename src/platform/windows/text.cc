// UTF-8 <-> UTF-16 through the Win32 converters: CP_UTF8, flags 0, so that
// ill-formed input becomes U+FFFD instead of failing the call.
#include "platform/text.h"

#include <windows.h>

namespace hivekit::platform {
namespace {

static_assert(sizeof(wchar_t) == sizeof(WideChar), "wide Win32 functions take 16-bit units");

LPWSTR win32Units(WideChar* units) { return reinterpret_cast<LPWSTR>(units); }
LPCWSTR win32Units(const WideChar* units) { return reinterpret_cast<LPCWSTR>(units); }

}  // namespace

int utf8ToUtf16(const char* bytes, int byteCount, WideChar* units, int unitCapacity) {
  return MultiByteToWideChar(CP_UTF8, 0, bytes, byteCount, win32Units(units), unitCapacity);
}

int utf16ToUtf8(const WideChar* units, int unitCount, char* bytes, int byteCapacity) {
  // CP_UTF8 requires both default-character arguments to be null.
  return WideCharToMultiByte(CP_UTF8, 0, win32Units(units), unitCount, bytes, byteCapacity, nullptr,
                             nullptr);
}

}  // namespace hivekit::platform
