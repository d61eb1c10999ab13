// Where the store file lives, and making the directories that hold it.
#pragma once

#include <string>

namespace hivekit::store {

// HIVEKIT_STORE when set and not empty; otherwise the platform's place for a
// user's application data: $XDG_DATA_HOME/hivekit/registry.db (~/.local/share
// when XDG_DATA_HOME is unset or not absolute), or ~/Library/Application
// Support/hivekit/registry.db on macOS. A relative HIVEKIT_STORE is made absolute
// against the working directory. Empty when no home directory can be found.
std::string resolveStorePath();

// Creates every missing directory above path with mode 0700, whatever the umask;
// directories that exist are left as they are. None is made inside a folder
// that belongs to another user (mayMakeFolderIn). False, with *problem saying
// why, when one cannot be made.
bool makeParentDirectories(const std::string& path, std::string* problem);

}  // namespace hivekit::store
