// Whether a user other than the caller can write a file or folder: through its
// mode bits, through a group that another account belongs to, or through an
// access control list.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace hivekit::store {

// True when group is the caller's own group and no other account has it, as its
// primary group (the passwd database) or as a listed member: a group write bit
// then lets no other user in (umask 002 with a group per user).
bool groupIsPrivate(gid_t group);

// True when the mode bits of info let another user write.
bool modeLetsOthersWrite(const struct stat& info);

// Why the POSIX access ACL held in the xattr value acl (size bytes) lets another
// user or group write; empty when it does not. A value of a layout this code
// does not know counts as letting others write.
std::string aclProblem(const std::uint8_t* acl, std::size_t size);

// aclProblem of the ACL on the open file fd, or on path itself (a final symbolic
// link not followed). Empty when there is none, or the system keeps none.
std::string aclProblemOf(int fd);
std::string aclProblemAt(const std::string& path);

}  // namespace hivekit::store
