// The two-call conversions (size, then convert) over the platform's converters.
#include "platform/text.h"

#include <climits>

namespace hivekit {

WideString utf8ToWide(const std::string& text) {
  if (text.empty() || text.size() > INT_MAX) return WideString();
  const int byteCount = static_cast<int>(text.size());
  const int needed = platform::utf8ToUtf16(text.data(), byteCount, nullptr, 0);
  if (needed <= 0) return WideString();
  WideString wide(static_cast<std::size_t>(needed), u'\0');
  platform::utf8ToUtf16(text.data(), byteCount, &wide[0], needed);
  return wide;
}

std::string wideToUtf8(const WideString& text) {
  if (text.empty() || text.size() > INT_MAX) return std::string();
  const int unitCount = static_cast<int>(text.size());
  const int needed = platform::utf16ToUtf8(text.data(), unitCount, nullptr, 0);
  if (needed <= 0) return std::string();
  std::string bytes(static_cast<std::size_t>(needed), '\0');
  platform::utf16ToUtf8(text.data(), unitCount, &bytes[0], needed);
  return bytes;
}

}  // namespace hivekit
