// Reading .reg files: the line grammar that regedit writes, over the lines and
// tokens of tokenizer.h, into operations.
#include "regfile/reader.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "common/limits.h"
#include "common/utf.h"
#include "common/value_data.h"
#include "regfile/quoted.h"
#include "regfile/tokenizer.h"

namespace hivekit::regfile {

// Turns .reg text into operations in one forward pass. RegFileReader::next() asks its Parser,
// which pulls lines from LineReader into line_ and chooses between key and value parsing by the
// first character that is not blank. A key line sets the current root and path, and the value
// lines after it copy them into their operations, so the order of lines matters. Hex data may pull
// further lines while one value is being parsed. A fault is recorded by fail(), handed out through
// *fault and given the file name by RegFileReader, which then drops the parser. start() must
// succeed before next() is called.
class RegFileReader::Parser {
 public:
  // Checks the file's encoding and finds its header line; false, with *fault,
  // when the file is faulty there.
  bool start(const std::string& bytes, Fault* fault) {
    if (!lines_.start(bytes, fault)) return false;
    bool found = false;
    // Blank lines may precede the header, but a ; comment may not: it would be taken for the
    // header and refused below.
    while (lines_.next(&line_)) {
      if (!trimmed(line_).empty()) {
        found = true;
        break;
      }
    }
    if (!found) {
      *fault = {1, "the file is empty; expected \"Windows Registry Editor Version 5.00\""};
      return false;
    }
    const WideString headerText = trimmed(line_);
    if (equalsAsciiNoCase(headerText, kVersion4Header)) {
      narrowText_ = true;
    } else if (!equalsAsciiNoCase(headerText, kVersion5Header)) {
      *fault = {lines_.number(),
                "not a .reg file: expected \"Windows Registry Editor Version 5.00\" or "
                "\"REGEDIT4\" as the first line"};
      return false;
    }
    return true;
  }

  // Parses lines up to the next operation: true with *operation; false at the
  // end of the file, or at a fault (*fault then set).
  bool next(RegOperation* operation, Fault* fault) {
    // The loop repeats only over blank and comment lines. *fault is left alone at the end of the
    // file, and RegFileReader::next() relies on that to tell a finished file from a faulty one.
    while (lines_.next(&line_)) {
      const WideString& line = line_;
      std::size_t at = 0;
      while (at < line.size() && isBlank(line[at])) ++at;
      if (at == line.size() || line[at] == u';') continue;
      bool ok = false;
      if (line[at] == u'[') {
        ok = parseKeyLine(line, at, operation);
      } else if (line[at] == u'"' || line[at] == u'@') {
        ok = parseValueLine(line, at, operation);
      } else {
        ok = fail("expected [KEY], \"name\"=value, @=value or a ; comment");
      }
      if (!ok) *fault = fault_;
      return ok;
    }
    return false;
  }

 private:
  int lineNumber() const { return lines_.number(); }

  // Returns false so that a caller can record the fault and give up in one statement. The number
  // is that of the last line read, so a fault in continued hex data names the continuation line.
  bool fail(std::string what) {
    fault_ = {lineNumber(), std::move(what)};
    return false;
  }

  bool parseKeyLine(const WideString& line, std::size_t at, RegOperation* operation) {
    // Key names may hold ']', so the name runs to the last one on the line.
    const std::size_t close = line.rfind(u']');
    if (close == WideString::npos || close < at) return fail("the key name has no closing ]");
    // A ; comment after the bracket is refused, although expectLineEnd() lets one follow a value.
    for (std::size_t i = close + 1; i < line.size(); ++i) {
      if (!isBlank(line[i])) return fail("unexpected text after the key name's closing ]");
    }
    WideString name = line.substr(at + 1, close - at - 1);
    operation->line = lineNumber();
    // The caller may pass the same operation again, so the fields a key line does not use are
    // cleared; otherwise the previous value's name and data would remain.
    operation->kind = RegOperation::Kind::kCreateKey;
    operation->valueName.clear();
    operation->type = value_type::kNone;
    operation->data.clear();
    if (!name.empty() && name[0] == u'-') {
      operation->kind = RegOperation::Kind::kDeleteKeyTree;
      name.erase(0, 1);
    }
    std::string error;
    if (!parseRegKeyName(name, &operation->root, &operation->keyPath, &error)) return fail(error);
    // Tested on the parsed path, not on the text, so [-HKCU\] is refused as well as [-HKCU]: both
    // leave keyPath empty.
    if (operation->kind == RegOperation::Kind::kDeleteKeyTree && operation->keyPath.empty()) {
      return fail("a root key cannot be deleted");
    }
    haveKey_ = true;
    keyDeleted_ = operation->kind == RegOperation::Kind::kDeleteKeyTree;
    currentRoot_ = operation->root;
    currentPath_ = operation->keyPath;
    return true;
  }

  // Sets every field but the kind, which parseData() sets on each path that succeeds. A name
  // written as "" ends up the same as @, the default value.
  bool parseValueLine(const WideString& line, std::size_t at, RegOperation* operation) {
    if (!haveKey_) return fail("a value before the first [KEY] line");
    if (keyDeleted_) return fail("a value under a key that this file deletes ([-KEY])");

    operation->line = lineNumber();
    operation->root = currentRoot_;
    operation->keyPath = currentPath_;
    operation->type = value_type::kNone;
    operation->data.clear();
    if (line[at] == u'@') {
      operation->valueName.clear();
      ++at;
    } else if (!parseQuoted(line, &at, "value name", &operation->valueName)) {
      return false;
    }
    // scanQuoted() turns the escape \0 into a real NUL, so this can only be checked after it.
    if (operation->valueName.find(u'\0') != WideString::npos) {
      return fail("a value name cannot hold a NUL character");
    }
    if (operation->valueName.size() > kMaxValueNameLength) {
      return fail("the value name is longer than 16383 characters");
    }
    while (at < line.size() && isBlank(line[at])) ++at;
    if (at == line.size() || line[at] != u'=') return fail("expected = after the value name");
    ++at;
    while (at < line.size() && isBlank(line[at])) ++at;

    return parseData(line, at, operation);
  }

  // The data after "=": "text", -, dword:, hex: or hex(N):.
  bool parseData(const WideString& line, std::size_t at, RegOperation* operation) {
    if (at < line.size() && line[at] == u'"') {
      WideString text;
      if (!parseQuoted(line, &at, "string", &text)) return false;
      if (!expectLineEnd(line, at)) return false;
      operation->kind = RegOperation::Kind::kSetValue;
      operation->type = value_type::kString;
      // The quoted form leaves out the terminating NUL that the stored data include: "ab" becomes
      // the six bytes 61 00 62 00 00 00, and "" becomes two zero bytes.
      text.push_back(u'\0');
      operation->data = utf16LeBytes(text);
      return true;
    }
    // The minus must stand alone, so -1 is refused. Type and data keep the empty settings from
    // parseValueLine().
    if (at < line.size() && line[at] == u'-') {
      if (!expectLineEnd(line, at + 1)) return false;
      operation->kind = RegOperation::Kind::kDeleteValue;
      return true;
    }
    operation->kind = RegOperation::Kind::kSetValue;
    if (startsWithAsciiNoCase(line, at, u"dword:")) {
      return parseDword(line, at, at + 6, operation);
    }
    if (startsWithAsciiNoCase(line, at, u"hex:")) {
      operation->type = value_type::kBinary;
      return parseHexBytes(at + 4, operation);
    }
    if (startsWithAsciiNoCase(line, at, u"hex(")) {
      const std::size_t start = at;
      at += 4;
      std::uint64_t type = 0;
      int digits = 0;
      // For hex(1a): this gives 1 * 16 + 10 = 26 and stops at the closing parenthesis. A very long
      // number may wrap around, but more than 8 digits are refused below before type is used.
      for (; at < line.size() && hexDigitValue(line[at]) >= 0; ++at, ++digits) {
        type = type * 16 + static_cast<std::uint64_t>(hexDigitValue(line[at]));
      }
      if (digits == 0 || digits > 8 || !startsWithAsciiNoCase(line, at, u"):")) {
        return fail("expected hex(N): with N a type code of 1 to 8 hex digits, found " +
                    quotedWord(line, start));
      }
      operation->type = static_cast<ValueType>(type);
      return parseHexBytes(at + 2, operation);
    }
    return fail("expected value data: \"text\", dword:, hex:, hex(N): or -, found " +
                (at < line.size() ? quotedWord(line, at) : std::string("nothing")));
  }

  // start is where "dword:" begins, at the digits after it.
  bool parseDword(const WideString& line, std::size_t start, std::size_t at,
                  RegOperation* operation) {
    // Short numbers are taken as if padded on the left: dword:1f gives 1 * 16 + 15 = 31. A ninth
    // digit would push the first out of the 32 bits, hence the count.
    std::uint32_t value = 0;
    int digits = 0;
    for (; at < line.size() && hexDigitValue(line[at]) >= 0; ++at, ++digits) {
      value = value * 16 + static_cast<std::uint32_t>(hexDigitValue(line[at]));
    }
    if (digits == 0 || digits > 8) {
      return fail("dword: takes 1 to 8 hex digits, found " + quotedWord(line, start));
    }
    if (!expectLineEnd(line, at)) return false;
    operation->type = value_type::kDword;
    const auto bytes = dwordBytes(value);
    operation->data.assign(bytes.begin(), bytes.end());
    return true;
  }

  // Comma-separated bytes, which may continue on the next line after a backslash.
  bool parseHexBytes(std::size_t at, RegOperation* operation) {
    std::string data;
    // True when the last item was a byte, which is what allows a comma and forbids another byte.
    // It carries over to the next line, so the comma may stand on either side of the break. A
    // comma after the last byte is accepted.
    bool afterByte = false;
    while (true) {
      // A continuation replaces the content of line_, and the references called line in next(),
      // parseValueLine() and parseData() name that same string. None of them may use an old index
      // on it after this method has run.
      const WideString& line = line_;
      while (at < line.size() && isBlank(line[at])) ++at;
      if (at == line.size() || line[at] == u';') break;
      const WideChar c = line[at];
      if (c == u'\\') {
        if (!expectLineEnd(line, at + 1)) return false;
        if (!lines_.next(&line_)) return fail("the line continues past the end of the file");
        at = 0;
        const WideString& next = line_;
        while (at < next.size() && isBlank(next[at])) ++at;
        // A blank continuation line is a fault, while one that holds only a ; comment ends the
        // value.
        if (at == next.size()) return fail("expected hex bytes on the continued line");
        continue;
      }
      if (c == u',') {
        if (!afterByte) return fail("expected a hex byte before ,");
        afterByte = false;
        ++at;
        continue;
      }
      if (afterByte) return fail("expected , between hex bytes");
      const int high = hexDigitValue(c);
      if (high < 0) return fail("expected a hex byte (00 to ff), found " + quotedToken(line, at));
      // One digit is a whole byte: 1,a gives the bytes 01 0a.
      int value = high;
      ++at;
      if (at < line.size() && hexDigitValue(line[at]) >= 0) {
        value = value * 16 + hexDigitValue(line[at]);
        ++at;
      }
      if (at < line.size() && hexDigitValue(line[at]) >= 0) {
        return fail("a hex byte has more than two digits: " + quotedToken(line, at - 2));
      }
      data.push_back(static_cast<char>(value));
      afterByte = true;
    }
    // Done once all lines are joined, because a UTF-8 character may be split between two of them.
    // In a REGEDIT4 file hex(2):41,00 is stored as 41 00 00 00.
    if (narrowText_ && isTextType(operation->type)) {
      // REGEDIT4 writes text data in the narrow code page, here UTF-8.
      if (!utf::isWellFormedUtf8(data)) {
        return fail("the text data of this REGEDIT4 value are not valid UTF-8");
      }
      data = utf16LeBytes(utf::toUtf16(data));
    }
    operation->data = std::move(data);
    return true;
  }

  bool parseQuoted(const WideString& line, std::size_t* at, const char* what, WideString* text) {
    std::string error;
    return scanQuoted(line, at, what, text, &error) || fail(std::move(error));
  }

  // Only blanks or a ; comment may follow a complete value.
  bool expectLineEnd(const WideString& line, std::size_t at) {
    while (at < line.size() && isBlank(line[at])) ++at;
    if (at < line.size() && line[at] != u';') {
      return fail("unexpected text after the value: " + quoted(line.substr(at)));
    }
    return true;
  }

  LineReader lines_;
  WideString line_;  // the line being parsed
  bool narrowText_ = false;
  Fault fault_;
  // Set by the first valid key line and never cleared; the three fields below mean nothing until
  // then.
  bool haveKey_ = false;
  bool keyDeleted_ = false;
  RootKey currentRoot_ = RootKey::kCurrentUser;
  WideString currentPath_;
};

bool parseRegKeyName(const WideString& keyName, RootKey* root, WideString* keyPath,
                     std::string* error) {
  // Without a backslash this is npos, and substr() then takes the whole text as the root name.
  const std::size_t separator = keyName.find(u'\\');
  const WideString rootName = keyName.substr(0, separator);
  bool found = false;
  for (const RootKeyName& name : kRootKeyNames) {
    if (equalsAsciiNoCase(rootName, name.name) || equalsAsciiNoCase(rootName, name.shortName)) {
      *root = name.root;
      found = true;
      break;
    }
  }
  if (!found) {
    *error = "unsupported root key " + quoted(rootName) +
             "; use HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE or HKEY_CLASSES_ROOT (HKCU, HKLM, HKCR)";
    return false;
  }
  keyPath->clear();
  if (separator == WideString::npos) return true;
  std::size_t start = separator + 1;
  while (start <= keyName.size()) {
    std::size_t end = keyName.find(u'\\', start);
    if (end == WideString::npos) end = keyName.size();
    const WideString component = keyName.substr(start, end - start);
    if (component.size() > kMaxKeyNameLength) {
      *error = "a key name is longer than 255 characters: " + quoted(component);
      return false;
    }
    if (component.find(u'\0') != WideString::npos) {
      *error = "a key name cannot hold a NUL character";
      return false;
    }
    if (!component.empty()) {
      if (!keyPath->empty()) keyPath->push_back(u'\\');
      *keyPath += component;
    }
    start = end + 1;
  }
  return true;
}

RegFileReader::RegFileReader(std::string fileName, const std::string& bytes)
    : fileName_(std::move(fileName)), bytes_(bytes) {
  // Reading the header here means that error() may already be set before the first next().
  restart();
}

// Defined here because destroying parser_ needs the complete Parser, which the header only
// declares.
RegFileReader::~RegFileReader() = default;

void RegFileReader::restart() {
  error_.clear();
  // A new Parser, not a rewound one: LineReader::start() does not reset its line count or end
  // flag, and the current key must not carry over from the last pass.
  parser_ = std::make_unique<Parser>();
  Fault fault;
  if (!parser_->start(bytes_, &fault)) {
    error_ = fileName_ + ":" + std::to_string(fault.line) + ": " + fault.what;
    parser_.reset();
  }
}

bool RegFileReader::next(RegOperation* operation) {
  if (!parser_) return false;
  Fault fault;
  if (parser_->next(operation, &fault)) return true;
  // An empty text means the end of the file. Either way the parser is dropped below, so later
  // calls return false and error() stays as it is until restart().
  if (!fault.what.empty())
    error_ = fileName_ + ":" + std::to_string(fault.line) + ": " + fault.what;
  parser_.reset();
  return false;
}

bool parseRegFile(const std::string& fileName, const std::string& bytes,
                  std::vector<RegOperation>* operations, std::string* error) {
  operations->clear();
  RegFileReader reader(fileName, bytes);
  // Kept apart from *operations until the whole file is read, because a fault can turn up after
  // many good operations.
  std::vector<RegOperation> parsed;
  RegOperation operation;
  while (reader.next(&operation)) parsed.push_back(operation);
  if (!reader.error().empty()) {
    *error = reader.error();
    return false;
  }
  *operations = std::move(parsed);
  return true;
}

}  // namespace hivekit::regfile
