// The .reg parser and writer: the fixture files under test/fixtures/reg, one per
// awkward case, and write-then-parse round trips over the shared awkward values.
#include "regfile/reader.h"
#include "regfile/writer.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "platform/text.h"
#include "support/awkward_values.h"
#include "support/files.h"

#ifndef HIVEKIT_FIXTURE_DIR
#error "HIVEKIT_FIXTURE_DIR must name the test/fixtures folder"
#endif

namespace hivekit::regfile {
namespace {

using hivekit::testing::awkwardValues;
using hivekit::testing::readFile;
using hivekit::testing::regSz;
using hivekit::testing::utf16Bytes;
using std::string_literals::operator""s;
using Kind = RegOperation::Kind;

// The fixture root, not its reg folder: single fixtures are looked up under reg, while the test
// over every suite walks the whole tree from here.
const std::filesystem::path kFixtures = std::filesystem::path(HIVEKIT_FIXTURE_DIR);

// Gives two lower-case digits a byte with no separators, so 01 ff becomes "01ff". The cast to
// unsigned char matters where char is signed: there 0xff would widen to ffffffff, and the
// four-byte buffer would cut it to "fff".
std::string hex(const std::string& bytes) {
  std::string text;
  char digits[4];
  for (const char byte : bytes) {
    std::snprintf(digits, sizeof digits, "%02x", static_cast<unsigned char>(byte));
    text += digits;
  }
  return text;
}

// The short names keep the expected strings in the tests brief. kNone, or a number outside the
// enum, gives "?" and so stands out in a mismatch.
const char* rootName(RootKey root) {
  switch (root) {
    case RootKey::kCurrentUser:
      return "HKCU";
    case RootKey::kLocalMachine:
      return "HKLM";
    case RootKey::kClassesRoot:
      return "HKCR";
    case RootKey::kNone:
      break;
  }
  return "?";
}

// One operation as a line of text, so that a mismatch shows what differs.
std::string describe(const RegOperation& operation) {
  std::ostringstream text;
  // The line number is part of the text, so an operation with the right content but the wrong
  // source line fails the comparison. Tests that cannot know the line go through withoutLines()
  // instead.
  text << operation.line << " ";
  switch (operation.kind) {
    case Kind::kCreateKey:
      text << "key ";
      break;
    case Kind::kDeleteKeyTree:
      text << "delete-key ";
      break;
    case Kind::kSetValue:
      text << "set ";
      break;
    case Kind::kDeleteValue:
      text << "delete-value ";
      break;
  }
  text << rootName(operation.root) << "\\" << wideToUtf8(operation.keyPath);
  // A name is shown for both value kinds, a type and data for sets alone. A set therefore reads "4
  // set HKCU\A [one] type 4 data 01000000", while a key operation ends after its path, whatever
  // its other fields hold.
  if (operation.kind == Kind::kSetValue || operation.kind == Kind::kDeleteValue) {
    text << " [" << wideToUtf8(operation.valueName) << "]";
  }
  if (operation.kind == Kind::kSetValue) {
    text << " type " << operation.type << " data " << hex(operation.data);
  }
  return text.str();
}

// Keeps the order of the operations, so comparing two results checks their number and sequence
// too, and gtest prints readable lines for both sides.
std::vector<std::string> describeAll(const std::vector<RegOperation>& operations) {
  std::vector<std::string> lines;
  for (const RegOperation& operation : operations) lines.push_back(describe(operation));
  return lines;
}

// Builds the operations a fixture is expected to give, key by key.
class Expected {
 public:
  // Besides recording the create, this remembers root and path for the set() and deleteValue()
  // calls that follow. The calls must therefore stand in the order of the fixture's lines, as a
  // value belongs to the key named last.
  Expected& key(int line, RootKey root, const std::u16string& path) {
    root_ = root;
    path_ = path;
    return add(line, Kind::kCreateKey, u"", value_type::kNone, "");
  }
  // Moves the remembered root and path as key() does. A value expected after a deleted key needs a
  // new key() call first, or it would be recorded under the deleted path.
  Expected& deleteKey(int line, RootKey root, const std::u16string& path) {
    root_ = root;
    path_ = path;
    return add(line, Kind::kDeleteKeyTree, u"", value_type::kNone, "");
  }
  Expected& set(int line, const std::u16string& name, ValueType type, const std::string& data) {
    return add(line, Kind::kSetValue, name, type, data);
  }
  Expected& deleteValue(int line, const std::u16string& name) {
    return add(line, Kind::kDeleteValue, name, value_type::kNone, "");
  }
  // Returns strings by value, so the result outlives the temporary Expected object on which the
  // tests chain their calls.
  std::vector<std::string> lines() const { return describeAll(operations_); }

 private:
  // The one place where operations are built: root and path come from the last key() or
  // deleteKey(), the rest from the arguments. Returning *this is what lets the calls be chained.
  Expected& add(int line, Kind kind, const std::u16string& name, ValueType type,
                const std::string& data) {
    RegOperation operation;
    operation.line = line;
    operation.kind = kind;
    operation.root = root_;
    operation.keyPath = path_;
    operation.valueName = name;
    operation.type = type;
    operation.data = data;
    operations_.push_back(operation);
    return *this;
  }

  RootKey root_ = RootKey::kCurrentUser;
  std::u16string path_;
  std::vector<RegOperation> operations_;
};

// The bare name goes to the parser for its messages, while the bytes come from the reg folder. A
// failed parse is recorded together with the parser's error, and the caller's comparison still
// runs on what was returned.
std::vector<std::string> parseFixture(const std::string& name) {
  std::vector<RegOperation> operations;
  std::string error;
  EXPECT_TRUE(parseRegFile(name, readFile(kFixtures / "reg" / name), &operations, &error)) << error;
  return describeAll(operations);
}

// Shifts the lowest byte out first, so the result is little-endian whatever the host's byte order:
// 42 gives 2a 00 00 00 and 0x80000000 gives 00 00 00 80.
std::string dwordBytes(std::uint32_t value) {
  std::string bytes;
  for (int shift = 0; shift < 32; shift += 8) bytes.push_back(static_cast<char>(value >> shift));
  return bytes;
}

// ---------------------------------------------------------------------------
// Encodings: the same content as regedit writes it, and as editors save it.

TEST(RegFileParse, Utf16LittleEndianWithAndWithoutBom) {
  // One expectation serves both files, so a BOM may change neither the content nor the line count.
  // The s suffix on literals keeps their embedded NULs: without it "\x01\x00\xff" would end after
  // its first byte.
  const std::u16string key = u"Software\\hivekit-fixture\\Export";
  const auto expected =
      Expected()
          .key(3, RootKey::kCurrentUser, key)
          .set(4, u"", value_type::kString, regSz(u"default text"))
          .set(5, u"Name", value_type::kString, regSz(u"Größe ✓ 😀"))
          .set(6, u"Count", value_type::kDword, dwordBytes(0x80000000u))
          .set(7, u"Data", value_type::kBinary, "\x01\x00\xff"s)
          .set(8, u"Path", value_type::kExpandString, regSz(u"%PATH%"))
          .set(9, u"List", value_type::kMultiString, utf16Bytes(u"a\0b\0\0"s))
          .set(10, u"Big", value_type::kQword, "\xef\xcd\xab\x89\x67\x45\x23\x01"s)
          .key(12, RootKey::kCurrentUser, key + u"\\Child")
          .set(13, u"ж", value_type::kString, regSz(u""))
          .lines();
  EXPECT_EQ(parseFixture("utf16le-bom.reg"), expected);
  EXPECT_EQ(parseFixture("utf16le-no-bom.reg"), expected);
}

TEST(RegFileParse, Utf8WithAndWithoutBom) {
  // Non-ASCII text stands in a value name as well as in the data. The emoji takes four bytes in
  // UTF-8 and a surrogate pair in UTF-16, so it also checks conversion beyond the basic plane.
  const auto expected = Expected()
                            .key(3, RootKey::kCurrentUser, u"Software\\hivekit-fixture\\Utf8")
                            .set(4, u"Name", value_type::kString, regSz(u"Größe ✓ 😀"))
                            .set(5, u"名前", value_type::kDword, dwordBytes(1))
                            .lines();
  EXPECT_EQ(parseFixture("utf8-bom.reg"), expected);
  EXPECT_EQ(parseFixture("utf8-no-bom.reg"), expected);
}

TEST(RegFileParse, Regedit4TextIsUtf8AndBecomesUtf16) {
  // Whether bytes are converted depends on the value type. The string types are expected as
  // UTF-16, but Raw is binary and keeps c3 a9, although those two bytes are also the UTF-8 form of
  // é.
  EXPECT_EQ(parseFixture("regedit4.reg"),
            Expected()
                .key(3, RootKey::kLocalMachine, u"Software\\hivekit-fixture\\Regedit4")
                .set(4, u"Name", value_type::kString, regSz(u"café"))
                .set(5, u"Path", value_type::kExpandString, regSz(u"%PATH%é"))
                .set(6, u"List", value_type::kMultiString, utf16Bytes(u"a\0b\0\0"s))
                .set(7, u"Raw", value_type::kBinary, "\xc3\xa9")  // binary stays as written
                .set(8, u"Count", value_type::kDword, dwordBytes(42))
                .lines());
}

// ---------------------------------------------------------------------------
// The line grammar.

TEST(RegFileParse, ContinuationsCommentsAndBlankLines) {
  // Wrapped holds the 48 bytes 00 to 2f. An operation carries the line on which its value starts,
  // so this one is expected at 5 and the next at 8, however many continuation lines lie between
  // them.
  std::string wrapped;
  for (int i = 0; i <= 0x2f; ++i) wrapped.push_back(static_cast<char>(i));
  EXPECT_EQ(parseFixture("continuations.reg"),
            Expected()
                .key(4, RootKey::kCurrentUser, u"Software\\hivekit-fixture\\Continuations")
                .set(5, u"Wrapped", value_type::kBinary, wrapped)
                .set(8, u"Blank continuation", value_type::kMultiString, utf16Bytes(u"AB\0\0"s))
                .set(15, u"Upper", 0xA, "\x0a\xff\x0a")
                .lines());
}

TEST(RegFileParse, EscapesAndDefaultValue) {
  EXPECT_EQ(
      parseFixture("escapes.reg"),
      Expected()
          .key(3, RootKey::kCurrentUser, u"Software\\hivekit-fixture\\Escapes")
          .set(4, u"", value_type::kString, regSz(u"the default value"))
          .set(5, u"say \"hi\"", value_type::kString, regSz(u"C:\\Program Files\\\"quoted\"\\"))
          .set(6, u"back\\slash", value_type::kString, regSz(u"="))
          .set(7, u"=", value_type::kString, regSz(u"a;b ; not a comment"))
          .set(8, u"wine", value_type::kString, regSz(u"line\r\nbreak\0nul"s))
          .set(9, u"", value_type::kString, regSz(u"empty name is the default too"))
          .set(10, u"spaced", value_type::kString, regSz(u"blanks around ="))
          .lines());
}

TEST(RegFileParse, EveryHexTypeIsStoredAsWritten) {
  // The hex forms are not checked against their type: a string may lack its terminator or have a
  // single byte, and a dword may be one byte long. The dword: form differs, as it is a number
  // padded to four bytes, so 0x2A becomes 2a 00 00 00. Type codes use all 32 bits, as 0xFFFF0000
  // shows.
  EXPECT_EQ(parseFixture("hex-types.reg"),
            Expected()
                .key(3, RootKey::kCurrentUser, u"Software\\hivekit-fixture\\HexTypes")
                .set(4, u"none", value_type::kNone, "\x01\x02")
                .set(5, u"sz", value_type::kString, utf16Bytes(u"ab\0"s))
                .set(6, u"sz unterminated", value_type::kString, utf16Bytes(u"ab"))
                .set(7, u"sz one byte", value_type::kString, "\0"s)
                .set(8, u"sz no bytes", value_type::kString, "")
                .set(9, u"expand", value_type::kExpandString, utf16Bytes(u"%A%\0"s))
                .set(10, u"binary", value_type::kBinary, "\x00\xff"s)
                .set(11, u"dword", value_type::kDword, "\x01\x02\x03\x04")
                .set(12, u"dword short", value_type::kDword, "\x01")
                .set(13, u"big endian", value_type::kDwordBigEndian, "\x12\x34\x56\x78")
                .set(14, u"link", value_type::kLink, "\x5c\x00"s)
                .set(15, u"multi", value_type::kMultiString, utf16Bytes(u"a\0\0"s))
                .set(16, u"resource list", 8, "\x01")
                .set(17, u"resource descriptor", 9, "\x02")
                .set(18, u"requirements", 0xA, "\x03")
                .set(19, u"qword", value_type::kQword, "\xef\xcd\xab\x89\x67\x45\x23\x01"s)
                .set(20, u"high type", 0xFFFF0000u, "\xde\xad")
                .set(21, u"padded type", value_type::kQword, "\x01")
                .set(22, u"empty binary", value_type::kBinary, "")
                .set(23, u"dword max", value_type::kDword, dwordBytes(0xFFFFFFFFu))
                .set(24, u"dword short form", value_type::kDword, dwordBytes(0x2A))
                .lines());
}

TEST(RegFileParse, DeletesOfKeysAndValues) {
  EXPECT_EQ(parseFixture("deletes.reg"),
            Expected()
                .deleteKey(3, RootKey::kCurrentUser, u"Software\\hivekit-fixture\\Deletes\\Old")
                .key(5, RootKey::kCurrentUser, u"Software\\hivekit-fixture\\Deletes")
                .deleteValue(6, u"gone")
                .deleteValue(7, u"")
                .set(8, u"kept", value_type::kString, regSz(u"yes"))
                .deleteKey(10, RootKey::kCurrentUser, u"Software\\hivekit-fixture\\Deletes\\Also")
                .lines());
}

TEST(RegFileParse, RootsByFullAndShortNameInAnyCase) {
  // Full and short names lead to the same RootKey, doubled separators collapse into one, and a
  // root alone gives an empty path. The last key has ] inside its name, so the first ] on a line
  // cannot be taken as the end of the key.
  EXPECT_EQ(
      parseFixture("roots.reg"),
      Expected()
          .key(3, RootKey::kCurrentUser, u"Software\\hivekit-fixture\\Roots")
          .key(4, RootKey::kCurrentUser, u"Software\\hivekit-fixture\\Roots\\Short")
          .key(5, RootKey::kLocalMachine, u"Software\\hivekit-fixture\\Roots")
          .key(6, RootKey::kLocalMachine, u"Software\\hivekit-fixture\\Roots\\Short")
          .key(7, RootKey::kClassesRoot, u".hivekit-fixture")
          .key(8, RootKey::kClassesRoot, u".hivekit-fixture\\shell")
          .key(9, RootKey::kCurrentUser, u"Software\\hivekit-fixture\\Roots\\Doubled\\Separators")
          .key(10, RootKey::kCurrentUser, u"")
          .set(11, u"at the root", value_type::kDword, dwordBytes(1))
          .key(12, RootKey::kCurrentUser, u"Software\\hivekit-fixture\\Roots\\Odd ] [name]")
          .lines());
}

// Every fixture of every suite is a file regedit could have written; all of them
// must parse, so that no suite seeds its store from a file the tool refuses.
TEST(RegFileParse, EveryFixtureOfEverySuiteParses) {
  int parsed = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(kFixtures)) {
    if (entry.path().extension() != ".reg") continue;
    // The files under errors are meant to be refused, and RegFileFault covers them.
    if (entry.path().parent_path().filename() == "errors") continue;
    std::vector<RegOperation> operations;
    std::string error;
    EXPECT_TRUE(parseRegFile(entry.path().string(), readFile(entry.path()), &operations, &error))
        << error;
    EXPECT_FALSE(operations.empty()) << entry.path();
    ++parsed;
  }
  // Guards against a test that passes because the walk found nothing, for instance after the
  // fixtures moved. It is a lower bound, so adding fixtures does not break it.
  EXPECT_GE(parsed, 10);
}

// ---------------------------------------------------------------------------
// Faults: the file, the line and what is wrong, and no operations at all.

struct FaultCase {
  // A name inside the errors folder. It also becomes the name of the test, so two rows cannot
  // share a file.
  const char* file;
  // Counted from 1, and matched exactly through the prefix of the error.
  int line;
  const char* message;  // a part of the message
};

// gtest finds this by argument-dependent lookup, so it must stay in the namespace of FaultCase.
// Without it a failing parameter would be printed as the raw bytes of the struct.
void PrintTo(const FaultCase& fault, std::ostream* out) { *out << fault.file; }

class RegFileFault : public ::testing::TestWithParam<FaultCase> {};

TEST_P(RegFileFault, NamesFileAndLineAndYieldsNothing) {
  const FaultCase& fault = GetParam();
  std::vector<RegOperation> operations(1);  // must be emptied
  std::string error;
  const std::string fileName = std::string("errors/") + fault.file;
  // The parser gets the name with its errors/ folder, since the error must repeat the name exactly
  // as passed in. ASSERT stops here if the file parses, because the checks on the message would
  // then mean nothing.
  ASSERT_FALSE(parseRegFile(fileName, readFile(kFixtures / "reg" / fileName), &operations, &error));
  EXPECT_TRUE(operations.empty());
  const std::string prefix = fileName + ":" + std::to_string(fault.line) + ": ";
  // Searching backwards from position 0 can match at the very start alone, which makes this a
  // starts-with test. For bad-hex-byte.reg the error must begin with "errors/bad-hex-byte.reg:5:
  // ".
  EXPECT_EQ(error.rfind(prefix, 0), 0u) << error;
  EXPECT_NE(error.find(fault.message), std::string::npos) << error;
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, RegFileFault,
    ::testing::Values(
        FaultCase{"unsupported-root.reg", 3, "unsupported root key \"HKEY_USERS\""},
        FaultCase{"bad-hex-byte.reg", 5, "expected a hex byte (00 to ff), found \"zz\""},
        FaultCase{"blank-after-continuation.reg", 6, "expected hex bytes on the continued line"},
        FaultCase{"continuation-at-end.reg", 4, "continues past the end of the file"},
        FaultCase{"unclosed-string.reg", 4, "the string has no closing \""},
        FaultCase{"unknown-escape.reg", 4, "unknown escape \"\\W\""},
        FaultCase{"value-before-key.reg", 4, "before the first [KEY]"},
        FaultCase{"value-under-deleted-key.reg", 4, "a key that this file deletes"},
        FaultCase{"dword-too-long.reg", 4,
                  "dword: takes 1 to 8 hex digits, found \"dword:123456789\""},
        FaultCase{"dword-not-hex.reg", 4, "dword: takes 1 to 8 hex digits, found \"dword:xyz\""},
        FaultCase{"unknown-data.reg", 4,
                  "expected value data: \"text\", dword:, hex:, hex(N): or -, found \"qword:1\""},
        FaultCase{"text-after-value.reg", 4, "unexpected text after the value: \"c\""},
        FaultCase{"unclosed-key.reg", 3, "no closing ]"},
        FaultCase{"delete-root.reg", 3, "a root key cannot be deleted"},
        FaultCase{"unexpected-line.reg", 4, "expected [KEY]"},
        FaultCase{"bad-header.reg", 1, "not a .reg file"},
        FaultCase{"empty.reg", 1, "the file is empty"},
        FaultCase{"bad-utf8.reg", 4, "not valid UTF-8"},
        FaultCase{"bad-type.reg", 5,
                  "hex(N): with N a type code of 1 to 8 hex digits, found \"hex(12345678a):00\""},
        FaultCase{"double-comma.reg", 5, "expected a hex byte before ,"},
        FaultCase{"regedit4-bad-text-data.reg", 4, "not valid UTF-8"},
        FaultCase{"key-name-too-long.reg", 3, "longer than 255 characters"},
        FaultCase{"nul-in-value-name.reg", 4, "cannot hold a NUL"},
        FaultCase{"utf16-big-endian.reg", 1, "big-endian"},
        FaultCase{"utf16-odd-length.reg", 4, "middle of a UTF-16 character"}),
    [](const ::testing::TestParamInfo<FaultCase>& info) {
      // gtest allows letters, digits and underscores in parameter names and requires them to be
      // unique. The extension is cut off and hyphens are replaced, so bad-hex-byte.reg runs as
      // bad_hex_byte.
      std::string name = info.param.file;
      name = name.substr(0, name.find('.'));
      for (char& c : name) {
        if (c == '-') c = '_';
      }
      return name;
    });

// ---------------------------------------------------------------------------
// Reading one operation at a time, as an import does.

// Every operation the reader hands over before it stops, and its error then.
std::vector<std::string> readAll(RegFileReader* reader) {
  // One operation object is filled again and again, and push_back copies it before the next read.
  // next() returns false both at the end of the file and at a fault, so callers look at error() to
  // tell which it was.
  std::vector<RegOperation> operations;
  RegOperation operation;
  while (reader->next(&operation)) operations.push_back(operation);
  return describeAll(operations);
}

TEST(RegFileReader, HandsOverWhatPrecedesAFaultThenStopsAtIt) {
  const std::string bytes =
      "Windows Registry Editor Version 5.00\r\n\r\n[HKEY_CURRENT_USER\\A]\r\n"
      "\"one\"=dword:1\r\n\"two\"=hex:01,zz\r\n\"three\"=dword:3\r\n";
  RegFileReader reader("partial.reg", bytes);
  EXPECT_EQ(readAll(&reader), (std::vector<std::string>{
                                  "3 key HKCU\\A", "4 set HKCU\\A [one] type 4 data 01000000"}));
  EXPECT_EQ(reader.error(), "partial.reg:5: expected a hex byte (00 to ff), found \"zz\"");
  RegOperation operation;
  EXPECT_FALSE(reader.next(&operation)) << "nothing after the fault";
}

TEST(RegFileReader, FindsEncodingFaultsBeforeHandingOverAnything) {
  // The ill-formed byte is on the last line; the first lines are sound.
  const std::string utf8 =
      "Windows Registry Editor Version 5.00\n[HKEY_CURRENT_USER\\A]\n\"v\"=\"\xC3\"\n";
  RegFileReader badUtf8("bad.reg", utf8);
  EXPECT_TRUE(readAll(&badUtf8).empty());
  EXPECT_EQ(badUtf8.error().rfind("bad.reg:3: the text is not valid UTF-8", 0), 0u)
      << badUtf8.error();

  std::string utf16 =
      "\xFF\xFE" + utf16Bytes(u"Windows Registry Editor Version 5.00\r\n[HKCU\\A]\r\n");
  utf16.push_back('x');
  RegFileReader oddUtf16("odd.reg", utf16);
  EXPECT_TRUE(readAll(&oddUtf16).empty());
  EXPECT_EQ(oddUtf16.error(), "odd.reg:3: the file ends in the middle of a UTF-16 character");
}

TEST(RegFileReader, RestartReadsTheFileAgainFromItsFirstOperation) {
  const std::string bytes = readFile(kFixtures / "reg" / "continuations.reg");
  RegFileReader reader("continuations.reg", bytes);
  // One operation is taken apart from the rest, so that the list after the restart can be compared
  // with both pieces joined.
  RegOperation first;
  ASSERT_TRUE(reader.next(&first));
  const std::vector<std::string> rest = readAll(&reader);
  ASSERT_FALSE(rest.empty());
  // An empty error shows that reading stopped at the end of the file and not at a fault. The
  // restart is thus made from a reader that has run out.
  EXPECT_EQ(reader.error(), "");
  reader.restart();
  std::vector<std::string> whole = {describe(first)};
  whole.insert(whole.end(), rest.begin(), rest.end());
  EXPECT_EQ(readAll(&reader), whole);
  // Ties the two interfaces together: reading one operation at a time must give what
  // parseRegFile() collects in a single call.
  EXPECT_EQ(whole, parseFixture("continuations.reg"));
}

TEST(RegFileReader, AnOperationReusedForTheNextKeepsNothingOfTheLast) {
  // A value with a name and data, then a key line and a default value: each
  // operation read into the same object must show only its own fields.
  const std::string bytes =
      "Windows Registry Editor Version 5.00\n[HKEY_CURRENT_USER\\A]\n\"name\"=hex:01,02\n"
      "[-HKEY_CURRENT_USER\\B]\n[HKEY_CURRENT_USER\\C]\n@=\"x\"\n\"gone\"=-\n";
  RegFileReader reader("reuse.reg", bytes);
  RegOperation operation;
  std::vector<std::string> seen;
  // The name and data of every operation, which describe() shows for values only.
  while (reader.next(&operation)) {
    seen.push_back(describe(operation) + " | " + wideToUtf8(operation.valueName) + " | " +
                   hex(operation.data));
  }
  // The data 78000000 is the letter x as a UTF-16 unit, 78 00, followed by the two-byte terminator
  // that the quoted form adds.
  EXPECT_EQ(seen, (std::vector<std::string>{
                      "2 key HKCU\\A |  | ",
                      "3 set HKCU\\A [name] type 3 data 0102 | name | 0102",
                      "4 delete-key HKCU\\B |  | ",
                      "5 key HKCU\\C |  | ",
                      "6 set HKCU\\C [] type 1 data 78000000 |  | 78000000",
                      "7 delete-value HKCU\\C [gone] | gone | ",
                  }));
}

// ---------------------------------------------------------------------------
// Key names on their own, as the command line takes them.

TEST(RegKeyName, RootsAndPaths) {
  struct Case {
    std::u16string text;
    RootKey root;
    std::u16string path;
  };
  // Case does not matter in the root, a trailing backslash is dropped and doubled ones collapse,
  // so "HKCR\.txt\\shell\" gives ".txt\shell". A forward slash is an ordinary character of a key
  // name and stays.
  const Case cases[] = {
      {u"HKEY_CURRENT_USER\\Software\\A", RootKey::kCurrentUser, u"Software\\A"},
      {u"hkcu\\Software\\A", RootKey::kCurrentUser, u"Software\\A"},
      {u"HKLM", RootKey::kLocalMachine, u""},
      {u"HKEY_LOCAL_MACHINE\\", RootKey::kLocalMachine, u""},
      {u"HKCR\\.txt\\\\shell\\", RootKey::kClassesRoot, u".txt\\shell"},
      {u"HKEY_CLASSES_ROOT\\a/b", RootKey::kClassesRoot, u"a/b"},
  };
  for (const Case& c : cases) {
    RootKey root = RootKey::kCurrentUser;
    // A marker that no row expects. For a root on its own the parser has to store an empty path,
    // and leaving the argument alone would fail the test.
    std::u16string path = u"untouched";
    std::string error;
    ASSERT_TRUE(parseRegKeyName(c.text, &root, &path, &error)) << wideToUtf8(c.text) << error;
    EXPECT_EQ(root, c.root) << wideToUtf8(c.text);
    EXPECT_EQ(path, c.path) << wideToUtf8(c.text);
  }
}

TEST(RegKeyName, OtherRootsAreRefused) {
  // The root must be the whole first component: HKCU2 is refused although it begins with a known
  // name, and so are an empty text and a path with a leading backslash.
  for (const std::u16string text : {u"HKEY_USERS\\.DEFAULT", u"HKU", u"HKEY_CURRENT_CONFIG",
                                    u"HKCC", u"", u"\\HKCU\\Software", u"Software\\A", u"HKCU2"}) {
    RootKey root;
    std::u16string path;
    std::string error;
    EXPECT_FALSE(parseRegKeyName(text, &root, &path, &error)) << wideToUtf8(text);
    EXPECT_NE(error.find("unsupported root key"), std::string::npos) << error;
  }
}

// ---------------------------------------------------------------------------
// The writer.

// The UTF-8 form of a written file, BOM checked and dropped.
std::string writtenText(const std::vector<ExportedKey>& keys) {
  std::string bytes, error;
  EXPECT_TRUE(writeRegFile(keys, &bytes, &error)) << error;
  // The bytes ff fe are the little-endian BOM. The even length checked next means that the loop
  // below drops no odd byte at the end.
  EXPECT_EQ(bytes.substr(0, 2), "\xff\xfe");
  EXPECT_EQ(bytes.size() % 2, 0u);
  std::u16string units;
  // Starts behind the BOM and joins the low byte with the high one, so 5b 00 becomes the unit
  // 0x005B. The casts to unsigned char keep a byte above 7f from being sign-extended and spoiling
  // the other half.
  for (std::size_t i = 2; i + 1 < bytes.size(); i += 2) {
    units.push_back(static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                          (static_cast<unsigned char>(bytes[i + 1]) << 8)));
  }
  return wideToUtf8(units);
}

// Root and path are fixed, so the tests differ in the values alone and the expected heading stays
// the same. The list is taken by value and moved into the key.
ExportedKey keyWith(std::vector<ExportedValue> values) {
  ExportedKey key;
  key.root = RootKey::kCurrentUser;
  key.keyPath = u"Software\\hivekit-test";
  key.values = std::move(values);
  return key;
}

TEST(RegFileWrite, FormsAsRegeditWritesThem) {
  // The data decides the form as much as the type does. A dword of four bytes is written as
  // dword:, but one of two bytes as hex(4):, and a string without terminator as hex(1):. The short
  // forms would read back as other bytes than those stored.
  const std::string text = writtenText({keyWith({
      {u"", value_type::kString, regSz(u"default")},
      {u"say \"hi\" \\", value_type::kString, regSz(u"C:\\x\"")},
      {u"Count", value_type::kDword, dwordBytes(0x80000000u)},
      {u"Short", value_type::kDword, "\x01\x02"},
      {u"Raw", value_type::kBinary, "\x00\xff"s},
      {u"Unterminated", value_type::kString, utf16Bytes(u"ab")},
      {u"Qword", value_type::kQword, "\x01\x00\x00\x00\x00\x00\x00\x00"s},
      {u"High", 0xFFFF0000u, ""},
  })});
  EXPECT_EQ(text,
            "Windows Registry Editor Version 5.00\r\n"
            "\r\n"
            "[HKEY_CURRENT_USER\\Software\\hivekit-test]\r\n"
            "@=\"default\"\r\n"
            "\"say \\\"hi\\\" \\\\\"=\"C:\\\\x\\\"\"\r\n"
            "\"Count\"=dword:80000000\r\n"
            "\"Short\"=hex(4):01,02\r\n"
            "\"Raw\"=hex:00,ff\r\n"
            "\"Unterminated\"=hex(1):61,00,62,00\r\n"
            "\"Qword\"=hex(b):01,00,00,00,00,00,00,00\r\n"
            "\"High\"=hex(ffff0000):\r\n"
            "\r\n");
}

// regedit's wrapping, as in its export of a service's FailureActions value.
TEST(RegFileWrite, HexWrapsAsRegeditDoes) {
  // With 100 bytes the value fills five lines. The name and "=hex:" take 21 characters, so 19
  // bytes at three characters each and the backslash make 79. A continued line has two blanks, 25
  // bytes and a backslash, 78 in all. That is 19 + 3 * 25 = 94 bytes, leaving six for the last
  // line.
  std::string data;
  for (int i = 0; i < 100; ++i) data.push_back(static_cast<char>(i));
  const std::string text = writtenText({keyWith({{u"FailureActions", value_type::kBinary, data}})});
  const std::size_t begin = text.find("\"FailureActions\"");
  // A blank line closes the key's block, so the first double line break after the name is the end
  // of this value.
  const std::size_t end = text.find("\r\n\r\n", begin);
  std::vector<std::string> lines;
  // Cuts at each CR LF. The last line ends exactly at end, after which at lies beyond it and the
  // loop stops.
  for (std::size_t at = begin; at < end;) {
    const std::size_t next = text.find("\r\n", at);
    lines.push_back(text.substr(at, next - at));
    at = next + 2;
  }
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[0],
            "\"FailureActions\"=hex:00,01,02,03,04,05,06,07,08,09,0a,0b,0c,0d,0e,0f,10,11,12,\\");
  EXPECT_EQ(lines[1],
            "  13,14,15,16,17,18,19,1a,1b,1c,1d,1e,1f,20,21,22,23,24,25,26,27,28,29,2a,2b,\\");
  EXPECT_EQ(lines[3],
            "  45,46,47,48,49,4a,4b,4c,4d,4e,4f,50,51,52,53,54,55,56,57,58,59,5a,5b,5c,5d,\\");
  for (const std::string& line : lines) EXPECT_LE(line.size(), 80u) << line;
}

TEST(RegFileWrite, KeysInTheOrderGivenAndRootsByFullName) {
  // With no path set, the heading is the root's name without a trailing backslash. Both keys are
  // without values and still get a heading and a blank line, so empty keys survive an export. The
  // brackets in the second path are written unescaped.
  ExportedKey root;
  root.root = RootKey::kLocalMachine;
  ExportedKey child;
  child.root = RootKey::kLocalMachine;
  child.keyPath = u"Software\\Odd ] [name]";
  EXPECT_EQ(writtenText({root, child}),
            "Windows Registry Editor Version 5.00\r\n\r\n"
            "[HKEY_LOCAL_MACHINE]\r\n\r\n"
            "[HKEY_LOCAL_MACHINE\\Software\\Odd ] [name]]\r\n\r\n");
}

TEST(RegFileWrite, NamesNoFileCanHoldAreRefused) {
  std::string bytes, error;
  ExportedKey key = keyWith({});
  key.keyPath += u"\\line\nbreak";
  EXPECT_FALSE(writeRegFile({key}, &bytes, &error));
  EXPECT_NE(error.find("line break"), std::string::npos) << error;

  // Cleared so that the text searched for has to come from the next call and not from the one
  // before.
  error.clear();
  EXPECT_FALSE(writeRegFile({keyWith({{u"a\0b"s, value_type::kBinary, ""}})}, &bytes, &error));
  EXPECT_NE(error.find("NUL"), std::string::npos) << error;

  // What a file can hold is written all the same, and reads back; each thing
  // left out has a line of its own in the error.
  error.clear();
  ExportedKey kept =
      keyWith({{u"kept"s, value_type::kBinary, "k"}, {u"x\0y"s, value_type::kBinary, ""}});
  // False here means that something was left out, not that there is no output: bytes is filled and
  // gets parsed below. The single line break counted next separates two messages, one for the
  // refused key and one for the value with a NUL in its name.
  EXPECT_FALSE(writeRegFile({key, kept}, &bytes, &error));
  EXPECT_EQ(std::count(error.begin(), error.end(), '\n'), 1) << error;
  std::vector<RegOperation> operations;
  ASSERT_TRUE(parseRegFile("partial.reg", bytes, &operations, &error)) << error;
  ASSERT_EQ(operations.size(), 2u);  // the key and its one writable value
  EXPECT_EQ(operations[1].valueName, u"kept");
}

// ---------------------------------------------------------------------------
// Round trips: what the writer writes, the parser reads back byte for byte.

std::vector<RegOperation> parseWritten(const std::vector<ExportedKey>& keys) {
  // Failures of either step are recorded with their error and do not end the test, so the
  // comparison in the caller still shows what did come back.
  std::string bytes, error;
  EXPECT_TRUE(writeRegFile(keys, &bytes, &error)) << error;
  std::vector<RegOperation> operations;
  EXPECT_TRUE(parseRegFile("export.reg", bytes, &operations, &error)) << error;
  return operations;
}

// The operations an import of keys performs, line numbers aside.
std::vector<std::string> importOf(const std::vector<ExportedKey>& keys) {
  std::vector<std::string> lines;
  for (const ExportedKey& key : keys) {
    // Kind and line are left as RegOperation starts them. For the comparison to hold these must be
    // kCreateKey and 0, the number withoutLines() gives the parsed side.
    RegOperation create;
    create.root = key.root;
    create.keyPath = key.keyPath;
    lines.push_back(describe(create));
    for (const ExportedValue& value : key.values) {
      // Copying the create carries over root and path, so a value lands in the key it was listed
      // under.
      RegOperation set = create;
      set.kind = Kind::kSetValue;
      set.valueName = value.name;
      set.type = value.type;
      set.data = value.data;
      lines.push_back(describe(set));
    }
  }
  return lines;
}

// Takes a copy, so the caller's operations keep their line numbers. The numbers have to go because
// the writer lays the file out anew: comments vanish, hex data is wrapped afresh and every line
// may shift.
std::vector<std::string> withoutLines(std::vector<RegOperation> operations) {
  for (RegOperation& operation : operations) operation.line = 0;
  return describeAll(operations);
}

TEST(RegFileRoundTrip, EveryAwkwardValue) {
  for (const auto& value : awkwardValues()) {
    // Names the value in any failure below, since all of them share this one comparison.
    SCOPED_TRACE(value.label);
    const std::vector<ExportedKey> keys = {keyWith({{value.name, value.type, value.bytes}})};
    EXPECT_EQ(withoutLines(parseWritten(keys)), importOf(keys));
  }
}

TEST(RegFileRoundTrip, AllAwkwardValuesInOneKeyAndNonAsciiKeyNames) {
  std::vector<ExportedValue> values;
  // All the values follow one another under a single key here, so a value that ran on into the
  // next line would show, which the test with one value per key cannot reveal.
  for (const auto& value : awkwardValues()) values.push_back({value.name, value.type, value.bytes});
  ExportedKey parent = keyWith(values);
  ExportedKey child;
  child.root = RootKey::kLocalMachine;
  child.keyPath = u"Software\\名前\\ÄäÉé жЖ 😀\\[brackets] \"quotes\" ; semicolon";
  child.values = {{u"", value_type::kDword, dwordBytes(7)}};
  ExportedKey surrogate;
  surrogate.keyPath = u"Software\\lone \xDC00 surrogate";
  const std::vector<ExportedKey> keys = {parent, child, surrogate};
  EXPECT_EQ(withoutLines(parseWritten(keys)), importOf(keys));
}

// A fixture read, written and read again gives the same operations: the writer
// loses nothing the parser found.
TEST(RegFileRoundTrip, FixturesThroughTheWriter) {
  // These fixtures consist of keys and set values. A file with deletes has no counterpart in a
  // list of ExportedKey, and the assertion on the kind below stops the test if one is added here.
  for (const char* name :
       {"utf16le-bom.reg", "hex-types.reg", "escapes.reg", "regedit4.reg", "continuations.reg"}) {
    SCOPED_TRACE(name);
    std::vector<RegOperation> operations;
    std::string error;
    ASSERT_TRUE(parseRegFile(name, readFile(kFixtures / "reg" / name), &operations, &error));
    std::vector<ExportedKey> keys;
    for (const RegOperation& operation : operations) {
      if (operation.kind == Kind::kCreateKey) {
        // Every key line opens an entry of its own, even for a path seen before, so the written
        // file repeats the sequence of the fixture.
        keys.push_back({operation.root, operation.keyPath, {}});
      } else {
        ASSERT_EQ(operation.kind, Kind::kSetValue);
        // back() needs at least one key in the list. The parser sees to that, as it refuses a
        // value that comes before the first key.
        keys.back().values.push_back({operation.valueName, operation.type, operation.data});
      }
    }
    EXPECT_EQ(withoutLines(parseWritten(keys)), withoutLines(operations));
  }
}

}  // namespace
}  // namespace hivekit::regfile
