// Case folding with a generated two-stage table.
#include "store/names/case_folding.h"

#include <cstdint>

namespace hivekit::store {
namespace {

#include "store/names/case_table.inc"

}  // namespace

WideChar upcaseBeyondAscii(WideChar unit) {
  const std::uint16_t delta = kUpcaseDeltas[kUpcaseBlockOfHighByte[unit >> 8]][unit & 0xFF];
  return static_cast<WideChar>(static_cast<std::uint16_t>(unit + delta));
}

void appendFolded(const WideChar* units, std::size_t count, WideString* folded) {
  const std::size_t start = folded->size();
  folded->resize(start + count);
  WideChar* out = &(*folded)[start];
  for (std::size_t i = 0; i < count; ++i) out[i] = upcaseUnit(units[i]);
}

WideString foldedName(const WideChar* units, std::size_t count) {
  WideString folded;
  appendFolded(units, count, &folded);
  return folded;
}

bool sameFoldedName(const WideString& a, const WideString& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (upcaseUnit(a[i]) != upcaseUnit(b[i])) return false;
  }
  return true;
}

}  // namespace hivekit::store
