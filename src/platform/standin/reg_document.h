// The content of a .reg file as a list of operations, and the store's two bulk
// entry points that import and export such content. The parser and writer know
// nothing of the store; the store knows nothing of the file format.
#pragma once

#include <string>
#include <vector>

#include "platform/types.h"

namespace hivekit::standin {

enum class RegRoot { kCurrentUser, kLocalMachine, kClassesRoot };

struct RegOperation {
  enum class Kind {
    kCreateKey,      // [KEY]
    kDeleteKeyTree,  // [-KEY]
    kSetValue,       // "name"=... or @=...
    kDeleteValue,    // "name"=-
  };
  Kind kind = Kind::kCreateKey;
  RegRoot root = RegRoot::kCurrentUser;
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
  RegRoot root = RegRoot::kCurrentUser;  // kCurrentUser or kLocalMachine: the stored trees
  WideString keyPath;                    // as spelled at creation; empty for the root itself
  std::vector<ExportedValue> values;     // in enumeration order
};

// Applies every operation in one transaction: all or nothing. On failure returns
// a nonzero status and, when error is not null, says which operation failed and why.
Status applyOperations(const std::vector<RegOperation>& operations, std::string* error);

// The key at keyPath beneath root and every key below it, each parent before its
// children. Keys reached through kClassesRoot are reported under the tree that
// holds them.
Status exportKeys(RegRoot root, const WideString& keyPath, std::vector<ExportedKey>* keys);

// Every key of both stored trees, in the same order.
Status exportAllKeys(std::vector<ExportedKey>* keys);

// The store file this process uses.
std::string storeFilePath();

}  // namespace hivekit::standin
