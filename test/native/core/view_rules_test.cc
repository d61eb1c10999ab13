// The 64-bit view rules of the core, against a registry that records each open:
// readers and the deleter open a key once as asked and, when that fails, once
// more with KEY_WOW64_64KEY; writers create the key once, and the listing opens
// it once, never with the flag. The stand-in store and 64-bit Wine ignore the
// flag, so only a recording shows which opens were made.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "common/root_keys.h"
#include "common/types.h"
#include "core/listing.h"
#include "core/readers.h"
#include "core/writers.h"
#include "support/recording_platform.h"

namespace hivekit {
namespace {

using testing::RecordedOpen;
using testing::RecordingScript;

// Carries no root prefix, so it serves as a bare path by itself and as a full path once a Root's
// prefix is put before it.
constexpr char16_t kSubkey[] = u"Software\\Views";

// Pairs the prefix written in a path with the handle that the recording must then show as the
// parent.
struct Root {
  const char16_t* prefix;
  KeyHandle handle;
};

// Built on the first call, so the root handles are not fetched during static initialisation. The
// lowercase prefix takes the case-insensitive match through the readers and writers too.
const std::vector<Root>& roots() {
  static const std::vector<Root> all = {{u"HKEY_CURRENT_USER\\", currentUserKey()},
                                        {u"HKEY_LOCAL_MACHINE\\", localMachineKey()},
                                        {u"hkey_classes_root\\", classesRootKey()}};
  return all;
}

// The expected record of one open. Records are compared whole, so root, subkey and access mask
// must all agree.
RecordedOpen openOf(KeyHandle root, AccessMask access, const std::u16string& subkey = kSubkey) {
  return {RecordedOpen::kOpen, root, subkey, access};
}

// Text for failure messages only. Of the parent handle just the low byte is printed, in decimal:
// 0x80000002 would show as 2.
std::string describe(const std::vector<RecordedOpen>& opens) {
  std::string text;
  for (const RecordedOpen& open : opens) {
    text += open.kind == RecordedOpen::kOpen ? "open(" : "create(";
    text += std::to_string(reinterpret_cast<std::uintptr_t>(open.parent) & 0xFF) + ", ";
    text += std::string(open.subkey.begin(), open.subkey.end()) + ", 0x";
    char mask[16];
    // A 32-bit mask prints as at most 8 hex digits and a terminator, so 16 chars are enough.
    std::snprintf(mask, sizeof mask, "%x", open.access);
    text += std::string(mask) + ") ";
  }
  return text;
}

// One function that opens an existing key: what it asks for, and whether it
// succeeded, for a path.
struct Opener {
  const char* name;
  AccessMask access;
  // The type the recording reports for the value. It has to suit the call, or the reader would
  // refuse the data even after a successful open.
  ValueType storedType;
  std::function<bool(const std::u16string& path)> call;
};

// The fallbacks, "default" and 99, differ from the recorded 7, so a lookup that found nothing
// cannot pass for a success. The access column differs as well: lookups ask to query, the deleter
// asks to set.
const std::vector<Opener>& openers() {
  static const std::vector<Opener> all = {
      {"getString", access::kQueryValue, value_type::kString,
       [](const std::u16string& path) { return lookupString(path, u"v", u"default") == u"7"; }},
      {"getString of REG_EXPAND_SZ", access::kQueryValue, value_type::kExpandString,
       [](const std::u16string& path) { return lookupString(path, u"v", u"default") == u"7"; }},
      {"getUInt32", access::kQueryValue, value_type::kDword,
       [](const std::u16string& path) { return lookupUInt32(path, u"v", 99) == 7; }},
      {"deleteKey", access::kSetValue, value_type::kString,
       [](const std::u16string& path) { return deleteValueAtPath(path, u"v"); }},
  };
  return all;
}

TEST(ViewRules, ReadersAndTheDeleterOpenPlainThenWithThe64BitView) {
  struct Case {
    const char* name;
    // The first flag refuses the plain open and the second the open with the 64-bit flag, so
    // {true, false} describes a key that only the second attempt can reach.
    RecordingScript script;
    bool succeeds;
    bool retried;
  };
  const Case cases[] = {
      {"the plain open succeeds", {false, false}, true, false},
      {"only the 64-bit view has the key", {true, false}, true, true},
      {"neither has it", {true, true}, false, true},
  };
  for (const Opener& opener : openers()) {
    for (const Root& root : roots()) {
      for (const Case& c : cases) {
        // Copied because the case is shared by all openers, while the stored type belongs to one
        // of them.
        RecordingScript script = c.script;
        script.storedType = opener.storedType;
        // Restarted for each combination, since the expected list holds the opens of this one call
        // and no earlier ones.
        testing::startRecording(script);
        const bool succeeded = opener.call(std::u16string(root.prefix) + kSubkey);
        std::vector<RecordedOpen> expected = {openOf(root.handle, opener.access)};
        if (c.retried)
          expected.push_back(openOf(root.handle, opener.access | access::kWow64View64));
        const std::string label = std::string(opener.name) + ", " +
                                  std::string(root.prefix, root.prefix + 4) + "..., " + c.name +
                                  ": " + describe(testing::recordedOpens());
        EXPECT_EQ(testing::recordedOpens(), expected) << label;
        EXPECT_EQ(succeeded, c.succeeds) << label;
        // Checked after failures as well: whichever attempt succeeded, its handle must have been
        // closed by the time the call returns.
        EXPECT_EQ(testing::keysLeftOpen(), 0) << label;
      }
    }
  }
}

TEST(ViewRules, ABarePathTriesEachRootPlainThenWithTheView) {
  const KeyHandle cu = currentUserKey();
  const KeyHandle lm = localMachineKey();
  const KeyHandle cr = classesRootKey();
  const AccessMask plain = access::kQueryValue;
  const AccessMask view = access::kQueryValue | access::kWow64View64;

  // With every open refused the search runs to its end: three roots with two attempts each make
  // six opens for text. The number lookup below makes four, as it does not search the classes
  // root.
  testing::startRecording({true, true, false, value_type::kString});
  EXPECT_EQ(lookupString(kSubkey, u"v", u"default"), u"default");
  EXPECT_EQ(testing::recordedOpens(),
            (std::vector<RecordedOpen>{openOf(cu, plain), openOf(cu, view), openOf(lm, plain),
                                       openOf(lm, view), openOf(cr, plain), openOf(cr, view)}))
      << describe(testing::recordedOpens());

  testing::startRecording({true, true, false, value_type::kDword});
  EXPECT_EQ(lookupUInt32(kSubkey, u"v", 99), 99u);
  EXPECT_EQ(testing::recordedOpens(),
            (std::vector<RecordedOpen>{openOf(cu, plain), openOf(cu, view), openOf(lm, plain),
                                       openOf(lm, view)}))
      << describe(testing::recordedOpens());

  // The view's key is found before the next root is tried.
  testing::startRecording({true, false, false, value_type::kString});
  // The second open succeeds, so the search ends there and the local machine is not touched.
  EXPECT_EQ(lookupString(kSubkey, u"v", u"default"), u"7");
  EXPECT_EQ(testing::recordedOpens(),
            (std::vector<RecordedOpen>{openOf(cu, plain), openOf(cu, view)}));
}

// The expected list is the same whether the create is granted or refused, so a refusal must come
// back as false with no second attempt.
TEST(ViewRules, WritersCreateOnceWithoutTheView) {
  const std::vector<std::pair<const char*, std::function<bool(const std::u16string&)>>> writers = {
      {"setString", [](const std::u16string& path) { return storeString(path, u"v", u"t"); }},
      {"setUInt32", [](const std::u16string& path) { return storeUInt32(path, u"v", 7); }},
      {"setBinaryValue",
       [](const std::u16string& path) { return storeBinaryValue(path, u"v", "t"); }}};
  for (const auto& [name, write] : writers) {
    for (const Root& root : roots()) {
      for (const bool createFails : {false, true}) {
        // Opens are scripted to succeed, yet the expected list holds a create alone, so a writer
        // that first looked for an existing key would fail here.
        testing::startRecording({false, false, createFails});
        const bool written = write(std::u16string(root.prefix) + kSubkey);
        const std::vector<RecordedOpen> expected = {
            {RecordedOpen::kCreate, root.handle, kSubkey, access::kSetValue}};
        const std::string label = std::string(name) + (createFails ? ", refused: " : ": ") +
                                  describe(testing::recordedOpens());
        EXPECT_EQ(testing::recordedOpens(), expected) << label;
        EXPECT_EQ(written, !createFails) << label;
        EXPECT_EQ(testing::keysLeftOpen(), 0) << label;
      }
    }
    // A bare path reaches no registry at all.
    testing::startRecording({});
    // Unlike the lookups, a writer does not search for a root: without a prefix it returns false
    // before it creates anything.
    EXPECT_FALSE(write(kSubkey)) << name;
    EXPECT_TRUE(testing::recordedOpens().empty()) << name;
  }
}

// The path is bare and goes to the current user alone. In the refused round an open with the flag
// would be granted, so a listing that retried would leave a second record.
TEST(ViewRules, TheListingOpensOnceWithoutTheView) {
  for (const bool openFails : {false, true}) {
    testing::startRecording({openFails, false});
    std::vector<std::string> names;
    std::vector<std::string> data;
    enumerateValues("Software\\Views", &names, &data);
    EXPECT_EQ(testing::recordedOpens(),
              (std::vector<RecordedOpen>{openOf(currentUserKey(), access::kRead)}))
        << (openFails ? "refused: " : "") << describe(testing::recordedOpens());
    EXPECT_EQ(testing::keysLeftOpen(), 0);
  }
}

}  // namespace
}  // namespace hivekit
