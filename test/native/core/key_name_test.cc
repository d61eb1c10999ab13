// Derived registry names: the hash is a stored format and must never change.
#include <gtest/gtest.h>

#include <string>

#include "core/key_name.h"

namespace hivekit {
namespace {

struct KeyNameCase {
  std::string name;
  std::string derived;
};

const KeyNameCase kKeyNameCases[] = {
    {"", "_h5381"},
    {"abc", "abc_h193409669"},
    {"caf\xC3\xA9", "caf\xC3\xA9_h176734187"},  // bytes >= 0x80 widen with their sign
    {"undefined", "undefined_h2620553983"},     // 10 digits, unsigned
    {"42", "42_h5859203"},
    {"ab", "ab_h5860902"},
};

TEST(DerivedRegistryKeyName, WorkedExamples) {
  for (const KeyNameCase& row : kKeyNameCases) {
    EXPECT_EQ(derivedRegistryKeyName(row.name), row.derived) << row.name;
  }
}

TEST(RegistryKeyNameHash, StepsOfTheWorkedExample) {
  EXPECT_EQ(registryKeyNameHash("c"), 177606u);
  EXPECT_EQ(registryKeyNameHash("ca"), 5861095u);
  EXPECT_EQ(registryKeyNameHash("caf"), 193416097u);
  EXPECT_EQ(registryKeyNameHash("caf\xC3"), 2207203330u);
  EXPECT_EQ(registryKeyNameHash("caf\xC3\xA9"), 176734187u);
}

}  // namespace
}  // namespace hivekit
