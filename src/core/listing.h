// Listing the names and data of every value of a key beneath HKEY_CURRENT_USER.
#pragma once

#include <string>
#include <vector>

namespace hivekit {

// path is a subkey of HKEY_CURRENT_USER in the narrow code page; root prefixes
// are not recognised. Fills both lists, which must come in empty, index-aligned;
// a value whose name or data does not fit the fixed buffers is left out of both.
void enumerateValues(const std::string& path, std::vector<std::string>* names,
                     std::vector<std::string>* data);

}  // namespace hivekit
