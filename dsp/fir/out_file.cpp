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

struct input_file {
    dev_t dev;
    ino_t ino;
    std::string path;
};
std::vector<input_file> inputs;
} // namespace

void out_file::note_input(const std::string &path)
{
    struct stat st;
    if (::stat(path.c_str(), &st) == 0)
        inputs.push_back({st.st_dev, st.st_ino, path});
}

void out_file::clear_inputs()
{
    inputs.clear();
}

long out_file::failures()
{
    return failed_files;
}

std::string out_file::cannot_write_message(const std::string &path, int error)
{
    return "tapemit: cannot write file " + path + ": " + std::strerror(error) + "\n";
}

std::string out_file::is_input_message(const std::string &path, const std::string &input)
{
    return "tapemit: cannot write file " + path + ": it is the input file " + input + "\n";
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

// The file path names once its symbolic links are followed, also when the
// last link points to nothing yet; false (errno set) when a link cannot
// be read or the chain does not end.
bool follow_links(const std::string &path, std::string &target)
{
    target = path;
    for (int hops = 0;; ++hops) {
        struct stat st;
        if (::lstat(target.c_str(), &st) != 0)
            return errno == ENOENT;
        if (!S_ISLNK(st.st_mode))
            return true;
        if (hops == 40) {
            errno = ELOOP;
            return false;
        }
        std::vector<char> buf(size_t(st.st_size > 0 ? st.st_size : 255) + 1);
        const ssize_t n = ::readlink(target.c_str(), buf.data(), buf.size());
        if (n <= 0) {
            if (n == 0)
                errno = ENOENT;
            return false;
        }
        if (size_t(n) == buf.size()) { // grew since the lstat
            errno = ENAMETOOLONG;
            return false;
        }
        const std::string link(buf.data(), size_t(n));
        const size_t slash = target.rfind('/');
        target = link[0] == '/' || slash == std::string::npos ? link
                                                              : target.substr(0, slash + 1) + link;
    }
}

} // namespace

bool out_file::close()
{
    if (closed_)
        return true;
    closed_ = true;
    // error keeps the errno of the first step that failed.
    int error = 0;
    auto step = [&error](bool done) {
        if (!done && error == 0)
            error = errno != 0 ? errno : EIO;
        return done;
    };
    auto failed = [this](const std::string &message) {
        ++failed_files;
        std::fputs(message.c_str(), stdout);
        std::fflush(stdout);
        return false;
    };
    errno = 0;
    std::string target;
    if (!step(follow_links(path_, target)))
        return failed(cannot_write_message(path_, error));
    struct stat st;
    const bool exists = ::stat(target.c_str(), &st) == 0;
    if (exists)
        for (const input_file &in : inputs)
            if (in.dev == st.st_dev && in.ino == st.st_ino)
                return failed(is_input_message(path_, in.path));
    if (exists && !S_ISREG(st.st_mode)) {
        // A device or a FIFO takes the text where it is: replacing it
        // would destroy the node.  What a failed write leaves there is
        // the node's own affair, and the node stays.
        const int fd = ::open(target.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
        if (step(fd >= 0)) {
            step(write_all(fd, text_.str()));
            step(out_file_calls.close(fd) == 0);
        }
        return error == 0 || failed(cannot_write_message(path_, error));
    }
    std::string tmpl = target + ".tmpXXXXXX";
    std::vector<char> name(tmpl.begin(), tmpl.end());
    name.push_back('\0');
    const int fd = out_file_calls.mkstemp(name.data());
    if (step(fd >= 0)) {
        bool ok = step(::fchmod(fd, creation_mode()) == 0) && step(write_all(fd, text_.str()));
        ok = step(out_file_calls.close(fd) == 0) && ok;
        if (!ok || !step(out_file_calls.rename(name.data(), target.c_str()) == 0))
            ::unlink(name.data());
    }
    return error == 0 || failed(cannot_write_message(path_, error));
}
