// Whole-file reads and writes, for the suites that look at or plant the bytes
// of a fixture or a store file.
#pragma once

#include <filesystem>
#include <string>

namespace hivekit::testing {

// The bytes of the file at path; a file that cannot be opened fails the case
// (not fatally) and reads as empty.
std::string readFile(const std::filesystem::path& path);

// Makes the file at path hold bytes, and only them.
void writeFile(const std::filesystem::path& path, const std::string& bytes);

}  // namespace hivekit::testing
