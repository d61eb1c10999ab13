// A .reg file's content as data: the operations an import applies, and the
// keys and values an export writes. Nothing here reads, writes or stores.
#pragma once

#include <string>
#include <vector>

#include "common/root_keys.h"
#include "common/types.h"

namespace hivekit::regfile {

// The header line of the files regedit writes, and of those of its forerunner.
constexpr char16_t kVersion5Header[] = u"Windows Registry Editor Version 5.00";
constexpr char16_t kVersion4Header[] = u"REGEDIT4";

struct RegOperation {
  enum class Kind {
    kCreateKey,      // [KEY]
    kDeleteKeyTree,  // [-KEY]
    kSetValue,       // "name"=... or @=...
    kDeleteValue,    // "name"=-
  };
  Kind kind = Kind::kCreateKey;
  RootKey root = RootKey::kCurrentUser;  // never kNone
  WideString keyPath;    // beneath root, backslash-separated, no leading or trailing backslash
  WideString valueName;  // empty: the key's default value
  ValueType type = value_type::kNone;
  std::string data;  // the value's bytes exactly as stored
  int line = 0;      // where the operation starts in its file, for error messages
};

struct ExportedValue {
  WideString name;
  ValueType type = value_type::kNone;
  std::string data;
};

struct ExportedKey {
  // kCurrentUser or kLocalMachine, the stored trees, or kClassesRoot, the view over them
  RootKey root = RootKey::kCurrentUser;
  WideString keyPath;                 // as spelled at creation; empty for the root itself
  std::vector<ExportedValue> values;  // in enumeration order
};

}  // namespace hivekit::regfile
