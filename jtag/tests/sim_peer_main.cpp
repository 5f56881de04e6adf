// The test chain peer as a program: scanhost_sim_peer --port-file FILE
// [--no-byte-runs] [--remote-bitbang] [--name TEXT] DEVICE...  where
// DEVICE is IRLENGTH, or IRLENGTH:IDCODE in hexadecimal.  It serves until
// it is stopped.  The port goes to FILE (standard output without it): a
// file that is not a regular one (a device, a FIFO) is written in place,
// a symbolic link is followed (its target replaced, the link kept), a
// regular or new file is replaced by a temporary written beside it; a
// file that cannot be written (a directory) ends the peer with a message
// and status 3, leaving nothing behind it did not find.
#include "sim_peer.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {
volatile sig_atomic_t stopped = 0;
void on_signal(int)
{
    stopped = 1;
}

// The file a path names once its symbolic links are followed (the last
// one's target may not exist yet); empty when the links loop.
std::string link_target(std::string path)
{
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st;
        if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
            return path;
        std::vector<char> buf(PATH_MAX + 1);
        ssize_t n = readlink(path.c_str(), buf.data(), PATH_MAX);
        if (n < 0)
            return path;
        std::string to(buf.data(), static_cast<size_t>(n));
        if (to.empty() || to[0] != '/') {
            size_t slash = path.rfind('/');
            to = (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) + to;
        }
        path = to;
    }
    errno = ELOOP;
    return std::string();
}

bool write_all(int fd, const std::string &text)
{
    for (size_t done = 0; done < text.size();) {
        ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// The port to the file, as the head comment says; 0 or the errno of the
// failure.
int write_port_file(const std::string &name, const std::string &text)
{
    const std::string path = link_target(name);
    if (path.empty())
        return errno;
    struct stat st;
    if (stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
        if (S_ISDIR(st.st_mode))
            return EISDIR;
        // A device or a FIFO: in place, never replaced.
        int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
        if (fd < 0)
            return errno;
        bool ok = write_all(fd, text);
        int err = errno;
        if (close(fd) != 0 && ok) {
            ok = false;
            err = errno;
        }
        return ok ? 0 : err;
    }
    std::string tmpl = path + ".XXXXXX";
    std::vector<char> tmp(tmpl.begin(), tmpl.end());
    tmp.push_back('\0');
    int fd = mkstemp(tmp.data());
    if (fd < 0)
        return errno;
    bool ok = write_all(fd, text);
    int err = errno;
    if (close(fd) != 0 && ok) {
        ok = false;
        err = errno;
    }
    if (ok && (chmod(tmp.data(), 0644) != 0 || rename(tmp.data(), path.c_str()) != 0)) {
        ok = false;
        err = errno;
    }
    if (!ok)
        unlink(tmp.data());
    return ok ? 0 : err;
}
} // namespace

int main(int argc, char **argv)
{
    SimPeerConfig cfg;
    cfg.log = false;
    std::string port_file;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--port-file" && i + 1 < argc) {
            port_file = argv[++i];
        } else if (a == "--no-byte-runs") {
            cfg.byte_runs = false;
        } else if (a == "--remote-bitbang") {
            cfg.remote_bitbang = true;
        } else if (a == "--name" && i + 1 < argc) {
            cfg.name = argv[++i];
        } else {
            SimPeerDevice d;
            char *end = nullptr;
            unsigned long ir = std::strtoul(a.c_str(), &end, 10);
            if (ir < 2 || ir > 32 || (*end && *end != ':')) {
                std::fprintf(stderr, "bad device %s\n", a.c_str());
                return 1;
            }
            d.ir_length = static_cast<unsigned>(ir);
            if (*end == ':')
                d.idcode = static_cast<uint32_t>(std::strtoul(end + 1, nullptr, 16));
            else
                d.has_idcode = false;
            cfg.devices.push_back(d);
        }
    }
    // The stop signals are let in only while the main thread waits for
    // them: one that came between the look at the flag and the wait, or
    // that went to one of the peer's own threads (they are made blocking
    // them, here, before they start), would otherwise be waited for in vain.
    sigset_t stop, open_mask;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTERM);
    sigaddset(&stop, SIGINT);
    sigprocmask(SIG_BLOCK, &stop, &open_mask);
    std::signal(SIGTERM, on_signal);
    std::signal(SIGINT, on_signal);
    SimPeer peer(cfg);
    if (!peer.start())
        return 2;
    if (!port_file.empty()) {
        if (int err = write_port_file(port_file, std::to_string(peer.port()) + "\n")) {
            std::fprintf(stderr, "scanhost_sim_peer: cannot write the port to %s: %s\n",
                         port_file.c_str(), std::strerror(err));
            return 3;
        }
    } else {
        std::printf("%u\n", peer.port());
        std::fflush(stdout);
    }
    while (!stopped)
        sigsuspend(&open_mask);
    return 0;
}
