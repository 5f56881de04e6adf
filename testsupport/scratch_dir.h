// The tests' scratch directory and their small file helpers, one copy for
// every test target of the project (header only: target kvo_testsupport).
#ifndef KVO_TESTSUPPORT_SCRATCH_DIR_H
#define KVO_TESTSUPPORT_SCRATCH_DIR_H

#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace testsupport {

// A fresh directory under $TMPDIR (or /tmp), that every user may enter (a
// test may run a child under another user), removed with everything in it
// when the object goes.  The removal never follows a symbolic link and
// first makes the directories below writable, since tests leave read-only
// ones behind.
class ScratchDir {
public:
    explicit ScratchDir(const std::string &prefix = "kvo_test")
    {
        const char *tmp = std::getenv("TMPDIR");
        std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/" + prefix + "_XXXXXX";
        if (!mkdtemp(&tmpl[0])) {
            std::perror("mkdtemp");
            std::abort();
        }
        path_ = tmpl;
        chmod(path_.c_str(), 0755);
    }
    ~ScratchDir()
    {
        nftw(path_.c_str(), open_up, 16, FTW_PHYS);
        nftw(path_.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS);
    }
    ScratchDir(const ScratchDir &) = delete;
    ScratchDir &operator=(const ScratchDir &) = delete;

    const std::string &path() const { return path_; }
    const std::string &dir() const { return path_; }
    // The path of `name` inside the directory.
    std::string path(const std::string &name) const { return path_ + "/" + name; }
    std::string file(const std::string &name) const { return path(name); }
    std::string operator/(const std::string &name) const { return path(name); }

private:
    std::string path_;

    static int open_up(const char *p, const struct stat *st, int kind, struct FTW *)
    {
        if (kind == FTW_D || kind == FTW_DNR)
            chmod(p, (st->st_mode & 07777) | S_IRWXU);
        return 0;
    }
    static int remove_entry(const char *p, const struct stat *, int, struct FTW *)
    {
        std::remove(p);
        return 0;
    }
};

inline std::string read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

inline void write_file(const std::string &path, const std::string &text)
{
    std::ofstream out(path, std::ios::binary);
    out << text;
}

// Copies the file `from` to `to` (a program run as another user) without
// holding it in memory, which would swell what a child forked next counts
// as its memory.
inline void copy_file(const std::string &from, const std::string &to)
{
    std::ifstream in(from, std::ios::binary);
    std::ofstream out(to, std::ios::binary);
    out << in.rdbuf();
}

// True when `path` names anything, a dangling symbolic link included.
inline bool exists(const std::string &path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

} // namespace testsupport

#endif
