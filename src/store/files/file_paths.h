// A file's path split at its last slash: the folder that holds it and its name
// there, as the store, its watch and the command name them.
#pragma once

#include <string>

namespace hivekit::store {

// The folder that holds path: everything before its last slash, "/" for a file
// directly under the root, "." for a bare name. A path that ends in a slash
// names a file of no name in the folder before it ("a/b/" gives "a/b").
std::string folderOf(const std::string& path);

// The name of path within its folder: everything after its last slash, empty
// when it ends in one.
std::string nameIn(const std::string& path);

// The mkstemp pattern of a hidden file made beside path, in the same folder,
// before it takes path's name: "/a/.b.new-XXXXXX" for "/a/b".
std::string newFilePatternBeside(const std::string& path);

}  // namespace hivekit::store
