/*
 * numconv's output file: the text is written to a temporary file beside
 * the final name, synced and closed, and one rename puts it in place, so a
 * failed run leaves the old file whole and no temporary behind.  The
 * system calls go through a table that the tests replace to make each of
 * them fail in turn.
 */
#include "numconv.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

numconv_file_calls numconv_file_sys = {mkstemp, write, fsync, close, chmod, rename, unlink};

bool numconv_write_file(const std::string &path, const std::string &text, std::string &error)
{
    const numconv_file_calls &sys = numconv_file_sys;
    size_t slash = path.rfind('/');
    std::string tmp = (slash == std::string::npos ? std::string(".") : path.substr(0, slash)) +
                      "/.numconv_XXXXXX";
    int fd = sys.mkstemp(&tmp[0]);
    if (fd < 0) {
        error = "Can't open output file " + path + ": " + strerror(errno);
        return false;
    }
    int err = 0;
    for (size_t done = 0; !err && done < text.size();) {
        ssize_t n = sys.write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            err = n < 0 ? errno : EIO;
        else
            done += (size_t)n;
    }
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
    if (!err && sys.rename(tmp.c_str(), path.c_str()) != 0)
        err = errno;
    if (err) {
        sys.unlink(tmp.c_str());
        error = "Can't write output file " + path + ": " + strerror(err);
        return false;
    }
    return true;
}
