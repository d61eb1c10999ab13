// Statuses in words, from the one list in status.h.
#include "common/status.h"

namespace hivekit {

std::string describeStatus(Status status) {
  const char* words = nullptr;
  switch (status) {
#define HIVEKIT_STATUS_WORDS(name, code, description) \
  case code:                                          \
    words = description;                              \
    break;
    HIVEKIT_STATUS_LIST(HIVEKIT_STATUS_WORDS)
#undef HIVEKIT_STATUS_WORDS
    default:
      return "status " + std::to_string(status);
  }
  return std::string(words) + " (status " + std::to_string(status) + ")";
}

}  // namespace hivekit
