// A .reg file's content as data: the operations an import applies, one at a
// time from a source, and the keys and values an export writes. Nothing here
// reads, writes or stores.
#pragma once

#include <cstddef>
#include <functional>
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

// Operations handed over one at a time, in order, so that an import of any size
// holds one of them at once.
class OperationSource {
 public:
  virtual ~OperationSource() = default;
  // Back to the first operation, to apply them all again.
  virtual void restart() = 0;
  // The next operation, into *operation (whose strings are reused): true; false
  // at the end, or at a fault, which error() then describes.
  virtual bool next(RegOperation* operation) = 0;
  // Empty unless next() stopped at a fault.
  virtual const std::string& error() const = 0;
};

// The operations of a list, as a source.
class OperationList final : public OperationSource {
 public:
  explicit OperationList(const std::vector<RegOperation>& operations) : operations_(operations) {}
  void restart() override { next_ = 0; }
  bool next(RegOperation* operation) override {
    if (next_ == operations_.size()) return false;
    *operation = operations_[next_++];
    return true;
  }
  const std::string& error() const override { return error_; }

 private:
  const std::vector<RegOperation>& operations_;
  std::size_t next_ = 0;
  std::string error_;  // a list has no faults of its own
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

// Takes exported keys one at a time, as they are read; false stops the export
// there (the sink knows why).
using ExportedKeySink = std::function<bool(const ExportedKey&)>;

}  // namespace hivekit::regfile
