// %NAME% expansion over the process environment, as ExpandEnvironmentStringsW
// does it: a name is looked up exactly first, then without regard to case (the
// way Windows compares environment names), and a reference to a variable that is
// not defined, or a % without its closing %, stays as written.
#include "platform/environment.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/text.h"
#include "store/names/case_folding.h"

extern char** environ;

namespace hivekit::platform {
namespace {

// The variable's value, or false when no variable has that name.
bool variableValue(const WideString& name, WideString* value) {
  const std::string narrowName = wideToUtf8(name);
  // getenv would take the part after an '=' inside the name for the value.
  if (narrowName.find_first_of(std::string("=\0", 2), 1) == std::string::npos) {
    if (const char* exact = std::getenv(narrowName.c_str())) {
      *value = utf8ToWide(exact);
      return true;
    }
  }
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    // Windows keeps names that begin with '=' (the per-drive directories): the
    // separator is the first '=' after the first character.
    const char* text = *entry;
    const char* separator = text[0] != 0 ? std::strchr(text + 1, '=') : nullptr;
    if (separator == nullptr) continue;
    const WideString entryName = utf8ToWide(std::string(text, separator));
    if (store::sameFoldedName(entryName, name)) {
      *value = utf8ToWide(separator + 1);
      return true;
    }
  }
  return false;
}

}  // namespace

std::uint32_t expandEnvironmentStrings(const WideChar* source, WideChar* destination,
                                       std::uint32_t size) {
  if (source == nullptr) return 0;
  WideString expanded;
  const WideChar* cursor = source;
  while (*cursor != 0) {
    const WideChar* closing = *cursor == u'%' ? cursor + 1 : nullptr;
    while (closing != nullptr && *closing != 0 && *closing != u'%') ++closing;
    if (closing == nullptr || *closing == 0) {
      expanded += *cursor++;
      continue;
    }
    WideString value;
    const WideString name(cursor + 1, closing);
    if (!name.empty() && variableValue(name, &value)) {
      expanded += value;
    } else {
      expanded.append(cursor, closing + 1);
    }
    cursor = closing + 1;
  }
  if (expanded.size() >= UINT32_MAX) return 0;
  const auto needed = static_cast<std::uint32_t>(expanded.size() + 1);
  if (destination != nullptr && needed <= size) {
    std::memcpy(destination, expanded.c_str(), needed * sizeof(WideChar));
  }
  return needed;
}

}  // namespace hivekit::platform
