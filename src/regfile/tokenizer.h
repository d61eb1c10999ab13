// The tokens of a .reg file below its grammar: the file's bytes decoded into
// UTF-16 lines, and the scanning of blanks, ASCII words, hex digits and quoted
// text within a line. Pure functions over bytes: no store, no I/O.
#pragma once

#include <cstddef>
#include <string>

#include "common/types.h"

namespace hivekit::regfile {

// A fault in a file: its line, from 1, and what is wrong there.
struct Fault {
  int line = 0;
  std::string what;
};

inline bool isBlank(WideChar c) { return c == u' ' || c == u'\t'; }

// The index of the first character at or after at that is not a blank.
inline std::size_t skipBlanks(const WideString& line, std::size_t at) {
  while (at < line.size() && isBlank(line[at])) ++at;
  return at;
}

bool equalsAsciiNoCase(const WideString& text, const WideString& ascii);
bool startsWithAsciiNoCase(const WideString& text, std::size_t at, const WideString& ascii);

// 0 to 15 for a hex digit, -1 for anything else.
int hexDigitValue(WideChar c);

// The piece of line from at to the next comma or blank, quoted, for a message.
std::string quotedToken(const WideString& line, std::size_t at);

// The piece of line from at to the next blank or ; comment, quoted, for a message.
std::string quotedWord(const WideString& line, std::size_t at);

WideString trimmed(const WideString& line);

// A double-quoted text starting at *at, with the escapes \\ and \" that regedit
// writes and \n, \r and \0 that Wine's regedit writes: true with *text and *at
// past the closing quote; false with *error, what names the text in it ("value
// name", "string").
bool scanQuoted(const WideString& line, std::size_t* at, const char* what, WideString* text,
                std::string* error);

// The lines of a file's bytes as UTF-16 text, one at a time. Lines end at a
// line feed, with the carriage return before it dropped; a line feed at the
// very end ends the last line rather than beginning an empty one.
class LineReader {
 public:
  // Detects the encoding and checks the whole file's bytes against it, without
  // decoding them: false, with *fault, when they are not well formed. bytes must
  // outlive the reader.
  bool start(const std::string& bytes, Fault* fault);

  // The next line into *line: false after the last one.
  bool next(WideString* line);

  // The number of the line next() gave last, from 1.
  int number() const { return number_; }

 private:
  const std::string* bytes_ = nullptr;
  bool utf16_ = false;
  std::size_t position_ = 0;  // of the next line's first byte
  int number_ = 0;
  bool done_ = false;
};

}  // namespace hivekit::regfile
