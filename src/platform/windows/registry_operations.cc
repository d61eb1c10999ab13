// The registry operations as the advapi32 calls they mirror. Only the handle and
// string types are translated; statuses go back to the core unchanged.
#include "platform/registry_operations.h"

#include <vector>

#include "platform/registry_use.h"

#include <windows.h>

#include "common/root_keys.h"

namespace hivekit::platform {
namespace {

static_assert(sizeof(wchar_t) == sizeof(WideChar), "wide Win32 functions take 16-bit units");
static_assert(sizeof(DWORD) == sizeof(std::uint32_t), "DWORD is 32 bits");
static_assert(sizeof(LONG) == sizeof(Status), "LONG is 32 bits");

HKEY win32Key(KeyHandle key) { return reinterpret_cast<HKEY>(key); }
KeyHandle keyHandle(HKEY key) { return reinterpret_cast<KeyHandle>(key); }
LPCWSTR win32Text(const WideChar* text) { return reinterpret_cast<LPCWSTR>(text); }

// The interface's 32-bit outputs go through DWORD locals: std::uint32_t and
// DWORD are distinct types (unsigned int and unsigned long) of the same size.
// Each local starts with the caller's value, so what advapi32 leaves alone
// comes back unchanged.
DWORD inValue(const std::uint32_t* slot) { return slot != nullptr ? *slot : 0; }
DWORD* outSlot(const std::uint32_t* slot, DWORD* local) {
  return slot != nullptr ? local : nullptr;
}
void writeBack(std::uint32_t* slot, DWORD local) {
  if (slot != nullptr) *slot = local;
}

}  // namespace

Status openKey(KeyHandle parent, const WideChar* subkey, AccessMask access, KeyHandle* key) {
  HKEY opened = nullptr;
  const LONG status = RegOpenKeyExW(win32Key(parent), win32Text(subkey), 0, access, &opened);
  if (status == ERROR_SUCCESS) *key = keyHandle(opened);
  return status;
}

Status createKey(KeyHandle parent, const WideChar* subkey, AccessMask access, KeyHandle* key) {
  HKEY created = nullptr;
  const LONG status = RegCreateKeyExW(win32Key(parent), win32Text(subkey), 0, nullptr,
                                      REG_OPTION_NON_VOLATILE, access, nullptr, &created, nullptr);
  if (status == ERROR_SUCCESS) *key = keyHandle(created);
  return status;
}

Status queryValue(KeyHandle key, const WideChar* valueName, ValueType* type, std::uint8_t* data,
                  std::uint32_t* byteCount) {
  DWORD typeCode = inValue(type);
  DWORD size = inValue(byteCount);
  const LONG status = RegQueryValueExW(win32Key(key), win32Text(valueName), nullptr,
                                       outSlot(type, &typeCode), data, outSlot(byteCount, &size));
  writeBack(type, typeCode);
  writeBack(byteCount, size);
  return status;
}

// The three calls as they are: RegGetValueW would answer differently (it checks
// and terminates text, expands REG_EXPAND_SZ and opens with access of its own).
Status queryValueBeneath(KeyHandle parent, const WideChar* subkey, AccessMask access,
                         const WideChar* valueName, ValueType* type, std::uint8_t* data,
                         std::uint32_t* byteCount, bool* opened) {
  *opened = false;
  KeyHandle key = nullptr;
  const Status status = openKey(parent, subkey, access, &key);
  if (status != ERROR_SUCCESS) return status;
  *opened = true;
  if (key == nullptr) return ERROR_INVALID_HANDLE;
  const Status queried = queryValue(key, valueName, type, data, byteCount);
  closeKey(key);
  return queried;
}

Status setValue(KeyHandle key, const WideChar* valueName, ValueType type, const std::uint8_t* data,
                std::uint32_t byteCount) {
  return RegSetValueExW(win32Key(key), win32Text(valueName), 0, type, data, byteCount);
}

Status setValueBeneath(KeyHandle parent, const WideChar* subkey, const WideChar* valueName,
                       ValueType type, const std::uint8_t* data, std::uint32_t byteCount) {
  KeyHandle key = nullptr;
  const Status status = createKey(parent, subkey, access::kSetValue, &key);
  if (status != ERROR_SUCCESS) return status;
  if (key == nullptr) return ERROR_INVALID_HANDLE;
  const Status set = setValue(key, valueName, type, data, byteCount);
  closeKey(key);
  return set;
}

Status deleteValue(KeyHandle key, const WideChar* valueName) {
  return RegDeleteValueW(win32Key(key), win32Text(valueName));
}

Status queryValueCount(KeyHandle key, std::uint32_t* valueCount) {
  DWORD count = 0;
  const LONG status = RegQueryInfoKeyW(win32Key(key), nullptr, nullptr, nullptr, nullptr, nullptr,
                                       nullptr, &count, nullptr, nullptr, nullptr, nullptr);
  if (status == ERROR_SUCCESS) *valueCount = count;
  return status;
}

Status enumValue(KeyHandle key, std::uint32_t index, WideChar* name, std::uint32_t* nameLength,
                 ValueType* type, std::uint8_t* data, std::uint32_t* byteCount) {
  DWORD length = inValue(nameLength);
  DWORD typeCode = inValue(type);
  DWORD size = inValue(byteCount);
  const LONG status = RegEnumValueW(win32Key(key), index, reinterpret_cast<LPWSTR>(name),
                                    outSlot(nameLength, &length), nullptr, outSlot(type, &typeCode),
                                    data, outSlot(byteCount, &size));
  writeBack(nameLength, length);
  writeBack(type, typeCode);
  writeBack(byteCount, size);
  return status;
}

void enumValues(KeyHandle key, std::uint32_t count, std::uint32_t nameUnits,
                std::uint32_t dataBytes, ValueVisitor& visitor) {
  std::vector<WideChar> name(nameUnits + 1);
  std::vector<std::uint8_t> data(dataBytes + 1);
  for (std::uint32_t index = 0; index < count; ++index) {
    EnumeratedValue value;
    value.nameLength = nameUnits;
    value.byteCount = dataBytes;
    value.status = enumValue(key, index, name.data(), &value.nameLength, &value.type, data.data(),
                             &value.byteCount);
    if (value.status == ERROR_SUCCESS) {
      value.name = name.data();
      value.data = data.data();
    }
    visitor.visit(index, value);
  }
}

Status closeKey(KeyHandle key) {
  // Closing a predefined key would drop the process's cached handle for that root.
  if (isPredefinedKey(key)) return ERROR_SUCCESS;
  return RegCloseKey(win32Key(key));
}

// advapi32 holds nothing open between calls.
void beginRegistryUse() {}

void endRegistryUse() {}

}  // namespace hivekit::platform
