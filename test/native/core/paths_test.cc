// Splitting registry paths into root and subkey.
#include <gtest/gtest.h>

#include <string>

#include "core/paths.h"

namespace hivekit {
namespace {

// A row with RootKey::kNone expects subkey to equal path in full, because nothing was split off.
struct SplitCase {
  std::u16string path;
  RootKey root;
  std::u16string subkey;
};

// The prefix ends with exactly one backslash. Of two backslashes after the root, the second stays
// in the subkey, and a root name with its backslash and nothing more gives that root and an empty
// subkey.
const SplitCase kSplitCases[] = {
    {u"HKEY_CURRENT_USER\\Software\\Example", RootKey::kCurrentUser, u"Software\\Example"},
    {u"hkey_local_machine\\Software\\Example", RootKey::kLocalMachine, u"Software\\Example"},
    {u"Hkey_Local_Machine\\Software\\Example", RootKey::kLocalMachine, u"Software\\Example"},
    {u"HKEY_CLASSES_ROOT\\.txt", RootKey::kClassesRoot, u".txt"},
    {u"HKEY_CURRENT_USER\\", RootKey::kCurrentUser, u""},
    {u"HKEY_CURRENT_USER\\\\Software", RootKey::kCurrentUser, u"\\Software"},
    {u"HKEY_CURRENT_USER\\a/b\\", RootKey::kCurrentUser, u"a/b\\"},
    // No prefix: the whole path is the subkey.
    {u"HKEY_CURRENT_USER", RootKey::kNone, u"HKEY_CURRENT_USER"},
    {u"HKEY_CURRENT_USER/Software", RootKey::kNone, u"HKEY_CURRENT_USER/Software"},
    {u" HKEY_CURRENT_USER\\Software", RootKey::kNone, u" HKEY_CURRENT_USER\\Software"},
    {u"HKEY_USERS\\S-1-5-18", RootKey::kNone, u"HKEY_USERS\\S-1-5-18"},
    {u"HKEY_CURRENT_CONFIG\\System", RootKey::kNone, u"HKEY_CURRENT_CONFIG\\System"},
    {u"HKCU\\Software", RootKey::kNone, u"HKCU\\Software"},
    {u"HKEY-CURRENT-USER\\Software", RootKey::kNone, u"HKEY-CURRENT-USER\\Software"},
    {u"", RootKey::kNone, u""},
    {u"Software\\Example", RootKey::kNone, u"Software\\Example"},
    // Only A-Z fold: fullwidth letters and KELVIN SIGN are other characters.
    {u"HKEY_LOCAL_MACHINE\\x", RootKey::kLocalMachine, u"x"},
    {u"H\u212AEY_LOCAL_MACHINE\\x", RootKey::kNone, u"H\u212AEY_LOCAL_MACHINE\\x"},
    {u"\uFF28KEY_CLASSES_ROOT\\x", RootKey::kNone, u"\uFF28KEY_CLASSES_ROOT\\x"},
    {u"hkey_current_user\u0130\\x", RootKey::kNone, u"hkey_current_user\u0130\\x"},
};

TEST(SplitRootPrefix, Table) {
  for (const SplitCase& row : kSplitCases) {
    const SplitPath split = splitRootPrefix(row.path.c_str());
    EXPECT_EQ(split.root, row.root) << std::string(row.path.begin(), row.path.end());
    // subkey is a pointer, so it is wrapped in a string to compare characters rather than
    // addresses.
    EXPECT_EQ(std::u16string(split.subkey), row.subkey);
  }
}

// The result borrows from its argument, so the path must outlive the SplitPath. HKEY_CLASSES_ROOT
// has 17 characters and its backslash makes 18, the offset at which ".txt" starts.
TEST(SplitRootPrefix, SubkeyPointsIntoThePath) {
  const std::u16string path = u"HKEY_CLASSES_ROOT\\.txt";
  EXPECT_EQ(splitRootPrefix(path.c_str()).subkey, path.c_str() + 18);
}

TEST(SplitRootPrefix, PathShorterThanAPrefixStopsAtItsEnd) {
  // The terminator must end the comparison: nothing past it is read.
  const char16_t path[] = {u'H', u'K', u'E', u'Y', u'\0', u'C', u'U'};
  // Index 4 holds the terminator where a prefix has its underscore, so the comparison has to fail
  // there, before it reaches the C and U behind it.
  EXPECT_EQ(splitRootPrefix(path).root, RootKey::kNone);
}

}  // namespace
}  // namespace hivekit
