// Whole-string operations of the UTF toolbox.
#include "common/utf.h"

namespace hivekit::utf {

std::size_t firstIllFormedUtf8(const char* bytes, std::size_t count) {
  const auto* input = reinterpret_cast<const unsigned char*>(bytes);
  std::size_t index = 0;
  while (index < count) {
    const std::size_t start = index;
    char32_t codePoint = 0;
    if (!decodeUtf8(input, count, &index, &codePoint)) return start;
  }
  return count;
}

std::string toWtf8(const WideChar* units, std::size_t count) {
  std::string bytes;
  bytes.reserve(count);
  char encoded[4];
  for (std::size_t index = 0; index < count;) {
    const char32_t codePoint = decodeUtf16(units, count, &index);
    bytes.append(encoded, encodeUtf8(codePoint, encoded));
  }
  return bytes;
}

WideString fromWtf8(const char* bytes, std::size_t count) {
  const auto* input = reinterpret_cast<const unsigned char*>(bytes);
  WideString text;
  text.reserve(count);
  WideChar encoded[2];
  for (std::size_t index = 0; index < count;) {
    char32_t codePoint = 0;
    decodeUtf8(input, count, &index, &codePoint, /*allowSurrogates=*/true);
    text.append(encoded, encodeUtf16(codePoint, encoded));
  }
  return text;
}

}  // namespace hivekit::utf
