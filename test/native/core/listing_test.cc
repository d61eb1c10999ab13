// Listing a key's values: alignment, UTF-8 names and text on every registry,
// data up to the first zero byte, values that do not fit, and paths that name
// nothing.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "core/listing.h"
#include "platform/text.h"
#include "support/awkward_values.h"
#include "support/test_keys.h"

namespace hivekit {
namespace {

using std::string_literals::operator""s;
using testing::narrow;
using testing::regSz;
using testing::seedValue;
using testing::uniqueTestKey;
using testing::utf16Bytes;

struct Listing {
  std::vector<std::string> names;
  std::vector<std::string> data;
};

Listing list(const std::string& path) {
  Listing listing;
  enumerateValues(path, &listing.names, &listing.data);
  return listing;
}

class ListingTest : public ::testing::Test {
 protected:
  // Names are created in their sorted order, so a registry that enumerates in
  // creation order and one that enumerates by name agree.
  void seed(const char* name, ValueType type, const std::string& bytes) {
    seed(std::u16string(name, name + strlen(name)), type, bytes);
  }
  void seed(const std::u16string& name, ValueType type, const std::string& bytes,
            const std::u16string& below = u"") {
    ASSERT_EQ(seedValue(currentUserKey(), below.empty() ? subkey_ : subkey_ + u"\\" + below, name,
                        type, bytes),
              status::kSuccess);
  }
  const std::u16string subkey_ = uniqueTestKey("listing");
};

TEST_F(ListingTest, NamesAndDataStayAligned) {
  seed("a", value_type::kString, std::string("o\0n\0e\0\0\0", 8));
  seed("b", value_type::kBinary, std::string("two\0", 4));
  const Listing listing = list(narrow(subkey_));
  EXPECT_EQ(listing.names, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(listing.data, (std::vector<std::string>{"one", "two"}));
}

TEST_F(ListingTest, DataAreTakenUpToTheFirstZeroByte) {
  seed("", value_type::kString, std::string("d\0\0\0", 4));
  seed("dword 0", value_type::kDword, std::string(4, '\0'));
  seed("dword 1", value_type::kDword, std::string("\x01\0\0\0", 4));
  seed("dword 256", value_type::kDword, std::string("\0\x01\0\0", 4));
  seed("empty", value_type::kBinary, "");
  seed("expand", value_type::kExpandString, std::string("%\0X\0%\0\0\0", 8));
  seed("long binary", value_type::kBinary, std::string(100, 'z'));
  seed("multi", value_type::kMultiString, std::string("a\0\0\0b\0\0\0\0\0", 10));
  seed("short binary", value_type::kBinary, "AB");
  const Listing listing = list(narrow(subkey_));
  const std::vector<std::string> names = {
      "",       "dword 0",     "dword 1", "dword 256",   "empty",
      "expand", "long binary", "multi",   "short binary"};
  const std::vector<std::string> data = {"d", "",  "\x01", "", "", "%X%", std::string(100, 'z'),
                                         "a", "AB"};
  EXPECT_EQ(listing.names, names);
  EXPECT_EQ(listing.data, data);
}

// Names and text data come back as UTF-8 converted from UTF-16 whatever the
// narrow code page of the process, and non-ASCII paths reach their key.
TEST_F(ListingTest, PathsNamesAndTextsAreUtf8) {
  const std::u16string below = u"r\u00E9sum\u00E9";
  seed(u"binary", value_type::kBinary, "\xC3\xA9\0"s, below);  // what setBinaryValue writes for é
  seed(u"dark", value_type::kString, regSz(u"dark \u00FC"), below);
  seed(u"dword", value_type::kDword, "\xE9\x00\x00\x00"s, below);
  seed(u"multi", value_type::kMultiString, utf16Bytes(u"\u00E9\0b\0\0"s), below);
  seed(u"na\u00EFve", value_type::kString, regSz(u"\u00E9\u0416"), below);
  const Listing listing = list(narrow(subkey_) + "\\r\xC3\xA9sum\xC3\xA9");
  EXPECT_EQ(listing.names,
            (std::vector<std::string>{"binary", "dark", "dword", "multi", "na\xC3\xAFve"}));
  EXPECT_EQ(listing.data, (std::vector<std::string>{"\xC3\xA9", "dark \xC3\xBC", "\xE9", "\xC3\xA9",
                                                    "\xC3\xA9\xD0\x96"}));
}

// Text data are whole UTF-16 units: a last odd byte, half a unit, is no
// character. Other types keep every byte up to the first zero.
TEST_F(ListingTest, TextDataLoseAnOddLastByte) {
  seed("binary", value_type::kBinary, "A\0B\0C"s);
  seed("text", value_type::kString, "A\0B\0C"s);
  const Listing listing = list(narrow(subkey_));
  EXPECT_EQ(listing.names, (std::vector<std::string>{"binary", "text"}));
  EXPECT_EQ(listing.data, (std::vector<std::string>{"A", "AB"}));
}

// The limits count UTF-8 bytes: a name of 254 bytes with its terminator fills the
// 255-byte name buffer, and text data with their terminator fill 8,191 bytes.
// Compared by name and size: Wine lists "\u00E9" names after the others.
TEST_F(ListingTest, TheLimitsCountUtf8Bytes) {
  const std::u16string twoByteName(127, u'\u00E9');
  seed(twoByteName, value_type::kBinary, "254 bytes");
  seed(std::u16string(128, u'\u00E9'), value_type::kBinary, "256 bytes");
  seed(u"text ascii fits", value_type::kString, regSz(std::u16string(8190, u'a')));
  seed(u"text ascii too long", value_type::kString, regSz(std::u16string(8191, u'a')));
  seed(u"text two-byte fits", value_type::kString, regSz(std::u16string(4095, u'\u00E9')));
  seed(u"text two-byte too long", value_type::kString, regSz(std::u16string(4096, u'\u00E9')));
  const Listing listing = list(narrow(subkey_));
  ASSERT_EQ(listing.names.size(), listing.data.size());
  std::map<std::string, std::string> listed;
  for (std::size_t i = 0; i < listing.names.size(); ++i) listed[listing.names[i]] = listing.data[i];
  std::vector<std::string> names;
  for (const auto& [name, data] : listed) names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"text ascii fits", "text two-byte fits",
                                             wideToUtf8(twoByteName)}));
  EXPECT_EQ(listed[wideToUtf8(twoByteName)], "254 bytes");
  EXPECT_TRUE(listed["text ascii fits"] == std::string(8190, 'a'));
  EXPECT_TRUE(listed["text two-byte fits"] == wideToUtf8(std::u16string(4095, u'\u00E9')));
}

// Text data must fit whole, though they are listed up to their first NUL: the
// units after it count, and may be of any kind.
TEST_F(ListingTest, TextDataFitWholeBeforeTheyAreCut) {
  const std::u16string cut = u"x"s + u'\0';
  seed(u"a early NUL, too long", value_type::kString, regSz(cut + std::u16string(8189, u'a')));
  seed(u"b early NUL, fits", value_type::kString, regSz(cut + std::u16string(8188, u'a')));
  seed(u"c early NUL, then non-ASCII", value_type::kString, regSz(cut + u"\u00E9\u0416"));
  seed(u"d non-ASCII, then NUL", value_type::kString, regSz(u"\u00E9"s + u'\0' + u"a"));
  const Listing listing = list(narrow(subkey_));
  EXPECT_EQ(listing.names,
            (std::vector<std::string>{"b early NUL, fits", "c early NUL, then non-ASCII",
                                      "d non-ASCII, then NUL"}));
  EXPECT_EQ(listing.data, (std::vector<std::string>{"x", "x", "\xC3\xA9"}));
}

TEST_F(ListingTest, ValuesThatDoNotFitAreLeftOutOfBoth) {
  seed("a", value_type::kString, std::string("x\0\0\0", 4));
  seed("b big", value_type::kBinary, std::string(8192, 'b'));
  seed("c fits", value_type::kBinary, std::string(8191, 'c'));
  seed(std::string(254, 'd').c_str(), value_type::kBinary, "254");
  seed(std::string(255, 'e').c_str(), value_type::kBinary, "255");
  seed("f", value_type::kString, std::string("y\0\0\0", 4));
  const Listing listing = list(narrow(subkey_));
  EXPECT_EQ(listing.names, (std::vector<std::string>{"a", "c fits", std::string(254, 'd'), "f"}));
  EXPECT_EQ(listing.data, (std::vector<std::string>{"x", std::string(8191, 'c'), "254", "y"}));
}

TEST_F(ListingTest, PathsThatNameNoKeyGiveTwoEmptyLists) {
  seed("a", value_type::kString, std::string("x\0\0\0", 4));
  const std::string paths[] = {
      narrow(subkey_) + "\\missing",
      "HKEY_CURRENT_USER\\" + narrow(subkey_),  // prefixes are not recognised here
      narrow(subkey_) + std::string(300, 'p'),  // longer than the path buffer
  };
  for (const std::string& path : paths) {
    const Listing listing = list(path);
    EXPECT_TRUE(listing.names.empty()) << path;
    EXPECT_TRUE(listing.data.empty()) << path;
  }
}

TEST_F(ListingTest, AKeyWithoutValuesGivesTwoEmptyLists) {
  seed("a", value_type::kString, std::string("x\0\0\0", 4));
  KeyHandle key = nullptr;
  const std::u16string child = subkey_ + u"\\empty";
  ASSERT_EQ(platform::createKey(currentUserKey(), child.c_str(), access::kSetValue, &key),
            status::kSuccess);
  platform::closeKey(key);
  const Listing listing = list(narrow(child));
  EXPECT_TRUE(listing.names.empty());
  EXPECT_TRUE(listing.data.empty());
}

}  // namespace
}  // namespace hivekit
