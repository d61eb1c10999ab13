// Quoting for error messages.
#include "regfile/quoted.h"

#include "common/utf.h"

namespace hivekit::regfile {

// Builds a message's quotation by cutting the text before converting it, so the limit counts
// UTF-16 units, not bytes.
std::string quoted(const WideString& text) {
  constexpr std::size_t kShown = 60;
  std::string shown = utf::toUtf8(text.size() > kShown ? text.substr(0, kShown) : text);
  if (text.size() > kShown) shown += "...";
  return "\"" + shown + "\"";
}

}  // namespace hivekit::regfile
