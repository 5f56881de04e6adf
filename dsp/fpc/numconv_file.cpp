/*
 * numconv's output file: the text is written to a temporary file beside
 * the final name, synced and closed, and one rename puts it in place, so a
 * failed run leaves the old file whole and no temporary behind.  A link
 * named as the output is followed (the file it names is replaced, the link
 * kept), an output that is a device or a FIFO is written in place, and an
 * output that is the source file itself is refused.  The text may come in
 * pieces, so that a long one need not be held whole.  The system calls go
 * through a table that the tests replace to make each of them fail in
 * turn.
 */
#include "numconv.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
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
        /* A link's size may be 0 (in /proc) or change: the buffer grows
         * until the text fits. */
        std::string link(std::max((size_t)st.st_size + 1, (size_t)256), '\0');
        ssize_t n;
        while ((n = readlink(target.c_str(), &link[0], link.size())) >= 0 &&
               (size_t)n >= link.size()) {
            if (link.size() >= (1u << 16)) {
                errno = ENAMETOOLONG;
                return false;
            }
            link.resize(link.size() * 2);
        }
        if (n < 0)
            return false;
        link.resize((size_t)n);
        size_t slash = target.rfind('/');
        if (link[0] != '/' && slash != std::string::npos)
            link = target.substr(0, slash + 1) + link;
        target = link;
    }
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

namespace {

/* The temporary of the output being written, removed if the process ends
 * before the rename (a refusal exits from anywhere). */
std::string pending_temporary;

void remove_pending_temporary()
{
    if (!pending_temporary.empty())
        numconv_file_sys.unlink(pending_temporary.c_str());
    pending_temporary.clear();
}

void fail(numconv_output &o, const char *what, int err)
{
    if (o.error.empty())
        o.error = std::string(what) + " output file " + o.path + ": " + strerror(err);
}

} // namespace

void numconv_output_open(numconv_output &o, const std::string &path)
{
    const numconv_file_calls &sys = numconv_file_sys;
    o.path = path;
    o.open = true;
    /* A link stays a link: the file it names is replaced. */
    if (!follow_links(path, o.target)) {
        fail(o, "Can't open", errno);
        return;
    }
    struct stat st;
    if (stat(o.target.c_str(), &st) == 0) {
        if (input_known && st.st_dev == input_dev && st.st_ino == input_ino) {
            o.error = "Can't write output file " + path + ": it is the source program file";
            return;
        }
        /* A device or a FIFO is written where it is: replacing it would
         * destroy it. */
        if (!S_ISREG(st.st_mode)) {
            o.fd = open(o.target.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
            if (o.fd < 0)
                fail(o, "Can't write", errno);
            o.in_place = true;
            return;
        }
    }
    size_t slash = o.target.rfind('/');
    o.temporary = (slash == std::string::npos ? std::string(".") : o.target.substr(0, slash)) +
                  "/.numconv_XXXXXX";
    o.fd = sys.mkstemp(&o.temporary[0]);
    if (o.fd < 0) {
        fail(o, "Can't open", errno);
        o.temporary.clear();
        return;
    }
    static bool registered = false;
    if (!registered)
        atexit(remove_pending_temporary);
    registered = true;
    pending_temporary = o.temporary;
}

void numconv_output_write(numconv_output &o, const char *data, size_t size)
{
    if (!o.error.empty() || o.fd < 0)
        return;
    for (size_t done = 0; done < size;) {
        ssize_t n = numconv_file_sys.write(o.fd, data + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            fail(o, "Can't write", n < 0 ? errno : EIO);
            return;
        }
        done += (size_t)n;
    }
}

bool numconv_output_close(numconv_output &o, std::string &error)
{
    const numconv_file_calls &sys = numconv_file_sys;
    if (o.fd >= 0) {
        if (o.error.empty() && !o.in_place && sys.fsync(o.fd) != 0)
            fail(o, "Can't write", errno);
        if (sys.close(o.fd) != 0)
            fail(o, "Can't write", errno);
        o.fd = -1;
    }
    if (!o.temporary.empty()) {
        if (o.error.empty()) {
            /* mkstemp makes the file 0600; an output file gets what the
             * umask allows, as any file the user creates. */
            mode_t mask = umask(0);
            umask(mask);
            if (sys.chmod(o.temporary.c_str(), 0666 & ~mask) != 0)
                fail(o, "Can't write", errno);
        }
        if (o.error.empty() && sys.rename(o.temporary.c_str(), o.target.c_str()) != 0)
            fail(o, "Can't write", errno);
        if (!o.error.empty())
            sys.unlink(o.temporary.c_str());
        pending_temporary.clear();
        o.temporary.clear();
    }
    o.open = false;
    error = o.error;
    return error.empty();
}

bool numconv_write_file(const std::string &path, const std::string &text, std::string &error)
{
    numconv_output o;
    numconv_output_open(o, path);
    numconv_output_write(o, text.data(), text.size());
    return numconv_output_close(o, error);
}
