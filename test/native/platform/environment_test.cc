// Expansion of %NAME% references, as ExpandEnvironmentStringsW does it, on
// both registries' systems: the stand-in's over the process environment, and
// kernel32's.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "common/types.h"
#include "platform/environment.h"
#include "support/environment.h"

namespace hivekit {
namespace {

using testing::setEnvironment;

class EnvironmentExpansion : public ::testing::Test {
 protected:
  // Expands source into a buffer of size units; the returned text is what was
  // written, and *needed the count returned.
  static std::u16string expand(const std::u16string& source, std::uint32_t size,
                               std::uint32_t* needed) {
    std::vector<WideChar> buffer(size + 1, u'#');
    *needed = platform::expandEnvironmentStrings(source.c_str(), buffer.data(), size);
    if (*needed == 0 || *needed > size) return std::u16string(buffer.data(), size);
    return std::u16string(buffer.data());
  }
  static std::u16string expand(const std::u16string& source) {
    std::uint32_t needed = 0;
    return expand(source, 1024, &needed);
  }
};

TEST_F(EnvironmentExpansion, ReferencesAreReplacedByTheirValues) {
  setEnvironment("HIVEKIT_TEST_DIR", "C:\\Data");
  setEnvironment("HIVEKIT_TEST_Mixed", "mixed");
  EXPECT_EQ(expand(u"%HIVEKIT_TEST_DIR%\\file"), u"C:\\Data\\file");
  EXPECT_EQ(expand(u"[%HIVEKIT_TEST_DIR%%HIVEKIT_TEST_DIR%]"), u"[C:\\DataC:\\Data]");
  EXPECT_EQ(expand(u"%hivekit_test_mixed%"), u"mixed");  // names match without regard to case
  EXPECT_EQ(expand(u"no references"), u"no references");
  EXPECT_EQ(expand(u""), u"");
}

TEST_F(EnvironmentExpansion, WhatNamesNoVariableStaysAsWritten) {
  EXPECT_EQ(expand(u"%HIVEKIT_TEST_UNDEFINED%"), u"%HIVEKIT_TEST_UNDEFINED%");
  EXPECT_EQ(expand(u"100% sure"), u"100% sure");
  EXPECT_EQ(expand(u"%"), u"%");
  EXPECT_EQ(expand(u"a%%b"), u"a%%b");
}

TEST_F(EnvironmentExpansion, TheCountIncludesTheTerminatorAndTooSmallGivesTheSizeNeeded) {
  setEnvironment("HIVEKIT_TEST_WORD", "word");
  std::uint32_t needed = 0;
  EXPECT_EQ(expand(u"<%HIVEKIT_TEST_WORD%>", 7, &needed), u"<word>");
  EXPECT_EQ(needed, 7u);
  expand(u"<%HIVEKIT_TEST_WORD%>", 6, &needed);
  EXPECT_EQ(needed, 7u);
  EXPECT_EQ(platform::expandEnvironmentStrings(u"<%HIVEKIT_TEST_WORD%>", nullptr, 0), 7u);
}

}  // namespace
}  // namespace hivekit
