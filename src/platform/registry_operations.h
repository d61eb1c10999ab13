// The registry operations the core is built on. Each mirrors one advapi32
// function in its arguments and statuses; on Windows it is that function, on
// every other system the stand-in store answers it the same way.
#pragma once

#include <cstdint>

#include "common/status.h"
#include "common/types.h"

namespace hivekit::platform {

// RegOpenKeyExW(parent, subkey, 0, access, key). An empty subkey opens the parent
// itself anew. On failure *key is left untouched.
Status openKey(KeyHandle parent, const WideChar* subkey, AccessMask access, KeyHandle* key);

// RegCreateKeyExW(parent, subkey, 0, no class, REG_OPTION_NON_VOLATILE, access,
// no security attributes, key, no disposition): creates every missing key on the path.
Status createKey(KeyHandle parent, const WideChar* subkey, AccessMask access, KeyHandle* key);

// RegQueryValueExW(key, valueName, reserved, type, data, byteCount). *byteCount is
// the buffer size in and the value's size out; a null data pointer asks for the
// size only. When the data do not fit: kMoreData, the size needed, buffer untouched.
// type may be null.
Status queryValue(KeyHandle key, const WideChar* valueName, ValueType* type, std::uint8_t* data,
                  std::uint32_t* byteCount);

// RegOpenKeyExW(parent, subkey, 0, access, &key), then, when that opened the key,
// queryValue(key, valueName, type, data, byteCount) and RegCloseKey(key): a read
// of one value in one step. *opened says whether the open succeeded, so that a
// caller can try the open again with other access; the status is the open's
// when it failed and the query's otherwise. An open that succeeds with a null
// key counts as opened and answers kInvalidHandle.
Status queryValueBeneath(KeyHandle parent, const WideChar* subkey, AccessMask access,
                         const WideChar* valueName, ValueType* type, std::uint8_t* data,
                         std::uint32_t* byteCount, bool* opened);

// RegSetValueExW(key, valueName, 0, type, data, byteCount).
Status setValue(KeyHandle key, const WideChar* valueName, ValueType type, const std::uint8_t* data,
                std::uint32_t byteCount);

// createKey(parent, subkey, kSetValue, &key), then, when that made or opened the
// key, setValue(key, valueName, type, data, byteCount) and RegCloseKey(key): a
// write of one value in one step. The status is the create's when it failed and
// the set's otherwise; a create that succeeds with a null key answers
// kInvalidHandle.
Status setValueBeneath(KeyHandle parent, const WideChar* subkey, const WideChar* valueName,
                       ValueType type, const std::uint8_t* data, std::uint32_t byteCount);

// RegDeleteValueW(key, valueName).
Status deleteValue(KeyHandle key, const WideChar* valueName);

// RegQueryInfoKeyW(key, ...) asking for the number of values only.
Status queryValueCount(KeyHandle key, std::uint32_t* valueCount);

// RegEnumValueW(key, index, name, nameLength, reserved, type, data, byteCount).
// *nameLength is the name buffer's size in units in, the name's length without
// terminator out. type may be null; data and byteCount may be null. When the
// name or the data do not fit: kMoreData, and the buffers are left as they were.
Status enumValue(KeyHandle key, std::uint32_t index, WideChar* name, std::uint32_t* nameLength,
                 ValueType* type, std::uint8_t* data, std::uint32_t* byteCount);

// One answer of enumValues: enumValue's status for an index and, when that is
// kSuccess, the value's name (nameLength units, then a terminator), type and
// data (byteCount bytes). With any other status the rest is unset.
struct EnumeratedValue {
  Status status = status::kSuccess;
  const WideChar* name = nullptr;
  std::uint32_t nameLength = 0;
  ValueType type = 0;
  const std::uint8_t* data = nullptr;
  std::uint32_t byteCount = 0;
};

// Receives the answers of enumValues, one index at a time, in order.
class ValueVisitor {
 public:
  // value's pointers hold only during the call, which must not call the
  // registry operations.
  virtual void visit(std::uint32_t index, const EnumeratedValue& value) = 0;

 protected:
  ~ValueVisitor() = default;
};

// enumValue(key, index, name, nameLength, type, data, byteCount) for each index
// below count, with a name buffer of nameUnits units and a data buffer of
// dataBytes bytes, each answer handed to visitor: a listing in one step.
void enumValues(KeyHandle key, std::uint32_t count, std::uint32_t nameUnits,
                std::uint32_t dataBytes, ValueVisitor& visitor);

// RegCloseKey(key). Predefined root keys are not closed.
Status closeKey(KeyHandle key);

}  // namespace hivekit::platform
