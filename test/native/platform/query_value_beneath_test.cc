// The read of one value in one step against the three calls it stands for:
// open, query and close must answer alike, case by case, on either registry,
// and the one step must say whether the key opened.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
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

// Puts the same query to the registry twice, through queryValueBeneath in oneStep and through
// openKey, queryValue and closeKey in threeCalls, and compares the two Answers field by field.
// Both start from an identical Answer, so an output that one way writes and the other leaves alone
// shows as a difference. The table kQueries feeds the comparisons, once from the root and once
// from an open key. Further tests pin down the actual outcomes and the behaviour with a parent
// that cannot be used.
constexpr std::uint32_t kBufferBytes = 64;
constexpr std::uint32_t kSizeOnly = 0xFFFFFFFF;  // no data buffer: the size alone is asked
constexpr std::uint8_t kUntouched = 0xCC;

// Everything a query gives back, the whole buffer included, so that bytes
// written beyond the data show.
struct Answer {
  // The starting status and type are marker values: a type still 0xDEAD afterwards means the call
  // did not write it.
  Status status = -1;
  bool opened = false;
  ValueType type = 0xDEAD;
  std::uint32_t byteCount = 0;
  std::string buffer = std::string(kBufferBytes, static_cast<char>(kUntouched));
};

// The buffer is compared over its full 64 bytes, not just the first byteCount.
bool operator==(const Answer& a, const Answer& b) {
  return a.status == b.status && a.opened == b.opened && a.type == b.type &&
         a.byteCount == b.byteCount && a.buffer == b.buffer;
}

// The buffer is left out of the printed text. When a failed comparison prints two equal lines, the
// difference is in the buffer.
std::ostream& operator<<(std::ostream& out, const Answer& answer) {
  return out << "{status " << answer.status << ", opened " << answer.opened << ", type "
             << answer.type << ", byteCount " << answer.byteCount << "}";
}

struct Query {
  const char* label;
  std::u16string subkey;  // beneath the test's key; empty: the test's key itself
  AccessMask access;
  std::u16string valueName;
  // Apart from kSizeOnly it must not exceed kBufferBytes, because the call writes into a buffer of
  // that size.
  std::uint32_t room;  // the buffer size handed over, or kSizeOnly
};

std::uint8_t* dataOf(Answer* answer, const Query& query) {
  return query.room == kSizeOnly ? nullptr : reinterpret_cast<std::uint8_t*>(&answer->buffer[0]);
}

Answer threeCalls(KeyHandle parent, const std::u16string& subkey, const Query& query) {
  Answer answer;
  // byteCount carries the room in and the data's size out. If the key does not open it is returned
  // as it went in, for example 64, and oneStep has to leave the same number.
  answer.byteCount = query.room == kSizeOnly ? 0 : query.room;
  KeyHandle key = nullptr;
  answer.status = platform::openKey(parent, subkey.c_str(), query.access, &key);
  if (answer.status != status::kSuccess) return answer;
  // Set before the query, so a missing value in an existing key still counts as opened.
  answer.opened = true;
  answer.status = platform::queryValue(key, query.valueName.c_str(), &answer.type,
                                       dataOf(&answer, query), &answer.byteCount);
  platform::closeKey(key);
  return answer;
}

Answer oneStep(KeyHandle parent, const std::u16string& subkey, const Query& query) {
  Answer answer;
  answer.byteCount = query.room == kSizeOnly ? 0 : query.room;
  answer.status = platform::queryValueBeneath(
      parent, subkey.c_str(), query.access, query.valueName.c_str(), &answer.type,
      dataOf(&answer, query), &answer.byteCount, &answer.opened);
  return answer;
}

class QueryValueBeneath : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(seedValue(currentUserKey(), base_, u"text", value_type::kString, regSz(u"hello")),
              status::kSuccess);
    // Seeded as "Child" but queried as "child", so the lookup of the subkey in another case is
    // covered too.
    ASSERT_EQ(seedValue(currentUserKey(), base_ + u"\\Child", u"", value_type::kDword,
                        std::string("\x2A\0\0\0", 4)),
              status::kSuccess);
  }
  std::u16string beneathBase(const std::u16string& subkey) const {
    // An empty subkey adds no backslash, so the path names the test's key itself.
    return subkey.empty() ? base_ : base_ + u"\\" + subkey;
  }
  const std::u16string base_ = uniqueTestKey("query-beneath");
};

// ReadsTheValueAndSaysWhetherTheKeyOpened and AnInvalidParentOpensNothing pick rows by index (0,
// 1, 4 and 6), so new rows belong at the end.
const Query kQueries[] = {
    {"a text that fits", u"", access::kQueryValue, u"text", kBufferBytes},
    {"a text in a buffer one byte short", u"", access::kQueryValue, u"text", 11},
    {"a text's size alone", u"", access::kQueryValue, u"text", kSizeOnly},
    {"a name in another case", u"", access::kQueryValue, u"TEXT", kBufferBytes},
    {"a value the key does not hold", u"", access::kQueryValue, u"absent", kBufferBytes},
    {"the default value of a child", u"child", access::kQueryValue, u"", kBufferBytes},
    {"a key that does not exist", u"absent", access::kQueryValue, u"text", kBufferBytes},
    {"a key beneath one that does not exist", u"absent\\deeper", access::kQueryValue, u"",
     kBufferBytes},
    {"KEY_READ", u"", access::kRead, u"text", kBufferBytes},
    {"the 64-bit view", u"", access::kQueryValue | access::kWow64View64, u"text", kBufferBytes},
};

TEST_F(QueryValueBeneath, AnswersAsOpenQueryAndClose) {
  for (const Query& query : kQueries) {
    const std::u16string subkey = beneathBase(query.subkey);
    const Answer expected = threeCalls(currentUserKey(), subkey, query);
    EXPECT_EQ(oneStep(currentUserKey(), subkey, query), expected) << query.label;
  }
}

TEST_F(QueryValueBeneath, AnswersBeneathAnOpenKeyAsBeneathTheRoot) {
  KeyHandle base = nullptr;
  ASSERT_EQ(platform::openKey(currentUserKey(), base_.c_str(), access::kQueryValue, &base),
            status::kSuccess);
  for (const Query& query : kQueries) {
    // The expected answer still walks the full path from the root, while oneStep gets the short
    // subkey and the open parent; an empty subkey then means the parent itself.
    const Answer expected = threeCalls(currentUserKey(), beneathBase(query.subkey), query);
    EXPECT_EQ(oneStep(base, query.subkey, query), expected) << query.label;
  }
  platform::closeKey(base);
}

// The outcomes themselves, so that two calls failing alike cannot pass the
// comparisons above unnoticed.
TEST_F(QueryValueBeneath, ReadsTheValueAndSaysWhetherTheKeyOpened) {
  const Answer found = oneStep(currentUserKey(), base_, kQueries[0]);
  EXPECT_EQ(found.status, status::kSuccess);
  EXPECT_TRUE(found.opened);
  EXPECT_EQ(found.type, value_type::kString);
  // Five letters and a terminator make six UTF-16 units, 12 bytes. Byte 12 is the first one past
  // the data and must still hold the fill.
  EXPECT_EQ(found.byteCount, 12u);
  EXPECT_EQ(found.buffer.substr(0, 12), regSz(u"hello"));
  EXPECT_EQ(found.buffer[12], static_cast<char>(kUntouched));

  const Answer short_ = oneStep(currentUserKey(), base_, kQueries[1]);
  EXPECT_EQ(short_.status, status::kMoreData);
  EXPECT_EQ(short_.byteCount, 12u);
  // Eleven bytes of room are one too few, and no partial data may be written: the buffer equals
  // that of a fresh Answer.
  EXPECT_EQ(short_.buffer, Answer().buffer);

  const Answer noValue = oneStep(currentUserKey(), base_, kQueries[4]);
  EXPECT_EQ(noValue.status, status::kFileNotFound);
  // A missing value and a missing key give the same status; opened alone tells them apart.
  EXPECT_TRUE(noValue.opened);

  const Answer noKey = oneStep(currentUserKey(), beneathBase(u"absent"), kQueries[6]);
  EXPECT_EQ(noKey.status, status::kFileNotFound);
  EXPECT_FALSE(noKey.opened);
}

TEST_F(QueryValueBeneath, AnInvalidParentOpensNothing) {
  const Query query = kQueries[0];
  // Neither a null handle nor the users root may lead to the test's key, and both ways must fail
  // with the same status.
  for (const KeyHandle parent : {static_cast<KeyHandle>(nullptr), usersKey()}) {
    const Answer answer = oneStep(parent, base_, query);
    EXPECT_EQ(answer, threeCalls(parent, base_, query));
    EXPECT_NE(answer.status, status::kSuccess);
    EXPECT_FALSE(answer.opened);
  }
}

}  // namespace
}  // namespace hivekit
