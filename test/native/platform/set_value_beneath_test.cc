// The write of one value in one step against the three calls it stands for:
// create, set and close must answer alike and leave the registry alike, case by
// case, on either registry.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "common/root_keys.h"
#include "common/status.h"
#include "common/types.h"
#include "platform/registry_operations.h"
#include "support/awkward_values.h"
#include "support/test_keys.h"

namespace hivekit {
namespace {

using testing::regSz;
using testing::seedValue;
using testing::uniqueTestKey;

// Each row of kWrites is written in two ways, by threeCalls and by oneStep, and both then read the
// key back through storedAt, so an Outcome pairs the answer with what the registry really holds.
// The fixture gives each way its own base key, seeded alike, and beneath puts a row's subkey under
// it. Rows run in order on the same two bases, so a later row meets what earlier ones left.
constexpr std::uint32_t kNoData = 0xFFFFFFFF;  // a null data pointer with a size of 4

struct Write {
  const char* label;
  std::u16string subkey;  // beneath the test's key
  std::u16string valueName;
  ValueType type;
  std::string data;
  std::uint32_t byteCount;  // data.size(), or kNoData
};

// 300 units is past the registry's limit of 255 for one key name. It stands before kWrites because
// the table copies it during initialisation, which runs in order of definition.
const std::u16string kLongName(300, u'n');

// Tests pick rows 0, 2, 5 and 7 by index, so new rows belong at the end. Numbers are built with an
// explicit length because a plain literal would stop at the first zero byte.
const Write kWrites[] = {
    {"a number in a new key", u"new", u"number", value_type::kDword, std::string("\x2A\0\0\0", 4),
     4},
    {"a text over a number of the same name", u"existing", u"value", value_type::kString,
     regSz(u"text"), 10},
    {"the default value three keys below a missing one", u"missing\\a\\b\\c", u"",
     value_type::kBinary, "bytes", 5},
    {"no data", u"existing", u"empty", value_type::kBinary, "", 0},
    {"a name in another case", u"EXISTING", u"VALUE", value_type::kDword,
     std::string("\x01\0\0\0", 4), 4},
    {"a size without data", u"other", u"v", value_type::kBinary, "", kNoData},
    {"a key name too long", kLongName, u"v", value_type::kBinary, "x", 1},
    {"a subkey that begins with a backslash", u"\\leading", u"v", value_type::kBinary, "x", 1},
};

// The status of one write, and what the key then holds: the value's type and
// data, or the status of reading it.
struct Outcome {
  Status status = -1;
  std::string stored;
};

bool operator==(const Outcome& a, const Outcome& b) {
  return a.status == b.status && a.stored == b.stored;
}

// The test framework finds this by argument lookup and prints both halves of an outcome when a
// comparison fails.
std::ostream& operator<<(std::ostream& out, const Outcome& outcome) {
  return out << "{status " << outcome.status << ", " << outcome.stored << "}";
}

// Opens the key anew with read access, since the writers' handles ask only for kSetValue. Failures
// become text too, so one string comparison covers a missing key, a missing value and differing
// data; tests look for the "no key" and "no value" prefixes.
std::string storedAt(KeyHandle parent, const std::u16string& subkey, const Write& write) {
  KeyHandle key = nullptr;
  const Status opened = platform::openKey(parent, subkey.c_str(), access::kQueryValue, &key);
  if (opened != status::kSuccess) return "no key: " + std::to_string(opened);
  std::uint8_t data[64] = {};
  // Goes in as the buffer's capacity and comes back as the data's length. A row with more than 64
  // bytes would read as "no value".
  std::uint32_t size = sizeof data;
  ValueType type = 0;
  const Status queried = platform::queryValue(key, write.valueName.c_str(), &type, data, &size);
  // Closed before the result is looked at, so that both returns below leave no handle open.
  platform::closeKey(key);
  if (queried != status::kSuccess) return "no value: " + std::to_string(queried);
  // Passing the size keeps zero bytes: the data 2A 00 00 00 adds four characters after the type
  // and the space.
  return std::to_string(type) + " " + std::string(reinterpret_cast<const char*>(data), size);
}

// Null comes only from kNoData. The row with empty data and a count of 0 still passes a real
// pointer, so the two cases stay distinct.
const std::uint8_t* dataOf(const Write& write) {
  return write.byteCount == kNoData ? nullptr
                                    : reinterpret_cast<const std::uint8_t*>(write.data.data());
}

std::uint32_t sizeOf(const Write& write) {
  return write.byteCount == kNoData ? 4 : write.byteCount;
}

Outcome threeCalls(KeyHandle parent, const std::u16string& subkey, const Write& write) {
  Outcome outcome;
  KeyHandle key = nullptr;
  outcome.status = platform::createKey(parent, subkey.c_str(), access::kSetValue, &key);
  if (outcome.status == status::kSuccess) {
    // The answer of the set replaces that of the create, so the outcome carries the first failure
    // or success.
    outcome.status =
        platform::setValue(key, write.valueName.c_str(), write.type, dataOf(write), sizeOf(write));
    platform::closeKey(key);
  }
  // Read even after a failure, because a refused write can leave a trace: with a size but no data
  // the key is created before the set fails, and the single step must leave that empty key as
  // well.
  outcome.stored = storedAt(parent, subkey, write);
  return outcome;
}

Outcome oneStep(KeyHandle parent, const std::u16string& subkey, const Write& write) {
  Outcome outcome;
  outcome.status = platform::setValueBeneath(parent, subkey.c_str(), write.valueName.c_str(),
                                             write.type, dataOf(write), sizeOf(write));
  outcome.stored = storedAt(parent, subkey, write);
  return outcome;
}

// Two keys alike, one written by three calls and the other in one step.
class SetValueBeneath : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const std::u16string& base : {threeCallsBase_, oneStepBase_}) {
      ASSERT_EQ(seedValue(currentUserKey(), base + u"\\existing", u"value", value_type::kDword,
                          std::string("\x07\0\0\0", 4)),
                status::kSuccess);
    }
  }
  // A leading backslash is kept at the front of the path; joined to the base it would become a
  // doubled separator in the middle and test something else. Such a row therefore names the same
  // path for both ways.
  static std::u16string beneath(const std::u16string& base, const std::u16string& subkey) {
    return subkey[0] == u'\\' ? subkey : base + u"\\" + subkey;
  }
  const std::u16string threeCallsBase_ = uniqueTestKey("set-beneath-calls");
  const std::u16string oneStepBase_ = uniqueTestKey("set-beneath-step");
};

TEST_F(SetValueBeneath, AnswersAndWritesAsCreateSetAndClose) {
  for (const Write& write : kWrites) {
    const Outcome expected =
        threeCalls(currentUserKey(), beneath(threeCallsBase_, write.subkey), write);
    EXPECT_EQ(oneStep(currentUserKey(), beneath(oneStepBase_, write.subkey), write), expected)
        << write.label;
  }
}

TEST_F(SetValueBeneath, WritesBeneathAnOpenKeyAsBeneathTheRoot) {
  // Pointers are walked instead of copies so that the address tells below which way of writing to
  // use.
  for (const std::u16string* base : {&threeCallsBase_, &oneStepBase_}) {
    KeyHandle key = nullptr;
    ASSERT_EQ(platform::createKey(currentUserKey(), base->c_str(), access::kSetValue, &key),
              status::kSuccess);
    // This row has three missing levels to create and an empty value name, which means the key's
    // default value.
    const Write& write = kWrites[2];
    const Outcome outcome = base == &threeCallsBase_ ? threeCalls(key, write.subkey, write)
                                                     : oneStep(key, write.subkey, write);
    EXPECT_EQ(outcome.status, status::kSuccess);
    EXPECT_EQ(outcome.stored, std::to_string(value_type::kBinary) + " bytes");
    platform::closeKey(key);
  }
}

// The outcomes themselves, so that two writes failing alike cannot pass the
// comparison above unnoticed. (What a size without data answers is the
// registry's own: Windows tells an access fault.)
TEST_F(SetValueBeneath, MakesTheKeysAndRefusesWhatCreateOrSetRefuses) {
  const Write& deep = kWrites[2];
  const Outcome made = oneStep(currentUserKey(), beneath(oneStepBase_, deep.subkey), deep);
  EXPECT_EQ(made.status, status::kSuccess);
  EXPECT_EQ(made.stored, std::to_string(value_type::kBinary) + " bytes");
  const Write& noData = kWrites[5];
  const Outcome refused = oneStep(currentUserKey(), beneath(oneStepBase_, noData.subkey), noData);
  EXPECT_NE(refused.status, status::kSuccess);
  // rfind from position 0 tests for a prefix, leaving the status number open. "no value" instead
  // of "no key" shows that the key was made before the value was refused.
  EXPECT_EQ(refused.stored.rfind("no value", 0), 0u) << refused.stored;
  const Write& leading = kWrites[7];
  const Outcome badPath = oneStep(currentUserKey(), leading.subkey, leading);
  EXPECT_EQ(badPath.status, status::kBadPathname);
  EXPECT_EQ(badPath.stored.rfind("no key", 0), 0u) << badPath.stored;
}

// A key closed before the write is no parent to write beneath.
TEST_F(SetValueBeneath, BeneathAClosedKeyWritesNothing) {
  KeyHandle closed = nullptr;
  ASSERT_EQ(platform::createKey(currentUserKey(), oneStepBase_.c_str(), access::kSetValue, &closed),
            status::kSuccess);
  ASSERT_EQ(platform::closeKey(closed), status::kSuccess);
  // SetUp does not seed this row's subkey, so finding no key there afterwards proves that nothing
  // was created.
  const Write& write = kWrites[0];
  const Status status =
      platform::setValueBeneath(closed, write.subkey.c_str(), write.valueName.c_str(), write.type,
                                dataOf(write), sizeOf(write));
  EXPECT_EQ(status, status::kInvalidHandle);
  EXPECT_EQ(
      storedAt(currentUserKey(), beneath(oneStepBase_, write.subkey), write).rfind("no key", 0),
      0u);
}

}  // namespace
}  // namespace hivekit
