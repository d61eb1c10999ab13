// Other writers: mode bits, groups and POSIX ACLs. The ACL is read as the kernel
// stores it, in the system.posix_acl_access attribute, so no ACL library is needed.
#include "store/files/write_access.h"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/xattr.h>
#endif

#include <cerrno>
#include <cstring>
#include <mutex>
#include <vector>

namespace hivekit::store {
namespace {

// The layout of system.posix_acl_access: a little-endian version word, then
// entries of a 16-bit tag, 16-bit permissions and a 32-bit user or group id.
constexpr std::uint32_t kAclVersion = 2;
constexpr std::size_t kAclHeaderSize = 4;
constexpr std::size_t kAclEntrySize = 8;
enum AclTag : std::uint16_t {
  kUserObject = 0x01,
  kNamedUser = 0x02,
  kGroupObject = 0x04,
  kNamedGroup = 0x08,
  kMask = 0x10,
  kOther = 0x20,
};
constexpr std::uint16_t kAclWrite = 0x02;

std::uint32_t littleEndianAt(const std::uint8_t* bytes, std::size_t width) {
  std::uint32_t value = 0;
  for (std::size_t i = width; i-- > 0;) value = value << 8 | bytes[i];
  return value;
}

// The name of the calling user, empty when the passwd database has none.
std::string ownName() {
  std::vector<char> buffer(16384);
  passwd user{};
  passwd* self = nullptr;
  if (getpwuid_r(geteuid(), &user, buffer.data(), buffer.size(), &self) != 0 || self == nullptr) {
    return std::string();
  }
  return self->pw_name;
}

// True when an account other than the caller has group as its primary group.
// The passwd database is walked whole; getpwent's position is process-wide, so
// walks are serialised.
bool anotherAccountHasPrimary(gid_t group) {
  static std::mutex walk;
  const std::lock_guard<std::mutex> hold(walk);
  const uid_t self = geteuid();
  bool found = false;
  setpwent();
  while (passwd* account = getpwent()) {
    if (account->pw_gid == group && account->pw_uid != self) {
      found = true;
      break;
    }
  }
  endpwent();
  return found;
}

}  // namespace

bool groupIsPrivate(gid_t group) {
  if (group != getegid()) return false;
  const std::string self = ownName();
  if (self.empty()) return false;
  std::vector<char> buffer(16384);
  struct group entry {};
  struct group* found = nullptr;
  if (getgrgid_r(group, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) {
    return false;
  }
  for (char** member = found->gr_mem; member != nullptr && *member != nullptr; ++member) {
    if (self != *member) return false;
  }
  return !anotherAccountHasPrimary(group);
}

bool modeLetsOthersWrite(const struct stat& info) {
  if ((info.st_mode & S_IWOTH) != 0) return true;
  return (info.st_mode & S_IWGRP) != 0 && !groupIsPrivate(info.st_gid);
}

std::string aclProblem(const std::uint8_t* acl, std::size_t size) {
  if (size < kAclHeaderSize || (size - kAclHeaderSize) % kAclEntrySize != 0 ||
      littleEndianAt(acl, 4) != kAclVersion) {
    return "has an access control list of an unknown layout";
  }
  const std::size_t count = (size - kAclHeaderSize) / kAclEntrySize;
  // Named entries grant no more than the mask does; with no mask they grant all
  // they say.
  std::uint16_t mask = 0xFFFF;
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint8_t* entry = acl + kAclHeaderSize + i * kAclEntrySize;
    if (littleEndianAt(entry, 2) == kMask)
      mask = static_cast<std::uint16_t>(littleEndianAt(entry + 2, 2));
  }
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint8_t* entry = acl + kAclHeaderSize + i * kAclEntrySize;
    const std::uint32_t tag = littleEndianAt(entry, 2);
    const bool writes = (littleEndianAt(entry + 2, 2) & mask & kAclWrite) != 0;
    const std::uint32_t id = littleEndianAt(entry + 4, 4);
    if (tag == kNamedUser && writes && id != geteuid()) {
      return "has an access control list that lets user " + std::to_string(id) + " write it";
    }
    if (tag == kNamedGroup && writes && !groupIsPrivate(static_cast<gid_t>(id))) {
      return "has an access control list that lets group " + std::to_string(id) + " write it";
    }
  }
  // The owner's, the owning group's and everyone's entries are the mode bits,
  // which are checked as such.
  return std::string();
}

#ifdef __linux__
namespace {

constexpr const char* kAccessAcl = "system.posix_acl_access";

// The ACL read by get (fgetxattr or lgetxattr with its target bound), checked.
template <typename Get>
std::string checkAcl(Get get) {
  for (int attempt = 0; attempt < 4; ++attempt) {
    const ssize_t size = get(nullptr, 0);
    if (size < 0) {
      // ENOENT: removed since it was looked at, which the caller sees for itself.
      if (errno == ENODATA || errno == ENOTSUP || errno == ENOENT) return std::string();
      return std::string("has an access control list that cannot be read: ") + std::strerror(errno);
    }
    std::vector<std::uint8_t> acl(static_cast<std::size_t>(size) + 1);
    const ssize_t read = get(acl.data(), acl.size());
    if (read >= 0) return aclProblem(acl.data(), static_cast<std::size_t>(read));
    if (errno == ENODATA || errno == ENOENT) return std::string();
    if (errno != ERANGE) {  // ERANGE: it grew between the two calls
      return std::string("has an access control list that cannot be read: ") + std::strerror(errno);
    }
  }
  return "has an access control list that keeps changing";
}

}  // namespace

std::string aclProblemOf(int fd) {
  return checkAcl(
      [fd](void* value, std::size_t size) { return fgetxattr(fd, kAccessAcl, value, size); });
}

std::string aclProblemAt(const std::string& path) {
  return checkAcl([&path](void* value, std::size_t size) {
    return lgetxattr(path.c_str(), kAccessAcl, value, size);
  });
}
#else
// macOS keeps ACLs of another kind, which the mode bits do not show; they are
// not read here.
std::string aclProblemOf(int) { return std::string(); }
std::string aclProblemAt(const std::string&) { return std::string(); }
#endif

}  // namespace hivekit::store
