// Writing .reg files as regedit does. A pure function over data: no store, no I/O.
#pragma once

#include <string>
#include <vector>

#include "regfile/document.h"

namespace hivekit::regfile {

// Writes keys, in the order given, as a "Windows Registry Editor Version 5.00" file
// in UTF-16LE with BOM and CRLF line ends, as regedit does. Importing the result
// gives back every key, value, type and byte written. A name no .reg file can
// hold (a key name with a line break, a value name with a NUL) is left out, key
// or value, and the rest written: the answer is then false, and *error names
// each thing left out, one a line.
bool writeRegFile(const std::vector<ExportedKey>& keys, std::string* bytes, std::string* error);

// The same file made a key at a time, for output written as it is read: the
// header's bytes, then each key's, each a whole number of UTF-16 units.
class RegFileWriter {
 public:
  // The BOM, the version line and the blank line after it.
  static std::string header();
  // The bytes of key and its values; none for a key whose name no .reg file
  // can hold. What is left out is noted in leftOut().
  std::string key(const ExportedKey& key);
  // Each key or value left out so far, one a line; empty when none was.
  const std::string& leftOut() const { return leftOut_; }

 private:
  void leaveOut(const std::string& what);
  std::string leftOut_;
};

}  // namespace hivekit::regfile
