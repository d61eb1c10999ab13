// The two-call conversions (size, then convert) over the platform's converters.
#include "platform/text.h"

#include <climits>

#include "common/utf.h"

namespace hivekit {

WideString utf8ToWide(const std::string& text) {
  if (text.empty() || text.size() > INT_MAX) return WideString();
  // ASCII, the usual case for paths and names, is widened unit by unit.
  if (utf::isAscii(text)) return WideString(text.begin(), text.end());

  const int byteCount = static_cast<int>(text.size());
  const int needed = platform::utf8ToUtf16(text.data(), byteCount, nullptr, 0);
  if (needed <= 0) return WideString();
  WideString wide(static_cast<std::size_t>(needed), u'\0');
  platform::utf8ToUtf16(text.data(), byteCount, &wide[0], needed);
  return wide;
}

std::string wideToUtf8(const WideChar* units, std::size_t count) {
  if (count == 0 || count > INT_MAX) return std::string();
  // ASCII, the usual case for names, needs neither call.
  std::string bytes(count, '\0');
  std::size_t ascii = 0;
  while (ascii < count && units[ascii] < 0x80) {
    bytes[ascii] = static_cast<char>(units[ascii]);
    ++ascii;
  }
  if (ascii == count) return bytes;

  const int unitCount = static_cast<int>(count);
  const int needed = platform::utf16ToUtf8(units, unitCount, nullptr, 0);
  if (needed <= 0) return std::string();
  bytes.assign(static_cast<std::size_t>(needed), '\0');
  platform::utf16ToUtf8(units, unitCount, &bytes[0], needed);
  return bytes;
}

}  // namespace hivekit
