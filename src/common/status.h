// Registry statuses: the Windows error codes that the registry operations
// answer with, each listed once with the words that say what it means here.
#pragma once

#include <cstdint>
#include <string>

namespace hivekit {

// A registry status (Windows LONG): 0 is success, anything else a failure.
using Status = std::int32_t;

// X(name, Windows code, what it means): ERROR_SUCCESS, ERROR_FILE_NOT_FOUND,
// ERROR_ACCESS_DENIED, ERROR_INVALID_HANDLE, ERROR_NOT_ENOUGH_MEMORY,
// ERROR_INVALID_PARAMETER, ERROR_DISK_FULL, ERROR_BAD_PATHNAME, ERROR_BUSY,
// ERROR_MORE_DATA, ERROR_NO_MORE_ITEMS, ERROR_REGISTRY_CORRUPT,
// ERROR_REGISTRY_IO_FAILED, ERROR_KEY_DELETED, ERROR_NO_SYSTEM_RESOURCES.
#define HIVEKIT_STATUS_LIST(X)                                          \
  X(kSuccess, 0, "success")                                             \
  X(kFileNotFound, 2, "not found")                                      \
  X(kAccessDenied, 5, "access denied")                                  \
  X(kInvalidHandle, 6, "not an open key")                               \
  X(kNotEnoughMemory, 8, "not enough memory")                           \
  X(kInvalidParameter, 87, "an invalid parameter")                      \
  X(kDiskFull, 112, "the disk is full")                                 \
  X(kBadPathname, 161, "a bad path name")                               \
  X(kBusy, 170, "busy: another process held the store too long")        \
  X(kMoreData, 234, "more data than the buffer holds")                  \
  X(kNoMoreItems, 259, "no more items")                                 \
  X(kRegistryCorrupt, 1015, "damaged, or not a hivekit store")          \
  X(kRegistryIoFailed, 1016, "the store file cannot be opened or used") \
  X(kKeyDeleted, 1018, "the key has been deleted")                      \
  X(kNoSystemResources, 1450, "too many open keys")

namespace status {
#define HIVEKIT_STATUS_CONSTANT(name, code, description) constexpr Status name = code;
HIVEKIT_STATUS_LIST(HIVEKIT_STATUS_CONSTANT)
#undef HIVEKIT_STATUS_CONSTANT
}  // namespace status

// What a status means, in words, with its number: "access denied (status 5)".
std::string describeStatus(Status status);

}  // namespace hivekit
