// A piece of the user's own text as an error message shows it.
#pragma once

#include <string>

#include "common/types.h"

namespace hivekit::regfile {

// The UTF-8 form of text in double quotes, cut after 60 units with "...".
std::string quoted(const WideString& text);

}  // namespace hivekit::regfile
