// Writing .reg files: keys and values in the forms regedit writes them.
#include "regfile/writer.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

#include "common/root_keys.h"
#include "common/utf.h"
#include "common/value_data.h"
#include "regfile/quoted.h"

namespace hivekit::regfile {
namespace {

constexpr std::size_t kHexWrapColumn = 77;

void appendHex(WideString* out, std::uint32_t value, int minDigits) {
  static const char16_t kDigits[] = u"0123456789abcdef";
  WideString digits;
  do {
    digits.insert(digits.begin(), kDigits[value & 0xF]);
    value >>= 4;
  } while (value != 0);
  while (static_cast<int>(digits.size()) < minDigits) digits.insert(digits.begin(), u'0');
  *out += digits;
}

// The text of a REG_SZ that "text" can carry exactly: whole UTF-16 units, one NUL
// unit at the end and none before it, no unpaired surrogate, and no line break
// (a quoted text is one line). Anything else is written as hex(1).
bool quotableString(const std::string& data, WideString* text) {
  if (data.size() < 2 || data.size() % 2 != 0) return false;
  WideString units = utf16LeUnits(data);
  if (units.back() != 0) return false;
  units.pop_back();
  for (std::size_t index = 0; index < units.size();) {
    const char32_t codePoint = utf::decodeUtf16(units.data(), units.size(), &index);
    if (codePoint == 0 || codePoint == u'\r' || codePoint == u'\n' || utf::isSurrogate(codePoint)) {
      return false;
    }
  }
  *text = std::move(units);
  return true;
}

void appendEscaped(WideString* out, const WideString& text) {
  for (const WideChar c : text) {
    switch (c) {
      case u'\\':
        *out += u"\\\\";
        break;
      case u'"':
        *out += u"\\\"";
        break;
      case u'\r':
        *out += u"\\r";
        break;
      case u'\n':
        *out += u"\\n";
        break;
      default:
        out->push_back(c);
    }
  }
}

// hex: or hex(N): and the bytes, wrapped as regedit wraps them: a line ends in
// ",\" once it reaches 77 characters and the next begins with two blanks.
void appendHexData(WideString* out, std::size_t column, ValueType type, const std::string& data) {
  const std::size_t start = out->size();
  if (type == value_type::kBinary) {
    *out += u"hex:";
  } else {
    *out += u"hex(";
    appendHex(out, type, 1);
    *out += u"):";
  }
  column += out->size() - start;
  for (std::size_t i = 0; i < data.size(); ++i) {
    appendHex(out, static_cast<unsigned char>(data[i]), 2);
    if (i + 1 == data.size()) break;
    out->push_back(u',');
    column += 3;
    if (column >= kHexWrapColumn) {
      *out += u"\\\r\n  ";
      column = 2;
    }
  }
}

bool appendValue(WideString* out, const ExportedValue& value, std::string* error) {
  if (value.name.find(u'\0') != WideString::npos) {
    *error = "a value name holds a NUL character, which a .reg file cannot hold";
    return false;
  }
  const std::size_t lineStart = out->size();
  if (value.name.empty()) {
    out->push_back(u'@');
  } else {
    out->push_back(u'"');
    appendEscaped(out, value.name);
    out->push_back(u'"');
  }
  out->push_back(u'=');
  WideString text;
  if (value.type == value_type::kString && quotableString(value.data, &text)) {
    out->push_back(u'"');
    appendEscaped(out, text);
    out->push_back(u'"');
  } else if (value.type == value_type::kDword && value.data.size() == 4) {
    *out += u"dword:";
    appendHex(out, dwordOfBytes(reinterpret_cast<const std::uint8_t*>(value.data.data())), 8);
  } else {
    appendHexData(out, out->size() - lineStart, value.type, value.data);
  }
  *out += u"\r\n";
  return true;
}

// A key's full name for a message of one line: its line breaks written as \r
// and \n.
std::string keyNameForMessage(const ExportedKey& key) {
  WideString name = rootKeyName(key.root);
  if (!key.keyPath.empty()) name += u'\\';
  for (const WideChar c : key.keyPath) {
    if (c == u'\r') {
      name += u"\\r";
    } else if (c == u'\n') {
      name += u"\\n";
    } else {
      name.push_back(c);
    }
  }
  return quoted(name);
}

}  // namespace

std::string RegFileWriter::header() {
  return "\xFF\xFE" + utf16LeBytes(WideString(kVersion5Header) + u"\r\n\r\n");
}

void RegFileWriter::leaveOut(const std::string& what) {
  if (!leftOut_.empty()) leftOut_ += '\n';
  leftOut_ += what;
}

std::string RegFileWriter::key(const ExportedKey& key) {
  if (key.keyPath.find_first_of(WideString(u"\r\n\0", 3)) != WideString::npos) {
    leaveOut("the key " + keyNameForMessage(key) +
             " holds a line break or NUL in its name, which a .reg file cannot hold");
    return std::string();
  }
  WideString out(1, u'[');
  out += rootKeyName(key.root);
  if (!key.keyPath.empty()) {
    out.push_back(u'\\');
    out += key.keyPath;
  }
  out += u"]\r\n";
  for (const ExportedValue& value : key.values) {
    std::string fault;
    if (!appendValue(&out, value, &fault)) {
      leaveOut("in the key " + keyNameForMessage(key) + ", " + fault);
    }
  }
  out += u"\r\n";
  return utf16LeBytes(out);
}

bool writeRegFile(const std::vector<ExportedKey>& keys, std::string* bytes, std::string* error) {
  RegFileWriter writer;
  *bytes = RegFileWriter::header();
  for (const ExportedKey& key : keys) *bytes += writer.key(key);
  if (writer.leftOut().empty()) return true;
  *error = writer.leftOut();
  return false;
}

}  // namespace hivekit::regfile
