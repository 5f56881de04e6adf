/*
** What a replacement keeps of the file it replaces, as a careful user's
** tools keep it ("cp -p", "sed -i"): its owner where we may, its mode,
** its ACL and its user attributes; a group that cannot be kept gains no
** permission over others.  A new file gets 0666 less the umask.
*/
#include "internal.h"

#include <acl/libacl.h>
#include <errno.h>
#include <stdio.h>
#include <sys/acl.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <mutex>
#include <vector>

using namespace namedfile_detail;

namespace {

/* The owning group's entry of acl cut down to what others may: for a
** replacement whose group could not be kept. */
void narrow_group_entry(acl_t acl)
{
    acl_entry_t e, group = nullptr, other = nullptr;
    for (int which = ACL_FIRST_ENTRY; acl_get_entry(acl, which, &e) == 1; which = ACL_NEXT_ENTRY) {
        acl_tag_t tag;
        if (acl_get_tag_type(e, &tag) != 0)
            continue;
        if (tag == ACL_GROUP_OBJ)
            group = e;
        else if (tag == ACL_OTHER)
            other = e;
    }
    acl_permset_t gp, op;
    if (!group || !other || acl_get_permset(group, &gp) != 0 || acl_get_permset(other, &op) != 0)
        return;
    for (acl_perm_t perm : {ACL_READ, ACL_WRITE, ACL_EXECUTE})
        if (acl_get_perm(op, perm) != 1)
            acl_delete_perm(gp, perm);
    acl_set_permset(group, gp);
}

/* The old file's ACL on the temporary, where it says more than the mode.
** 0 or an errno. */
int keep_acl(const char *old, int temp, bool group_kept)
{
    acl_t acl = acl_get_file(old, ACL_TYPE_ACCESS);
    if (!acl)
        return errno == ENOTSUP || errno == ENOSYS || errno == ENOENT ? 0 : errno;
    int error = 0;
    if (acl_equiv_mode(acl, nullptr) == 1) {
        if (!group_kept)
            narrow_group_entry(acl);
        if (acl_set_fd(temp, acl) != 0)
            error = errno;
    }
    acl_free(acl);
    return error;
}

/* The old file's user attributes ("user.*") on the temporary.  0 or an
** errno. */
int keep_user_attributes(const char *old, int temp)
{
    ssize_t n = llistxattr(old, nullptr, 0);
    if (n <= 0)
        return n == 0 || errno == ENOTSUP || errno == ENOENT ? 0 : errno;
    std::vector<char> names((size_t)n);
    n = llistxattr(old, names.data(), names.size());
    if (n < 0)
        return errno;
    for (size_t at = 0; at < (size_t)n; at += strlen(&names[at]) + 1) {
        const char *name = &names[at];
        if (strncmp(name, "user.", 5) != 0)
            continue;
        ssize_t size = lgetxattr(old, name, nullptr, 0);
        std::vector<char> value(size > 0 ? (size_t)size : 1);
        if (size >= 0)
            size = lgetxattr(old, name, value.data(), value.size());
        if (size < 0) {
            if (errno == ENODATA) /* removed since the listing */
                continue;
            return errno;
        }
        if (fsetxattr(temp, name, value.data(), (size_t)size, 0) != 0)
            return errno;
    }
    return 0;
}

} // namespace

namespace namedfile_detail {

/*
** Gives the temporary what the old file had beyond its bytes: its owner
** where we may, its mode, its ACL and its user attributes, as "cp -p" and
** "sed -i" keep them.  A group that cannot be kept gets no more than
** others had.  0 or an errno.
*/
int keep_attributes(NamedFile *f)
{
    bool group_kept = true;
    mode_t mode = f->mode;
    if (f->uid != (uid_t)-1) {
        /* The owner where we may (root, or a group we are in); the mode
        ** after it, since a change of owner clears set-id bits. */
        if (fchown(f->fd, f->uid, f->gid) != 0 && fchown(f->fd, (uid_t)-1, f->gid) != 0) {
            group_kept = false;
            mode = (mode & ~(mode_t)070) | (mode & 070 & ((mode & 07) << 3));
        }
    }
    if (fchmod(f->fd, mode) != 0)
        return errno;
    if (f->uid == (uid_t)-1)
        return 0; /* a new file: nothing else to keep */
    if (int error = keep_acl(f->target.c_str(), f->fd, group_kept))
        return error;
    return keep_user_attributes(f->target.c_str(), f->fd);
}

} // namespace namedfile_detail

mode_t namedfile_new_mode(void)
{
    static std::once_flag once;
    static mode_t mask = 022;
    std::call_once(once, [] {
        FILE *status = fopen("/proc/self/status", "re");
        bool found = false;
        if (status) {
            char line[256];
            while (fgets(line, sizeof line, status)) {
                unsigned value;
                if (sscanf(line, "Umask: %o", &value) == 1) {
                    mask = (mode_t)value;
                    found = true;
                    break;
                }
            }
            fclose(status);
        }
        if (!found) {
            mask = umask(022);
            umask(mask);
        }
    });
    return 0666 & ~mask;
}
