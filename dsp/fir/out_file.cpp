// Output files written whole through a temporary file and one rename.
#include "out_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

const out_file_syscalls out_file_real_calls = {::mkstemp, ::write, ::close, ::rename};
out_file_syscalls out_file_calls = out_file_real_calls;

namespace {
long failed_files = 0;
}

long out_file::failures()
{
    return failed_files;
}

std::string out_file::cannot_write_message(const std::string &path, int error)
{
    return "tapemit: cannot write file " + path + ": " + std::strerror(error) + "\n";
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
        ssize_t n = out_file_calls.write(fd, p, left);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n == 0)
                errno = EIO;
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
    // error keeps the errno of the first step that failed.
    int error = 0;
    auto step = [&error](bool done) {
        if (!done && error == 0)
            error = errno != 0 ? errno : EIO;
        return done;
    };
    errno = 0;
    const int fd = out_file_calls.mkstemp(name.data());
    if (step(fd >= 0)) {
        bool ok = step(::fchmod(fd, creation_mode()) == 0) && step(write_all(fd, text_.str()));
        ok = step(out_file_calls.close(fd) == 0) && ok;
        if (!ok || !step(out_file_calls.rename(name.data(), path_.c_str()) == 0))
            ::unlink(name.data());
    }
    if (error != 0) {
        ++failed_files;
        std::fputs(cannot_write_message(path_, error).c_str(), stdout);
        std::fflush(stdout);
    }
    return error == 0;
}
