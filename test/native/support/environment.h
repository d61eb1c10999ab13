// Setting a process environment variable on either side: the expansion of
// REG_EXPAND_SZ data reads the process environment.
#pragma once

#include <cstdlib>
#include <string>

namespace hivekit::testing {

inline void setEnvironment(const char* name, const std::string& value) {
#ifdef _WIN32
  _putenv_s(name, value.c_str());
#else
  setenv(name, value.c_str(), 1);
#endif
}

}  // namespace hivekit::testing
