/*
** POSIX layer: seeks, truncation and temporary files.  Temporary names
** draw their characters from the system's random source, so that another
** user cannot guess them; files are created with O_EXCL.
*/
#include "posix.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include "sys.h"

// Returns the errno value and leaves errno itself alone. A code without a case of its own, 0
// included, gives EIO.
int posix_errno_from_win(unsigned long code)
{
    switch (code) {
    case 1:
    case 131:
        return EINVAL;
    case 5:
        return EACCES;
    case 6:
        return EBADF;
    default:
        return EIO;
    }
}

// A descriptor and its handle are the same number here, so the work is only the check that it is
// open. On failure *handle stays unset; handle may be null when only the check is wanted.
int posix_os_handle(int descriptor, int *handle)
{
    if (descriptor < 0 || fcntl(descriptor, F_GETFD) == -1) {
        errno = EBADF;
        return 0;
    }
    if (handle)
        *handle = descriptor;
    return 1;
}

// Judges by file type, without moving the position: character devices, pipes and sockets are
// refused with ESPIPE, while a failed fstat leaves its own errno.
int posix_check_seekable(int handle)
{
    struct stat st;
    if (fstat(handle, &st) != 0)
        return 0;
    if (S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode)) {
        errno = ESPIPE;
        return 0;
    }
    return 1;
}

int64_t posix_seek(int method, int handle, int64_t distance)
{
    static const int whence[] = {SEEK_SET, SEEK_CUR, SEEK_END};
    // method indexes whence, so the range check must come before the lookup.
    if (method < 0 || method > 2) {
        errno = EINVAL;
        return -1;
    }
    off_t position = lseek(handle, static_cast<off_t>(distance), whence[method]);
    return position == static_cast<off_t>(-1) ? -1 : static_cast<int64_t>(position);
}

int posix_ftruncate64(int descriptor, int64_t length)
{
    int handle;
    if (!posix_os_handle(descriptor, &handle))
        return -1;
    // The descriptor is checked before the length, so a pipe with a negative length reports
    // ESPIPE, not EINVAL.
    if (!posix_check_seekable(handle))
        return -1;
    if (length < 0) {
        errno = EINVAL;
        return -1;
    }
    return ftruncate(handle, static_cast<off_t>(length)) == 0 ? 0 : -1;
}

int posix_fseek64(FILE *stream, int64_t offset, int whence)
{
    if (whence != SEEK_SET && whence != SEEK_CUR && whence != SEEK_END) {
        errno = EINVAL;
        return -1;
    }
    return fseeko(stream, static_cast<off_t>(offset), whence) == 0 ? 0 : -1;
}

int64_t posix_ftell64(FILE *stream)
{
    off_t position = ftello(stream);
    return position == static_cast<off_t>(-1) ? -1 : static_cast<int64_t>(position);
}

int posix_temp_name(char *template_name)
{
    // Exactly 32 characters (l, o, p and u are left out), so a 5-bit index is in range.
    static const char alphabet[] = "0123456789abcdefghijkmnqrstvwxyz";
    size_t n = template_name ? strlen(template_name) : 0;
    if (n < 6 || strcmp(template_name + n - 6, "XXXXXX") != 0) {
        errno = EINVAL;
        return -1;
    }
    uint32_t e;
    if (getrandom(&e, sizeof e, 0) != static_cast<ssize_t>(sizeof e))
        e = sys_random() ^ static_cast<uint32_t>(sys_rand30());
    char *x = template_name + n - 6;
    // Six characters use the low 30 bits of e, lowest first: e = 33 gives "110000".
    for (int i = 0; i < 6; i++, e >>= 5)
        x[i] = alphabet[e & 31];
    return 0;
}

int posix_mkstemp(char *template_name)
{
    for (long tries = 0; tries < 5000000; tries++) {
        if (posix_temp_name(template_name) != 0)
            return -1;
        int fd = open(template_name, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0)
            return fd;
        // Only a name collision is worth another try. Other errors return at once, with the
        // generated name still in the buffer.
        if (errno != EEXIST)
            return -1;
        /* Put the X back so that the next try finds its template. */
        memset(template_name + strlen(template_name) - 6, 'X', 6);
    }
    errno = EEXIST;
    return -1;
}

// Tries TMPDIR, the current directory and P_tmpdir in that order; any failure moves on to the
// next, and null means none worked.
FILE *posix_tmpfile(void)
{
    const char *dirs[3] = {getenv("TMPDIR"), ".", P_tmpdir};
    for (const char *dir : dirs) {
        if (!dir || !*dir)
            continue;
        char name[4096];
        int written =
            snprintf(name, sizeof name, "%s/vtmp%04xXXXXXX", dir, static_cast<unsigned>(getpid()));
        // A cut-off name would have lost its X ending, so an overlong directory is skipped.
        if (written < 0 || static_cast<size_t>(written) >= sizeof name)
            continue;
        int fd = posix_mkstemp(name);
        if (fd < 0)
            continue;
        /* Deleted at once: the file lives until the stream is closed. */
        unlink(name);
        FILE *stream = fdopen(fd, "w+b");
        if (stream)
            return stream;
        // The name is already unlinked, so closing the descriptor also frees the file.
        close(fd);
    }
    return nullptr;
}
