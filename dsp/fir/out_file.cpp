// Output files written whole through a temporary file and one rename.
#include "out_file.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

std::string out_file::cannot_write_message(const std::string &path)
{
    return "tapemit: cannot write file " + path + "\n";
}

out_file::~out_file()
{
    if (!closed_)
        close();
}

namespace {

bool write_all(int fd, const std::string &data)
{
    const char *p = data.data();
    size_t left = data.size();
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        p += n;
        left -= size_t(n);
    }
    return true;
}

// Mode bits that a plain fopen() would give a new file.
mode_t creation_mode()
{
    mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

} // namespace

bool out_file::close()
{
    if (closed_)
        return true;
    closed_ = true;
    std::string tmpl = path_ + ".tmpXXXXXX";
    std::vector<char> name(tmpl.begin(), tmpl.end());
    name.push_back('\0');
    int fd = ::mkstemp(name.data());
    bool ok = fd >= 0;
    if (ok) {
        ok = ::fchmod(fd, creation_mode()) == 0 && write_all(fd, text_.str());
        ok = (::close(fd) == 0) && ok;
        if (ok)
            ok = ::rename(name.data(), path_.c_str()) == 0;
        if (!ok)
            ::unlink(name.data());
    }
    if (!ok) {
        std::fputs(cannot_write_message(path_).c_str(), stdout);
        std::fflush(stdout);
    }
    return ok;
}
