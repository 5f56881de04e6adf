/*
** What a replacement keeps of the file it replaces, as a careful user's
** tools keep it ("cp -a", "sed -i"): its owner where we may, its mode,
** its ACL and its extended attributes; a group that cannot be kept gains
** no permission over others.  A new file gets what a redirection gives
** it: 0666 less the umask, or in a folder with a default ACL that ACL as
** a file made with 0666 inherits it.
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

/* The old file's extended attributes on the temporary, as "cp -a" keeps
** them: every "user.*" one (a failure is the commit's), and the
** "trusted.*" and "security.*" ones that we may set (root's, a
** capability), the rest dropped without a word as cp drops them.  The
** ACL ("system.*") is kept by keep_acl.  0 or an errno. */
int keep_extended_attributes(const char *old, int temp)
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
        bool user = strncmp(name, "user.", 5) == 0;
        if (!user && strncmp(name, "trusted.", 8) != 0 && strncmp(name, "security.", 9) != 0)
            continue;
        ssize_t size = lgetxattr(old, name, nullptr, 0);
        std::vector<char> value(size > 0 ? (size_t)size : 1);
        if (size >= 0)
            size = lgetxattr(old, name, value.data(), value.size());
        if (size < 0) {
            if (errno == ENODATA) /* removed since the listing */
                continue;
            if (!user)
                continue;
            return errno;
        }
        if (fsetxattr(temp, name, value.data(), (size_t)size, 0) != 0 && user)
            return errno;
    }
    return 0;
}

/* What a file that open() makes with mode 0666 in folder inherits from
** the folder's default ACL, on the temporary (made 0600, which inherited
** it narrowed so).  *done when the folder has one.  0 or an errno. */
int inherit_default_acl(const std::string &folder, int temp, bool *done)
{
    *done = false;
    acl_t acl = acl_get_file(folder.c_str(), ACL_TYPE_DEFAULT);
    if (!acl)
        return errno == ENOTSUP || errno == ENOSYS || errno == ENOENT ? 0 : errno;
    acl_entry_t e, mask = nullptr, group = nullptr;
    int error = 0;
    bool any = false;
    for (int which = ACL_FIRST_ENTRY; acl_get_entry(acl, which, &e) == 1; which = ACL_NEXT_ENTRY) {
        any = true;
        acl_tag_t tag;
        if (acl_get_tag_type(e, &tag) != 0)
            continue;
        if (tag == ACL_MASK)
            mask = e;
        else if (tag == ACL_GROUP_OBJ)
            group = e;
    }
    /* The mode's execute bits are not there: the owner's, the mask's (or
    ** the group's without one) and others' entries lose execute. */
    for (int which = ACL_FIRST_ENTRY; any && acl_get_entry(acl, which, &e) == 1;
         which = ACL_NEXT_ENTRY) {
        acl_tag_t tag;
        acl_permset_t perms;
        if (acl_get_tag_type(e, &tag) != 0 || acl_get_permset(e, &perms) != 0)
            continue;
        if (tag == ACL_USER_OBJ || tag == ACL_OTHER || e == (mask ? mask : group)) {
            acl_delete_perm(perms, ACL_EXECUTE);
            acl_set_permset(e, perms);
        }
    }
    if (any) {
        *done = true;
        if (acl_set_fd(temp, acl) != 0)
            error = errno;
    }
    acl_free(acl);
    return error;
}

} // namespace

namespace namedfile_detail {

/*
** Gives the temporary what the old file had beyond its bytes: its owner
** where we may, its mode, its ACL and its extended attributes, as "cp -a"
** and "sed -i" keep them.  A group that cannot be kept gets no more than
** others had.  A new file gets the mode or the inherited ACL that a
** redirection would give it.  0 or an errno.
*/
int keep_attributes(NamedFile *f)
{
    if (f->uid == (uid_t)-1) {
        bool inherited;
        if (int error = inherit_default_acl(folder_of(f->target), f->fd, &inherited))
            return error;
        return inherited || fchmod(f->fd, f->mode) == 0 ? 0 : errno;
    }
    bool group_kept = true;
    mode_t mode = f->mode;
    /* The owner where we may (root, or a group we are in); the mode after
    ** it, since a change of owner clears set-id bits. */
    if (fchown(f->fd, f->uid, f->gid) != 0 && fchown(f->fd, (uid_t)-1, f->gid) != 0) {
        group_kept = false;
        mode = (mode & ~(mode_t)070) | (mode & 070 & ((mode & 07) << 3));
    }
    if (fchmod(f->fd, mode) != 0)
        return errno;
    if (int error = keep_acl(f->target.c_str(), f->fd, group_kept))
        return error;
    return keep_extended_attributes(f->target.c_str(), f->fd);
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
