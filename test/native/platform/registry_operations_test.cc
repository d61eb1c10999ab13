// The registry operations through the platform interface alone, so that the same
// cases run against the stand-in store and against advapi32. Every test works
// beneath a subkey of its own run and deletes nothing it did not make.
//
// Two behaviours differ under Wine 8 and sit in suites of their own, which
// assert Wine's behaviour there: the order values enumerate in (Wine sorts them
// by name), and the merge of HKEY_CURRENT_USER\Software\Classes into
// HKEY_CLASSES_ROOT (Wine shows the machine's classes only). Three smaller ones are named where
// they occur: the longest key name, the access right of the value count, and the name buffer of a
// failed enumeration.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "common/root_keys.h"
#include "common/status.h"
#include "common/types.h"
#include "platform/registry_operations.h"
#include "platform/text.h"
#include "support/awkward_values.h"
#include "support/test_host.h"
#include "support/test_keys.h"

namespace hivekit {
namespace {

using std::string_literals::operator""s;
using testing::regSz;
using testing::seedValue;
using testing::storedValue;
using testing::uniqueTestKey;
using testing::utf16Bytes;

// Enough to set, query, count, enumerate and delete values through one handle:
// TheDefaultValueHasTheEmptyName does all five with it.
constexpr AccessMask kReadWrite = access::kQueryValue | access::kSetValue;

// Closes the key it holds when it goes out of scope.
class ScopedKey {
 public:
  // Starts out null, so a holder whose open failed has nothing to close.
  ScopedKey() = default;
  // Two copies would hold the same handle and both close it, and the second close would hit a
  // handle that is already invalid or has been given out again.
  ScopedKey(const ScopedKey&) = delete;
  ScopedKey& operator=(const ScopedKey&) = delete;
  // The null check covers a holder that was never filled and one emptied by release(). The status
  // of the close is dropped, so a test that cares about it closes the key itself.
  ~ScopedKey() {
    if (key_ != nullptr) platform::closeKey(key_);
  }
  // To be passed as the out parameter of an open or create, and only while the holder is empty: a
  // handle already held would be overwritten without being closed.
  KeyHandle* receiver() { return &key_; }
  KeyHandle get() const { return key_; }
  // Hands the key over: the caller closes it.
  KeyHandle release() {
    // The member is cleared before the handle leaves, so the destructor does not close a key that
    // now belongs to the caller.
    const KeyHandle key = key_;
    key_ = nullptr;
    return key;
  }

 private:
  KeyHandle key_ = nullptr;
};

// The pointer lives only as long as the string. A temporary, as in bytesOf("y") inside a call,
// lasts until that call has returned, but the result must not be kept in a variable beyond it.
const std::uint8_t* bytesOf(const std::string& bytes) {
  return reinterpret_cast<const std::uint8_t*>(bytes.data());
}

// Counts NUL bytes like any others, which is why DWORD data are written with the s suffix:
// "\x07\x00\x00\x00"s has size 4, while the plain literal would stop at its first NUL and give 1.
std::uint32_t sizeOf(const std::string& bytes) { return static_cast<std::uint32_t>(bytes.size()); }

// The name of the running test, for a key of its own.
std::string testName() {
  // GoogleTest sets the current test before it constructs the fixture, so this is not null when
  // base_ is initialised. Outside a running test it would be null.
  const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
  return std::string(info->test_suite_name()) + "." + info->name();
}

// Tests build their keys with create(), which fails the test when the key cannot be made, and
// probe with open(), which hands the status back so that a refusal can be the expected answer.
// Both work below base_ under the current user's root, and the suites further down inherit them.
class RegistryOperations : public ::testing::Test {
 protected:
  // Creates subkey beneath the test's own key (or the key itself) with access.
  void create(const std::u16string& subkey, AccessMask access, ScopedKey* key) {
    // base_ need not exist beforehand, since createKey makes every key on the path. An empty
    // subkey must not leave a trailing backslash, hence the two cases.
    const std::u16string path = subkey.empty() ? base_ : base_ + u"\\" + subkey;
    // A failed ASSERT in a helper returns from the helper only. The test then runs on with a null
    // handle, and its later calls answer kInvalidHandle.
    ASSERT_EQ(platform::createKey(currentUserKey(), path.c_str(), access, key->receiver()),
              status::kSuccess);
  }
  Status open(const std::u16string& subkey, AccessMask access, ScopedKey* key) {
    // Built as in create(), so the same subkey text reaches the same key through either helper.
    const std::u16string path = subkey.empty() ? base_ : base_ + u"\\" + subkey;
    return platform::openKey(currentUserKey(), path.c_str(), access, key->receiver());
  }
  void set(KeyHandle key, const std::u16string& name, ValueType type, const std::string& bytes) {
    // A non-NUL unit after the bytes: Windows adds a missing string terminator
    // when the unit after the data is NUL.
    const std::string guarded = bytes + "\xFF\xFF";
    // The size is that of bytes, not of guarded: for "x" the call is told 1 byte although three
    // lie in memory. The guard is there to be seen past the end, never to be stored.
    ASSERT_EQ(platform::setValue(key, name.c_str(), type, bytesOf(guarded), sizeOf(bytes)),
              status::kSuccess);
  }
  // GoogleTest constructs a fixture object for each test, so this is worked out anew each time. It
  // stays the same within one test, which is what lets storedValue() find by path what was written
  // through a handle.
  const std::u16string base_ = uniqueTestKey(testName().c_str());
};

TEST_F(RegistryOperations, EveryAwkwardValueComesBackAsStored) {
  // All the values go beneath the one key. The ASSERT on seeding ends the whole loop, while the
  // EXPECTs on the result let the remaining values be tried; the trace label tells which value
  // failed.
  for (const testing::AwkwardValue& value : testing::awkwardValues()) {
    SCOPED_TRACE(value.label);
    ASSERT_EQ(seedValue(currentUserKey(), base_, value.name, value.type, value.bytes),
              status::kSuccess);
    const testing::StoredValue stored = storedValue(currentUserKey(), base_, value.name);
    EXPECT_EQ(stored.status, status::kSuccess);
    EXPECT_EQ(stored.type, value.type);
    EXPECT_EQ(stored.bytes, value.bytes);
  }
}

TEST_F(RegistryOperations, QueryGivesTheSizeAndLeavesASmallBufferUntouched) {
  ScopedKey key;
  create(u"", kReadWrite, &key);
  const std::string bytes = "0123456789";
  set(key.get(), u"ten", value_type::kBinary, bytes);

  // With no data buffer the call is a question about type and size. It succeeds although size goes
  // in as 0; kMoreData is kept for a real buffer that is too small.
  ValueType type = value_type::kNone;
  std::uint32_t size = 0;
  EXPECT_EQ(platform::queryValue(key.get(), u"ten", &type, nullptr, &size), status::kSuccess);
  EXPECT_EQ(type, value_type::kBinary);
  EXPECT_EQ(size, 10u);

  std::uint8_t buffer[16];
  std::memset(buffer, 0xCC, sizeof buffer);
  // One byte short of the ten stored. The type is reset as well, so the check below shows that it
  // is filled in even when the data are refused.
  size = 9;
  type = value_type::kNone;
  EXPECT_EQ(platform::queryValue(key.get(), u"ten", &type, buffer, &size), status::kMoreData);
  EXPECT_EQ(size, 10u);
  EXPECT_EQ(type, value_type::kBinary);
  // All sixteen bytes are checked, because a partial copy of the nine that would fit also counts
  // as touching the buffer.
  for (std::uint8_t byte : buffer) EXPECT_EQ(byte, 0xCC);

  // An exact fit must be accepted, and the byte after it must still hold the 0xCC from the memset.
  // The null type pointer shows that the type may be left unasked.
  size = 10;
  EXPECT_EQ(platform::queryValue(key.get(), u"ten", nullptr, buffer, &size), status::kSuccess);
  EXPECT_EQ(size, 10u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 10), bytes);
  EXPECT_EQ(buffer[10], 0xCC);
}

TEST_F(RegistryOperations, MissingKeysAndValuesAreNotFound) {
  ScopedKey key;
  create(u"", kReadWrite, &key);
  ScopedKey missing;
  // Null, as nothing was opened yet. ScopedKey relies on a failed open leaving it so: its
  // destructor would otherwise try to close whatever had been written there.
  const KeyHandle sentinel = missing.get();
  EXPECT_EQ(open(u"missing", access::kQueryValue, &missing), status::kFileNotFound);
  EXPECT_EQ(missing.get(), sentinel);  // untouched on failure

  std::uint32_t size = 0;
  EXPECT_EQ(platform::queryValue(key.get(), u"missing", nullptr, nullptr, &size),
            status::kFileNotFound);
  EXPECT_EQ(platform::deleteValue(key.get(), u"missing"), status::kFileNotFound);

  set(key.get(), u"once", value_type::kDword, "\x01\x00\x00\x00"s);
  // The second delete has to answer just as for a name that never existed, so no trace of the
  // deleted value may remain visible.
  EXPECT_EQ(platform::deleteValue(key.get(), u"once"), status::kSuccess);
  EXPECT_EQ(platform::deleteValue(key.get(), u"once"), status::kFileNotFound);
  EXPECT_EQ(platform::queryValue(key.get(), u"once", nullptr, nullptr, &size),
            status::kFileNotFound);
}

TEST_F(RegistryOperations, ReplacingAValueChangesItsTypeAndData) {
  ScopedKey key;
  create(u"", kReadWrite, &key);
  set(key.get(), u"v", value_type::kDword, "\x07\x00\x00\x00"s);
  set(key.get(), u"v", value_type::kString, regSz(u"seven"));
  // The second write is longer than the four bytes of the first and of another type. Both must
  // come from the later write alone.
  const testing::StoredValue stored = storedValue(currentUserKey(), base_, u"v");
  EXPECT_EQ(stored.type, value_type::kString);
  EXPECT_EQ(stored.bytes, regSz(u"seven"));
}

TEST_F(RegistryOperations, NamesMatchWithoutRegardToCase) {
  struct CasePair {
    std::u16string created;
    std::u16string looked;
  };
  // Each pair serves as key name and as value name. The last one folds in both directions within a
  // single name: Ä is looked up as ä, while pfel is looked up as PFEL.
  const CasePair pairs[] = {
      {u"MixedCase", u"mIXEDcASE"},
      {u"caf\u00E9", u"CAF\u00C9"},                    // é and É
      {u"\u0436\u0443\u043A", u"\u0416\u0423\u041A"},  // жук and ЖУК
      {u"\u00C4pfel", u"\u00E4PFEL"},                  // Ä and ä
  };
  for (const CasePair& pair : pairs) {
    ScopedKey created;
    create(pair.created, kReadWrite, &created);
    set(created.get(), pair.created, value_type::kBinary, "x");
    ScopedKey opened;
    ASSERT_EQ(open(pair.looked, access::kQueryValue, &opened), status::kSuccess);
    std::uint32_t size = 0;
    EXPECT_EQ(platform::queryValue(opened.get(), pair.looked.c_str(), nullptr, nullptr, &size),
              status::kSuccess);
    EXPECT_EQ(size, 1u);
  }
  // One unit folds to one unit: ß is not SS.
  ScopedKey sharp;
  // If ß were folded to two letters, this name would become STRASSE and the open below would find
  // it.
  create(u"stra\u00DFe", kReadWrite, &sharp);
  ScopedKey spelledOut;
  EXPECT_EQ(open(u"STRASSE", access::kQueryValue, &spelledOut), status::kFileNotFound);
}

TEST_F(RegistryOperations, NamesKeepTheSpellingOfTheirCreation) {
  ScopedKey key;
  create(u"CamelKey", kReadWrite, &key);
  set(key.get(), u"CamelValue", value_type::kBinary, "1");
  set(key.get(), u"CAMELVALUE", value_type::kBinary, "2");  // replaces, keeps the name

  ScopedKey opened;
  ASSERT_EQ(open(u"CAMELKEY", access::kRead, &opened), status::kSuccess);
  std::uint32_t count = 0;
  ASSERT_EQ(platform::queryValueCount(opened.get(), &count), status::kSuccess);
  // One value, not two: the write to CAMELVALUE landed on CamelValue.
  EXPECT_EQ(count, 1u);
  WideChar name[64];
  std::uint32_t nameLength = 64;
  std::uint8_t data[8];
  std::uint32_t size = sizeof data;
  ASSERT_EQ(platform::enumValue(opened.get(), 0, name, &nameLength, nullptr, data, &size),
            status::kSuccess);
  EXPECT_EQ(std::u16string(name), u"CamelValue");
  // The string is built from the returned size, which has gone from 8 to 1. The data carry no
  // terminator of their own.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(data), size), "2");
}

TEST_F(RegistryOperations, AnEmptySubkeyOpensTheKeyItself) {
  ScopedKey key;
  create(u"", kReadWrite, &key);
  set(key.get(), u"v", value_type::kBinary, "same");
  for (const WideChar* subkey :
       {static_cast<const WideChar*>(u""), static_cast<const WideChar*>(nullptr)}) {
    // The handle is closed at the end of each pass while key stays open, so the second pass also
    // shows that closing one handle leaves another to the same key usable.
    ScopedKey again;
    ASSERT_EQ(platform::openKey(key.get(), subkey, access::kQueryValue, again.receiver()),
              status::kSuccess);
    std::uint32_t size = 0;
    EXPECT_EQ(platform::queryValue(again.get(), u"v", nullptr, nullptr, &size), status::kSuccess);
    EXPECT_EQ(size, 4u);
  }
}

TEST_F(RegistryOperations, KeysAreReachedThroughAnOpenedKey) {
  ScopedKey child;
  create(u"parent\\child", kReadWrite, &child);
  set(child.get(), u"v", value_type::kBinary, "deep");
  ScopedKey parent;
  // This key was not created by name; it exists because it lies on the path to parent\child.
  ASSERT_EQ(open(u"parent", access::kQueryValue, &parent), status::kSuccess);
  ScopedKey reached;
  ASSERT_EQ(platform::openKey(parent.get(), u"child", access::kQueryValue, reached.receiver()),
            status::kSuccess);
  std::uint32_t size = 0;
  EXPECT_EQ(platform::queryValue(reached.get(), u"v", nullptr, nullptr, &size), status::kSuccess);
  EXPECT_EQ(size, 4u);
  ScopedKey made;
  // The parent handle has only the query right, yet creating beneath it must succeed. What the new
  // handle may do comes from the access argument of this call.
  ASSERT_EQ(platform::createKey(parent.get(), u"sibling\\below", kReadWrite, made.receiver()),
            status::kSuccess);
  ScopedKey sibling;
  EXPECT_EQ(open(u"parent\\sibling\\below", access::kQueryValue, &sibling), status::kSuccess);
}

TEST_F(RegistryOperations, CreateMakesEveryKeyOnThePath) {
  ScopedKey deepest;
  create(u"a\\b\\c", kReadWrite, &deepest);
  // The two upper keys were made on the way to the third, and each must open in its own right.
  for (const char16_t* path : {u"a", u"a\\b", u"a\\b\\c"}) {
    ScopedKey key;
    EXPECT_EQ(open(path, access::kQueryValue, &key), status::kSuccess);
  }
  // Creating what exists opens it.
  set(deepest.get(), u"v", value_type::kBinary, "kept");
  ScopedKey again;
  create(u"a\\b\\c", kReadWrite, &again);
  std::uint32_t size = 0;
  // A create that started the key afresh would lose v, and this would be kFileNotFound.
  EXPECT_EQ(platform::queryValue(again.get(), u"v", nullptr, nullptr, &size), status::kSuccess);
}

TEST_F(RegistryOperations, BackslashesSeparateKeysAndSlashesDoNot) {
  ScopedKey key;
  create(u"one\\two", kReadWrite, &key);
  set(key.get(), u"v", value_type::kBinary, "2");
  // A doubled or trailing backslash acts as one separator.
  for (const char16_t* path : {u"one\\\\two", u"one\\two\\", u"one\\two\\\\"}) {
    ScopedKey same;
    ASSERT_EQ(open(path, access::kQueryValue, &same), status::kSuccess);
    std::uint32_t size = 0;
    // v was set on one\two alone, so finding it proves which key the path led to; a successful
    // open would not be enough.
    EXPECT_EQ(platform::queryValue(same.get(), u"v", nullptr, nullptr, &size), status::kSuccess);
  }
  // A forward slash is part of a name.
  ScopedKey slashed;
  // This has to come before the create below, which makes a key of exactly this name.
  EXPECT_EQ(open(u"one/two", access::kQueryValue, &slashed), status::kFileNotFound);
  ScopedKey made;
  create(u"one/two", kReadWrite, &made);
  ScopedKey notNested;
  // The new key one/two lies directly beneath the test's key, so a path that runs through one\two
  // must not come upon it.
  EXPECT_EQ(open(u"one\\two\\..\\one/two", access::kQueryValue, &notNested), status::kFileNotFound);
  // A leading backslash is a bad path, for every root and every kind of open.
  ScopedKey refused;
  // base_ is a good path by itself, so the backslash in front is the only reason for the refusals
  // that follow.
  const std::u16string leading = u"\\" + base_;
  EXPECT_EQ(
      platform::openKey(currentUserKey(), leading.c_str(), access::kQueryValue, refused.receiver()),
      status::kBadPathname);
  EXPECT_EQ(platform::createKey(currentUserKey(), leading.c_str(), kReadWrite, refused.receiver()),
            status::kBadPathname);
  EXPECT_EQ(platform::openKey(key.get(), u"\\x", access::kQueryValue, refused.receiver()),
            status::kBadPathname);
  // Still null after three refusals, which is also why the same holder could be handed out three
  // times.
  EXPECT_EQ(refused.get(), nullptr);
}

TEST_F(RegistryOperations, KeyNamesHoldUpTo255Characters) {
  // The limit is per name and not per path: the whole path is base_, a backslash and these 255
  // characters, and it is accepted.
  const std::u16string longest(255, u'k');
  ScopedKey fits;
  create(longest, kReadWrite, &fits);
  ScopedKey opened;
  EXPECT_EQ(open(longest, access::kQueryValue, &opened), status::kSuccess);

  // Windows refuses 256 characters; Wine 8 takes 256 and refuses from 257 on.
  const std::u16string tooLong(testing::runningUnderWine() ? 257 : 256, u'k');
  // Create and open must both reject the name itself. For the open that means kInvalidParameter,
  // not the kFileNotFound that a well-formed name of no key would get.
  ScopedKey refused;
  const std::u16string path = base_ + u"\\" + tooLong;
  EXPECT_EQ(platform::createKey(currentUserKey(), path.c_str(), kReadWrite, refused.receiver()),
            status::kInvalidParameter);
  EXPECT_EQ(
      platform::openKey(currentUserKey(), path.c_str(), access::kQueryValue, refused.receiver()),
      status::kInvalidParameter);
}

TEST_F(RegistryOperations, ValueNamesHoldUpTo16383Characters) {
  ScopedKey key;
  create(u"", kReadWrite, &key);
  const std::u16string longest(16383, u'v');
  set(key.get(), longest, value_type::kBinary, "long name");
  std::uint32_t size = 0;
  EXPECT_EQ(platform::queryValue(key.get(), longest.c_str(), nullptr, nullptr, &size),
            status::kSuccess);
  // Nine is the length of "long name", so the full-length name led to the value just written.
  EXPECT_EQ(size, 9u);
}

TEST_F(RegistryOperations, AccessRightsAreChecked) {
  // Rights belong to the handle, not to the key. This one stays open while others with fewer
  // rights are opened on the same key, and each is judged by what it was opened with.
  ScopedKey made;
  create(u"", kReadWrite, &made);
  set(made.get(), u"v", value_type::kBinary, "x");

  ScopedKey readOnly;
  ASSERT_EQ(open(u"", access::kQueryValue, &readOnly), status::kSuccess);
  // w is a name that does not exist yet, so its absence at the end shows that the refused write
  // left nothing behind.
  EXPECT_EQ(platform::setValue(readOnly.get(), u"w", value_type::kBinary, bytesOf("y"), 1),
            status::kAccessDenied);
  EXPECT_EQ(platform::deleteValue(readOnly.get(), u"v"), status::kAccessDenied);

  ScopedKey writeOnly;
  ASSERT_EQ(open(u"", access::kSetValue, &writeOnly), status::kSuccess);
  std::uint32_t size = 0;
  // v does exist, so the answer can only be about the right and not about the name.
  EXPECT_EQ(platform::queryValue(writeOnly.get(), u"v", nullptr, nullptr, &size),
            status::kAccessDenied);
  std::uint32_t count = 0;
  // Windows asks KEY_QUERY_VALUE for the value count; Wine 8 checks no right.
  EXPECT_EQ(platform::queryValueCount(writeOnly.get(), &count),
            testing::runningUnderWine() ? status::kSuccess : status::kAccessDenied);

  ScopedKey read;
  ASSERT_EQ(open(u"", access::kRead, &read), status::kSuccess);
  EXPECT_EQ(platform::queryValue(read.get(), u"v", nullptr, nullptr, &size), status::kSuccess);

  // The 64-bit and 32-bit view flags are accepted and reach the same key.
  for (AccessMask view : {access::kWow64View64, access::kWow64View32}) {
    ScopedKey viewed;
    // The view flag grants no right by itself, so it is combined with the one the query needs.
    ASSERT_EQ(open(u"", access::kQueryValue | view, &viewed), status::kSuccess);
    EXPECT_EQ(platform::queryValue(viewed.get(), u"v", nullptr, nullptr, &size), status::kSuccess);
  }
  // Nothing was changed through the keys that lacked the right.
  EXPECT_EQ(storedValue(currentUserKey(), base_, u"v").bytes, "x");
  EXPECT_EQ(storedValue(currentUserKey(), base_, u"w").status, status::kFileNotFound);
}

TEST_F(RegistryOperations, AClosedKeyIsAnInvalidHandle) {
  ScopedKey key;
  create(u"", kReadWrite, &key);
  // Taken out of the holder so that its destructor does not close it again. No key may be opened
  // successfully before the last use of closed: the system may give a closed handle's number to a
  // new key, and the checks would then reach a live one.
  const KeyHandle closed = key.release();
  ASSERT_EQ(platform::closeKey(closed), status::kSuccess);

  std::uint32_t size = 0;
  EXPECT_EQ(platform::queryValue(closed, u"v", nullptr, nullptr, &size), status::kInvalidHandle);
  EXPECT_EQ(platform::setValue(closed, u"v", value_type::kBinary, bytesOf("x"), 1),
            status::kInvalidHandle);
  EXPECT_EQ(platform::deleteValue(closed, u"v"), status::kInvalidHandle);
  std::uint32_t count = 0;
  EXPECT_EQ(platform::queryValueCount(closed, &count), status::kInvalidHandle);
  WideChar name[8];
  std::uint32_t nameLength = 8;
  EXPECT_EQ(platform::enumValue(closed, 0, name, &nameLength, nullptr, nullptr, nullptr),
            status::kInvalidHandle);
  ScopedKey child;
  // The empty subkey would open the key itself, so this shows that the handle is checked even when
  // there is no name to look up.
  EXPECT_EQ(platform::openKey(closed, u"", access::kQueryValue, child.receiver()),
            status::kInvalidHandle);
  EXPECT_EQ(platform::closeKey(closed), status::kInvalidHandle);
  EXPECT_EQ(platform::queryValue(nullptr, u"v", nullptr, nullptr, &size), status::kInvalidHandle);
  // Closing a predefined root is allowed and changes nothing.
  EXPECT_EQ(platform::closeKey(currentUserKey()), status::kSuccess);
  // The holder can be used again here because the open through the closed handle failed and left
  // it null.
  EXPECT_EQ(open(u"", access::kQueryValue, &child), status::kSuccess);
}

TEST_F(RegistryOperations, NamesFullOfSqlAreJustNames) {
  // Holds no backslash, so it is a single key name; the slash within it does not separate. The
  // quotes, comment marks and format specifiers must all come back as plain characters.
  const std::u16string hostile = u"'; DROP TABLE keys; -- \" OR 1=1 /* %s %n";
  ScopedKey key;
  create(hostile, kReadWrite, &key);
  set(key.get(), hostile, value_type::kBinary, "'); DELETE FROM key_values; --");
  set(key.get(), u"plain", value_type::kBinary, "still here");
  const std::u16string path = base_ + u"\\" + hostile;
  EXPECT_EQ(storedValue(currentUserKey(), path, hostile).bytes, "'); DELETE FROM key_values; --");
  EXPECT_EQ(storedValue(currentUserKey(), path, u"plain").bytes, "still here");
  ScopedKey sibling;
  // This is the name above cut off after its first two dashes. A store that lost the rest as a
  // comment would have a key of this name, and the open would succeed.
  EXPECT_EQ(open(u"'; DROP TABLE keys; --", access::kQueryValue, &sibling), status::kFileNotFound);
}

TEST_F(RegistryOperations, TheDefaultValueHasTheEmptyName) {
  ScopedKey key;
  create(u"", kReadWrite, &key);
  // Called directly because set() takes a std::u16string, which cannot stand for a null name.
  ASSERT_EQ(platform::setValue(key.get(), nullptr, value_type::kString, bytesOf(regSz(u"by null")),
                               sizeOf(regSz(u"by null"))),
            status::kSuccess);
  EXPECT_EQ(storedValue(currentUserKey(), base_, u"").bytes, regSz(u"by null"));
  set(key.get(), u"", value_type::kString, regSz(u"by empty"));
  std::uint32_t size = 0;
  EXPECT_EQ(platform::queryValue(key.get(), nullptr, nullptr, nullptr, &size), status::kSuccess);
  EXPECT_EQ(size, sizeOf(regSz(u"by empty")));

  std::uint32_t count = 0;
  ASSERT_EQ(platform::queryValueCount(key.get(), &count), status::kSuccess);
  // The write with a null name and the one with an empty name reached the same value, so there is
  // one to count.
  EXPECT_EQ(count, 1u);
  // Filled with x beforehand, so that the NUL checked below must have been written by the call.
  WideChar name[8] = u"x";
  std::uint32_t nameLength = 8;
  ASSERT_EQ(platform::enumValue(key.get(), 0, name, &nameLength, nullptr, nullptr, nullptr),
            status::kSuccess);
  EXPECT_EQ(nameLength, 0u);
  EXPECT_EQ(name[0], u'\0');
  EXPECT_EQ(platform::deleteValue(key.get(), u""), status::kSuccess);
  // The delete by empty name has already removed the value, so the same value under its null name
  // is gone too.
  EXPECT_EQ(platform::deleteValue(key.get(), nullptr), status::kFileNotFound);
}

// Adds nothing to the fixture. The class gives these tests a suite name, by which they can be
// filtered and which testName() puts into their key.
class RegistryEnumeration : public RegistryOperations {};

TEST_F(RegistryEnumeration, NamesAndDataOfEveryValue) {
  ScopedKey key;
  create(u"", kReadWrite, &key);
  set(key.get(), u"binary", value_type::kBinary, "\x01\x00\x02"s);
  set(key.get(), u"dword", value_type::kDword, "\x00\x01\x00\x00"s);
  set(key.get(), u"text", value_type::kString, regSz(u"abc"));

  ScopedKey listed;
  ASSERT_EQ(open(u"", access::kRead, &listed), status::kSuccess);
  std::uint32_t count = 0;
  ASSERT_EQ(platform::queryValueCount(listed.get(), &count), status::kSuccess);
  ASSERT_EQ(count, 3u);
  struct Entry {
    std::u16string name;
    ValueType type;
    std::string data;
  };
  std::vector<Entry> entries;
  for (std::uint32_t index = 0; index < count; ++index) {
    // The buffers and sizes are set up afresh in each pass because the call overwrites nameLength
    // and size with what it returned. After "binary" size is 3; carried over, it would be too
    // small for the four bytes of "dword".
    WideChar name[32];
    std::uint32_t nameLength = 32;
    std::uint8_t data[32];
    std::uint32_t size = sizeof data;
    ValueType type = value_type::kNone;
    ASSERT_EQ(platform::enumValue(listed.get(), index, name, &nameLength, &type, data, &size),
              status::kSuccess);
    // The count goes in as room including the terminator and comes back as the length without it.
    EXPECT_EQ(nameLength, std::char_traits<WideChar>::length(name));
    entries.push_back({name, type, std::string(reinterpret_cast<char*>(data), size)});
  }
  // Names created in sorted order: every registry lists them alike. Data come
  // back as stored, text as its UTF-16 units.
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].name, u"binary");
  EXPECT_EQ(entries[0].type, value_type::kBinary);
  EXPECT_EQ(entries[0].data, "\x01\x00\x02"s);
  EXPECT_EQ(entries[1].name, u"dword");
  EXPECT_EQ(entries[1].data, "\x00\x01\x00\x00"s);
  EXPECT_EQ(entries[2].name, u"text");
  EXPECT_EQ(entries[2].type, value_type::kString);
  EXPECT_EQ(entries[2].data, regSz(u"abc"));

  WideChar name[32];
  std::uint32_t nameLength = 32;
  // Valid indexes run from 0 to 2, so 3 is the first one past the end.
  EXPECT_EQ(platform::enumValue(listed.get(), 3, name, &nameLength, nullptr, nullptr, nullptr),
            status::kNoMoreItems);
}

TEST_F(RegistryEnumeration, BuffersThatDoNotFitAreLeftUntouched) {
  ScopedKey key;
  create(u"", kReadWrite, &key);
  set(key.get(), u"sixchr", value_type::kBinary, "0123456789");
  ScopedKey listed;
  ASSERT_EQ(open(u"", access::kRead, &listed), status::kSuccess);

  // The size alone, with no data buffer.
  WideChar name[16];
  std::uint32_t nameLength = 16;
  std::uint32_t size = 0;
  ASSERT_EQ(platform::enumValue(listed.get(), 0, name, &nameLength, nullptr, nullptr, &size),
            status::kSuccess);
  EXPECT_EQ(size, 10u);
  EXPECT_EQ(nameLength, 6u);

  // Data one byte short: the size needed comes back, the buffer stays as it was.
  std::uint8_t data[16];
  std::memset(data, 0xCC, sizeof data);
  // Restored from the 6 left by the call above. Otherwise the name would not fit either, and
  // kMoreData would say nothing about the data.
  nameLength = 16;
  size = 9;
  EXPECT_EQ(platform::enumValue(listed.get(), 0, name, &nameLength, nullptr, data, &size),
            status::kMoreData);
  EXPECT_EQ(size, 10u);
  for (std::uint8_t byte : data) EXPECT_EQ(byte, 0xCC);

  // A name buffer without room for the terminator.
  std::fill(std::begin(name), std::end(name), u'Z');
  // "sixchr" takes seven units with its terminator, so six is one too few. The data have their
  // full room of 16, which leaves the name as the only cause of the failure.
  nameLength = 6;
  size = sizeof data;
  EXPECT_EQ(platform::enumValue(listed.get(), 0, name, &nameLength, nullptr, data, &size),
            status::kMoreData);
  // Wine 8's RegEnumValueW writes what fits of the name, terminated, all the same.
  if (!testing::runningUnderWine()) {
    for (WideChar c : name) EXPECT_EQ(c, u'Z');
  }

  // Exactly enough for the six characters and the terminator.
  nameLength = 7;
  size = sizeof data;
  EXPECT_EQ(platform::enumValue(listed.get(), 0, name, &nameLength, nullptr, data, &size),
            status::kSuccess);
  EXPECT_EQ(nameLength, 6u);
  EXPECT_EQ(std::u16string(name), u"sixchr");
  EXPECT_EQ(size, 10u);
}

// What enumValues hands over, index by index, copied out of the visit.
struct Enumerated {
  // Index and status are always meaningful. The other fields hold their blank values unless the
  // status is kSuccess, and both producers below keep to that so that their results can be
  // compared whole.
  std::uint32_t index;
  Status status;
  std::u16string name;
  ValueType type;
  std::string data;
};

// Lets EXPECT_EQ compare whole vectors of answers. A field added to the struct must be added here
// too, or differences in it would go unnoticed.
bool operator==(const Enumerated& a, const Enumerated& b) {
  return a.index == b.index && a.status == b.status && a.name == b.name && a.type == b.type &&
         a.data == b.data;
}

// GoogleTest prints entries with this when a comparison fails. Data appear as a byte count, since
// they may not be printable.
std::ostream& operator<<(std::ostream& out, const Enumerated& e) {
  return out << "{index " << e.index << ", status " << e.status << ", name \"" << wideToUtf8(e.name)
             << "\", type " << e.type << ", " << e.data.size() << " bytes}";
}

class RecordingVisitor final : public platform::ValueVisitor {
 public:
  void visit(std::uint32_t index, const platform::EnumeratedValue& value) override {
    // A failed index is recorded as well, with blank name, type and data; the value's other fields
    // are not read in that case.
    Enumerated entry{index, value.status, u"", value_type::kNone, ""};
    if (value.status == status::kSuccess) {
      entry.name.assign(value.name, value.nameLength);
      EXPECT_EQ(value.name[value.nameLength], 0) << "the name is terminated";
      entry.type = value.type;
      entry.data.assign(reinterpret_cast<const char*>(value.data), value.byteCount);
    }
    seen.push_back(entry);
  }
  // Kept in the order of the visits. Comparing it with the result of oneByOne() therefore also
  // checks that each index is visited once and in ascending order.
  std::vector<Enumerated> seen;
};

// What enumValue answers for each index below count, with buffers of those sizes.
std::vector<Enumerated> oneByOne(KeyHandle key, std::uint32_t count, std::uint32_t nameUnits,
                                 std::uint32_t dataBytes) {
  std::vector<Enumerated> answers;
  for (std::uint32_t index = 0; index < count; ++index) {
    // The extra element is not mentioned in the sizes passed. It keeps data() from being null when
    // a size is 0, since a null data buffer would turn the call into a question about the size
    // alone.
    std::vector<WideChar> name(nameUnits + 1);
    std::vector<std::uint8_t> data(dataBytes + 1);
    std::uint32_t nameLength = nameUnits;
    std::uint32_t size = dataBytes;
    ValueType type = value_type::kNone;
    Enumerated entry{
        index, platform::enumValue(key, index, name.data(), &nameLength, &type, data.data(), &size),
        u"", value_type::kNone, ""};
    // Name, type and data are taken over on success only. A kMoreData answer can still fill in
    // type and size, and copying those would make the entry differ from the visitor's blank one.
    if (entry.status == status::kSuccess) {
      entry.name.assign(name.data(), nameLength);
      entry.type = type;
      entry.data.assign(reinterpret_cast<const char*>(data.data()), size);
    }
    answers.push_back(entry);
  }
  return answers;
}

// The listing in one step answers every index as enumValue would with the same
// buffers: a name or data that does not fit is kMoreData, an index past the
// last value kNoMoreItems, and a closed key kInvalidHandle at every index.
TEST_F(RegistryEnumeration, InOneStepEachIndexIsAnsweredAsEnumValueAnswersIt) {
  ScopedKey key;
  create(u"", kReadWrite, &key);
  set(key.get(), u"a", value_type::kBinary, "\x01\x00\x02"s);
  set(key.get(), u"eightchr", value_type::kString, regSz(u"x"));  // no room for its terminator
  set(key.get(), u"big", value_type::kBinary, "123456789");       // a byte too many
  set(key.get(), u"d", value_type::kDword, "\x07\x00\x00\x00"s);
  set(key.get(), u"empty", value_type::kString, "");

  ScopedKey listed;
  ASSERT_EQ(open(u"", access::kRead, &listed), status::kSuccess);
  // Eight units include the terminator, so "eightchr", which needs nine, does not fit; nor do the
  // nine bytes of "big". That leaves "a", "d" and "empty" as the three successes, and indexes 5
  // and 6 lie past the end.
  constexpr std::uint32_t kNameUnits = 8;
  constexpr std::uint32_t kDataBytes = 8;
  constexpr std::uint32_t kCount = 7;  // two past the last
  RecordingVisitor visitor;
  platform::enumValues(listed.get(), kCount, kNameUnits, kDataBytes, visitor);
  const std::vector<Enumerated> expected = oneByOne(listed.get(), kCount, kNameUnits, kDataBytes);
  EXPECT_EQ(visitor.seen, expected);
  // Tallied by status and not by index, because the place of each value depends on the system's
  // order. This also guards against both listings agreeing on the wrong answers.
  std::map<Status, int> statuses;
  for (const Enumerated& entry : expected) ++statuses[entry.status];
  EXPECT_EQ(statuses[status::kSuccess], 3);
  EXPECT_EQ(statuses[status::kMoreData], 2);
  EXPECT_EQ(statuses[status::kNoMoreItems], 2);

  const KeyHandle closed = listed.release();
  ASSERT_EQ(platform::closeKey(closed), status::kSuccess);
  RecordingVisitor afterClose;
  // A closed key does not cut the listing short: the visitor is still called for both indexes.
  platform::enumValues(closed, 2, kNameUnits, kDataBytes, afterClose);
  EXPECT_EQ(afterClose.seen, oneByOne(closed, 2, kNameUnits, kDataBytes));
  // An ASSERT, because the next line indexes into the vector.
  ASSERT_EQ(afterClose.seen.size(), 2u);
  EXPECT_EQ(afterClose.seen[1].status, status::kInvalidHandle);
}

class RegistryEnumerationOrder : public RegistryOperations {
 protected:
  std::vector<std::string> names() {
    ScopedKey key;
    // These are EXPECTs because a fatal ASSERT returns without a value, which a function returning
    // a vector does not allow.
    EXPECT_EQ(open(u"", access::kRead, &key), status::kSuccess);
    std::uint32_t count = 0;
    EXPECT_EQ(platform::queryValueCount(key.get(), &count), status::kSuccess);
    std::vector<std::string> listed;
    for (std::uint32_t index = 0; index < count; ++index) {
      WideChar name[32];
      std::uint32_t nameLength = 32;
      // Null data and size pointers ask for the name alone.
      EXPECT_EQ(platform::enumValue(key.get(), index, name, &nameLength, nullptr, nullptr, nullptr),
                status::kSuccess);
      listed.push_back(wideToUtf8(name, nameLength));
    }
    return listed;
  }
};

// Windows keeps creation order. Wine 8 differs here alone: it keeps a key's
// values sorted by name, case-insensitively, whatever the order of writes.
TEST_F(RegistryEnumerationOrder, ValuesEnumerateInCreationOrder) {
  const bool sorted = testing::runningUnderWine();
  // Mu stands between beta and zeta because case is ignored; a plain comparison of character codes
  // would put the capital first.
  const std::vector<std::string> byName{"alpha", "beta", "Mu", "zeta"};
  ScopedKey key;
  create(u"", kReadWrite, &key);
  for (const char16_t* name : {u"zeta", u"alpha", u"Mu", u"beta"}) {
    set(key.get(), name, value_type::kBinary, "x");
  }
  EXPECT_EQ(names(), sorted ? byName : (std::vector<std::string>{"zeta", "alpha", "Mu", "beta"}));

  // Replacing keeps a value's place; deleting and creating again puts it last.
  set(key.get(), u"ALPHA", value_type::kDword, "\x01\x00\x00\x00"s);
  // Writing ALPHA changed type and data, but the value keeps both its second place and the
  // spelling alpha.
  EXPECT_EQ(names(), sorted ? byName : (std::vector<std::string>{"zeta", "alpha", "Mu", "beta"}));
  ASSERT_EQ(platform::deleteValue(key.get(), u"zeta"), status::kSuccess);
  set(key.get(), u"zeta", value_type::kBinary, "y");
  // The three left move up, with no gap in the indexes, and the new zeta follows them.
  EXPECT_EQ(names(), sorted ? byName : (std::vector<std::string>{"alpha", "Mu", "beta", "zeta"}));
}

// Machine-wide keys: writing them on Windows needs an administrator.
class RegistryMachineKeys : public RegistryOperations {};

TEST_F(RegistryMachineKeys, TheRootsAreTreesOfTheirOwn) {
  ScopedKey user;
  // Both keys have the same path and differ only in the root. If the trees shared anything, the
  // second write would replace the first and "user" would not come back.
  ASSERT_EQ(platform::createKey(currentUserKey(), base_.c_str(), kReadWrite, user.receiver()),
            status::kSuccess);
  set(user.get(), u"where", value_type::kBinary, "user");
  ScopedKey machine;
  ASSERT_EQ(platform::createKey(localMachineKey(), base_.c_str(), kReadWrite, machine.receiver()),
            status::kSuccess);
  set(machine.get(), u"where", value_type::kBinary, "machine");
  EXPECT_EQ(storedValue(currentUserKey(), base_, u"where").bytes, "user");
  EXPECT_EQ(storedValue(localMachineKey(), base_, u"where").bytes, "machine");
}

TEST_F(RegistryMachineKeys, KeysCreatedThroughClassesRootAreMachineWide) {
  // Keys under HKEY_CLASSES_ROOT are made at its top and not beneath base_, so the name borrows
  // the part of base_ after its last hyphen: a base ending in -12 gives hivekit-test-12. With no
  // hyphen, rfind gives npos, the sum wraps to 0 and the whole of base_ is used.
  const std::u16string classKey = u"hivekit-test-" + base_.substr(base_.rfind(u'-') + 1);
  ScopedKey created;
  ASSERT_EQ(platform::createKey(classesRootKey(), classKey.c_str(), kReadWrite, created.receiver()),
            status::kSuccess);
  set(created.get(), u"v", value_type::kBinary, "class");
  EXPECT_EQ(storedValue(localMachineKey(), u"Software\\Classes\\" + classKey, u"v").bytes, "class");
  EXPECT_EQ(storedValue(classesRootKey(), classKey, u"v").bytes, "class");
  // Read under the user's own root, so a key made in the wrong tree would show up here even though
  // the classes root finds it either way.
  EXPECT_EQ(storedValue(currentUserKey(), u"Software\\Classes\\" + classKey, u"v").status,
            status::kFileNotFound);
}

class RegistryClassesRootMerge : public RegistryOperations {};

// Windows merges the user's classes over the machine's. Wine 8 differs here
// alone: its HKEY_CLASSES_ROOT is HKEY_LOCAL_MACHINE\Software\Classes and no
// more, for reads and writes.
TEST_F(RegistryClassesRootMerge, TheUsersClassesComeFirst) {
  const bool merged = !testing::runningUnderWine();
  const std::u16string classKey = u"hivekit-test-" + base_.substr(base_.rfind(u'-') + 1);
  // The machine's value goes in first and is read back before the user's is added, so that the
  // change in the answer is due to the user's class alone.
  ASSERT_EQ(seedValue(localMachineKey(), u"Software\\Classes\\" + classKey, u"v",
                      value_type::kBinary, "machine"),
            status::kSuccess);
  EXPECT_EQ(storedValue(classesRootKey(), classKey, u"v").bytes, "machine");
  ASSERT_EQ(seedValue(currentUserKey(), u"Software\\Classes\\" + classKey, u"v",
                      value_type::kBinary, "user"),
            status::kSuccess);
  EXPECT_EQ(storedValue(classesRootKey(), classKey, u"v").bytes, merged ? "user" : "machine");
  // A key of the user's classes takes the writes made through HKEY_CLASSES_ROOT.
  ASSERT_EQ(seedValue(classesRootKey(), classKey, u"w", value_type::kBinary, "written"),
            status::kSuccess);
  // Both trees are read directly. Through HKEY_CLASSES_ROOT the value would be found wherever it
  // had gone.
  const testing::StoredValue user =
      storedValue(currentUserKey(), u"Software\\Classes\\" + classKey, u"w");
  const testing::StoredValue machine =
      storedValue(localMachineKey(), u"Software\\Classes\\" + classKey, u"w");
  // The value must be in one tree and absent from the other, so a write that went to both would
  // fail as well.
  EXPECT_EQ((merged ? user : machine).bytes, "written");
  EXPECT_EQ((merged ? machine : user).status, status::kFileNotFound);
}

// A key made through HKEY_CLASSES_ROOT goes machine-wide, unless its nearest
// existing parent is a key of the user's classes alone: then it is made below
// that parent. Wine makes every key machine-wide.
TEST_F(RegistryClassesRootMerge, ANewKeyBelowAKeyOfTheUsersClassesAloneIsMadeThere) {
  const bool merged = !testing::runningUnderWine();
  const std::u16string classKey = u"hivekit-test-" + base_.substr(base_.rfind(u'-') + 1);
  // The key's path in each tree.
  const std::u16string classes = u"Software\\Classes\\" + classKey;
  // Sets up the two cases: alone exists in the user's tree only, both exists in the two trees. The
  // class key above them is in both trees, so what decides is the nearest existing parent and not
  // the top of the path.
  ASSERT_EQ(seedValue(currentUserKey(), classes + u"\\alone", u"v", value_type::kBinary, "u"),
            status::kSuccess);
  ASSERT_EQ(seedValue(currentUserKey(), classes + u"\\both", u"v", value_type::kBinary, "u"),
            status::kSuccess);
  ASSERT_EQ(seedValue(localMachineKey(), classes + u"\\both", u"v", value_type::kBinary, "m"),
            status::kSuccess);
  for (const char16_t* below : {u"\\alone\\new\\deeper", u"\\both\\new\\deeper"}) {
    // Neither new nor deeper exists yet, so the nearest existing parent is alone in the first pass
    // and both in the second.
    ASSERT_EQ(seedValue(classesRootKey(), classKey + below, u"w", value_type::kBinary, "written"),
              status::kSuccess);
  }
  const auto written = [&](KeyHandle root, const std::u16string& key) {
    return storedValue(root, key, u"w").status == status::kSuccess;
  };
  // Merged, the key follows its parent into the user's tree. Under Wine the machine's tree gets
  // it, together with an alone key of its own on the path.
  EXPECT_EQ(written(currentUserKey(), classes + u"\\alone\\new\\deeper"), merged);
  EXPECT_EQ(written(localMachineKey(), classes + u"\\alone\\new\\deeper"), !merged);
  // These two hold on either system: a parent that exists in both trees does not draw the new key
  // to the user's side.
  EXPECT_FALSE(written(currentUserKey(), classes + u"\\both\\new\\deeper"));
  EXPECT_TRUE(written(localMachineKey(), classes + u"\\both\\new\\deeper"));
}

}  // namespace
}  // namespace hivekit
