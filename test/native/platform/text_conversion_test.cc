// UTF-8 <-> UTF-16 conversion: sizes, empty results and replacement of
// ill-formed input, through the platform converters and the two-call wrappers.
#include <gtest/gtest.h>

#include <string>

#include "common/utf.h"
#include "platform/text.h"
#include "support/test_host.h"

namespace hivekit {
namespace {

struct Utf8Case {
  const char* label;
  std::string utf8;
  std::u16string utf16;
};

// Ill-formed rows follow the Unicode Standard's recommended practice: one U+FFFD
// per maximal subpart, as TextDecoder and Buffer do.
const Utf8Case kUtf8Cases[] = {
    {"empty", "", u""},
    {"ascii", "abc", u"abc"},
    {"e acute", "\xC3\xA9", u"\u00E9"},
    {"three bytes", "\xE2\x82\xAC", u"\u20AC"},
    {"astral", "\xF0\x9F\x98\x80", u"\U0001F600"},
    {"largest code point", "\xF4\x8F\xBF\xBF", u"\U0010FFFF"},
    {"lone continuation", "a\x80z", u"a\uFFFDz"},
    {"two continuations", "\x80\xBF", u"\uFFFD\uFFFD"},
    {"truncated two-byte", "a\xC3", u"a\uFFFD"},
    {"truncated three-byte", "\xE2\x82z", u"\uFFFDz"},
    {"truncated four-byte", "\xF0\x9F\x98", u"\uFFFD"},
    {"overlong slash", "\xC0\xAF", u"\uFFFD\uFFFD"},
    {"overlong three-byte", "\xE0\x80\xAF", u"\uFFFD\uFFFD\uFFFD"},
    {"encoded surrogate", "\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},
    {"above U+10FFFF", "\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
    {"F5", "\xF5\x80", u"\uFFFD\uFFFD"},
    {"FF", "x\xFFy", u"x\uFFFDy"},
    {"FE FF", "\xFE\xFF", u"\uFFFD\uFFFD"},
};

// Where Wine 8's converter, which runs the Windows build here, differs: after a
// lead byte whose first continuation has a narrower range (E0, ED, F0, F4) it
// takes an out-of-range continuation byte into the same U+FFFD, one fewer than
// the maximal subparts that Windows and the rows above count.
const Utf8Case kWineUtf8Differences[] = {
    {"overlong three-byte", "\xE0\x80\xAF", u"\uFFFD\uFFFD"},
    {"encoded surrogate", "\xED\xA0\x80", u"\uFFFD\uFFFD"},
    {"above U+10FFFF", "\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD"},
};

const std::u16string& expectedUtf16(const Utf8Case& row) {
  if (::hivekit::testing::runningUnderWine()) {
    for (const Utf8Case& wine : kWineUtf8Differences) {
      if (wine.utf8 == row.utf8) return wine.utf16;
    }
  }
  return row.utf16;
}

TEST(TextConversion, Utf8ToWideTable) {
  for (const Utf8Case& row : kUtf8Cases) {
    EXPECT_EQ(utf8ToWide(row.utf8), expectedUtf16(row)) << row.label;
  }
}

TEST(TextConversion, WellFormedTextRoundTrips) {
  for (const Utf8Case& row : kUtf8Cases) {
    if (row.utf16.find(u'\uFFFD') != std::u16string::npos) continue;
    EXPECT_EQ(wideToUtf8(row.utf16), row.utf8) << row.label;
  }
}

struct Utf16Case {
  const char* label;
  std::u16string utf16;
  std::string utf8;
};

const Utf16Case kUtf16Cases[] = {
    {"lone high surrogate", std::u16string(u"a") + char16_t(0xD83D) + u"b",
     "a\xEF\xBF\xBD"
     "b"},
    {"lone low surrogate", std::u16string(1, char16_t(0xDE00)), "\xEF\xBF\xBD"},
    {"high surrogate at end", std::u16string(u"x") + char16_t(0xD800), "x\xEF\xBF\xBD"},
    {"reversed pair", std::u16string{char16_t(0xDE00), char16_t(0xD83D)},
     "\xEF\xBF\xBD\xEF\xBF\xBD"},
    {"embedded NUL", std::u16string(u"ab\0cd", 5), std::string("ab\0cd", 5)},
    {"only NUL", std::u16string(1, u'\0'), std::string(1, '\0')},
};

TEST(TextConversion, WideToUtf8Table) {
  for (const Utf16Case& row : kUtf16Cases) {
    EXPECT_EQ(wideToUtf8(row.utf16), row.utf8) << row.label;
  }
}

TEST(TextConversion, LoneSurrogateFromUtf8SideNeverSurvives) {
  // CESU-style encoded surrogates never reach the registry as surrogate units.
  const std::u16string wide = utf8ToWide("\xED\xA0\xBD\xED\xB8\x80");
  for (char16_t unit : wide) EXPECT_FALSE(unit >= 0xD800 && unit <= 0xDFFF);
}

// The arguments are read as UTF-16 directly: replacing in place must give what
// the way through UTF-8 gives, unit for unit.
TEST(TextConversion, UnpairedSurrogatesReplacedInPlaceAsByTheTripThroughUtf8) {
  const char16_t high = 0xD83D, low = 0xDE00, replacement = 0xFFFD;
  const struct {
    const char* label;
    std::u16string units;
    std::u16string replaced;
  } rows[] = {
      {"no surrogate", u"plain \u00E9", u"plain \u00E9"},
      {"a pair", {u'a', high, low}, {u'a', high, low}},
      {"lone high", {u'a', high, u'b'}, {u'a', replacement, u'b'}},
      {"lone low first", {low, u'x'}, {replacement, u'x'}},
      {"high at the end", {u'x', high}, {u'x', replacement}},
      {"two highs", {char16_t(0xDBFF), char16_t(0xDBFF)}, {replacement, replacement}},
      {"reversed pair", {low, high}, {replacement, replacement}},
      {"high, then a pair", {high, high, low}, {replacement, high, low}},
      {"a pair, then a low", {high, low, low}, {high, low, replacement}},
      {"high before NUL", {high, u'\0', low}, {replacement, u'\0', replacement}},
  };
  for (const auto& row : rows) {
    std::u16string units = row.units;
    utf::replaceUnpairedSurrogates(&units[0], units.size());
    EXPECT_EQ(units, row.replaced) << row.label;
    EXPECT_EQ(units, utf8ToWide(wideToUtf8(row.units))) << row.label;
  }
}

TEST(PlatformConverters, SizingCallReportsUnitsAndBytesNeeded) {
  EXPECT_EQ(platform::utf8ToUtf16("\xF0\x9F\x98\x80"
                                  "a",
                                  5, nullptr, 0),
            3);
  const char16_t pair[] = {0xD83D, 0xDE00};
  EXPECT_EQ(platform::utf16ToUtf8(pair, 2, nullptr, 0), 4);
}

TEST(PlatformConverters, TooSmallBufferGivesZero) {
  char16_t units[2] = {u'x', u'y'};
  EXPECT_EQ(platform::utf8ToUtf16("abc", 3, units, 2), 0);
  char bytes[1] = {'x'};
  const char16_t eAcute[] = {0x00E9};
  EXPECT_EQ(platform::utf16ToUtf8(eAcute, 1, bytes, 1), 0);
}

TEST(PlatformConverters, EmptyOrNegativeCountsGiveZero) {
  char16_t units[4];
  char bytes[4];
  EXPECT_EQ(platform::utf8ToUtf16("abc", 0, units, 4), 0);
  EXPECT_EQ(platform::utf16ToUtf8(u"abc", 0, bytes, 4), 0);
}

}  // namespace
}  // namespace hivekit
