// Reading .reg files, the text form of registry keys and values that regedit
// imports and exports. Pure functions over bytes: no store, no I/O.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "common/root_keys.h"
#include "common/types.h"
#include "regfile/document.h"

namespace hivekit::regfile {

// The operations a .reg file describes, read one at a time from its bytes, in
// file order: the file's bytes and one operation are all it holds. Accepts
// "Windows Registry Editor Version 5.00" files in UTF-16LE (with or without BOM)
// or UTF-8 (with or without BOM), and "REGEDIT4" files, read as UTF-8 (in them
// text data are narrow, so REG_SZ, REG_EXPAND_SZ and REG_MULTI_SZ hex data are
// converted from UTF-8 to UTF-16LE). Faults in the file's encoding are found
// before any operation is handed over; the first fault stops the reading, and
// error() is then "fileName:line: what is wrong".
class RegFileReader final : public OperationSource {
 public:
  // bytes must outlive the reader, unchanged.
  RegFileReader(std::string fileName, const std::string& bytes);
  ~RegFileReader() override;
  RegFileReader(const RegFileReader&) = delete;
  RegFileReader& operator=(const RegFileReader&) = delete;

  void restart() override;
  bool next(RegOperation* operation) override;
  const std::string& error() const override { return error_; }

 private:
  class Parser;
  std::string fileName_;
  const std::string& bytes_;
  std::unique_ptr<Parser> parser_;  // null once the file is read or at fault
  std::string error_;
};

// Every operation of a .reg file at once, through RegFileReader. On the first
// fault returns false, leaves *operations empty and sets *error.
bool parseRegFile(const std::string& fileName, const std::string& bytes,
                  std::vector<RegOperation>* operations, std::string* error);

// Splits a key name as a .reg file or a command line writes it ("HKEY_CURRENT_USER\A\B",
// "HKCU\A\B", a root alone) into its root and its path beneath the root, empty
// components dropped. Roots other than HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE and
// HKEY_CLASSES_ROOT (and their short forms) are refused. On failure sets *error.
bool parseRegKeyName(const WideString& keyName, RootKey* root, WideString* keyPath,
                     std::string* error);

}  // namespace hivekit::regfile
