// Listing a key's values through the narrow functions: alignment, data up to
// the first zero byte, values that do not fit, and paths that name nothing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/listing.h"
#include "support/test_keys.h"

namespace hivekit {
namespace {

using testing::narrow;
using testing::seedValue;
using testing::uniqueTestKey;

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
    ASSERT_EQ(seedValue(currentUserKey(), subkey_, std::u16string(name, name + strlen(name)), type,
                        bytes),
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
