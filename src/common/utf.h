// The UTF toolbox: code points read from and written to UTF-8 and UTF-16, the
// one place that knows the encodings' rules. Ill-formed UTF-8 is read by the
// Unicode Standard's recommended practice: each maximal subpart of a sequence
// counts as one ill-formed unit.
#pragma once

#include <cstddef>
#include <string>

#include "common/types.h"

namespace hivekit::utf {

constexpr char32_t kReplacement = 0xFFFD;

inline bool isHighSurrogate(char32_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
inline bool isLowSurrogate(char32_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }
inline bool isSurrogate(char32_t unit) { return unit >= 0xD800 && unit <= 0xDFFF; }

// Reads the code point at bytes[*index] and moves *index past it. An ill-formed
// sequence gives U+FFFD and false, and *index moves past its maximal subpart.
// With surrogates allowed, the three-byte forms of U+D800 to U+DFFF are read as
// those code points (WTF-8), which is how unpaired UTF-16 units are kept.
inline bool decodeUtf8(const unsigned char* bytes, std::size_t count, std::size_t* index,
                       char32_t* codePoint, bool allowSurrogates = false) {
  const unsigned char lead = bytes[*index];
  ++*index;
  if (lead < 0x80) {
    *codePoint = lead;
    return true;
  }
  int trailing = 0;
  char32_t value = 0;
  // The range the first continuation byte must fall in excludes overlong forms,
  // surrogates (unless allowed) and code points above U+10FFFF.
  unsigned char low = 0x80, high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    trailing = 1;
    value = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    trailing = 2;
    value = lead & 0x0F;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED && !allowSurrogates) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    trailing = 3;
    value = lead & 0x07;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    *codePoint = kReplacement;  // a continuation byte, C0, C1 or F5-FF
    return false;
  }
  for (int i = 0; i < trailing; ++i) {
    if (*index >= count || bytes[*index] < low || bytes[*index] > high) {
      *codePoint = kReplacement;
      return false;
    }
    value = (value << 6) | (bytes[*index] & 0x3F);
    low = 0x80;
    high = 0xBF;
    ++*index;
  }
  *codePoint = value;
  return true;
}

// Reads the code point at units[*index] and moves *index past it: a surrogate
// pair gives its supplementary code point, an unpaired surrogate itself.
inline char32_t decodeUtf16(const WideChar* units, std::size_t count, std::size_t* index) {
  const char32_t unit = units[*index];
  ++*index;
  if (isHighSurrogate(unit) && *index < count && isLowSurrogate(units[*index])) {
    const char32_t next = units[*index];
    ++*index;
    return 0x10000 + ((unit - 0xD800) << 10) + (next - 0xDC00);
  }
  return unit;
}

inline int utf8Length(char32_t codePoint) {
  if (codePoint < 0x80) return 1;
  if (codePoint < 0x800) return 2;
  if (codePoint < 0x10000) return 3;
  return 4;
}

inline int utf16Length(char32_t codePoint) { return codePoint >= 0x10000 ? 2 : 1; }

// Writes utf8Length(codePoint) bytes at out; a surrogate code point takes the
// three-byte form. Returns the end of what was written.
inline char* encodeUtf8(char32_t codePoint, char* out) {
  switch (utf8Length(codePoint)) {
    case 1:
      *out++ = static_cast<char>(codePoint);
      break;
    case 2:
      *out++ = static_cast<char>(0xC0 | (codePoint >> 6));
      *out++ = static_cast<char>(0x80 | (codePoint & 0x3F));
      break;
    case 3:
      *out++ = static_cast<char>(0xE0 | (codePoint >> 12));
      *out++ = static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
      *out++ = static_cast<char>(0x80 | (codePoint & 0x3F));
      break;
    default:
      *out++ = static_cast<char>(0xF0 | (codePoint >> 18));
      *out++ = static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F));
      *out++ = static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
      *out++ = static_cast<char>(0x80 | (codePoint & 0x3F));
      break;
  }
  return out;
}

// Writes utf16Length(codePoint) units at out. Returns the end of what was written.
inline WideChar* encodeUtf16(char32_t codePoint, WideChar* out) {
  if (codePoint >= 0x10000) {
    *out++ = static_cast<WideChar>(0xD800 + ((codePoint - 0x10000) >> 10));
    *out++ = static_cast<WideChar>(0xDC00 + ((codePoint - 0x10000) & 0x3FF));
  } else {
    *out++ = static_cast<WideChar>(codePoint);
  }
  return out;
}

// Puts U+FFFD in place of each unpaired surrogate of units[0, count): what a
// trip through UTF-8, with each unpaired surrogate replaced there, makes of
// UTF-16 text, without the trip.
void replaceUnpairedSurrogates(WideChar* units, std::size_t count);

// The offset of the first ill-formed sequence in bytes[0, count), or count.
std::size_t firstIllFormedUtf8(const char* bytes, std::size_t count);
inline bool isWellFormedUtf8(const std::string& bytes) {
  return firstIllFormedUtf8(bytes.data(), bytes.size()) == bytes.size();
}

// True when every byte is ASCII: the text reads the same as UTF-8, Latin-1 and
// UTF-16 units alike.
inline bool isAscii(const std::string& bytes) {
  for (char byte : bytes) {
    if (static_cast<unsigned char>(byte) >= 0x80) return false;
  }
  return true;
}

// Whole texts, for code that must not depend on the platform's converters (the
// .reg format): each ill-formed sequence of UTF-8, and each unpaired surrogate
// of UTF-16, becomes U+FFFD.
WideString toUtf16(const char* bytes, std::size_t count);
inline WideString toUtf16(const std::string& bytes) { return toUtf16(bytes.data(), bytes.size()); }
std::string toUtf8(const WideChar* units, std::size_t count);
inline std::string toUtf8(const WideString& text) { return toUtf8(text.data(), text.size()); }

// WTF-8: UTF-8 for every code point and the three-byte form for an unpaired
// surrogate, so that any UTF-16 string, well-formed or not, round-trips through
// text that SQLite and other UTF-8 stores keep.
std::string toWtf8(const WideChar* units, std::size_t count);
inline std::string toWtf8(const WideString& text) { return toWtf8(text.data(), text.size()); }

// The inverse of toWtf8; what it cannot have written becomes U+FFFD.
WideString fromWtf8(const char* bytes, std::size_t count);

}  // namespace hivekit::utf
