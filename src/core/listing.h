// Listing the names and data of every value of a key beneath HKEY_CURRENT_USER.
#pragma once

#include <string>
#include <vector>

namespace hivekit {

// path is a subkey of HKEY_CURRENT_USER in UTF-8; root prefixes are not
// recognised. Fills both lists, which must come in empty, index-aligned, with
// names and data in UTF-8: the data of REG_SZ, REG_EXPAND_SZ and REG_MULTI_SZ
// converted from UTF-16, those of other types as stored, each up to its first
// zero byte. A value whose name or data does not fit the fixed buffers (counted
// in UTF-8 bytes) is left out of both.
void enumerateValues(const std::string& path, std::vector<std::string>* names,
                     std::vector<std::string>* data);

}  // namespace hivekit
