/*
** Files and paths over POSIX: path texts, listing, deletion, tree removal
** without following symbolic links, copies that replace their destination
** in one rename, temporary files and directories.
*/
#include "fs.h"
#include "namedfile.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include "chartab.h"
#include "log.h"
#include "msg_numbers.h"
#include "pool.h"
#include "posix.h"
#include "rbtree.h"

// Answers questions about files with stat, which follows links, and treats paths as plain text in
// which both slashes separate. Tree removal instead works through open directory descriptors and
// does not follow links it meets: remove_tree opens the top, remove_contents empties it
// recursively, and one TreeRemoval carries the options and the failure flag through all levels. A
// copy writes to a NamedFile that is then committed or aborted, and temporary files come from
// make_temp. Clean-up calls can change errno, so several functions save it first. Some results sit
// in static storage.
static bool is_separator(char c)
{
    return c == '/' || c == '\\';
}

/* The mode a new file gets from open(..., 0666) under the current umask. */
static mode_t umask_allowed(mode_t bits)
{
    static mode_t mask;
    static bool known;
    // The mask can be read only by setting it, so it is set and put back at once. It is read a
    // single time, so later changes of the umask go unseen. With umask 022, bits 0066 come back as
    // 0044.
    if (!known) {
        mask = umask(022);
        umask(mask);
        known = true;
    }
    return bits & ~mask;
}

/* Message 3 for a failed system call, a Warning with the system error. */
static void report_call(const char *call)
{
    log_message(MSGNO_SYSCALL_FAILED, MSGF_AS_WARNING | MSGF_SYSERR, call);
}

void fs_to_forward_slashes(char *path)
{
    for (; path && *path; path++) {
        if (*path == '\\')
            *path = '/';
    }
}

void fs_to_backslashes(char *path)
{
    for (; path && *path; path++) {
        if (*path == '/')
            *path = '\\';
    }
}

// Whatever exists and is not a directory counts, devices and FIFOs included. A link is judged by
// its target, so a dangling one gives 0.
int fs_is_file(const char *path)
{
    struct stat st;
    return path && stat(path, &st) == 0 && !S_ISDIR(st.st_mode);
}

int fs_is_dir(const char *path)
{
    struct stat st;
    return path && stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

int fs_dir_exists(const char *path)
{
    struct stat st;
    return path && stat(path, &st) == 0 && (st.st_mode & S_IFMT) == S_IFDIR;
}

int fs_stream_is_dir(FILE *stream)
{
    struct stat st;
    return stream && fstat(fileno(stream), &st) == 0 && S_ISDIR(st.st_mode);
}

int fs_has_drive_letter(const char *path)
{
    // path[1] is read only after path[0] has proved not to be the NUL, so an empty text is no
    // problem.
    return path && path[0] && rt_char_is_letter(path[0]) && path[1] == ':';
}

// Returns a pointer into path, not a copy. "a/b" gives "b" and "a/" gives an empty text; index 0
// is not examined, so "/a" comes back whole.
const char *fs_basename(const char *path)
{
    if (!path)
        return nullptr;
    size_t n = strlen(path);
    for (size_t i = n; i > 1; i--) {
        if (is_separator(path[i - 1]))
            return path + i;
    }
    return path;
}

char *fs_dirname(const char *path)
{
    if (!path)
        return nullptr;
    // A backslash takes precedence over a slash even when the slash comes later: a\b/c is cut to
    // a. Without either there is no directory part and the result is null, while "/a" gives an
    // empty text.
    const char *cut = strrchr(path, '\\');
    if (!cut)
        cut = strrchr(path, '/');
    if (!cut)
        return nullptr;
    char *copy = pool_function_table.checked_strdup(path);
    copy[cut - path] = '\0';
    return copy;
}

// Builds the path in buffer: the working directory first, unless the path starts with a separator
// or a drive letter, then each component, dropping "./" and stepping back for "../". This is done
// on the text alone, so links are not resolved and nothing has to exist. Null means failure with
// errno set, ERANGE when size is too small. Without a buffer the path itself is returned
// unchanged.
char *fs_abspath(const char *path, char *buffer, size_t size)
{
    if (!buffer)
        return const_cast<char *>(path);
    size_t length = 0;
    if (path[0] != '/' && path[0] != '\\' && !fs_has_drive_letter(path)) {
        if (!getcwd(buffer, size))
            return nullptr;
        length = strlen(buffer);
        // The root already ends in a slash; other directories need one before a component can
        // follow.
        if (length == 0 || buffer[length - 1] != '/') {
            if (length + 1 >= size) {
                errno = ERANGE;
                return nullptr;
            }
            buffer[length++] = '/';
        }
    }
    // Dots have a meaning only at the start of a component, so "a.b" and "x../" are copied as
    // ordinary characters.
    bool component_start = true;
    for (const char *p = path; *p;) {
        if (component_start && p[0] == '.' && is_separator(p[1])) {
            p += 2;
            continue;
        }
        if (component_start && p[0] == '.' && p[1] == '.' && is_separator(p[2])) {
            /* Back to the separator before the last component. */
            if (length < 2) {
                errno = ENOTDIR;
                return nullptr;
            }
            // With "/home/u/" in the buffer, length is 8; the search starts at 7, skipping the
            // closing separator, and stops at 6 because index 5 is a slash. That leaves "/home/",
            // to which the next component is added.
            size_t i = length - 1;
            while (i > 0 && !is_separator(buffer[i - 1]))
                i--;
            // No earlier separator was found, as after "c:/", so there is nothing to step back to.
            if (i == 0) {
                errno = ENOTDIR;
                return nullptr;
            }
            length = i;
            p += 3;
            continue;
        }
        // One byte stays reserved for the NUL written after the loop.
        if (length + 1 >= size) {
            errno = ERANGE;
            return nullptr;
        }
        buffer[length++] = *p;
        component_start = is_separator(*p);
        p++;
    }
    buffer[length] = '\0';
    fs_to_forward_slashes(buffer);
    return buffer;
}

char *fs_getcwd(char *buffer, size_t size)
{
    return getcwd(buffer, size);
}

// The caller's own pointer comes back, neither copied nor checked, so it must not be freed as a
// separate text.
const char *fs_native_path(const char *path)
{
    return path;
}

// Follows no link: the result is the same pointer that was passed in.
const char *fs_resolve_link(const char *path)
{
    return path;
}

// 0 stands for a null path or a failed stat, so a file dated exactly at the epoch looks the same.
int64_t fs_modtime(const char *path)
{
    struct stat st;
    if (!path || stat(path, &st) != 0)
        return 0;
    return static_cast<int64_t>(st.st_mtime);
}

// An empty file and one that cannot be examined both give 0; callers that need to tell them apart
// must test for existence.
int64_t fs_file_size(const char *path)
{
    struct stat st;
    if (!path || stat(path, &st) != 0)
        return 0;
    return static_cast<int64_t>(st.st_size);
}

// The result is static and must not be freed. An unknown kind is written as hex into one shared
// buffer, which the next unknown kind overwrites.
const char *fs_volume_type(const char *path, int quiet)
{
    static const struct {
        unsigned long magic;
        const char *name;
    } kinds[] = {
        {0x6969, "nfs"},       {0xEF53, "ext4"},         {0x58465342, "xfs"},
        {0x9123683E, "btrfs"}, {0x01021994, "tmpfs"},    {0x794C7630, "overlay"},
        {0xFF534D42, "cifs"},  {0xFE534D42, "smb2"},     {0x517B, "smb"},
        {0x65735546, "fuse"},  {0x4D44, "vfat"},         {0x2011BAB0, "exfat"},
        {0x5346544E, "ntfs"},  {0x9660, "iso9660"},      {0x858458F6, "ramfs"},
        {0x9FA0, "proc"},      {0x62656572, "sysfs"},    {0x1CD1, "devpts"},
        {0x2FC12FC1, "zfs"},   {0xCA451A4E, "bcachefs"},
    };
    static char name[32];
    struct statfs info;
    if (!path || statfs(path, &info) != 0) {
        if (!quiet)
            report_call("statfs()");
        return nullptr;
    }
    // Only the low 32 bits are compared, so a value with its top bit set, such as 0xFF534D42,
    // matches even if the field held it sign-extended.
    unsigned long magic = static_cast<unsigned long>(info.f_type) & 0xFFFFFFFFul;
    for (const auto &kind : kinds) {
        if (kind.magic == magic)
            return kind.name;
    }
    snprintf(name, sizeof name, "0x%lx", magic);
    return name;
}

int fs_is_nfs(const char *path)
{
    // Asked quietly: when the kind cannot be found out, the answer is simply no.
    const char *kind = fs_volume_type(path, 1);
    return kind && strcmp(kind, "nfs") == 0;
}

// Device and inode together identify a file, so different spellings, hard links and a link with
// its target all match. The result is 0 when either cannot be examined, for instance a destination
// that does not exist yet.
int fs_same_file(const char *a, const char *b)
{
    struct stat sa, sb;
    return a && b && stat(a, &sa) == 0 && stat(b, &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

// Finds the '=' that separates a name from a path when either may contain '=' itself. A single '='
// is returned unchecked; among several, the first one followed by the name of a readable file
// wins. In "a=b=c" with a file c but no file "b=c", that is the second. If none fits, the first is
// returned.
const char *text_find_path_assignment(const char *text)
{
    const char *first = text ? strchr(text, '=') : nullptr;
    if (!first || !strchr(first + 1, '='))
        return first;
    for (const char *eq = first; eq; eq = strchr(eq + 1, '=')) {
        if (access(eq + 1, R_OK) == 0 && fs_is_file(eq + 1))
            return eq;
    }
    return first;
}

/* Listing and removal.  Entries are examined with lstat, so a symbolic
** link is never taken for the directory it points to. */

static bool entry_is_dir(int dir_fd, const struct dirent *entry)
{
    if (entry->d_type == DT_DIR)
        return true;
    // Some file systems do not fill in the type; only for those is the extra system call needed.
    if (entry->d_type != DT_UNKNOWN)
        return false;
    struct stat st;
    return fstatat(dir_fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
}

static bool dot_entry(const char *name)
{
    return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

int fs_list_dir(const char *directory, FsListFunction callback, void *user)
{
    DIR *dir = opendir(directory);
    if (!dir) {
        // A directory that is missing or not a directory shows only in the result; other failures
        // are also logged.
        if (errno != ENOENT && errno != ENOTDIR)
            report_call("opendir()");
        return -1;
    }
    while (struct dirent *entry = readdir(dir)) {
        if (dot_entry(entry->d_name))
            continue;
        // The name belongs to the directory stream and may be overwritten by the next readdir, so
        // a callback that keeps it must copy it. Entries come in no particular order.
        callback(directory, entry->d_name, entry_is_dir(dirfd(dir), entry), user);
    }
    if (closedir(dir) != 0)
        report_call("closedir()");
    return 0;
}

void fs_delete_file(const char *path, int trace)
{
    if (trace)
        log_printf("  Unlinking file %s\n", path);
    // A file that is already gone counts as deleted, so only other failures are worth a warning.
    if (unlink(path) != 0 && errno != ENOENT)
        log_message(MSGNO_UNLINK_FAILED, MSGF_AS_WARNING | MSGF_SYSERR, path);
}

int fs_delete_file_quiet(const char *path)
{
    return unlink(path) == 0 || errno == ENOENT;
}

void fs_remove_dir(const char *path)
{
    if (rmdir(path) != 0 && errno != ENOENT)
        log_message(MSGNO_RMDIR_FAILED, MSGF_AS_WARNING | MSGF_SYSERR, path);
}

namespace {
struct TreeRemoval {
    bool quiet; /* no messages; stop at the first failure */
    bool failed;
    // Full paths to leave alone; may be null.
    RBTree *excluded;
};
} // namespace

/* Removes what the directory open as dir_fd (named path) holds. */
static void remove_contents(TreeRemoval &job, int dir_fd, const std::string &path, bool whole)
{
    // Takes over dir_fd: once fdopendir succeeds, closedir closes it, and on failure it is closed
    // here, so the caller must not close it in either case.
    DIR *dir = fdopendir(dir_fd);
    if (!dir) {
        if (!job.quiet)
            report_call("fdopendir()");
        job.failed = true;
        close(dir_fd);
        return;
    }
    while (struct dirent *entry = readdir(dir)) {
        // Checked at every entry, so a failure deep in the recursion also stops the levels above.
        // Breaking rather than returning lets the directory still be closed below.
        if (job.quiet && job.failed)
            break;
        const char *name = entry->d_name;
        if (dot_entry(name))
            continue;
        std::string full = path + "/" + name;
        // The lookup uses the path built from the directory as the caller spelled it, so excluded
        // paths must start with the same spelling.
        if (job.excluded && RBfind(job.excluded, full.c_str()))
            continue;
        // Only the top level can get here with whole unset, since the recursion passes true: a
        // "_lock" in the top directory survives, deeper ones are removed.
        if (!whole && strcmp(name, "_lock") == 0)
            continue;
        int fd = dirfd(dir);
        if (entry_is_dir(fd, entry)) {
            // Opened relative to the parent's descriptor and with O_NOFOLLOW, so an entry that has
            // become a link since it was examined is refused instead of being followed.
            int sub = openat(fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (sub < 0) {
                if (errno == ENOENT)
                    continue;
                if (!job.quiet)
                    log_message(MSGNO_RMDIR_FAILED, MSGF_AS_WARNING | MSGF_SYSERR, full.c_str());
                job.failed = true;
                continue;
            }
            remove_contents(job, sub, full, true);
            // A directory can be removed only when empty, so this must follow the recursion. An
            // entry that has vanished meanwhile is fine.
            if (unlinkat(fd, name, AT_REMOVEDIR) != 0 && errno != ENOENT) {
                if (!job.quiet)
                    log_message(MSGNO_RMDIR_FAILED, MSGF_AS_WARNING | MSGF_SYSERR, full.c_str());
                job.failed = true;
            }
        } else if (unlinkat(fd, name, 0) != 0 && errno != ENOENT) {
            if (!job.quiet)
                log_message(MSGNO_UNLINK_FAILED, MSGF_AS_WARNING | MSGF_SYSERR, full.c_str());
            job.failed = true;
        }
    }
    if (closedir(dir) != 0) {
        if (!job.quiet)
            report_call("closedir()");
        job.failed = true;
    }
}

static void remove_tree(TreeRemoval &job, const char *directory, bool whole)
{
    int fd = open(directory, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        // Saved because the lstat below may overwrite it, and the report needs the reason why the
        // open failed.
        int error = errno;
        struct stat st;
        if (error == ENOENT)
            return;
        if (whole && lstat(directory, &st) == 0 && S_ISLNK(st.st_mode)) {
            /* The directory named is a link: the link goes, not its target. */
            if (unlink(directory) != 0) {
                if (!job.quiet)
                    log_message(MSGNO_UNLINK_FAILED, MSGF_AS_WARNING | MSGF_SYSERR, directory);
                job.failed = true;
            }
            return;
        }
        errno = error;
        if (!job.quiet)
            report_call("opendir()");
        job.failed = true;
        return;
    }
    remove_contents(job, fd, directory, whole);
    // The directory itself goes last and only when whole was asked for; otherwise it stays,
    // emptied.
    if (whole && rmdir(directory) != 0 && errno != ENOENT) {
        if (!job.quiet)
            log_message(MSGNO_RMDIR_FAILED, MSGF_AS_WARNING | MSGF_SYSERR, directory);
        job.failed = true;
    }
}

void fs_remove_tree(const char *directory, int whole, int verbose, RBTree *excluded)
{
    if (verbose)
        log_printf("Deleting directory %s...\n", directory);
    // Not quiet, so each failure is logged and removal goes on with the remaining entries; the
    // failure flag is not passed back to the caller.
    TreeRemoval job = {false, false, excluded};
    remove_tree(job, directory, whole != 0);
}

int fs_remove_tree_quiet(const char *directory)
{
    TreeRemoval job = {true, false, nullptr};
    remove_tree(job, directory, true);
    if (job.failed)
        return 0;
    struct stat st;
    // Success needs proof that nothing is left at the path; lstat is used so that a dangling link
    // still counts as something there.
    return lstat(directory, &st) != 0 && errno == ENOENT;
}

/* Copy. */

/* Message 7 (with mode), 8 or 9 (without) for a copy, printed or handed
** back through out.  errno still holds the failure. */
static void copy_report(char **out, int number, const char *kind, const char *path,
                        const char *mode)
{
    if (out) {
        const char *text = mode ? log_format(number, MSGF_SYSERR, kind, path, mode)
                                : log_format(number, MSGF_SYSERR, kind, path);
        *out = text ? pool_function_table.checked_strdup(text) : nullptr;
    } else if (mode) {
        log_message(number, MSGF_SYSERR, kind, path, mode);
    } else {
        log_message(number, MSGF_SYSERR, kind, path);
    }
}

// Returns 0, or the number of the kind of failure: 7 for opening either file, 8 for reading, 9 for
// writing or committing. With out given, the message is handed back there instead of printed, and
// *out stays null on success.
int fs_copy_file(const char *destination, const char *source, char **out, const char *kind)
{
    if (!kind)
        kind = "";
    if (out)
        *out = nullptr;
    if (fs_same_file(destination, source)) {
        /* Writing a file onto itself would empty it. */
        errno = EINVAL;
        copy_report(out, MSGNO_OPEN_FAILED, kind, destination, "write");
        return 7;
    }
    FILE *in = fopen(source, "rb");
    if (!in) {
        copy_report(out, MSGNO_OPEN_FAILED, kind, source, "read");
        return 7;
    }
    /* Written as every named file is (namedfile): through a temporary and
    ** one rename, its mode kept; a link followed and kept, a device or a
    ** FIFO written in place, a loop or a directory refused. */
    NamedFile f;
    int opened = namedfile_open(&f, destination);
    if (opened != NAMEDFILE_OK) {
        fclose(in);
        // errno is set only after fclose, which could change it, so that the message shows the
        // reason for the failed open.
        errno = opened == NAMEDFILE_INPUT ? EINVAL : f.error;
        copy_report(out, MSGNO_OPEN_FAILED, kind, destination, "write");
        return 7;
    }
    char block[8192];
    int result = 0;
    for (;;) {
        size_t got = fread(block, 1, sizeof block, in);
        if (got > 0 && namedfile_write(&f, block, got) != 0) {
            result = 9;
            break;
        }
        // A short block means the end or a read error, and ferror tells which. A file of 10000
        // bytes gives 8192 and then 1808; one of exactly 8192 needs a second read that returns 0.
        if (got < sizeof block) {
            if (ferror(in))
                result = 8;
            break;
        }
    }
    // Taken before fclose and the abort can disturb errno; a write failure has its reason in the
    // NamedFile instead.
    int error = result == 9 ? f.error : errno;
    fclose(in);
    // The NamedFile ends in exactly one of the two ways: any failure aborts it, and a commit that
    // fails is reported as a write problem.
    if (result != 0)
        namedfile_abort(&f);
    else if (namedfile_commit(&f) != 0) {
        error = f.error;
        result = 9;
    }
    if (result != 0) {
        errno = error;
        if (result == 8)
            copy_report(out, MSGNO_READ_PROBLEM, kind, source, nullptr);
        else
            copy_report(out, MSGNO_WRITE_PROBLEM, kind, destination, nullptr);
    }
    return result;
}

/* Temporary names. */

const char *fs_temp_dir(void)
{
    static char dir[PATH_MAX];
    static bool read;
    // The environment is consulted only on the first call; later calls repeat that answer, a null
    // one included.
    if (!read) {
        read = true;
        const char *value = getenv("TMPDIR");
        if (!value || !*value)
            value = P_tmpdir;
        size_t n = strlen(value);
        struct stat st;
        // dir is still empty here, so later calls return null as well.
        if (n >= sizeof dir)
            return nullptr;
        memcpy(dir, value, n + 1);
        // Trailing slashes go so that a name can be appended with one; the test n > 1 keeps the
        // root as "/".
        while (n > 1 && dir[n - 1] == '/')
            dir[--n] = '\0';
        if (stat(dir, &st) != 0 || !S_ISDIR(st.st_mode))
            dir[0] = '\0';
    }
    return dir[0] ? dir : nullptr;
}

/* Makes "%s/%sXXXXXX"; the new name, or none (with errno) after deleting a
** half-made file.  report: message 3 for the call that failed. */
static char *make_temp(const char *directory, const char *name, mode_t mode, bool report)
{
    std::string path = std::string(directory) + "/" + (name ? name : "") + "XXXXXX";
    int fd = posix_mkstemp(&path[0]);
    if (fd < 0) {
        if (report)
            log_message(MSGNO_SYSCALL_FAILED, MSGF_SYSERR, "mkstemp()");
        return nullptr;
    }
    const char *failed = nullptr;
    // Unlike a mode given at creation, fchmod is not subject to the umask, so the file gets
    // exactly this mode.
    if (fchmod(fd, mode) != 0)
        failed = "fchmod()";
    if (close(fd) != 0 && !failed)
        failed = "close()";
    if (failed) {
        // unlink may change errno, which both the message and the caller still need.
        int error = errno;
        unlink(path.c_str());
        errno = error;
        if (report)
            log_message(MSGNO_SYSCALL_FAILED, MSGF_SYSERR, failed);
        return nullptr;
    }
    return pool_function_table.checked_strdup(path.c_str());
}

char *fs_make_temp_in(const char *directory, const char *name, mode_t mode)
{
    return make_temp(directory, name, mode, true);
}

char *fs_make_temp_file(const char *name)
{
    static mode_t mode;
    // The mode is never 0 once computed, so 0 also marks the first call. The owner can always read
    // and write; others get what the umask allows, which makes 0644 under umask 022.
    if (mode == 0)
        mode = 0600 | umask_allowed(0066);
    const char *tmpdir = getenv("TMPDIR");
    if (tmpdir && *tmpdir) {
        // The first two tries are silent about the failing call, because a message naming the
        // unusable directory follows each of them.
        if (char *made = make_temp(tmpdir, name, mode, false))
            return made;
        log_message(MSGNO_NO_DIRECTORY, 0, tmpdir, "specified with envrionment variable $TMPDIR");
    }
    if (char *made = make_temp(P_tmpdir, name, mode, false))
        return made;
    log_message(MSGNO_NO_DIRECTORY, 0, P_tmpdir, "specified by the predefined macro");
    // The last resort is the working directory, and only here is the failed system call itself
    // reported.
    return make_temp(".", name, mode, true);
}

// Writes the new name into template_name and returns that same pointer. The text must be writable
// and end in six X characters, because those are put back before another try.
char *fs_make_temp_dir(char *template_name)
{
    for (long tries = 0; tries < 5000000; tries++) {
        if (posix_temp_name(template_name) != 0)
            return nullptr;
        // mkdir fails when anything already has the name, so success means that this call created
        // the directory. The umask can take bits away from its mode, hence the chmod.
        if (mkdir(template_name, 0700) == 0) {
            if (chmod(template_name, 0700) != 0) {
                int error = errno;
                rmdir(template_name);
                errno = error;
                return nullptr;
            }
            return template_name;
        }
        if (errno != EEXIST)
            return nullptr;
        // The name was taken: the six X characters are restored so that the next round has a
        // template to fill in again.
        memset(template_name + strlen(template_name) - 6, 'X', 6);
    }
    errno = EEXIST;
    return nullptr;
}

// Finds the full path by entering the directory and asking for the working directory, which also
// resolves links. The working directory belongs to the whole process, so it is saved first and
// every path after a successful chdir runs through the one that returns to it. The result is a
// copy from mem_strdup, or null on failure.
char *lib_dir_canonical(const char *path, int quiet)
{
    if (!path)
        return nullptr;
    char saved[PATH_MAX], here[PATH_MAX];
    if (!getcwd(saved, sizeof saved)) {
        if (!quiet)
            log_message(MSGNO_NO_CWD, MSGF_SYSERR, (int)PATH_MAX);
        return nullptr;
    }
    if (chdir(path) != 0) {
        if (!quiet)
            log_message(MSGNO_NO_CHDIR, MSGF_SYSERR, path);
        return nullptr;
    }
    char *result = nullptr;
    if (!getcwd(here, sizeof here)) {
        if (!quiet)
            log_message(MSGNO_NO_FULL_PATH, MSGF_SYSERR, path, (int)PATH_MAX);
    } else if (access("_info", F_OK) != 0) {
        if (!quiet)
            log_message(MSGNO_NO_INFO, MSGF_SYSERR, path);
    } else {
        // Reached only when the directory holds an "_info" entry, which access looked up relative
        // to the directory just entered.
        result = mem_strdup(here);
    }
    if (chdir(saved) != 0) {
        if (!quiet)
            log_message(MSGNO_NO_CHDIR, MSGF_SYSERR, saved);
    }
    return result;
}
