// UTF-8 <-> UTF-16 with the converter contract of MultiByteToWideChar and
// WideCharToMultiByte under CP_UTF8 and flags 0: ill-formed UTF-8 and unpaired
// surrogates become U+FFFD, by the rules of the UTF toolbox.
#include <climits>
#include <cstddef>

#include "common/utf.h"
#include "platform/text.h"

namespace hivekit::platform {

int utf8ToUtf16(const char* bytes, int byteCount, WideChar* units, int unitCapacity) {
  if (bytes == nullptr || byteCount <= 0 || unitCapacity < 0) return 0;
  const auto* input = reinterpret_cast<const unsigned char*>(bytes);
  const auto count = static_cast<std::size_t>(byteCount);
  int written = 0;
  for (std::size_t index = 0; index < count;) {
    char32_t codePoint = 0;
    utf::decodeUtf8(input, count, &index, &codePoint);
    const int length = utf::utf16Length(codePoint);
    if (unitCapacity > 0) {
      if (written + length > unitCapacity) return 0;
      utf::encodeUtf16(codePoint, units + written);
    }
    written += length;
  }
  return written;
}

int utf16ToUtf8(const WideChar* units, int unitCount, char* bytes, int byteCapacity) {
  if (units == nullptr || unitCount <= 0 || byteCapacity < 0) return 0;
  const auto count = static_cast<std::size_t>(unitCount);
  int written = 0;
  for (std::size_t index = 0; index < count;) {
    char32_t codePoint = utf::decodeUtf16(units, count, &index);
    if (utf::isSurrogate(codePoint)) codePoint = utf::kReplacement;
    const int length = utf::utf8Length(codePoint);
    if (written > INT_MAX - length) return 0;  // the count itself would overflow
    if (byteCapacity > 0) {
      if (written + length > byteCapacity) return 0;
      utf::encodeUtf8(codePoint, bytes + written);
    }
    written += length;
  }
  return written;
}

}  // namespace hivekit::platform
