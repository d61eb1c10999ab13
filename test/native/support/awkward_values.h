// Values that have tripped registry code before: each row is a value name, a type
// code and the exact bytes to store. Shared by every suite that stores values and
// reads them back, so all of them face the same hard cases.
#pragma once

#include <string>
#include <vector>

#include "common/root_keys.h"
#include "common/status.h"
#include "common/types.h"

namespace hivekit::testing {

struct AwkwardValue {
  const char* label;  // for test output
  std::u16string name;
  ValueType type;
  std::string bytes;
};

// The UTF-16LE bytes of units, without adding a terminator.
inline std::string utf16Bytes(const std::u16string& units) {
  std::string bytes;
  for (const char16_t unit : units) {
    bytes.push_back(static_cast<char>(unit & 0xFF));
    bytes.push_back(static_cast<char>(unit >> 8));
  }
  return bytes;
}

// A REG_SZ as the wide functions store it: the units and one NUL unit.
inline std::string regSz(const std::u16string& text) { return utf16Bytes(text + u'\0'); }

inline std::vector<AwkwardValue> awkwardValues() {
  using std::string_literals::operator""s;
  return {
      {"dword with the high bit set", u"HighBit", value_type::kDword, "\x00\x00\x00\x80"s},
      {"dword zero", u"Zero", value_type::kDword, "\x00\x00\x00\x00"s},
      {"empty string", u"Empty", value_type::kString, regSz(u"")},
      {"string with an embedded NUL", u"EmbeddedNul", value_type::kString, regSz(u"ab\0cd"s)},
      {"16 K string", u"Long", value_type::kString, regSz(std::u16string(16 * 1024, u'x'))},
      {"non-ASCII name and text", u"名前-ÄäÉé-жЖ", value_type::kString, regSz(u"größe ✓ 😀")},
      {"quote and backslash in name and text", u"say \"hi\" \\ bye", value_type::kString,
       regSz(u"C:\\Program Files\\\"x\"\\")},
      {"default value", u"", value_type::kString, regSz(u"default")},
      {"binary with NUL inside", u"Binary", value_type::kBinary, "\x01\x00\x02\x00\xff"s},
      {"empty binary", u"EmptyBinary", value_type::kBinary, ""},
      {"unterminated string", u"Unterminated", value_type::kString, utf16Bytes(u"abc")},
      {"odd-length string", u"OddLength", value_type::kString, "ab\0"s},
      {"string of no bytes", u"NoBytes", value_type::kString, ""},
      {"string of one byte", u"OneByte", value_type::kString, "\0"s},
      {"string with two terminators", u"TwoNuls", value_type::kString, regSz(u"a\0"s)},
      {"string with a line break", u"LineBreak", value_type::kString, regSz(u"one\r\ntwo")},
      {"string with an unpaired surrogate", u"LoneSurrogate", value_type::kString,
       regSz(u"a\xD800z")},
      {"dword of three bytes", u"ShortDword", value_type::kDword, "\x01\x02\x03"s},
      {"dword of eight bytes", u"LongDword", value_type::kDword,
       "\x01\x02\x03\x04\x05\x06\x07\x08"s},
      {"expandable string", u"Expand", value_type::kExpandString, regSz(u"%PATH%;x")},
      {"multi-string", u"Multi", value_type::kMultiString, utf16Bytes(u"one\0two\0\0"s)},
      {"big-endian dword", u"BigEndian", value_type::kDwordBigEndian, "\x12\x34\x56\x78"s},
      {"qword", u"Qword", value_type::kQword, "\xef\xcd\xab\x89\x67\x45\x23\x01"s},
      {"type none", u"None", value_type::kNone, "\x01"s},
      {"type code beyond the known ones", u"HighType", 0xFFFF0000u, "\xde\xad"s},
      {"name with a line break", u"line\nbreak", value_type::kBinary, "\x01"s},
      {"binary long enough to wrap", u"Wrapped", value_type::kBinary, std::string(300, '\xa5')},
  };
}

}  // namespace hivekit::testing
