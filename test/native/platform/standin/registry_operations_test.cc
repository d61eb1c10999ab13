// What only the stand-in's registry operations do, beyond what the shared
// suite asks of both registries: handles that are not its own, the length a
// name that does not fit needs, every unit of a name, keys deleted while open,
// and the depth limit.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "common/root_keys.h"
#include "common/status.h"
#include "common/types.h"
#include "platform/registry_operations.h"
#include "platform/text.h"
#include "store/process_store_operations.h"
#include "support/test_keys.h"

namespace hivekit {
namespace {

using std::string_literals::operator""s;
using testing::uniqueTestKey;

// These tests call the registry functions directly and check exact statuses at the edges of
// handles, names and depth. Those that need stored data work below a key named by uniqueTestKey
// under the current user's root. The store's operations give a second way to the same data: one
// test exports names it wrote through the platform calls, another deletes a tree while a handle
// into it is open.
TEST(StandinHandles, OtherPredefinedKeysAndForeignValuesAreInvalidHandles) {
  // The last two are pointers that no call returned, so they must be turned away without being
  // read through.
  const KeyHandle invalid[] = {usersKey(),
                               predefinedKey(0x80000004u),
                               predefinedKey(0x80000005u),
                               predefinedKey(0x80000050u),
                               reinterpret_cast<KeyHandle>(0x1234),
                               reinterpret_cast<KeyHandle>(~std::uintptr_t{0} >> 1)};
  for (const KeyHandle handle : invalid) {
    // Starts null so that the check at the end of the loop shows that neither failing call handed
    // out a handle.
    KeyHandle key = nullptr;
    EXPECT_EQ(platform::openKey(handle, u"", access::kRead, &key), status::kInvalidHandle);
    EXPECT_EQ(platform::createKey(handle, u"x", access::kSetValue, &key), status::kInvalidHandle);
    std::uint32_t size = 0;
    EXPECT_EQ(platform::queryValue(handle, u"v", nullptr, nullptr, &size), status::kInvalidHandle);
    // No data with a size of 0 leaves the handle as the only thing to refuse.
    EXPECT_EQ(platform::setValue(handle, u"v", value_type::kBinary, nullptr, 0),
              status::kInvalidHandle);
    EXPECT_EQ(key, nullptr);
  }
  // Predefined keys are never closed; anything else that is not open is invalid.
  EXPECT_EQ(platform::closeKey(usersKey()), status::kSuccess);
  EXPECT_EQ(platform::closeKey(reinterpret_cast<KeyHandle>(0x1234)), status::kInvalidHandle);
}

TEST(StandinEnumeration, ANameThatDoesNotFitReportsTheLengthItNeeds) {
  const std::u16string base = uniqueTestKey("name-length");
  ASSERT_EQ(testing::seedValue(currentUserKey(), base, u"twelve-chars", value_type::kBinary, "x"),
            status::kSuccess);
  KeyHandle key = nullptr;
  ASSERT_EQ(platform::openKey(currentUserKey(), base.c_str(), access::kRead, &key),
            status::kSuccess);
  WideChar name[8];
  // Holds the buffer's capacity going in and the needed length coming out. The 12 expected below
  // counts the characters of "twelve-chars" without a terminating zero.
  std::uint32_t nameLength = 8;
  EXPECT_EQ(platform::enumValue(key, 0, name, &nameLength, nullptr, nullptr, nullptr),
            status::kMoreData);
  EXPECT_EQ(nameLength, 12u);
  platform::closeKey(key);
}

TEST(StandinNames, EveryUnitOfANameIsKept) {
  const std::u16string base = uniqueTestKey("units");
  // A leading byte-order mark, unpaired surrogates and a pair: all distinct names.
  const std::u16string names[] = {u"abc", u"\uFEFFabc", u"a\xD800", u"a\xDC00", u"a\U0001F600"};
  // Each name serves as subkey, value name and, in UTF-8, as data, so names that were merged would
  // overwrite one another. The two unpaired surrogates both turn into U+FFFD in UTF-8 and give
  // equal bytes, which is why the exported names are compared too.
  for (const std::u16string& name : names) {
    ASSERT_EQ(testing::seedValue(currentUserKey(), base + u"\\" + name, name, value_type::kBinary,
                                 wideToUtf8(name)),
              status::kSuccess);
  }
  for (const std::u16string& name : names) {
    EXPECT_EQ(testing::storedValue(currentUserKey(), base + u"\\" + name, name).bytes,
              wideToUtf8(name));
  }
  std::vector<regfile::ExportedKey> keys;
  ASSERT_EQ(store::exportKeys(RootKey::kCurrentUser, base, &keys), status::kSuccess);
  // The base key itself and one key for each of the five names. The base comes first, so the loop
  // starts at 1.
  ASSERT_EQ(keys.size(), 6u);
  std::vector<std::u16string> exported;
  for (std::size_t i = 1; i < keys.size(); ++i) {
    exported.push_back(keys[i].keyPath.substr(keys[i].keyPath.rfind(u'\\') + 1));
    ASSERT_EQ(keys[i].values.size(), 1u);
    EXPECT_EQ(keys[i].values[0].name, exported.back());
  }
  // Both lists are sorted because the order of export is not under test; the comparison is still
  // unit for unit.
  std::sort(exported.begin(), exported.end());
  std::vector<std::u16string> expected(std::begin(names), std::end(names));
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(exported, expected);
}

TEST(StandinKeys, AKeyDeletedWhileOpenTakesNoMoreValues) {
  const std::u16string base = uniqueTestKey("deleted-while-open");
  KeyHandle key = nullptr;
  // Both rights are asked for, so the failures after the deletion cannot come from missing access.
  ASSERT_EQ(platform::createKey(currentUserKey(), (base + u"\\doomed").c_str(),
                                access::kSetValue | access::kQueryValue, &key),
            status::kSuccess);
  ASSERT_EQ(platform::setValue(key, u"v", value_type::kBinary,
                               reinterpret_cast<const std::uint8_t*>("x"), 1),
            status::kSuccess);
  regfile::RegOperation remove;
  remove.kind = regfile::RegOperation::Kind::kDeleteKeyTree;
  // Deletes the parent, so the open key goes as part of a tree and not by its own name.
  remove.keyPath = base;
  ASSERT_EQ(store::applyOperations({remove}, nullptr), status::kSuccess);

  std::uint32_t size = 0;
  // The answer is kFileNotFound and not kInvalidHandle: the handle outlives its key and must still
  // be closed, which succeeds below.
  EXPECT_EQ(platform::queryValue(key, u"v", nullptr, nullptr, &size), status::kFileNotFound);
  EXPECT_NE(platform::setValue(key, u"w", value_type::kBinary,
                               reinterpret_cast<const std::uint8_t*>("y"), 1),
            status::kSuccess);
  EXPECT_EQ(platform::closeKey(key), status::kSuccess);
  KeyHandle reopened = nullptr;
  // Also shows that the refused write did not bring the path back.
  EXPECT_EQ(platform::openKey(currentUserKey(), base.c_str(), access::kRead, &reopened),
            status::kFileNotFound);
}

TEST(StandinKeys, PathsReachAtMost512LevelsBelowTheirRoot) {
  const std::u16string base = uniqueTestKey("depth");
  std::u16string path = base;
  // Levels are separators plus one: "a\b" has one backslash and two levels. The loop below adds
  // one level at a time until the path has exactly 512.
  const std::size_t baseDepth = std::count(base.begin(), base.end(), u'\\') + 1;
  while (std::count(path.begin(), path.end(), u'\\') + 1 < 512) path += u"\\d";
  KeyHandle key = nullptr;
  ASSERT_EQ(platform::createKey(currentUserKey(), path.c_str(), access::kSetValue, &key),
            status::kSuccess);
  platform::closeKey(key);
  EXPECT_EQ(platform::openKey(currentUserKey(), path.c_str(), access::kRead, &key),
            status::kSuccess);
  platform::closeKey(key);
  // One level more, 513 in all.
  const std::u16string deeper = path + u"\\d";
  EXPECT_EQ(platform::createKey(currentUserKey(), deeper.c_str(), access::kSetValue, &key),
            status::kInvalidParameter);
  // The key does not exist either, yet the depth is what gets reported, not kFileNotFound.
  EXPECT_EQ(platform::openKey(currentUserKey(), deeper.c_str(), access::kRead, &key),
            status::kInvalidParameter);
  // Confirms that the base was shallower than the limit, so the loop did build the path up to it.
  EXPECT_GT(512u, baseDepth);
}

}  // namespace
}  // namespace hivekit
