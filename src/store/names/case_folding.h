// Registry names as the stand-in compares them: folded to upper case one UTF-16
// unit at a time, by the Unicode simple uppercase mapping, as Windows does.
#pragma once

#include <cstddef>

#include "common/types.h"

namespace hivekit::store {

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
inline WideString foldedName(const WideString& name) {
  return foldedName(name.data(), name.size());
}

// True when a and b are one name.
bool sameFoldedName(const WideString& a, const WideString& b);

}  // namespace hivekit::store
