// Case folding with a generated two-stage table, and the store's text encoding.
#include "platform/standin/names.h"

#include <cstdint>

namespace hivekit::standin {
namespace {

#include "platform/standin/case_table.inc"

// Folds names for comparison and converts between UTF-16 and the store's bytes. Folding maps unit
// for unit, so the folded text keeps its length. Encoding joins each surrogate pair into one code
// point before writing bytes; decoding checks each byte sequence and splits large code points back
// into pairs. The functions share no mutable state.
constexpr char32_t kReplacement = 0xFFFD;

bool isHighSurrogate(char32_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool isLowSurrogate(char32_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

void appendCodePoint(char32_t codePoint, std::string* bytes) {
  if (codePoint < 0x80) {
    *bytes += static_cast<char>(codePoint);
  } else if (codePoint < 0x800) {
    *bytes += static_cast<char>(0xC0 | (codePoint >> 6));
    *bytes += static_cast<char>(0x80 | (codePoint & 0x3F));
  } else if (codePoint < 0x10000) {
    *bytes += static_cast<char>(0xE0 | (codePoint >> 12));
    *bytes += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
    *bytes += static_cast<char>(0x80 | (codePoint & 0x3F));
  } else {
    *bytes += static_cast<char>(0xF0 | (codePoint >> 18));
    *bytes += static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F));
    *bytes += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
    *bytes += static_cast<char>(0x80 | (codePoint & 0x3F));
  }
}

void appendUnits(char32_t codePoint, WideString* text) {
  if (codePoint >= 0x10000) {
    *text += static_cast<WideChar>(0xD800 + ((codePoint - 0x10000) >> 10));
    *text += static_cast<WideChar>(0xDC00 + ((codePoint - 0x10000) & 0x3FF));
  } else {
    *text += static_cast<WideChar>(codePoint);
  }
}

}  // namespace

WideChar upcaseBeyondAscii(WideChar unit) {
  const std::uint16_t delta = kUpcaseDeltas[kUpcaseBlockOfHighByte[unit >> 8]][unit & 0xFF];
  // The delta is added modulo 65536, so a capital with a lower number needs a wrapped delta: going
  // from 0x00E9 to 0x00C9 takes 0xFFE0, as the sum 0x100C9 is cut to 0x00C9.
  return static_cast<WideChar>(static_cast<std::uint16_t>(unit + delta));
}

void appendFolded(const WideChar* units, std::size_t count, WideString* folded) {
  const std::size_t start = folded->size();
  folded->resize(start + count);
  // With count 0 this is the address of the terminator, which operator[] permits, and the loop
  // never reads units, so units may then be null.
  WideChar* out = &(*folded)[start];
  for (std::size_t i = 0; i < count; ++i) out[i] = upcaseUnit(units[i]);
}

WideString foldedName(const WideChar* units, std::size_t count) {
  WideString folded;
  appendFolded(units, count, &folded);
  return folded;
}

std::string encodeStoredText(const WideChar* units, std::size_t count) {
  std::string bytes;
  bytes.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    char32_t codePoint = units[i];
    if (isHighSurrogate(codePoint) && i + 1 < count && isLowSurrogate(units[i + 1])) {
      // For example, D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
      codePoint = 0x10000 + ((codePoint - 0xD800) << 10) + (units[i + 1] - 0xDC00);
      ++i;
    }
    appendCodePoint(codePoint, &bytes);
  }
  return bytes;
}

WideString decodeStoredText(const char* bytes, std::size_t count) {
  const auto* input = reinterpret_cast<const unsigned char*>(bytes);
  WideString text;
  text.reserve(count);
  std::size_t i = 0;
  while (i < count) {
    const unsigned char lead = input[i];
    std::size_t length = 0;
    char32_t codePoint = 0;
    char32_t minimum = 0;
    // A stray continuation byte, or a lead of C0, C1 or above F4, matches no branch and leaves
    // length 0, which marks it malformed.
    if (lead < 0x80) {
      length = 1;
      codePoint = lead;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
      codePoint = lead & 0x1F;
      minimum = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      codePoint = lead & 0x0F;
      minimum = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      codePoint = lead & 0x07;
      minimum = 0x10000;
    }
    // The length test comes first, so a sequence cut off by the end of the input is never read
    // past count.
    bool wellFormed = length != 0 && i + length <= count;
    for (std::size_t k = 1; wellFormed && k < length; ++k) {
      const unsigned char next = input[i + k];
      wellFormed = (next & 0xC0) == 0x80;
      codePoint = (codePoint << 6) | (next & 0x3F);
    }
    // Surrogates are accepted here on purpose: they are how unpaired units are kept.
    if (wellFormed && codePoint >= minimum && codePoint <= 0x10FFFF) {
      appendUnits(codePoint, &text);
      i += length;
    } else {
      text += static_cast<WideChar>(kReplacement);
      // Skipping a single byte lets decoding resume at the next one: E2 41 becomes U+FFFD followed
      // by "A".
      ++i;
    }
  }
  return text;
}

}  // namespace hivekit::standin
