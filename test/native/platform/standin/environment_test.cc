// The stand-in's own rule for environment names: Windows keeps one variable per
// name whatever its case, a POSIX environment may hold several.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "common/types.h"
#include "platform/environment.h"

namespace hivekit {
namespace {

TEST(StandinEnvironment, AnExactNameMatchComesBeforeOneOfAnotherCase) {
  setenv("HIVEKIT_TEST_CASE", "upper", 1);
  setenv("hivekit_test_case", "lower", 1);
  WideChar buffer[64];
  ASSERT_EQ(platform::expandEnvironmentStrings(u"%hivekit_test_case%", buffer, 64), 6u);
  EXPECT_EQ(std::u16string(buffer), u"lower");
  ASSERT_EQ(platform::expandEnvironmentStrings(u"%HIVEKIT_TEST_CASE%", buffer, 64), 6u);
  EXPECT_EQ(std::u16string(buffer), u"upper");
  // A name holding '=' matches no variable.
  setenv("HIVEKIT_TEST_EQ", "b=c", 1);
  ASSERT_EQ(platform::expandEnvironmentStrings(u"%HIVEKIT_TEST_EQ=b%", buffer, 64), 20u);
  EXPECT_EQ(std::u16string(buffer), u"%HIVEKIT_TEST_EQ=b%");
}

}  // namespace
}  // namespace hivekit
