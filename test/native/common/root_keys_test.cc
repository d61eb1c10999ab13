// The roots, their names and the predefined handles that stand for them.
#include <gtest/gtest.h>

#include <cstdint>

#include "common/root_keys.h"

namespace hivekit {
namespace {

TEST(RootKeyHandle, PredefinedValues) {
  EXPECT_EQ(rootKeyHandle(RootKey::kClassesRoot), predefinedKey(0x80000000u));
  EXPECT_EQ(rootKeyHandle(RootKey::kCurrentUser), predefinedKey(0x80000001u));
  EXPECT_EQ(rootKeyHandle(RootKey::kLocalMachine), predefinedKey(0x80000002u));
  EXPECT_EQ(rootKeyHandle(RootKey::kNone), nullptr);
}

TEST(RootKeyHandle, EachRootIsTheRootOfItsHandleAndNoOtherHandleIsARoot) {
  for (const RootKeyName& name : kRootKeyNames) {
    EXPECT_EQ(rootKeyOf(rootKeyHandle(name.root)), name.root);
  }
  EXPECT_EQ(rootKeyOf(usersKey()), RootKey::kNone);
  EXPECT_EQ(rootKeyOf(nullptr), RootKey::kNone);
}

TEST(PredefinedKeys, TheHandlesWindowsPredefinesAndNoOthers) {
  for (std::uint32_t code : {0x80000000u, 0x80000003u, 0x80000007u, 0x80000050u, 0x80000060u}) {
    EXPECT_TRUE(isPredefinedKey(predefinedKey(code))) << std::hex << code;
  }
  for (std::uint32_t code : {0x80000008u, 0x80000051u, 0x7FFFFFFFu, 0u, 1u}) {
    EXPECT_FALSE(isPredefinedKey(predefinedKey(code))) << std::hex << code;
  }
  // A handle is predefined only in the sign-extended form the Windows headers give.
  if (sizeof(KeyHandle) > 4) {
    EXPECT_FALSE(isPredefinedKey(reinterpret_cast<KeyHandle>(std::uintptr_t{0x80000001u})));
  }
}

}  // namespace
}  // namespace hivekit
