// Whole-string operations of the UTF toolbox.
#include "common/utf.h"

namespace hivekit::utf {

std::size_t firstIllFormedUtf8(const char* bytes, std::size_t count) {
  const auto* input = reinterpret_cast<const unsigned char*>(bytes);
  std::size_t index = 0;
  while (index < count) {
    // Saved first because decodeUtf8 moves index even when it fails.
    const std::size_t start = index;
    char32_t codePoint = 0;
    if (!decodeUtf8(input, count, &index, &codePoint)) return start;
  }
  return count;
}

void replaceUnpairedSurrogates(WideChar* units, std::size_t count) {
  for (std::size_t index = 0; index < count; ++index) {
    const WideChar unit = units[index];
    if (!isSurrogate(unit)) continue;
    // A high surrogate without a low one after it is replaced alone, and the next unit is judged
    // on its own: D800 D800 DC00 becomes FFFD D800 DC00.
    if (isHighSurrogate(unit) && index + 1 < count && isLowSurrogate(units[index + 1])) {
      ++index;  // a pair: both units stay
      continue;
    }
    // U+FFFD is a single unit, so the text keeps its length and can be changed in place.
    units[index] = static_cast<WideChar>(kReplacement);
  }
}

namespace {

// UTF-16 to UTF-8; unpaired surrogates are kept in WTF-8's form or replaced.
std::string utf8Of(const WideChar* units, std::size_t count, bool keepSurrogates) {
  std::string bytes;
  // A lower bound: each unit yields at least one byte, and U+20AC yields three.
  bytes.reserve(count);
  char encoded[4];
  for (std::size_t index = 0; index < count;) {
    char32_t codePoint = decodeUtf16(units, count, &index);
    // decodeUtf16 has already joined the pairs, so a surrogate seen here is unpaired.
    if (!keepSurrogates && isSurrogate(codePoint)) codePoint = kReplacement;
    bytes.append(encoded, encodeUtf8(codePoint, encoded));
  }
  return bytes;
}

// UTF-8 to UTF-16; with surrogates allowed, WTF-8's forms of them are read back.
WideString utf16Of(const char* bytes, std::size_t count, bool allowSurrogates) {
  const auto* input = reinterpret_cast<const unsigned char*>(bytes);
  WideString text;
  // An upper bound: four bytes give at most two units, and an ill-formed byte gives one.
  text.reserve(count);
  WideChar encoded[2];
  for (std::size_t index = 0; index < count;) {
    char32_t codePoint = 0;
    // The result can be ignored, since a failure has already set U+FFFD and moved index on: E2 82
    // 41 gives U+FFFD, then "A".
    decodeUtf8(input, count, &index, &codePoint, allowSurrogates);
    text.append(encoded, encodeUtf16(codePoint, encoded));
  }
  return text;
}

}  // namespace

WideString toUtf16(const char* bytes, std::size_t count) { return utf16Of(bytes, count, false); }

std::string toUtf8(const WideChar* units, std::size_t count) { return utf8Of(units, count, false); }

std::string toWtf8(const WideChar* units, std::size_t count) { return utf8Of(units, count, true); }

WideString fromWtf8(const char* bytes, std::size_t count) { return utf16Of(bytes, count, true); }

}  // namespace hivekit::utf
