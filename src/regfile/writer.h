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

}  // namespace hivekit::regfile
