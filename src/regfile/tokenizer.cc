// Decoding a .reg file's bytes into lines, and scanning the tokens of a line.
#include "regfile/tokenizer.h"

#include "common/utf.h"
#include "common/value_data.h"
#include "regfile/quoted.h"

namespace hivekit::regfile {
namespace {

// Supplies the parser with lines and with the tokens inside them. LineReader::start() settles the
// encoding and checks the bytes, so that next() can cut and decode lines with no fault to report;
// it must succeed before next() is called. The scanning functions keep no state and work by index
// on one decoded line, and scanQuoted() also moves the caller's index on.
WideChar asciiUpper(WideChar c) {
  return (c >= u'a' && c <= u'z') ? static_cast<WideChar>(c - 32) : c;
}

int lineOfOffset(const std::string& bytes, std::size_t begin, std::size_t offset) {
  int line = 1;
  for (std::size_t i = begin; i < offset; ++i) {
    if (bytes[i] == '\n') ++line;
  }
  return line;
}

}  // namespace

bool equalsAsciiNoCase(const WideString& text, const WideString& ascii) {
  if (text.size() != ascii.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (asciiUpper(text[i]) != asciiUpper(ascii[i])) return false;
  }
  return true;
}

// at must not lie past the end, as the unsigned subtraction would wrap. At the end itself nothing
// is left, so a non-empty word does not match.
bool startsWithAsciiNoCase(const WideString& text, std::size_t at, const WideString& ascii) {
  if (text.size() - at < ascii.size()) return false;
  return equalsAsciiNoCase(text.substr(at, ascii.size()), ascii);
}

int hexDigitValue(WideChar c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  return -1;
}

std::string quotedToken(const WideString& line, std::size_t at) {
  std::size_t end = at;
  while (end < line.size() && line[end] != u',' && !isBlank(line[end])) ++end;
  return quoted(line.substr(at, end - at));
}

std::string quotedWord(const WideString& line, std::size_t at) {
  std::size_t end = at;
  while (end < line.size() && line[end] != u';' && !isBlank(line[end])) ++end;
  return quoted(line.substr(at, end - at));
}

WideString trimmed(const WideString& line) {
  std::size_t begin = 0, end = line.size();
  while (begin < end && isBlank(line[begin])) ++begin;
  while (end > begin && isBlank(line[end - 1])) --end;
  return line.substr(begin, end - begin);
}

bool scanQuoted(const WideString& line, std::size_t* at, const char* what, WideString* text,
                std::string* error) {
  text->clear();
  const std::string unclosed = std::string("the ") + what + " has no closing \"";
  // The caller has already seen the opening quote at *at. On failure *at stays there, while *text
  // may hold the part read so far.
  std::size_t i = *at + 1;
  while (true) {
    if (i >= line.size()) {
      *error = unclosed;
      return false;
    }
    const WideChar c = line[i];
    if (c == u'"') break;
    if (c != u'\\') {
      text->push_back(c);
      ++i;
      continue;
    }
    if (i + 1 >= line.size()) {
      *error = unclosed;
      return false;
    }
    switch (line[i + 1]) {
      case u'\\':
        text->push_back(u'\\');
        break;
      case u'"':
        text->push_back(u'"');
        break;
      case u'n':
        text->push_back(u'\n');
        break;
      case u'r':
        text->push_back(u'\r');
        break;
      case u'0':
        text->push_back(u'\0');
        break;
      // Other escapes are refused, not kept as they stand: "C:\temp" is a fault at \t and has to
      // be written "C:\\temp".
      default:
        *error = std::string("unknown escape ") + quoted(line.substr(i, 2)) + " in the " + what +
                 "; a backslash is written \\\\";
        return false;
    }
    i += 2;
  }
  *at = i + 1;
  return true;
}

bool LineReader::start(const std::string& bytes, Fault* fault) {
  bytes_ = &bytes;
  const auto byteAt = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
  const bool bomUtf16Le = bytes.size() >= 2 && byteAt(0) == 0xFF && byteAt(1) == 0xFE;
  const bool bomUtf16Be = bytes.size() >= 2 && byteAt(0) == 0xFE && byteAt(1) == 0xFF;
  const bool bomUtf8 =
      bytes.size() >= 3 && byteAt(0) == 0xEF && byteAt(1) == 0xBB && byteAt(2) == 0xBF;
  // regedit always writes a BOM; a file without one whose first character has a
  // zero high byte is UTF-16LE all the same.
  const bool bareUtf16Le = !bomUtf8 && bytes.size() >= 2 && byteAt(0) != 0 && byteAt(1) == 0;

  if (bomUtf16Be) {
    *fault = {1, "UTF-16 big-endian files are not supported; save it as UTF-16LE or UTF-8"};
    return false;
  }
  utf16_ = bomUtf16Le || bareUtf16Le;
  // Starts past the BOM, which would otherwise become part of the first line and spoil the header
  // comparison.
  position_ = utf16_ ? (bomUtf16Le ? 2 : 0) : (bomUtf8 ? 3 : 0);
  if (utf16_) {
    // next() steps two bytes at a time and looks at bytes[end + 1], so an odd count has to be
    // refused here.
    if ((bytes.size() - position_) % 2 != 0) {
      int line = 1;
      for (std::size_t i = position_; i + 1 < bytes.size(); i += 2) {
        line += bytes[i] == '\n' && bytes[i + 1] == 0 ? 1 : 0;
      }
      *fault = {line, "the file ends in the middle of a UTF-16 character"};
      return false;
    }
    return true;
  }
  // The search counts from position_, so the sum is an index into the whole file; it equals the
  // size when nothing is ill-formed.
  const std::size_t bad =
      position_ + utf::firstIllFormedUtf8(bytes.data() + position_, bytes.size() - position_);
  if (bad != bytes.size()) {
    *fault = {lineOfOffset(bytes, position_, bad),
              "the text is not valid UTF-8 (REGEDIT4 and UTF-8 files are read as UTF-8)"};
    return false;
  }
  return true;
}

bool LineReader::next(WideString* line) {
  if (done_) return false;
  const std::string& bytes = *bytes_;
  std::size_t end = position_;
  // Both bytes of a unit are compared, so the unit 0A 01 is not taken for a line feed.
  if (utf16_) {
    while (end < bytes.size() && !(bytes[end] == '\n' && bytes[end + 1] == 0)) end += 2;
    *line = utf16LeUnits(bytes.data() + position_, end - position_);
  } else {
    // In UTF-8 the byte 0A never occurs inside a longer character, so cutting before decoding
    // cannot split one.
    end = bytes.find('\n', position_);
    if (end == std::string::npos) end = bytes.size();
    *line = utf::toUtf16(bytes.data() + position_, end - position_);
  }
  if (!line->empty() && line->back() == u'\r') line->pop_back();
  ++number_;
  position_ = end + (utf16_ ? 2 : 1);
  // For the two UTF-8 bytes of "A" and a line feed, end is 1 and position_ becomes 2, the size, so
  // no empty line follows. An empty file still gives one empty line, because done_ is set only
  // here.
  done_ = end >= bytes.size() || position_ >= bytes.size();
  return true;
}

}  // namespace hivekit::regfile
