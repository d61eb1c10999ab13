// Reading .reg files, the text form of registry keys and values that regedit
// imports and exports. Pure functions over bytes: no store, no I/O.
#pragma once

#include <string>
#include <vector>

#include "common/root_keys.h"
#include "common/types.h"
#include "regfile/document.h"

namespace hivekit::regfile {

// Parses the bytes of a .reg file into the operations it describes, in file order.
// Accepts "Windows Registry Editor Version 5.00" files in UTF-16LE (with or without
// BOM) or UTF-8 (with or without BOM), and "REGEDIT4" files, read as UTF-8 (in them
// text data are narrow, so REG_SZ, REG_EXPAND_SZ and REG_MULTI_SZ hex data are
// converted from UTF-8 to UTF-16LE). On the first fault returns false, leaves
// *operations empty and sets *error to "fileName:line: what is wrong".
bool parseRegFile(const std::string& fileName, const std::string& bytes,
                  std::vector<RegOperation>* operations, std::string* error);

// Splits a key name as a .reg file or a command line writes it ("HKEY_CURRENT_USER\A\B",
// "HKCU\A\B", a root alone) into its root and its path beneath the root, empty
// components dropped. Roots other than HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE and
// HKEY_CLASSES_ROOT (and their short forms) are refused. On failure sets *error.
bool parseRegKeyName(const WideString& keyName, RootKey* root, WideString* keyPath,
                     std::string* error);

}  // namespace hivekit::regfile
