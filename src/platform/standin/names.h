// Registry names as the store compares and keeps them: folded to upper case one
// UTF-16 unit at a time, and encoded losslessly as the store's text.
#pragma once

#include <cstddef>
#include <string>

#include "platform/types.h"

namespace hivekit::standin {

// The Unicode simple uppercase mapping of one UTF-16 unit beyond ASCII.
WideChar upcaseBeyondAscii(WideChar unit);

// The Unicode simple uppercase mapping of one UTF-16 unit; surrogates and units
// without a capital map to themselves. Two names are one when their folded forms match.
inline WideChar upcaseUnit(WideChar unit) {
  if (unit >= 0x80) return upcaseBeyondAscii(unit);
  return (unit >= u'a' && unit <= u'z') ? static_cast<WideChar>(unit - 0x20) : unit;
}

// Appends the folded form of units[0, count) to *folded.
void appendFolded(const WideChar* units, std::size_t count, WideString* folded);

WideString foldedName(const WideChar* units, std::size_t count);

// UTF-8 for every code point, and the three-byte form for an unpaired surrogate,
// so that any UTF-16 string, well-formed or not, round-trips through a TEXT column.
std::string encodeStoredText(const WideChar* units, std::size_t count);
inline std::string encodeStoredText(const WideString& text) {
  return encodeStoredText(text.data(), text.size());
}

// The inverse of encodeStoredText; bytes it cannot have written become U+FFFD.
WideString decodeStoredText(const char* bytes, std::size_t count);

}  // namespace hivekit::standin
