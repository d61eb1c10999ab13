// Fuzz target for the UTF-8 <-> UTF-16 converters and their two-call wrappers.
// The input is read both as UTF-8 bytes and as UTF-16LE units. Checked against
// a reference decoder written here from the Unicode tables, independently of
// the converters:
// - the sizing call's count equals the count the converting call writes, and a
//   buffer one unit or byte short is refused without a write past its end;
// - valid UTF-8 round-trips exactly, ill-formed UTF-8 becomes U+FFFD per maximal
//   subpart, and the UTF-16 output never holds a lone surrogate;
// - UTF-16 becomes valid UTF-8 whose decoding is the input with every unpaired
//   surrogate replaced by U+FFFD.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/text.h"

namespace {

using hivekit::WideChar;
using hivekit::WideString;

// A broken property aborts, which libFuzzer reports with the input that broke it.
void require(bool condition, const char* property) {
  if (condition) return;
  std::fprintf(stderr, "property broken: %s\n", property);
  std::abort();
}

// The length of the maximal subpart starting at bytes[i] (Unicode Table 3-7),
// and whether it is a whole well-formed sequence.
std::size_t maximalSubpart(const unsigned char* bytes, std::size_t size, std::size_t i,
                           bool* wellFormed) {
  struct Row {
    unsigned char leadLow, leadHigh, secondLow, secondHigh;
    int length;
  };
  static const Row kRows[] = {
      {0x00, 0x7F, 0, 0, 1},       {0xC2, 0xDF, 0x80, 0xBF, 2}, {0xE0, 0xE0, 0xA0, 0xBF, 3},
      {0xE1, 0xEC, 0x80, 0xBF, 3}, {0xED, 0xED, 0x80, 0x9F, 3}, {0xEE, 0xEF, 0x80, 0xBF, 3},
      {0xF0, 0xF0, 0x90, 0xBF, 4}, {0xF1, 0xF3, 0x80, 0xBF, 4}, {0xF4, 0xF4, 0x80, 0x8F, 4},
  };
  const unsigned char lead = bytes[i];
  for (const Row& row : kRows) {
    if (lead < row.leadLow || lead > row.leadHigh) continue;
    if (row.length == 1) {
      *wellFormed = true;
      return 1;
    }
    std::size_t taken = 1;
    for (int k = 1; k < row.length; ++k) {
      if (i + taken >= size) break;
      const unsigned char next = bytes[i + taken];
      const unsigned char low = k == 1 ? row.secondLow : 0x80;
      const unsigned char high = k == 1 ? row.secondHigh : 0xBF;
      if (next < low || next > high) break;
      ++taken;
    }
    *wellFormed = taken == static_cast<std::size_t>(row.length);
    return taken;
  }
  *wellFormed = false;
  return 1;
}

// The code points of UTF-8 bytes, one U+FFFD per maximal subpart of an
// ill-formed sequence.
std::vector<char32_t> referenceDecodeUtf8(const unsigned char* bytes, std::size_t size,
                                          bool* valid) {
  std::vector<char32_t> codePoints;
  *valid = true;
  for (std::size_t i = 0; i < size;) {
    bool wellFormed = false;
    const std::size_t length = maximalSubpart(bytes, size, i, &wellFormed);
    if (!wellFormed) {
      *valid = false;
      codePoints.push_back(0xFFFD);
    } else if (length == 1) {
      codePoints.push_back(bytes[i]);
    } else {
      char32_t codePoint = bytes[i] & (0xFF >> (length + 1));
      for (std::size_t k = 1; k < length; ++k) codePoint = (codePoint << 6) | (bytes[i + k] & 0x3F);
      codePoints.push_back(codePoint);
    }
    i += length;
  }
  return codePoints;
}

// The code points of UTF-16 units, U+FFFD for every unpaired surrogate.
std::vector<char32_t> referenceDecodeUtf16(const WideChar* units, std::size_t count) {
  std::vector<char32_t> codePoints;
  for (std::size_t i = 0; i < count; ++i) {
    const char32_t unit = units[i];
    const bool high = unit >= 0xD800 && unit <= 0xDBFF;
    const bool low = unit >= 0xDC00 && unit <= 0xDFFF;
    if (high && i + 1 < count && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
      codePoints.push_back(0x10000 + ((unit - 0xD800) << 10) + (units[i + 1] - 0xDC00));
      ++i;
    } else if (high || low) {
      codePoints.push_back(0xFFFD);
    } else {
      codePoints.push_back(unit);
    }
  }
  return codePoints;
}

WideString referenceUtf16(const std::vector<char32_t>& codePoints) {
  WideString units;
  for (const char32_t c : codePoints) {
    if (c >= 0x10000) {
      units.push_back(static_cast<WideChar>(0xD800 + ((c - 0x10000) >> 10)));
      units.push_back(static_cast<WideChar>(0xDC00 + ((c - 0x10000) & 0x3FF)));
    } else {
      units.push_back(static_cast<WideChar>(c));
    }
  }
  return units;
}

bool holdsLoneSurrogate(const WideChar* units, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    const WideChar unit = units[i];
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      if (i + 1 >= count || units[i + 1] < 0xDC00 || units[i + 1] > 0xDFFF) return true;
      ++i;
    } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
      return true;
    }
  }
  return false;
}

// UTF-8 bytes through both calls of the converter, into a heap buffer of exactly
// the announced size so that the sanitizer sees any write past it.
void checkUtf8Input(const char* bytes, std::size_t size) {
  const int byteCount = static_cast<int>(size);
  const int needed = hivekit::platform::utf8ToUtf16(bytes, byteCount, nullptr, 0);
  bool valid = false;
  const WideString expected = referenceUtf16(
      referenceDecodeUtf8(reinterpret_cast<const unsigned char*>(bytes), size, &valid));
  require(needed == static_cast<int>(expected.size()), "sizing call counts the reference units");
  if (needed == 0) {
    require(hivekit::utf8ToWide(std::string(bytes, size)).empty(), "empty input, empty result");
    return;
  }

  std::vector<WideChar> exact(static_cast<std::size_t>(needed));
  const int written = hivekit::platform::utf8ToUtf16(bytes, byteCount, exact.data(), needed);
  require(written == needed, "the converting call writes what the sizing call announced");
  require(WideString(exact.data(), exact.size()) == expected, "U+FFFD per maximal subpart");
  require(!holdsLoneSurrogate(exact.data(), exact.size()), "no lone surrogate in the output");

  if (needed > 1) {
    std::vector<WideChar> shorter(static_cast<std::size_t>(needed - 1));
    require(hivekit::platform::utf8ToUtf16(bytes, byteCount, shorter.data(), needed - 1) == 0,
            "a buffer too small is refused");
  }

  const WideString wide = hivekit::utf8ToWide(std::string(bytes, size));
  require(wide == expected, "the wrapper gives the converter's result");
  const std::string back = hivekit::wideToUtf8(wide);
  if (valid) require(back == std::string(bytes, size), "valid UTF-8 round-trips exactly");
  // Replacement is stable: the repaired text converts to itself.
  require(hivekit::utf8ToWide(back) == wide, "replaced output round-trips");
}

// The same bytes as UTF-16LE units.
void checkUtf16Input(const std::uint8_t* data, std::size_t size) {
  std::vector<WideChar> units(size / 2);
  for (std::size_t i = 0; i < units.size(); ++i) {
    units[i] = static_cast<WideChar>(data[2 * i] | (data[2 * i + 1] << 8));
  }
  const int unitCount = static_cast<int>(units.size());
  const int needed = hivekit::platform::utf16ToUtf8(units.data(), unitCount, nullptr, 0);
  const WideString repaired = referenceUtf16(referenceDecodeUtf16(units.data(), units.size()));
  if (units.empty()) {
    require(needed == 0, "no units, no bytes");
    return;
  }
  require(needed > 0, "units always need bytes");

  std::vector<char> exact(static_cast<std::size_t>(needed));
  const int written = hivekit::platform::utf16ToUtf8(units.data(), unitCount, exact.data(), needed);
  require(written == needed, "the converting call writes what the sizing call announced");
  if (needed > 1) {
    std::vector<char> shorter(static_cast<std::size_t>(needed - 1));
    require(
        hivekit::platform::utf16ToUtf8(units.data(), unitCount, shorter.data(), needed - 1) == 0,
        "a buffer too small is refused");
  }

  bool valid = false;
  const std::vector<char32_t> decoded = referenceDecodeUtf8(
      reinterpret_cast<const unsigned char*>(exact.data()), exact.size(), &valid);
  require(valid, "UTF-16 always becomes valid UTF-8");
  require(referenceUtf16(decoded) == repaired, "unpaired surrogates become U+FFFD, nothing else");

  const WideString wide(units.data(), units.size());
  const std::string utf8 = hivekit::wideToUtf8(wide);
  require(utf8 == std::string(exact.data(), exact.size()),
          "the wrapper gives the converter's result");
  require(hivekit::utf8ToWide(utf8) == repaired, "UTF-16 round-trips with surrogates repaired");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // A copy on the heap of exactly the input's size, so that reading past it is caught.
  char* bytes = static_cast<char*>(std::malloc(size == 0 ? 1 : size));
  if (size != 0) std::memcpy(bytes, data, size);
  checkUtf8Input(bytes, size);
  std::free(bytes);
  checkUtf16Input(data, size);
  return 0;
}
