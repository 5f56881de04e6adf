/*
 * numconv's output file: the text is written to a temporary file beside
 * the final name, synced and closed, and one rename puts it in place, so a
 * failed run leaves the old file whole and no temporary behind.  A link
 * named as the output is followed (the file it names is replaced, the link
 * kept), an output that is a device or a FIFO is written in place, and an
 * output that is the source file itself is refused.  The
 * system calls go through a table that the tests replace to make each of
 * them fail in turn.
 */
#include "numconv.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

numconv_file_calls numconv_file_sys = {mkstemp, write, fsync, close, chmod, rename, unlink};

namespace {

/* The source file as it was opened: an output that is the same file is
 * refused, through whatever name or link it is reached. */
bool input_known = false;
dev_t input_dev;
ino_t input_ino;

/* The name a chain of symbolic links ends at (the name itself when it is
 * no link); false with errno set when a link cannot be read or the chain
 * goes on past 40 links. */
bool follow_links(const std::string &path, std::string &target)
{
    target = path;
    for (int hops = 0;; hops++) {
        struct stat st;
        if (lstat(target.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
            return true;
        if (hops == 40) {
            errno = ELOOP;
            return false;
        }
        std::string link((size_t)st.st_size + 1, '\0');
        ssize_t n = readlink(target.c_str(), &link[0], link.size());
        if (n < 0)
            return false;
        if ((size_t)n >= link.size()) { /* grew since lstat: read again */
            hops--;
            continue;
        }
        link.resize((size_t)n);
        size_t slash = target.rfind('/');
        if (link[0] != '/' && slash != std::string::npos)
            link = target.substr(0, slash + 1) + link;
        target = link;
    }
}

/* Writes all of `text` to fd; 0 or the error. */
int write_all(int fd, const std::string &text)
{
    const numconv_file_calls &sys = numconv_file_sys;
    for (size_t done = 0; done < text.size();) {
        ssize_t n = sys.write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return n < 0 ? errno : EIO;
        done += (size_t)n;
    }
    return 0;
}

/* An output that is not a regular file (a device, a FIFO) is written where
 * it is: replacing it would destroy it. */
bool write_in_place(const std::string &path, const std::string &target, const std::string &text,
                    std::string &error)
{
    int fd = open(target.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        error = "Can't write output file " + path + ": " + strerror(errno);
        return false;
    }
    int err = write_all(fd, text);
    if (numconv_file_sys.close(fd) != 0 && !err)
        err = errno;
    if (err) {
        error = "Can't write output file " + path + ": " + strerror(err);
        return false;
    }
    return true;
}

} // namespace

void numconv_file_note_input(int fd)
{
    struct stat st;
    input_known = fstat(fd, &st) == 0;
    if (input_known) {
        input_dev = st.st_dev;
        input_ino = st.st_ino;
    }
}

bool numconv_write_file(const std::string &path, const std::string &text, std::string &error)
{
    const numconv_file_calls &sys = numconv_file_sys;
    /* A link stays a link: the file it names is replaced. */
    std::string target;
    if (!follow_links(path, target)) {
        error = "Can't open output file " + path + ": " + strerror(errno);
        return false;
    }
    struct stat st;
    if (stat(target.c_str(), &st) == 0) {
        if (input_known && st.st_dev == input_dev && st.st_ino == input_ino) {
            error = "Can't write output file " + path + ": it is the source program file";
            return false;
        }
        if (!S_ISREG(st.st_mode))
            return write_in_place(path, target, text, error);
    }
    size_t slash = target.rfind('/');
    std::string tmp = (slash == std::string::npos ? std::string(".") : target.substr(0, slash)) +
                      "/.numconv_XXXXXX";
    int fd = sys.mkstemp(&tmp[0]);
    if (fd < 0) {
        error = "Can't open output file " + path + ": " + strerror(errno);
        return false;
    }
    int err = write_all(fd, text);
    if (!err && sys.fsync(fd) != 0)
        err = errno;
    if (sys.close(fd) != 0 && !err)
        err = errno;
    if (!err) {
        /* mkstemp makes the file 0600; an output file gets what the umask
         * allows, as any file the user creates. */
        mode_t mask = umask(0);
        umask(mask);
        if (sys.chmod(tmp.c_str(), 0666 & ~mask) != 0)
            err = errno;
    }
    if (!err && sys.rename(tmp.c_str(), target.c_str()) != 0)
        err = errno;
    if (err) {
        sys.unlink(tmp.c_str());
        error = "Can't write output file " + path + ": " + strerror(err);
        return false;
    }
    return true;
}
