// UTF-8 <-> UTF-16 with the converter contract of MultiByteToWideChar and
// WideCharToMultiByte under CP_UTF8 and flags 0. Ill-formed UTF-8 is replaced by
// one U+FFFD per maximal subpart (the Unicode Standard's recommended practice,
// which TextDecoder follows); an unpaired surrogate becomes U+FFFD.
#include <climits>
#include <cstdint>

#include "platform/text.h"

namespace hivekit::platform {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Decodes one code point at bytes[*index], advancing past it, or past the maximal
// subpart of an ill-formed sequence, which yields U+FFFD.
char32_t decodeUtf8(const unsigned char* bytes, int count, int* index) {
  const unsigned char lead = bytes[*index];
  ++*index;
  if (lead < 0x80) return lead;

  int trailing = 0;
  char32_t codePoint = 0;
  // The range the first continuation byte must fall in excludes overlong forms,
  // surrogates and code points above U+10FFFF.
  unsigned char low = 0x80, high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    trailing = 1;
    codePoint = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    trailing = 2;
    codePoint = lead & 0x0F;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    trailing = 3;
    codePoint = lead & 0x07;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return kReplacement;  // a continuation byte, C0, C1 or F5-FF
  }

  for (int i = 0; i < trailing; ++i) {
    if (*index >= count) return kReplacement;
    const unsigned char next = bytes[*index];
    if (next < low || next > high) return kReplacement;
    low = 0x80;
    high = 0xBF;
    codePoint = (codePoint << 6) | (next & 0x3F);
    ++*index;
  }
  return codePoint;
}

// Decodes one code point at units[*index]; an unpaired surrogate yields U+FFFD.
char32_t decodeUtf16(const WideChar* units, int count, int* index) {
  const char32_t unit = units[*index];
  ++*index;
  if (unit < 0xD800 || unit > 0xDFFF) return unit;
  if (unit <= 0xDBFF && *index < count) {
    const char32_t next = units[*index];
    if (next >= 0xDC00 && next <= 0xDFFF) {
      ++*index;
      return 0x10000 + ((unit - 0xD800) << 10) + (next - 0xDC00);
    }
  }
  return kReplacement;
}

int utf16Length(char32_t codePoint) { return codePoint >= 0x10000 ? 2 : 1; }

int utf8Length(char32_t codePoint) {
  if (codePoint < 0x80) return 1;
  if (codePoint < 0x800) return 2;
  if (codePoint < 0x10000) return 3;
  return 4;
}

}  // namespace

int utf8ToUtf16(const char* bytes, int byteCount, WideChar* units, int unitCapacity) {
  if (bytes == nullptr || byteCount <= 0 || unitCapacity < 0) return 0;
  const auto* input = reinterpret_cast<const unsigned char*>(bytes);
  int written = 0;
  for (int index = 0; index < byteCount;) {
    const char32_t codePoint = decodeUtf8(input, byteCount, &index);
    const int length = utf16Length(codePoint);
    if (unitCapacity > 0) {
      if (written + length > unitCapacity) return 0;
      if (length == 2) {
        units[written] = static_cast<WideChar>(0xD800 + ((codePoint - 0x10000) >> 10));
        units[written + 1] = static_cast<WideChar>(0xDC00 + ((codePoint - 0x10000) & 0x3FF));
      } else {
        units[written] = static_cast<WideChar>(codePoint);
      }
    }
    written += length;
  }
  return written;
}

int utf16ToUtf8(const WideChar* units, int unitCount, char* bytes, int byteCapacity) {
  if (units == nullptr || unitCount <= 0 || byteCapacity < 0) return 0;
  int written = 0;
  for (int index = 0; index < unitCount;) {
    const char32_t codePoint = decodeUtf16(units, unitCount, &index);
    const int length = utf8Length(codePoint);
    if (written > INT_MAX - length) return 0;  // the count itself would overflow
    if (byteCapacity > 0) {
      if (written + length > byteCapacity) return 0;
      char* out = bytes + written;
      switch (length) {
        case 1:
          out[0] = static_cast<char>(codePoint);
          break;
        case 2:
          out[0] = static_cast<char>(0xC0 | (codePoint >> 6));
          out[1] = static_cast<char>(0x80 | (codePoint & 0x3F));
          break;
        case 3:
          out[0] = static_cast<char>(0xE0 | (codePoint >> 12));
          out[1] = static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
          out[2] = static_cast<char>(0x80 | (codePoint & 0x3F));
          break;
        default:
          out[0] = static_cast<char>(0xF0 | (codePoint >> 18));
          out[1] = static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F));
          out[2] = static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
          out[3] = static_cast<char>(0x80 | (codePoint & 0x3F));
          break;
      }
    }
    written += length;
  }
  return written;
}

}  // namespace hivekit::platform
