// The values of the .reg fixtures in test/fixtures/values, read through the
// readers and the listing. The fixtures are imported before this suite runs:
// into the stand-in store by `hivekit import` (a CTest fixture), into Wine's
// registry by its own `reg import` (scripts/test/windows-half.sh).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "core/listing.h"
#include "core/readers.h"
#include "support/environment.h"
#include "support/test_host.h"
#include "support/test_keys.h"

namespace hivekit {
namespace {

using testing::setEnvironment;

using testing::storedValue;

const std::u16string kFixtureKeys = u"Software\\hivekit-fixtures\\";

// Rows are the fixture test/fixtures/values/<fixture>.reg, which stores the
// value "value" beneath HKEY_CURRENT_USER\Software\hivekit-fixtures\<fixture>.
struct ValueForm {
  const char* fixture;
  ValueType type;                       // as the fixture stores it
  std::uint32_t size;                   // bytes, as the fixture stores them
  std::optional<std::u16string> text;   // what lookupString gives, if not the default
  std::optional<std::uint32_t> number;  // what lookupUInt32 gives, if not the default
};

// Names a row by its fixture in test names and messages.
void PrintTo(const ValueForm& row, std::ostream* out) { *out << row.fixture; }

const std::u16string k2047(2047, u'x');

const ValueForm kValueForms[] = {
    {"sz-0-bytes", value_type::kString, 0, std::nullopt, std::nullopt},
    {"sz-1-byte", value_type::kString, 1, std::nullopt, std::nullopt},
    {"sz-2-bytes", value_type::kString, 2, u"", std::nullopt},
    {"sz-4096-bytes", value_type::kString, 4096, k2047, std::nullopt},
    {"sz-4098-bytes", value_type::kString, 4098, std::nullopt, std::nullopt},
    {"sz-unterminated", value_type::kString, 6, u"ab", std::nullopt},
    {"sz-embedded-nul", value_type::kString, 8, std::u16string(u"a\0b", 3), std::nullopt},
    {"multi-sz", value_type::kMultiString, 10, std::u16string(u"a\0b\0", 4), std::nullopt},
    {"expand-sz-defined", value_type::kExpandString, 48, u"<expanded value>", std::nullopt},
    {"expand-sz-undefined", value_type::kExpandString, 44, u"%HIVEKIT_NO_SUCH_VAR%", std::nullopt},
    {"expand-sz-bare-terminator", value_type::kExpandString, 2, u"", std::nullopt},
    {"expand-sz-too-long", value_type::kExpandString, 46, u"%HIVEKIT_FIXTURE_LONG%", std::nullopt},
    {"dword-ffffffff", value_type::kDword, 4, std::nullopt, 0xFFFFFFFFu},
    {"dword-80000000", value_type::kDword, 4, std::nullopt, 0x80000000u},
    {"dword-7fffffff", value_type::kDword, 4, std::nullopt, 0x7FFFFFFFu},
    {"binary-3-bytes", value_type::kBinary, 3, std::nullopt, std::nullopt},
    {"binary-4-bytes", value_type::kBinary, 4, std::nullopt, 1u},
    {"binary-5-bytes", value_type::kBinary, 5, std::nullopt, std::nullopt},
    {"dword-big-endian", value_type::kDwordBigEndian, 4, std::nullopt, std::nullopt},
    {"qword", value_type::kQword, 8, std::nullopt, std::nullopt},
};

// Fixtures that Wine 8's reg import cannot store as written, where Windows'
// reg import and hivekit import store the hex(1) bytes as given. Under Wine
// the test stores their bytes through the registry operations instead.
struct WineImportDifference {
  const char* fixture;
  std::string bytes;  // the fixture's hex(1) data
  const char* reason;
};

const WineImportDifference kWineImportDiffers[] = {
    {"sz-1-byte", "a",
     "Wine 8's reg import crashes on 1-byte hex(1) data, so scripts/test/windows-half.sh leaves "
     "this fixture out"},
    {"sz-unterminated", std::string("a\0b\0c\0", 6),
     "Wine's reg import adds a terminator unit to unterminated hex(1) data"},
};

const WineImportDifference* wineImportDiffers(const ValueForm& row) {
  if (!::hivekit::testing::runningUnderWine()) return nullptr;
  for (const WineImportDifference& difference : kWineImportDiffers) {
    if (std::strcmp(difference.fixture, row.fixture) == 0) return &difference;
  }
  return nullptr;
}

std::u16string wide(const char* ascii) { return std::u16string(ascii, ascii + std::strlen(ascii)); }

class FixtureValueForms : public ::testing::TestWithParam<ValueForm> {
 protected:
  // The variables the expansion fixtures name.
  static void SetUpTestSuite() {
    setEnvironment("HIVEKIT_FIXTURE_VAR", "expanded value");
    setEnvironment("HIVEKIT_FIXTURE_LONG", std::string(3000, 'L'));
  }
};

TEST_P(FixtureValueForms, ReadAsTextAsNumberOrAsAbsent) {
  const ValueForm& row = GetParam();
  const std::u16string subkey = kFixtureKeys + wide(row.fixture);
  if (const WineImportDifference* difference = wineImportDiffers(row)) {
    ASSERT_EQ(testing::seedValue(currentUserKey(), subkey, u"value", row.type, difference->bytes),
              status::kSuccess)
        << difference->reason;
  }
  const testing::StoredValue stored = storedValue(currentUserKey(), subkey, u"value");
  ASSERT_EQ(stored.status, status::kSuccess) << "the fixture is not imported";
  EXPECT_EQ(stored.type, row.type);
  EXPECT_EQ(stored.bytes.size(), row.size);

  // A bare path finds the same value beneath HKEY_CURRENT_USER.
  for (const std::u16string& path : {u"HKEY_CURRENT_USER\\" + subkey, subkey}) {
    EXPECT_EQ(lookupString(path, u"value", u"DEFAULT"), row.text.value_or(u"DEFAULT"));
    EXPECT_EQ(lookupUInt32(path, u"value", 12345), row.number.value_or(12345));
  }
}

std::string fixtureName(const ::testing::TestParamInfo<ValueForm>& info) {
  std::string name = info.param.fixture;
  for (char& c : name) {
    if (c == '-') c = '_';
  }
  return name;
}

INSTANTIATE_TEST_SUITE_P(Fixtures, FixtureValueForms, ::testing::ValuesIn(kValueForms),
                         fixtureName);

TEST(FixtureRootSearch, BarePathsSearchTheRootsInTurn) {
  const std::u16string base = u"Software\\hivekit-fixtures\\";
  EXPECT_EQ(lookupString(base + u"search-machine-only", u"value", u"d"), u"lm");
  EXPECT_EQ(lookupUInt32(base + u"search-machine-only", u"number", 0), 7u);
  EXPECT_EQ(lookupString(u"HKEY_CURRENT_USER\\" + base + u"search-machine-only", u"value", u"d"),
            u"d");
  EXPECT_EQ(lookupString(base + u"search-user-wins", u"value", u"d"), u"cu");
  EXPECT_EQ(lookupString(u"HKEY_LOCAL_MACHINE\\" + base + u"search-user-wins", u"value", u"d"),
            u"lm");
  // A REG_DWORD beneath HKEY_CURRENT_USER hides no REG_SZ beneath HKEY_LOCAL_MACHINE.
  EXPECT_EQ(lookupString(base + u"search-type-mismatch", u"value", u"d"), u"lm");
  EXPECT_EQ(lookupUInt32(base + u"search-type-mismatch", u"value", 0), 1u);
  // HKEY_CLASSES_ROOT is the third root for text and no root for numbers.
  EXPECT_EQ(lookupString(u"hivekit-fixtures-classes", u"value", u"d"), u"cr");
  EXPECT_EQ(lookupUInt32(u"hivekit-fixtures-classes", u"number", 9), 9u);
  EXPECT_EQ(lookupUInt32(u"HKEY_CLASSES_ROOT\\hivekit-fixtures-classes", u"number", 9), 5u);
  EXPECT_EQ(lookupUInt32(u"hkey_classes_root\\hivekit-fixtures-classes", u"number", 9), 5u);
}

// The listing fixtures create their values in name order, the order in which
// Wine enumerates them, so both registries list them alike.
struct Listing {
  std::vector<std::string> names;
  std::vector<std::string> data;
};

Listing listed(const char* fixture) {
  Listing listing;
  enumerateValues(std::string("Software\\hivekit-fixtures\\") + fixture, &listing.names,
                  &listing.data);
  return listing;
}

TEST(FixtureListing, DataOfEveryFormAreListedUpToTheirFirstZeroByte) {
  const Listing listing = listed("listing-data-forms");
  EXPECT_EQ(listing.names,
            (std::vector<std::string>{"", "dword 0", "dword 1", "dword 256", "empty", "expand",
                                      "long binary", "multi", "short binary"}));
  EXPECT_EQ(listing.data, (std::vector<std::string>{"default", "", "\x01", "", "", "%HOME%",
                                                    std::string(40, 'z'), "a", "AB"}));
}

TEST(FixtureListing, ValuesThatDoNotFitAreLeftOutOfBothLists) {
  const Listing listing = listed("listing-too-big");
  EXPECT_EQ(listing.names,
            (std::vector<std::string>{"a", "c 8191 bytes", std::string(254, 'd'), "f"}));
  EXPECT_EQ(listing.data,
            (std::vector<std::string>{"fits", std::string(8191, 'c'), "254", "fits too"}));
}

}  // namespace
}  // namespace hivekit
