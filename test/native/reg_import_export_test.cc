// The whole road of the hivekit command: values in the store, exported, written as
// a .reg file, parsed and imported into a store emptied of them, come back alike.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/standin/reg_document.h"
#include "platform/standin/reg_file.h"
#include "platform/text.h"
#include "support/awkward_values.h"
#include "support/test_keys.h"

namespace hivekit::standin {
namespace {

using Kind = RegOperation::Kind;

// Leaves the value name, type and data as RegOperation starts them, which is enough for creating
// or deleting a key. A caller that sets a value fills those three fields in afterwards.
RegOperation keyOperation(Kind kind, RegRoot root, const WideString& keyPath) {
  RegOperation operation;
  operation.kind = kind;
  operation.root = root;
  operation.keyPath = keyPath;
  return operation;
}

// EXPECT rather than ASSERT, since gtest's ASSERT macros need a function that returns void. After
// a failed export the caller still goes on with whatever keys holds.
std::vector<ExportedKey> exported(RegRoot root, const WideString& keyPath) {
  std::vector<ExportedKey> keys;
  EXPECT_EQ(exportKeys(root, keyPath, &keys), status::kSuccess);
  return keys;
}

// Compares by position, so the order of keys and values counts as well as their content. The sizes
// are asserted first because the loops index both lists by the length of expected.
void expectSameKeys(const std::vector<ExportedKey>& actual,
                    const std::vector<ExportedKey>& expected) {
  ASSERT_EQ(actual.size(), expected.size());
  for (std::size_t k = 0; k < expected.size(); ++k) {
    SCOPED_TRACE(wideToUtf8(expected[k].keyPath));
    EXPECT_EQ(actual[k].root, expected[k].root);
    EXPECT_EQ(actual[k].keyPath, expected[k].keyPath);
    ASSERT_EQ(actual[k].values.size(), expected[k].values.size());
    for (std::size_t v = 0; v < expected[k].values.size(); ++v) {
      const ExportedValue& want = expected[k].values[v];
      const ExportedValue& got = actual[k].values[v];
      EXPECT_EQ(got.name, want.name) << v;
      EXPECT_EQ(got.type, want.type) << wideToUtf8(want.name);
      EXPECT_EQ(got.data, want.data) << wideToUtf8(want.name);
    }
  }
}

TEST(RegImportExport, EveryAwkwardValueSurvivesTheFile) {
  const WideString base = testing::uniqueTestKey("reg-import-export");
  // Creating empty\deeper also has to bring base and empty into being, and neither has a create
  // operation of its own. Together with Values that makes the four keys counted below.
  std::vector<RegOperation> seed = {
      keyOperation(Kind::kCreateKey, RegRoot::kCurrentUser, base + u"\\empty\\deeper")};
  for (const auto& value : testing::awkwardValues()) {
    RegOperation set = keyOperation(Kind::kSetValue, RegRoot::kCurrentUser, base + u"\\Values");
    set.valueName = value.name;
    set.type = value.type;
    set.data = value.bytes;
    seed.push_back(set);
  }
  std::string error;
  ASSERT_EQ(applyOperations(seed, &error), status::kSuccess) << error;
  const std::vector<ExportedKey> before = exported(RegRoot::kCurrentUser, base);
  ASSERT_EQ(before.size(), 4u);  // base, empty, empty\deeper, Values

  std::string file;
  ASSERT_TRUE(writeRegFile(before, &file, &error)) << error;
  std::vector<RegOperation> parsed;
  ASSERT_TRUE(parseRegFile("export.reg", file, &parsed, &error)) << error;
  // The delete runs ahead of the parsed operations. Without it the seeded values would still be in
  // the store, and a value lost in the file would go unnoticed.
  std::vector<RegOperation> reimport = {
      keyOperation(Kind::kDeleteKeyTree, RegRoot::kCurrentUser, base)};
  reimport.insert(reimport.end(), parsed.begin(), parsed.end());
  ASSERT_EQ(applyOperations(reimport, &error), status::kSuccess) << error;

  expectSameKeys(exported(RegRoot::kCurrentUser, base), before);
}

}  // namespace
}  // namespace hivekit::standin
