// A file's access ACL, extended attributes and flags, for the tests of
// what a rewrite keeps (header only: link libacl where the ACL helpers
// are used).
#ifndef KVO_TESTSUPPORT_FILE_ATTRIBUTES_H
#define KVO_TESTSUPPORT_FILE_ATTRIBUTES_H

#include <acl/libacl.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/acl.h>
#include <sys/ioctl.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace testsupport {

// The ACL of path in its short form ("user::rw-,user:nobody:rw-,..."),
// or "(none: <reason>)".
inline std::string acl_text(const std::string &path)
{
    acl_t acl = acl_get_file(path.c_str(), ACL_TYPE_ACCESS);
    if (!acl)
        return std::string("(none: ") + std::strerror(errno) + ")";
    char *text = acl_to_any_text(acl, nullptr, ',', 0);
    std::string t = text ? text : "";
    acl_free(text);
    acl_free(acl);
    return t;
}

// Gives path the ACL the text says (a folder's default ACL with
// ACL_TYPE_DEFAULT): false, with errno, when it cannot.
inline bool set_acl(const std::string &path, const char *text, acl_type_t type = ACL_TYPE_ACCESS)
{
    acl_t acl = acl_from_text(text);
    bool set = acl && acl_set_file(path.c_str(), type, acl) == 0;
    int error = errno;
    if (acl)
        acl_free(acl);
    errno = error;
    return set;
}

// The value of the extended attribute name of path, or "(none)".
inline std::string attribute(const std::string &path, const char *name)
{
    char value[256];
    ssize_t n = getxattr(path.c_str(), name, value, sizeof value);
    return n < 0 ? std::string("(none)") : std::string(value, (size_t)n);
}

// Sets or clears the append-only flag (chattr +a) of path: false, with
// errno, where it cannot (a file system without the flag, no privilege).
inline bool set_append_only(const std::string &path, bool on)
{
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    int flags = 0;
    bool set = fd >= 0 && ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 &&
               (flags = on ? flags | FS_APPEND_FL : flags & ~FS_APPEND_FL,
                ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0);
    int error = errno;
    if (fd >= 0)
        close(fd);
    errno = error;
    return set;
}

} // namespace testsupport

#endif
