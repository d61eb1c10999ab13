// Writing and deleting values: the stored bytes of each writer, the refusal of
// bare paths, key creation along the path, replacement and deletion.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "core/writers.h"
#include "support/test_keys.h"

namespace hivekit {
namespace {

using testing::storedValue;
using testing::uniqueTestKey;

// Writes and deletes values through paths that start with a root's name, then looks at the result
// through storedValue, which takes the root's handle and the subkey apart. path_ and subkey_
// therefore name the same key in two forms, and a test needs both: the writers are given path_,
// the read back subkey_. The fixture creates no key itself, so the first successful write in a
// test also makes the key.
class WritersTest : public ::testing::Test {
 protected:
  // Declared before path_ because members are initialised in that order and path_ is built from
  // it.
  const std::u16string subkey_ = uniqueTestKey("writers");
  const std::u16string path_ = u"HKEY_CURRENT_USER\\" + subkey_;

  testing::StoredValue stored(const std::u16string& name) const {
    return storedValue(currentUserKey(), subkey_, name);
  }
};

struct DwordCase {
  // Signed, although it goes to storeUInt32, so that negative numbers can be shown to keep their
  // bit pattern: -1 is stored as four 0xFF bytes.
  std::int32_t value;
  std::string bytes;
};

TEST_F(WritersTest, DwordIsStoredLeastSignificantByteFirst) {
  // Expected bytes that contain zeros are built with an explicit length, since a plain literal
  // would end at its first zero. 0x12345678 has four different bytes and so shows the whole order:
  // 78 56 34 12.
  const DwordCase cases[] = {
      {7, std::string("\x07\0\0\0", 4)},
      {-1, "\xFF\xFF\xFF\xFF"},
      {INT32_MIN, std::string("\0\0\0\x80", 4)},
      {0x12345678, "\x78\x56\x34\x12"},
  };
  for (const DwordCase& row : cases) {
    ASSERT_TRUE(storeUInt32(path_, u"n", row.value)) << row.value;
    const testing::StoredValue value = stored(u"n");
    EXPECT_EQ(value.type, value_type::kDword);
    EXPECT_EQ(value.bytes, row.bytes) << row.value;
  }
}

TEST_F(WritersTest, StringIsStoredAsUtf16WithOneTerminator) {
  // The emoji lies above U+FFFF and needs a surrogate pair: 0x1F600 - 0x10000 = 0xF600, which
  // gives 0xD83D and 0xDE00, stored as 3D D8 00 DE before the terminator. Empty text still stores
  // the two bytes of its terminator.
  const std::pair<std::u16string, std::string> cases[] = {
      {u"", std::string(2, '\0')},
      {u"ab", std::string("a\0b\0\0\0", 6)},
      {u"\u00E9", std::string("\xE9\0\0\0", 4)},
      {u"\U0001F600", std::string("\x3D\xD8\x00\xDE\0\0", 6)},
  };
  for (const auto& [text, bytes] : cases) {
    ASSERT_TRUE(storeString(path_, u"s", text));
    const testing::StoredValue value = stored(u"s");
    EXPECT_EQ(value.type, value_type::kString);
    EXPECT_EQ(value.bytes, bytes);
  }
}

TEST_F(WritersTest, BinaryIsStoredAsTheBytesAndOneZero) {
  // The text is not widened here: the two UTF-8 bytes C3 A9 stay two bytes and one zero follows,
  // three in all. Empty text gives a value of one byte, not an empty value.
  const std::pair<std::string, std::string> cases[] = {
      {"\xC3\xA9", std::string("\xC3\xA9\0", 3)},
      {"", std::string(1, '\0')},
      {"abc", std::string("abc\0", 4)},
  };
  for (const auto& [text, bytes] : cases) {
    ASSERT_TRUE(storeBinaryValue(path_, u"b", text));
    const testing::StoredValue value = stored(u"b");
    EXPECT_EQ(value.type, value_type::kBinary);
    EXPECT_EQ(value.bytes, bytes);
  }
}

TEST_F(WritersTest, WritingCreatesEveryKeyAlongThePath) {
  const std::u16string deep = path_ + u"\\one\\two\\three";
  ASSERT_TRUE(storeString(deep, u"s", u"deep"));
  EXPECT_EQ(storedValue(currentUserKey(), subkey_ + u"\\one\\two\\three", u"s").bytes,
            std::string("d\0e\0e\0p\0\0\0", 10));
  // The key halfway down is opened by itself, to show that it exists as a key and not just as part
  // of a longer path.
  KeyHandle key = nullptr;
  ASSERT_EQ(
      platform::openKey(currentUserKey(), (subkey_ + u"\\one").c_str(), access::kQueryValue, &key),
      status::kSuccess);
  platform::closeKey(key);
}

TEST_F(WritersTest, AValueOfAnotherTypeIsReplaced) {
  ASSERT_TRUE(storeUInt32(path_, u"v", 1));
  ASSERT_TRUE(storeString(path_, u"v", u"x"));
  EXPECT_EQ(stored(u"v").type, value_type::kString);
  ASSERT_TRUE(storeBinaryValue(path_, u"v", "y"));
  EXPECT_EQ(stored(u"v").type, value_type::kBinary);
  ASSERT_TRUE(storeUInt32(path_, u"v", 2));
  EXPECT_EQ(stored(u"v").type, value_type::kDword);
}

TEST_F(WritersTest, BarePathsAndOtherRootsAreRefusedWithoutTouchingTheRegistry) {
  // In order: no root name, a root the writers do not take, a slash where the backslash belongs,
  // and a root with no subkey behind it.
  const std::u16string refused[] = {subkey_, u"HKEY_USERS\\" + subkey_,
                                    u"HKEY_CURRENT_USER/" + subkey_, u"HKEY_CURRENT_USER"};
  for (const std::u16string& path : refused) {
    EXPECT_FALSE(storeUInt32(path, u"v", 1));
    EXPECT_FALSE(storeString(path, u"v", u"x"));
    EXPECT_FALSE(storeBinaryValue(path, u"v", "x"));
    EXPECT_FALSE(deleteValueAtPath(path, u"v"));
  }
  // Not even the key named by the bare path was created beneath a root.
  KeyHandle key = nullptr;
  // This check works because the test makes no successful write, so a key found under subkey_
  // could come only from a refused call.
  EXPECT_NE(platform::openKey(currentUserKey(), subkey_.c_str(), access::kQueryValue, &key),
            status::kSuccess);
}

TEST_F(WritersTest, DeleteRemovesOneValueOnceAndLeavesTheRest) {
  ASSERT_TRUE(storeString(path_, u"gone", u"x"));
  ASSERT_TRUE(storeString(path_, u"kept", u"y"));
  ASSERT_TRUE(storeString(path_, u"", u"default"));
  EXPECT_TRUE(deleteValueAtPath(path_, u"gone"));
  // A second delete reports false, so the result tells whether a value was removed and not merely
  // that it is absent now.
  EXPECT_FALSE(deleteValueAtPath(path_, u"gone"));
  EXPECT_NE(stored(u"gone").status, status::kSuccess);
  EXPECT_EQ(stored(u"kept").status, status::kSuccess);
  EXPECT_TRUE(deleteValueAtPath(path_, u""));
  EXPECT_NE(stored(u"").status, status::kSuccess);
  // A value called "kept" does exist one key higher, so false here comes from the missing key.
  EXPECT_FALSE(deleteValueAtPath(path_ + u"\\missing", u"kept"));
  // The key itself stays.
  KeyHandle key = nullptr;
  ASSERT_EQ(platform::openKey(currentUserKey(), subkey_.c_str(), access::kQueryValue, &key),
            status::kSuccess);
  platform::closeKey(key);
}

}  // namespace
}  // namespace hivekit
