// The store's bulk import and export: operations applied all or nothing, key
// trees read out with their spelling and order, and the whole road of the
// hivekit command, values exported, written as a .reg file, parsed and imported
// into a store emptied of them, that brings them back alike.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "common/root_keys.h"
#include "common/status.h"
#include "common/types.h"
#include "platform/registry_operations.h"
#include "platform/text.h"
#include "regfile/reader.h"
#include "regfile/writer.h"
#include "store/process_store_operations.h"
#include "store/sqlite/mapping_guard.h"
#include "support/awkward_values.h"
#include "support/test_keys.h"

namespace hivekit {
namespace {

using std::string_literals::operator""s;
using regfile::ExportedKey;
using regfile::ExportedValue;
using regfile::RegOperation;
using testing::uniqueTestKey;
using Kind = RegOperation::Kind;

// Builds one operation for a list. The arguments after the key path have defaults, so creating or
// deleting a key names only its kind, root and path. The line matters just where a test checks the
// message, since a failure is reported with the prefix "line N: " taken from this field.
regfile::RegOperation operation(regfile::RegOperation::Kind kind, RootKey root,
                                const std::u16string& keyPath,
                                const std::u16string& valueName = u"",
                                ValueType type = value_type::kNone, const std::string& data = "",
                                int line = 0) {
  regfile::RegOperation result;
  result.kind = kind;
  result.root = root;
  result.keyPath = keyPath;
  result.valueName = valueName;
  result.type = type;
  result.data = data;
  result.line = line;
  return result;
}

// The test needs HIVEKIT_STORE in its environment. The null check must come first and end the
// test, because comparing a string with a null char pointer is undefined.
TEST(StoreBulk, TheStoreFileIsTheOneNamed) {
  const char* named = std::getenv("HIVEKIT_STORE");
  ASSERT_NE(named, nullptr);
  EXPECT_EQ(store::storeFilePath(), named);
}

TEST(StoreBulk, OperationsApplyInOrder) {
  const std::u16string base = uniqueTestKey("apply");
  // The list mixes steps whose order shows in the result: "a" is set and later deleted, and
  // Doomed\Child is made before its parent's tree goes. Deleting a value from a key that does not
  // exist, or a tree that was never there, counts as success; otherwise the whole list would fail.
  const std::vector<regfile::RegOperation> operations = {
      operation(Kind::kCreateKey, RootKey::kCurrentUser, base + u"\\empty"),
      operation(Kind::kSetValue, RootKey::kCurrentUser, base + u"\\Values", u"a",
                value_type::kString, "a\0\0\0"s),
      operation(Kind::kSetValue, RootKey::kCurrentUser, base + u"\\Values", u"b", 0xABCDu, "raw"),
      operation(Kind::kSetValue, RootKey::kCurrentUser, base + u"\\Values", u"", value_type::kDword,
                "\x01\x02\x03\x04"s),
      operation(Kind::kDeleteValue, RootKey::kCurrentUser, base + u"\\Values", u"a"),
      operation(Kind::kDeleteValue, RootKey::kCurrentUser, base + u"\\Missing", u"a"),
      operation(Kind::kSetValue, RootKey::kCurrentUser, base + u"\\Doomed\\Child", u"x",
                value_type::kBinary, "x"),
      operation(Kind::kDeleteKeyTree, RootKey::kCurrentUser, base + u"\\doomed"),
      operation(Kind::kDeleteKeyTree, RootKey::kCurrentUser, base + u"\\never there"),
  };
  std::string error = "untouched";
  ASSERT_EQ(store::applyOperations(operations, &error), status::kSuccess);

  std::vector<regfile::ExportedKey> keys;
  ASSERT_EQ(store::exportKeys(RootKey::kCurrentUser, base, &keys), status::kSuccess);
  // The three keys are the base, made implicitly as the parent of the others, then "empty" and
  // "Values". Doomed is gone although the deletion spelled it "doomed", and deleting a value
  // beneath "Missing" did not create that key.
  ASSERT_EQ(keys.size(), 3u);
  EXPECT_EQ(keys[0].keyPath, base);
  EXPECT_EQ(keys[1].keyPath, base + u"\\empty");
  EXPECT_TRUE(keys[1].values.empty());
  EXPECT_EQ(keys[2].keyPath, base + u"\\Values");
  // Of the three values set, "a" was deleted again, which leaves "b" and the unnamed default value
  // in the order they were set. The type 0xABCD is no standard one and has to come back as the
  // same number.
  ASSERT_EQ(keys[2].values.size(), 2u);
  EXPECT_EQ(keys[2].values[0].name, u"b");
  EXPECT_EQ(keys[2].values[0].type, 0xABCDu);
  EXPECT_EQ(keys[2].values[0].data, "raw");
  EXPECT_EQ(keys[2].values[1].name, u"");
  EXPECT_EQ(keys[2].values[1].data, "\x01\x02\x03\x04"s);
}

// Values follow their key in a .reg file, and an import finds that key once for
// all of them: a key deleted, or made again, between them is still followed.
TEST(StoreBulk, ValuesLandInTheKeyTheirPathNamesWhateverCameBetween) {
  const std::u16string base = uniqueTestKey("named-key");
  const std::u16string key = base + u"\\A\\B";
  // The deletion names base\a, which matches A in another case and takes A\B with it, "before"
  // included. The next set must therefore make A\B anew; writing to the key found earlier would
  // lose the value. "AFTER" then removes "after", again matched without regard to case, and the
  // last set still has to reach the new key.
  const std::vector<regfile::RegOperation> operations = {
      operation(Kind::kCreateKey, RootKey::kCurrentUser, key),
      operation(Kind::kSetValue, RootKey::kCurrentUser, key, u"before", value_type::kBinary, "1"),
      operation(Kind::kDeleteKeyTree, RootKey::kCurrentUser, base + u"\\a"),
      operation(Kind::kSetValue, RootKey::kCurrentUser, key, u"after", value_type::kBinary, "2"),
      operation(Kind::kDeleteValue, RootKey::kCurrentUser, key, u"AFTER"),
      operation(Kind::kSetValue, RootKey::kCurrentUser, key, u"last", value_type::kBinary, "3"),
  };
  std::string error;
  ASSERT_EQ(store::applyOperations(operations, &error), status::kSuccess) << error;
  std::vector<regfile::ExportedKey> keys;
  ASSERT_EQ(store::exportKeys(RootKey::kCurrentUser, base, &keys), status::kSuccess);
  // Base, A and A\B, parents first, so the key that received the values is at index 2. Finding
  // only "last" there shows that both deletions took effect between the sets.
  ASSERT_EQ(keys.size(), 3u);
  EXPECT_EQ(keys[2].keyPath, key);
  ASSERT_EQ(keys[2].values.size(), 1u);
  EXPECT_EQ(keys[2].values[0].name, u"last");
}

// A source that stops at a fault of its own (a .reg file that changed since it
// was checked) imports nothing of what it handed over before the fault.
TEST(StoreBulk, ASourceThatStopsAtAFaultImportsNothing) {
  const std::u16string base = uniqueTestKey("source-fault");
  const std::string bytes = "Windows Registry Editor Version 5.00\r\n[HKEY_CURRENT_USER\\" +
                            wideToUtf8(base) + "]\r\n\"v\"=dword:1\r\nthe faulty line\r\n";
  regfile::RegFileReader reader("changed.reg", bytes);
  std::string error;
  EXPECT_EQ(store::applyOperations(reader, &error), status::kInvalidParameter);
  EXPECT_EQ(error, "changed.reg:4: expected [KEY], \"name\"=value, @=value or a ; comment");
  KeyHandle key = nullptr;
  EXPECT_EQ(platform::openKey(currentUserKey(), base.c_str(), access::kRead, &key),
            status::kFileNotFound);
  // Read again from its first operation, it stops at the same fault.
  EXPECT_EQ(store::applyOperations(reader, &error), status::kInvalidParameter);
}

TEST(StoreBulk, AFailingOperationUndoesTheWholeList) {
  const std::u16string base = uniqueTestKey("all-or-nothing");
  ASSERT_EQ(testing::seedValue(currentUserKey(), base, u"kept", value_type::kBinary, "before"),
            status::kSuccess);
  // The first two operations are valid: one overwrites an existing value, the other makes a new
  // key. The third fails because its value name has 16384 characters, one more than the registry's
  // limit of 16383. The checks below then cover both kinds of undoing, the old data restored and
  // the new key gone.
  const std::vector<regfile::RegOperation> operations = {
      operation(Kind::kSetValue, RootKey::kCurrentUser, base, u"kept", value_type::kBinary, "after",
                3),
      operation(Kind::kSetValue, RootKey::kCurrentUser, base + u"\\new", u"v", value_type::kBinary,
                "x", 4),
      operation(Kind::kSetValue, RootKey::kCurrentUser, base, std::u16string(16384, u'n'),
                value_type::kBinary, "x", 9),
  };
  std::string error;
  EXPECT_NE(store::applyOperations(operations, &error), status::kSuccess);
  // Searching backwards from position 0 can match only at the very start, so this tests a prefix.
  // The number is the operation's own line, 9, and not its place in the list, which is third.
  EXPECT_EQ(error.rfind("line 9: ", 0), 0u) << error;
  EXPECT_EQ(testing::storedValue(currentUserKey(), base, u"kept").bytes, "before");
  KeyHandle key = nullptr;
  EXPECT_EQ(platform::openKey(currentUserKey(), (base + u"\\new").c_str(), access::kRead, &key),
            status::kFileNotFound);

  // Each kind of bad operation is named with its line and its own reason.
  std::u16string tooDeep;
  std::u16string deepClass;
  // 513 names, one more than the 512 allowed.
  for (int level = 0; level < 513; ++level) tooDeep += u"k\\";
  // 511 levels would fit by themselves, but the two further levels, SOFTWARE and Classes, bring
  // the key to 513. This case therefore fails only if the depth is counted where the key is really
  // stored.
  for (int level = 0; level < 511; ++level) deepClass += u"c\\";
  // Each case has a line number of its own, 11 to 16, and a fragment that its message must
  // contain. In the NUL case the s suffix keeps all three characters; a plain literal would end at
  // the NUL and give the valid name "a".
  const struct {
    regfile::RegOperation operation;
    const char* reason;
  } bad[] = {
      {operation(Kind::kCreateKey, RootKey::kCurrentUser, u"\\leading", u"", 0, "", 11),
       "begins with a backslash"},
      {operation(Kind::kCreateKey, RootKey::kCurrentUser, std::u16string(256, u'k'), u"", 0, "",
                 12),
       "a key name is longer than 255 characters"},
      {operation(Kind::kDeleteKeyTree, RootKey::kLocalMachine, u"", u"", 0, "", 13),
       "a root key cannot be deleted"},
      {operation(Kind::kCreateKey, RootKey::kCurrentUser, u"a\0b"s, u"", 0, "", 14), "NUL"},
      {operation(Kind::kCreateKey, RootKey::kCurrentUser, tooDeep, u"", 0, "", 15),
       "more than 512 keys deep"},
      // Keys beneath HKEY_CLASSES_ROOT are made two levels deeper, in HKEY_LOCAL_MACHINE.
      {operation(Kind::kSetValue, RootKey::kClassesRoot, deepClass, u"v", value_type::kBinary, "x",
                 16),
       "would lie more than 512 keys deep"},
  };
  // Each operation is applied in a list by itself, so the failure and its message can come only
  // from that one. Clearing the string first keeps the previous message from being taken for this
  // one.
  for (const auto& [one, reason] : bad) {
    error.clear();
    EXPECT_NE(store::applyOperations({one}, &error), status::kSuccess);
    EXPECT_EQ(error.rfind("line " + std::to_string(one.line) + ": ", 0), 0u) << error;
    EXPECT_NE(error.find(reason), std::string::npos) << error;
  }
}

TEST(StoreBulk, ExportGivesParentsFirstWithTheirSpellingAndValuesInOrder) {
  const std::u16string base = uniqueTestKey("export");
  // The keys are made out of alphabetical order, and Beta comes into being only as the parent of
  // Inner, so the order and the completeness of the export cannot simply follow from these calls.
  for (const char16_t* path : {u"\\Beta\\Inner", u"\\alpha", u"\\Gamma"}) {
    KeyHandle key = nullptr;
    ASSERT_EQ(platform::createKey(currentUserKey(), (base + path).c_str(), access::kSetValue, &key),
              status::kSuccess);
    platform::closeKey(key);
  }
  // "Second" is written before "First", so that the order of writing differs from the alphabetical
  // one and the check on the values can tell them apart.
  ASSERT_EQ(
      testing::seedValue(currentUserKey(), base + u"\\alpha", u"Second", value_type::kBinary, "2"),
      status::kSuccess);
  ASSERT_EQ(
      testing::seedValue(currentUserKey(), base + u"\\alpha", u"First", value_type::kBinary, "1"),
      status::kSuccess);

  std::vector<regfile::ExportedKey> keys;
  // The path may be spelled in any case; the export keeps the creation's spelling.
  std::u16string shouted = base;
  // Only the ASCII letters a to z are shifted, by 32 to their capitals; digits, hyphens and
  // backslashes stay as they are.
  for (char16_t& unit : shouted) {
    if (unit >= u'a' && unit <= u'z') unit = static_cast<char16_t>(unit - 32);
  }
  // The path also ends in a backslash, which is accepted and adds no empty level to the exported
  // paths.
  ASSERT_EQ(store::exportKeys(RootKey::kCurrentUser, shouted + u"\\", &keys), status::kSuccess);
  std::vector<std::u16string> paths;
  for (const regfile::ExportedKey& key : keys) {
    EXPECT_EQ(key.root, RootKey::kCurrentUser);
    paths.push_back(key.keyPath);
  }
  // Siblings are sorted without regard to case: "alpha" precedes "Beta", although by code unit B
  // (66) would come before a (97). Each parent stands directly before its own subtree, so Inner
  // comes ahead of Gamma.
  EXPECT_EQ(paths, (std::vector<std::u16string>{base, base + u"\\alpha", base + u"\\Beta",
                                                base + u"\\Beta\\Inner", base + u"\\Gamma"}));
  ASSERT_EQ(keys[1].values.size(), 2u);
  EXPECT_EQ(keys[1].values[0].name, u"Second");
  EXPECT_EQ(keys[1].values[1].name, u"First");

  EXPECT_EQ(store::exportKeys(RootKey::kCurrentUser, base + u"\\missing", &keys),
            status::kFileNotFound);
}

TEST(StoreBulk, ClassesRootExportIsTheViewTheRegistryFunctionsSee) {
  // The process id in the name keeps test processes that run at the same time out of each other's
  // keys.
  const std::u16string name = u"hivekit-test-view-" + utf8ToWide(std::to_string(getpid()));
  const std::u16string machine = u"SOFTWARE\\Classes\\" + name;
  const std::u16string user = u"Software\\Classes\\" + name;
  // The two trees overlap on purpose: the top key and Shared exist in both, the latter spelled
  // differently, while Below and MachineOnly are only the machine's and UserOnly is only the
  // user's. The data strings all differ, so each exported value tells which tree it came from.
  for (const auto& [root, subkey, valueName, data] :
       std::vector<std::tuple<KeyHandle, std::u16string, std::u16string, std::string>>{
           {localMachineKey(), machine, u"v", "machine"},
           {localMachineKey(), machine + u"\\Shared", u"m", "1"},
           {localMachineKey(), machine + u"\\Shared\\Below", u"b", "3"},
           {localMachineKey(), machine + u"\\MachineOnly", u"o", "4"},
           {currentUserKey(), user, u"v", "user"},
           {currentUserKey(), user + u"\\shared", u"u", "2"},
           {currentUserKey(), user + u"\\UserOnly\\Deep", u"d", "5"},
       }) {
    ASSERT_EQ(testing::seedValue(root, subkey, valueName, value_type::kBinary, data),
              status::kSuccess);
  }

  // Every key that HKEY_CLASSES_ROOT shows, once, with the values of the key that
  // shows there (the user's over the machine's) and its spelling.
  std::vector<regfile::ExportedKey> keys;
  ASSERT_EQ(store::exportKeys(RootKey::kClassesRoot, name, &keys), status::kSuccess);
  // Where both trees hold a key, the user's replaces the machine's values instead of being merged
  // with them: "shared" shows "2" and not also the "1" of the machine's Shared. Children are still
  // joined, so the machine's Below appears under the user's spelling of its parent. An empty
  // string stands for a key without values.
  const std::vector<std::pair<std::u16string, std::string>> expected = {
      {name, "user"},
      {name + u"\\MachineOnly", "4"},
      {name + u"\\shared", "2"},
      {name + u"\\shared\\Below", "3"},
      {name + u"\\UserOnly", ""},
      {name + u"\\UserOnly\\Deep", "5"},
  };
  ASSERT_EQ(keys.size(), expected.size());
  for (std::size_t i = 0; i < keys.size(); ++i) {
    SCOPED_TRACE(wideToUtf8(expected[i].first));
    EXPECT_EQ(keys[i].root, RootKey::kClassesRoot);
    EXPECT_EQ(keys[i].keyPath, expected[i].first);
    if (expected[i].second.empty()) {
      EXPECT_TRUE(keys[i].values.empty());
    } else {
      ASSERT_EQ(keys[i].values.size(), 1u);
      EXPECT_EQ(keys[i].values[0].data, expected[i].second);
    }
  }

  // A key that only the machine's tree holds is shown from there, spelled as it is.
  ASSERT_EQ(store::exportKeys(RootKey::kClassesRoot, name + u"\\SHARED\\below", &keys),
            status::kSuccess);
  // Below has no subkeys, so it is exported alone. Its path mixes two sources: "shared" is spelled
  // as in the user's tree, "Below" as in the machine's.
  ASSERT_EQ(keys.size(), 1u);
  EXPECT_EQ(keys[0].keyPath, name + u"\\shared\\Below");
  EXPECT_EQ(store::exportKeys(RootKey::kClassesRoot, name + u"\\missing", &keys),
            status::kFileNotFound);

  // The trees themselves still export as they are stored.
  ASSERT_EQ(store::exportKeys(RootKey::kLocalMachine, machine, &keys), status::kSuccess);
  // The machine's top key, MachineOnly, Shared and Shared\Below. Nothing of the user's tree shows
  // here, and the top key has its own "machine" data, which the view above hid.
  ASSERT_EQ(keys.size(), 4u);
  EXPECT_EQ(keys[0].root, RootKey::kLocalMachine);
  EXPECT_EQ(keys[0].keyPath, machine);
  EXPECT_EQ(keys[0].values[0].data, "machine");
}

TEST(StoreBulk, ExportThenImportGivesTheSameKeysAndValues) {
  const std::u16string base = uniqueTestKey("round-trip");
  // All 256 byte values in one string, including NUL and line ends, so data that is cut at a
  // terminator or treated as text would come back changed.
  const std::string everyByte = [] {
    std::string bytes;
    for (int i = 0; i < 256; ++i) bytes += static_cast<char>(i);
    return bytes;
  }();
  ASSERT_EQ(
      testing::seedValue(currentUserKey(), base + u"\\k\u00E9y", u"bytes", 0xFFFFFFFFu, everyByte),
      status::kSuccess);
  // The unnamed default value, holding "x" and its terminator as UTF-16LE: four bytes, of which
  // three are zero. The s suffix keeps the zeros in the string.
  ASSERT_EQ(testing::seedValue(currentUserKey(), base + u"\\k\u00E9y", u"", value_type::kString,
                               "x\0\0\0"s),
            status::kSuccess);
  // Two edge cases in one: "empty" is a key without values of its own, and the value below it has
  // a name but no data.
  ASSERT_EQ(
      testing::seedValue(currentUserKey(), base + u"\\empty\\deeper", u"e", value_type::kNone, ""),
      status::kSuccess);
  std::vector<regfile::ExportedKey> before;
  ASSERT_EQ(store::exportKeys(RootKey::kCurrentUser, base, &before), status::kSuccess);

  // The deletion leads the same list as the import. Without it the original values would still be
  // in the store, and one that the import dropped would go unnoticed.
  std::vector<regfile::RegOperation> operations = {
      operation(Kind::kDeleteKeyTree, RootKey::kCurrentUser, base)};
  for (const regfile::ExportedKey& key : before) {
    // Every key gets an operation of its own, not only its values, because a key such as "empty"
    // has no values that would bring it back.
    operations.push_back(operation(Kind::kCreateKey, key.root, key.keyPath));
    for (const regfile::ExportedValue& value : key.values) {
      operations.push_back(
          operation(Kind::kSetValue, key.root, key.keyPath, value.name, value.type, value.data));
    }
  }
  // The counter is read before the import and compared afterwards, since only its change counts
  // here; earlier work in the process may have raised it already.
  const int faults = store::guardedFaults();
  ASSERT_EQ(store::applyOperations(operations, nullptr), status::kSuccess);
  std::vector<regfile::ExportedKey> after;
  ASSERT_EQ(store::exportKeys(RootKey::kCurrentUser, base, &after), status::kSuccess);
  // The import cut its own WAL back to nothing, which the process that did it
  // never reads through a mapping of the WAL's former bytes.
  EXPECT_EQ(store::guardedFaults(), faults);
  // The two exports are compared position by position, so a changed order of keys or values fails
  // as well. The sizes are asserted first to keep the indexes in range.
  ASSERT_EQ(after.size(), before.size());
  for (std::size_t i = 0; i < before.size(); ++i) {
    EXPECT_EQ(after[i].keyPath, before[i].keyPath);
    ASSERT_EQ(after[i].values.size(), before[i].values.size());
    for (std::size_t v = 0; v < before[i].values.size(); ++v) {
      EXPECT_EQ(after[i].values[v].name, before[i].values[v].name);
      EXPECT_EQ(after[i].values[v].type, before[i].values[v].type);
      EXPECT_EQ(after[i].values[v].data, before[i].values[v].data);
    }
  }
}

TEST(StoreBulk, ExportAllKeysCoversBothTreesRootsFirst) {
  std::vector<regfile::ExportedKey> keys;
  ASSERT_EQ(store::exportAllKeys(&keys), status::kSuccess);
  ASSERT_GE(keys.size(), 4u);
  EXPECT_EQ(keys[0].root, RootKey::kCurrentUser);
  EXPECT_EQ(keys[0].keyPath, u"");
  // Finds where the user's tree ends. If no key of another root follows, the scan stops at the
  // size of the list and the assertion after it fails before anything is read past the end.
  std::size_t machine = 0;
  while (machine < keys.size() && keys[machine].root == RootKey::kCurrentUser) ++machine;
  ASSERT_LT(machine, keys.size());
  EXPECT_EQ(keys[machine].keyPath, u"");
  // From the boundary on, no key of the user's tree may appear again: the two trees are not
  // interleaved, and HKEY_CLASSES_ROOT, being only a view of them, is not listed as a third.
  for (std::size_t i = machine; i < keys.size(); ++i)
    EXPECT_EQ(keys[i].root, RootKey::kLocalMachine);
}

// Fills in only what a key operation needs; a caller that sets a value adds its name, type and
// data to the result.
RegOperation keyOperation(Kind kind, RootKey root, const WideString& keyPath) {
  RegOperation operation;
  operation.kind = kind;
  operation.root = root;
  operation.keyPath = keyPath;
  return operation;
}

// The status is checked with EXPECT because ASSERT returns without a value and so cannot be used
// in a function that returns one. After a failure the list is still handed back, and the caller's
// check of its size has to catch it.
std::vector<ExportedKey> exported(RootKey root, const WideString& keyPath) {
  std::vector<ExportedKey> keys;
  EXPECT_EQ(store::exportKeys(root, keyPath, &keys), status::kSuccess);
  return keys;
}

// A failed ASSERT leaves only this function and not the test that called it, so a caller should
// have no later steps that rely on the keys being equal.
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
      // The position is printed here, since the name itself is what may differ; the next two
      // checks can identify the value by its name.
      EXPECT_EQ(got.name, want.name) << v;
      EXPECT_EQ(got.type, want.type) << wideToUtf8(want.name);
      EXPECT_EQ(got.data, want.data) << wideToUtf8(want.name);
    }
  }
}

TEST(RegImportExport, EveryAwkwardValueSurvivesTheFile) {
  const WideString base = uniqueTestKey("reg-import-export");
  // Only the deeper key is created explicitly. Its parent "empty" comes into being with it and
  // must survive the file without any value.
  std::vector<RegOperation> seed = {
      keyOperation(Kind::kCreateKey, RootKey::kCurrentUser, base + u"\\empty\\deeper")};
  for (const auto& value : testing::awkwardValues()) {
    RegOperation set = keyOperation(Kind::kSetValue, RootKey::kCurrentUser, base + u"\\Values");
    set.valueName = value.name;
    set.type = value.type;
    set.data = value.bytes;
    seed.push_back(set);
  }
  std::string error;
  ASSERT_EQ(store::applyOperations(seed, &error), status::kSuccess) << error;
  const std::vector<ExportedKey> before = exported(RootKey::kCurrentUser, base);
  ASSERT_EQ(before.size(), 4u);  // base, empty, empty\deeper, Values

  std::string file;
  ASSERT_TRUE(regfile::writeRegFile(before, &file, &error)) << error;
  std::vector<RegOperation> parsed;
  ASSERT_TRUE(regfile::parseRegFile("export.reg", file, &parsed, &error)) << error;
  // The deletion goes in front of the parsed operations so that everything compared afterwards
  // comes from the file. Had the seeded values stayed, one lost in writing or parsing would still
  // be found in the store.
  std::vector<RegOperation> reimport = {
      keyOperation(Kind::kDeleteKeyTree, RootKey::kCurrentUser, base)};
  reimport.insert(reimport.end(), parsed.begin(), parsed.end());
  ASSERT_EQ(store::applyOperations(reimport, &error), status::kSuccess) << error;

  expectSameKeys(exported(RootKey::kCurrentUser, base), before);
}

}  // namespace
}  // namespace hivekit
