// Reading text and 32-bit values: accepted types, the fixed buffer sizes, the
// expansion of REG_EXPAND_SZ data, and the root search for bare paths.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "core/readers.h"
#include "support/environment.h"
#include "support/test_keys.h"

namespace hivekit {
namespace {

using testing::setEnvironment;

using testing::seedValue;
using testing::uniqueTestKey;

// Builds the stored byte form, low byte first whatever the host's byte order: u"ab" becomes 61 00
// 62 00.
std::string utf16le(const std::u16string& units) {
  std::string bytes;
  for (char16_t unit : units) {
    bytes += static_cast<char>(unit & 0xFF);
    bytes += static_cast<char>(unit >> 8);
  }
  return bytes;
}

// Adds one zero unit, so u"x" takes 4 bytes. A multi-string that already ends its last item with
// NUL gets its closing second NUL from here.
std::string terminated(const std::u16string& units) {
  return utf16le(units) + std::string(2, '\0');
}

// One stored value and what both readers make of it. An empty optional means that the reader must
// return false; for text it also means that the caller's string stays as it was. No row expects
// both a text and a number.
struct ReadCase {
  const char* label;
  ValueType type;
  std::string bytes;
  std::optional<std::u16string> text;   // what readStringValue gives, if it succeeds
  std::optional<std::uint32_t> number;  // what readDwordValue gives, if it succeeds
};

// The longest text that still reads: 2047 units and a terminator are 2048 units, or 4096 bytes.
// One more unit makes 4098 bytes and the read fails.
const std::u16string k2047(2047, u'x');

// For plain strings the expected text is the number of whole units less one, whatever the last
// unit holds: "abc" without terminator is 6 bytes, 3 units, and reads as "ab", while 7 bytes still
// count as 3 units. Embedded NULs survive. Expandable strings differ at the edges: 1 byte gives
// empty text instead of failure, and an expansion that is too long gives the text unexpanded.
// Numbers need exactly 4 bytes of type dword or binary, so a big-endian dword is refused in spite
// of its size.
const ReadCase kReadCases[] = {
    {"sz of 0 bytes", value_type::kString, "", std::nullopt, std::nullopt},
    {"sz of 1 byte", value_type::kString, std::string(1, 'a'), std::nullopt, std::nullopt},
    {"sz of 2 bytes", value_type::kString, std::string(2, '\0'), u"", std::nullopt},
    {"sz of 4096 bytes", value_type::kString, terminated(k2047), k2047, std::nullopt},
    {"sz of 4098 bytes", value_type::kString, terminated(k2047 + u"y"), std::nullopt, std::nullopt},
    {"sz without terminator", value_type::kString, utf16le(u"abc"), u"ab", std::nullopt},
    {"sz of odd size", value_type::kString, terminated(u"ab") + "z", u"ab", std::nullopt},
    {"sz with embedded NUL", value_type::kString, terminated(std::u16string(u"a\0b", 3)),
     std::u16string(u"a\0b", 3), std::nullopt},
    {"sz of 4 bytes is no number", value_type::kString, utf16le(u"ab"), u"a", std::nullopt},
    {"multi_sz a, b", value_type::kMultiString, terminated(std::u16string(u"a\0b\0", 4)),
     std::u16string(u"a\0b\0", 4), std::nullopt},
    {"expand_sz defined", value_type::kExpandString, terminated(u"<%HIVEKIT_TEST_DEFINED%>"),
     u"<expanded>", std::nullopt},
    {"expand_sz undefined", value_type::kExpandString, terminated(u"%HIVEKIT_TEST_UNDEFINED%"),
     u"%HIVEKIT_TEST_UNDEFINED%", std::nullopt},
    {"expand_sz bare terminator", value_type::kExpandString, std::string(2, '\0'), u"",
     std::nullopt},
    {"expand_sz of 1 byte", value_type::kExpandString, std::string(1, 'a'), u"", std::nullopt},
    {"expand_sz too long once expanded", value_type::kExpandString,
     terminated(u"%HIVEKIT_TEST_LONG%"), u"%HIVEKIT_TEST_LONG%", std::nullopt},
    {"dword FF FF FF FF", value_type::kDword, "\xFF\xFF\xFF\xFF", std::nullopt, 0xFFFFFFFFu},
    {"dword 00 00 00 80", value_type::kDword, std::string("\0\0\0\x80", 4), std::nullopt,
     0x80000000u},
    {"dword FF FF FF 7F", value_type::kDword, "\xFF\xFF\xFF\x7F", std::nullopt, 0x7FFFFFFFu},
    {"binary of 4 bytes", value_type::kBinary, std::string("\x01\0\0\0", 4), std::nullopt, 1u},
    {"binary of 3 bytes", value_type::kBinary, "abc", std::nullopt, std::nullopt},
    {"binary of 5 bytes", value_type::kBinary, "abcde", std::nullopt, std::nullopt},
    {"dword big endian", value_type::kDwordBigEndian, std::string("\0\0\0\x01", 4), std::nullopt,
     std::nullopt},
    {"qword", value_type::kQword, std::string("\x01\0\0\0\0\0\0\0", 8), std::nullopt, std::nullopt},
    {"dword of 3 bytes", value_type::kDword, std::string("\x01\0\0", 3), std::nullopt,
     std::nullopt},
};

class ReadersTest : public ::testing::Test {
 protected:
  // Runs once before the first test of the suite, since the expandable rows read these variables.
  // The 3000 characters exceed the 2047 that fit, which forces the fallback to unexpanded text.
  // HIVEKIT_TEST_UNDEFINED must stay unset in the environment for its row to hold.
  static void SetUpTestSuite() {
    setEnvironment("HIVEKIT_TEST_DEFINED", "expanded");
    setEnvironment("HIVEKIT_TEST_LONG", std::string(3000, 'L'));
  }
  const std::u16string subkey_ = uniqueTestKey("readers");
};

// Each row is stored under its own label as the value name and read back at once through both
// readers, so a row also proves that the other reader refuses it.
TEST_F(ReadersTest, EveryValueFormReadsAsTextOrNumberOrNotAtAll) {
  for (const ReadCase& row : kReadCases) {
    // Widens the label one char at a time, which is right only while labels are plain ASCII.
    const std::u16string name(row.label, row.label + std::char_traits<char>::length(row.label));
    // A failed seed ends the whole test, because the reads after it would say nothing about the
    // readers.
    ASSERT_EQ(seedValue(currentUserKey(), subkey_, name, row.type, row.bytes), 0) << row.label;

    // The marker separates two outcomes: a successful read of empty text replaces it with u"", and
    // a failed read must leave it in place.
    WideString text = u"untouched";
    const bool textFound =
        readStringValue(RootKey::kCurrentUser, subkey_.c_str(), name.c_str(), &text);
    EXPECT_EQ(textFound, row.text.has_value()) << row.label;
    EXPECT_EQ(text, row.text.value_or(u"untouched")) << row.label;

    std::uint32_t number = 0;
    const bool numberFound =
        readDwordValue(RootKey::kCurrentUser, subkey_.c_str(), name.c_str(), &number);
    EXPECT_EQ(numberFound, row.number.has_value()) << row.label;
    // Both conditions are needed, since dereferencing an empty optional is undefined. A
    // disagreement between the two has already been reported by the check above.
    if (numberFound && row.number) {
      EXPECT_EQ(number, *row.number) << row.label;
    }
  }
}

// The seeded value makes each miss specific: the key exists but the name does not, then the name
// exists only one key higher, then only under the other root. The last one shows that
// readStringValue stays in the root it is given; the search over roots belongs to the lookup
// functions.
TEST_F(ReadersTest, AbsentValueKeyOrRootFails) {
  ASSERT_EQ(seedValue(currentUserKey(), subkey_, u"present", value_type::kString, terminated(u"x")),
            0);
  WideString text;
  std::uint32_t number = 0;
  EXPECT_FALSE(readStringValue(RootKey::kCurrentUser, subkey_.c_str(), u"absent", &text));
  EXPECT_FALSE(readDwordValue(RootKey::kCurrentUser, subkey_.c_str(), u"absent", &number));
  const std::u16string missingKey = subkey_ + u"\\missing";
  EXPECT_FALSE(readStringValue(RootKey::kCurrentUser, missingKey.c_str(), u"present", &text));
  EXPECT_FALSE(readStringValue(RootKey::kLocalMachine, subkey_.c_str(), u"present", &text));
}

TEST_F(ReadersTest, EmptyValueNameReadsTheDefaultValue) {
  ASSERT_EQ(seedValue(currentUserKey(), subkey_, u"", value_type::kString, terminated(u"dflt")), 0);
  const std::u16string path = u"HKEY_CURRENT_USER\\" + subkey_;
  EXPECT_EQ(lookupString(path, u"", u"none"), u"dflt");
}

// The same subkey in three spellings: bare, which starts the root search, and with each of two
// prefixes, which pins the lookup to one root.
class RootSearchTest : public ::testing::Test {
 protected:
  const std::u16string subkey_ = uniqueTestKey("search");
  const std::u16string machinePath_ = u"HKEY_LOCAL_MACHINE\\" + subkey_;
  const std::u16string userPath_ = u"HKEY_CURRENT_USER\\" + subkey_;
};

TEST_F(RootSearchTest, BarePathFindsMachineValueAfterUserMiss) {
  ASSERT_EQ(seedValue(localMachineKey(), subkey_, u"v", value_type::kString, terminated(u"lm")), 0);
  ASSERT_EQ(
      seedValue(localMachineKey(), subkey_, u"n", value_type::kDword, std::string("\x07\0\0\0", 4)),
      0);
  // Nothing is seeded under the current user, so both lookups must go on to the local machine. The
  // defaults differ from the stored data, so falling back to them would show.
  EXPECT_EQ(lookupString(subkey_, u"v", u"default"), u"lm");
  EXPECT_EQ(lookupUInt32(subkey_, u"n", 99), 7u);
  // With a prefix only the named root is read.
  EXPECT_EQ(lookupString(userPath_, u"v", u"default"), u"default");
  EXPECT_EQ(lookupUInt32(userPath_, u"n", 99), 99u);
}

TEST_F(RootSearchTest, CurrentUserWinsOverLocalMachine) {
  ASSERT_EQ(seedValue(localMachineKey(), subkey_, u"v", value_type::kString, terminated(u"lm")), 0);
  ASSERT_EQ(seedValue(currentUserKey(), subkey_, u"v", value_type::kString, terminated(u"cu")), 0);
  EXPECT_EQ(lookupString(subkey_, u"v", u"default"), u"cu");
  // The prefix skips the current user's value, which would win for the bare path.
  EXPECT_EQ(lookupString(machinePath_, u"v", u"default"), u"lm");
}

// A value that exists but cannot be read as the wanted type counts as a miss. The text lookup
// passes over the user's dword and finds "lm", while the number lookup stops at that same dword
// and returns 1.
TEST_F(RootSearchTest, ValueOfAnotherTypeDoesNotStopTheSearch) {
  ASSERT_EQ(
      seedValue(currentUserKey(), subkey_, u"v", value_type::kDword, std::string("\x01\0\0\0", 4)),
      0);
  ASSERT_EQ(seedValue(localMachineKey(), subkey_, u"v", value_type::kString, terminated(u"lm")), 0);
  EXPECT_EQ(lookupString(subkey_, u"v", u"default"), u"lm");
  EXPECT_EQ(lookupUInt32(subkey_, u"v", 0), 1u);
}

TEST_F(RootSearchTest, ClassesRootIsSearchedForTextOnly) {
  // A bare path beneath HKEY_CLASSES_ROOT: a top-level class key of its own.
  const std::u16string classKey = u"hivekit-test-" + subkey_.substr(subkey_.rfind(u'-') + 1);
  // The class key takes its suffix from the part of subkey_ after the last hyphen. Without a
  // hyphen rfind gives npos, and npos + 1 wraps to 0, so the whole name would be used.
  ASSERT_EQ(seedValue(classesRootKey(), classKey, u"s", value_type::kString, terminated(u"cr")), 0);
  ASSERT_EQ(
      seedValue(classesRootKey(), classKey, u"n", value_type::kDword, std::string("\x05\0\0\0", 4)),
      0);
  EXPECT_EQ(lookupString(classKey, u"s", u"default"), u"cr");
  // The default 42 comes back although 5 is stored. The prefixed lookup that follows returns 5,
  // which shows that the value is readable and only the search leaves this root out.
  EXPECT_EQ(lookupUInt32(classKey, u"n", 42), 42u);
  EXPECT_EQ(lookupUInt32(u"HKEY_CLASSES_ROOT\\" + classKey, u"n", 42), 5u);
}

TEST_F(RootSearchTest, AbsentEverywhereGivesTheDefault) {
  EXPECT_EQ(lookupString(subkey_, u"nothing", u"default"), u"default");
  // The default is handed back unchanged even at the largest 32-bit number, so a caller cannot
  // tell a stored 0xFFFFFFFF from an absent value by the result alone.
  EXPECT_EQ(lookupUInt32(subkey_, u"nothing", 0xFFFFFFFFu), 0xFFFFFFFFu);
}

}  // namespace
}  // namespace hivekit
