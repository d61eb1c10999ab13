// The recording registry of recording_platform.h: the platform functions the
// core calls, over nothing but the script.
#include "support/recording_platform.h"

#include <cstring>
#include <string>

#include "common/root_keys.h"
#include "common/status.h"
#include "platform/environment.h"
#include "platform/registry_operations.h"

namespace hivekit {
namespace testing {
namespace {

// Stands in for the registry with three pieces of shared state: the script that decides the
// answers, the list of opens and creates, and a count of open keys. startRecording resets all
// three, the platform functions consult and update them, and recordedOpens and keysLeftOpen let a
// test look at the result. No value is stored: writes and deletes succeed without effect, and
// queries answer from the script alone.
RecordingScript script;
std::vector<RecordedOpen> opens;
int openKeys = 0;

// Any non-null handle that is not a predefined one will do: the core never
// looks inside.
KeyHandle opened() {
  ++openKeys;
  static char anyKey;
  return reinterpret_cast<KeyHandle>(&anyKey);
}

}  // namespace

void startRecording(const RecordingScript& next) {
  // The script is copied, so the caller's object may change or go away afterwards.
  script = next;
  opens.clear();
  openKeys = 0;
}

// This refers to the live list: later opens show up in it and startRecording empties it.
const std::vector<RecordedOpen>& recordedOpens() { return opens; }

int keysLeftOpen() { return openKeys; }

}  // namespace testing

namespace platform {

using testing::RecordedOpen;
using testing::script;

Status openKey(KeyHandle parent, const WideChar* subkey, AccessMask access, KeyHandle* key) {
  // Recorded before the outcome is decided, so failed attempts are listed too. With only
  // viewOpenFails set, an open with the 64-bit flag followed by one without it leaves two records,
  // the first refused and the second successful.
  testing::opens.push_back({RecordedOpen::kOpen, parent, subkey, access});
  const bool fails =
      (access & access::kWow64View64) != 0 ? script.viewOpenFails : script.plainOpenFails;
  if (fails) return status::kFileNotFound;
  *key = testing::opened();
  return status::kSuccess;
}

Status createKey(KeyHandle parent, const WideChar* subkey, AccessMask access, KeyHandle* key) {
  testing::opens.push_back({RecordedOpen::kCreate, parent, subkey, access});
  // Unlike opens, creates fail or succeed whatever view they ask for.
  if (script.createFails) return status::kAccessDenied;
  *key = testing::opened();
  return status::kSuccess;
}

// Every value is "7" in the scripted type: a REG_DWORD of 7, or the text "7".
Status queryValue(KeyHandle, const WideChar*, ValueType* type, std::uint8_t* data,
                  std::uint32_t* byteCount) {
  const bool dword = script.storedType == value_type::kDword;
  const std::uint8_t number[4] = {7, 0, 0, 0};
  const char16_t text[2] = {u'7', 0};
  // Both forms take 4 bytes: the number, or two 16-bit units with the terminator counted.
  const std::uint32_t size = dword ? sizeof number : sizeof text;
  if (type != nullptr) *type = script.storedType;
  // A null data asks for the size only, so the capacity in byteCount is not checked then.
  if (data != nullptr && *byteCount < size) return status::kMoreData;
  if (data != nullptr) std::memcpy(data, dword ? static_cast<const void*>(number) : text, size);
  *byteCount = size;
  return status::kSuccess;
}

// The one-step read records its open as openKey does.
Status queryValueBeneath(KeyHandle parent, const WideChar* subkey, AccessMask access,
                         const WideChar* valueName, ValueType* type, std::uint8_t* data,
                         std::uint32_t* byteCount, bool* opened) {
  KeyHandle key = nullptr;
  *opened = false;
  const Status status = openKey(parent, subkey, access, &key);
  if (status != status::kSuccess) return status;
  *opened = true;
  const Status queried = queryValue(key, valueName, type, data, byteCount);
  // Balances the count raised by openKey, so a one-step read leaves keysLeftOpen unchanged. The
  // caller gets the query's status, not that of the close.
  closeKey(key);
  return queried;
}

Status setValue(KeyHandle, const WideChar*, ValueType, const std::uint8_t*, std::uint32_t) {
  return status::kSuccess;
}

// The one-step write records its create as createKey does.
Status setValueBeneath(KeyHandle parent, const WideChar* subkey, const WideChar* valueName,
                       ValueType type, const std::uint8_t* data, std::uint32_t byteCount) {
  KeyHandle key = nullptr;
  // The recorded access is exactly kSetValue, with no view flag, since this function takes no
  // access from its caller.
  const Status status = createKey(parent, subkey, access::kSetValue, &key);
  if (status != status::kSuccess) return status;
  const Status set = setValue(key, valueName, type, data, byteCount);
  closeKey(key);
  return set;
}

Status deleteValue(KeyHandle, const WideChar*) { return status::kSuccess; }

Status queryValueCount(KeyHandle, std::uint32_t* valueCount) {
  *valueCount = 0;
  return status::kSuccess;
}

Status enumValue(KeyHandle, std::uint32_t, WideChar*, std::uint32_t*, ValueType*, std::uint8_t*,
                 std::uint32_t*) {
  return status::kNoMoreItems;
}

void enumValues(KeyHandle key, std::uint32_t count, std::uint32_t, std::uint32_t,
                ValueVisitor& visitor) {
  // The visitor is called count times, each with kNoMoreItems; the count of 0 that queryValueCount
  // reports leads to no visits.
  for (std::uint32_t index = 0; index < count; ++index) {
    EnumeratedValue value;
    value.status = enumValue(key, index, nullptr, nullptr, nullptr, nullptr, nullptr);
    visitor.visit(index, value);
  }
}

Status closeKey(KeyHandle key) {
  // Predefined keys never came from opened(), so closing one must not lower the count.
  if (!isPredefinedKey(key)) --testing::openKeys;
  return status::kSuccess;
}

std::uint32_t expandEnvironmentStrings(const WideChar* source, WideChar* destination,
                                       std::uint32_t size) {
  // Variables are left unexpanded. The size includes the terminator: "%A%" needs 4 units, so with
  // a size of 3 nothing is written and 4 is returned.
  const std::uint32_t needed =
      static_cast<std::uint32_t>(std::char_traits<char16_t>::length(source)) + 1;
  if (needed <= size) std::char_traits<char16_t>::copy(destination, source, needed);
  return needed;
}

}  // namespace platform
}  // namespace hivekit
