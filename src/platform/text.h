// Conversion between UTF-8 text and the UTF-16 strings of the wide registry functions.
#pragma once

#include <cstddef>
#include <string>

#include "common/types.h"

namespace hivekit::platform {

// MultiByteToWideChar(CP_UTF8, 0, bytes, byteCount, units, unitCapacity). With a
// capacity of 0 it returns the units needed; otherwise the units written, or 0 when
// they do not fit. Ill-formed input becomes U+FFFD, never an error.
int utf8ToUtf16(const char* bytes, int byteCount, WideChar* units, int unitCapacity);

// WideCharToMultiByte(CP_UTF8, 0, units, unitCount, bytes, byteCapacity, null, null).
// Same contract; an unpaired surrogate becomes U+FFFD.
int utf16ToUtf8(const WideChar* units, int unitCount, char* bytes, int byteCapacity);

}  // namespace hivekit::platform

namespace hivekit {

// The UTF-16 form of a UTF-8 text: one sizing call, one conversion.
WideString utf8ToWide(const std::string& text);

// The UTF-8 form of UTF-16 units, NUL units included.
std::string wideToUtf8(const WideChar* units, std::size_t count);
inline std::string wideToUtf8(const WideString& text) {
  return wideToUtf8(text.data(), text.size());
}

}  // namespace hivekit
