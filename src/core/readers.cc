// Readers and the root search. Buffers are fixed: a value that does not fit counts
// as absent, and there is never a second, larger query.
#include "core/readers.h"

#include "common/value_data.h"
#include "core/keys.h"
#include "platform/environment.h"

namespace hivekit {
namespace {

// Equals 2048 UTF-16 units; a value of exactly 4096 bytes still fits.
constexpr std::uint32_t kTextBufferBytes = 4096;
// Counts the terminator, so the longest expansion accepted has 2046 units before its NUL.
constexpr std::uint32_t kExpansionUnits = 2047;

// A failed or overflowing expansion falls back to the data as stored.
WideString expandedText(const WideChar* units, std::uint32_t byteCount) {
  // Halving drops an odd last byte: 7 bytes hold 3 whole units.
  const std::uint32_t wholeUnits = byteCount / 2;
  std::uint32_t sourceUnits = 0;
  while (sourceUnits < wholeUnits && units[sourceUnits] != 0) ++sourceUnits;
  // Stored data may lack a NUL. The copy supplies the one that the expansion needs to find the end
  // of its source.
  const WideString source(units, sourceUnits);

  WideChar expanded[kExpansionUnits];
  const std::uint32_t needed =
      platform::expandEnvironmentStrings(source.c_str(), expanded, kExpansionUnits);
  if (needed < 1 || needed > kExpansionUnits) return stringValueText(units, byteCount);

  // needed includes the terminator, so stopping at the NUL keeps it out of the text: an expansion
  // to "C:\a" needs 5 units and yields length 4.
  std::uint32_t length = 0;
  while (length < needed && expanded[length] != 0) ++length;
  return WideString(expanded, length);
}

// Order is precedence: the first root with a readable value hides the later ones. A value of the
// wrong type or size counts as absent, so the search goes on past it.
constexpr RootKey kStringSearchOrder[] = {RootKey::kCurrentUser, RootKey::kLocalMachine,
                                          RootKey::kClassesRoot};
constexpr RootKey kNumberSearchOrder[] = {RootKey::kCurrentUser, RootKey::kLocalMachine};

}  // namespace

bool readStringValue(RootKey root, const WideChar* subkey, const WideChar* valueName,
                     WideString* text) {
  WideChar units[kTextBufferBytes / sizeof(WideChar)];
  ValueType type = value_type::kNone;
  std::uint32_t byteCount = kTextBufferBytes;
  const Status status = queryExistingKey(root, subkey, access::kQueryValue, valueName, &type,
                                         reinterpret_cast<std::uint8_t*>(units), &byteCount);

  if (status != status::kSuccess || byteCount > kTextBufferBytes) return false;
  // A string under 2 bytes has no whole unit and reads as absent, whereas the expandable branch
  // below accepts a single byte and expands an empty source.
  if ((type == value_type::kString || type == value_type::kMultiString) && byteCount >= 2) {
    *text = stringValueText(units, byteCount);
    return true;
  }
  if (type == value_type::kExpandString && byteCount >= 1) {
    *text = expandedText(units, byteCount);
    return true;
  }
  return false;
}

bool readDwordValue(RootKey root, const WideChar* subkey, const WideChar* valueName,
                    std::uint32_t* value) {
  std::uint8_t bytes[4] = {0, 0, 0, 0};
  ValueType type = value_type::kNone;
  std::uint32_t byteCount = sizeof bytes;
  const Status status =
      queryExistingKey(root, subkey, access::kQueryValue, valueName, &type, bytes, &byteCount);

  // A shorter value also succeeds in the query, so the size is tested for equality: 3 bytes of
  // REG_BINARY are refused, while 2A 00 00 00 reads as 42.
  if (status != status::kSuccess || byteCount != sizeof bytes) return false;
  if (type != value_type::kBinary && type != value_type::kDword) return false;
  *value = dwordOfBytes(bytes);
  return true;
}

WideString lookupString(WideText path, WideText valueName, WideText defaultText) {
  // split.subkey points into path's own characters, so path must stay alive and unchanged until
  // the reads are done.
  const SplitPath split = splitRootPrefix(path.c_str());
  WideString text;
  if (split.root != RootKey::kNone) {
    return readStringValue(split.root, split.subkey, valueName.c_str(), &text)
               ? text
               : WideString(defaultText.c_str());
  }
  // An unrecognised prefix also lands here: "HKEY_USERS\X" is searched whole, as a subkey of that
  // name beneath each root.
  for (RootKey root : kStringSearchOrder) {
    if (readStringValue(root, split.subkey, valueName.c_str(), &text)) return text;
  }
  return WideString(defaultText.c_str());
}

// The result does not tell a stored number equal to defaultValue from a missing one.
std::uint32_t lookupUInt32(WideText path, WideText valueName, std::uint32_t defaultValue) {
  const SplitPath split = splitRootPrefix(path.c_str());
  std::uint32_t value = 0;
  if (split.root != RootKey::kNone) {
    return readDwordValue(split.root, split.subkey, valueName.c_str(), &value) ? value
                                                                               : defaultValue;
  }
  for (RootKey root : kNumberSearchOrder) {
    if (readDwordValue(root, split.subkey, valueName.c_str(), &value)) return value;
  }
  return defaultValue;
}

}  // namespace hivekit
