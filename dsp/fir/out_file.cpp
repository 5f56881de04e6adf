// Output files: the text of each is gathered in memory and handed whole
// to the tool set's writer of named files.
#include "out_file.h"

#include "namedfile.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <vector>

namespace {
long failed_files = 0;

// The files of the open set, in the order they were closed.
struct held_file {
    std::string path, text;
};
bool holding = false;
std::vector<held_file> held;

// A regular file this run has put in place, by its identity: a later
// output that is the same file (a link named like one output that points
// at another) would replace what the run wrote before.
struct written_file {
    dev_t dev;
    ino_t ino;
    std::string path;
};
std::vector<written_file> written;

// The earlier output of another name that path is.  The same name
// written again is the run's own rewrite (a file emptied first, filled
// later), and its entry goes: the file it names is replaced, and its
// number may come back for another file.
const written_file *written_at(const std::string &path)
{
    for (size_t i = 0; i < written.size(); ++i)
        if (written[i].path == path)
            written.erase(written.begin() + long(i--));
    struct stat st, there;
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return nullptr;
    for (const written_file &w : written)
        if (w.dev == st.st_dev && w.ino == st.st_ino && stat(w.path.c_str(), &there) == 0 &&
            there.st_dev == w.dev && there.st_ino == w.ino)
            return &w;
    return nullptr;
}
} // namespace

void out_file::note_input(const std::string &path)
{
    namedfile_note_input(path.c_str());
}

void out_file::clear_inputs()
{
    namedfile_forget_inputs();
    written.clear();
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

std::string out_file::is_output_message(const std::string &path, const std::string &output)
{
    return "tapemit: cannot write file " + path + ": it is also the output file " + output + "\n";
}

std::string out_file::set_refused_message()
{
    return "tapemit: no file of the run was written, so that none is left half new\n";
}

out_file::~out_file()
{
    if (!closed_)
        close();
}

namespace {

void say(const std::string &message)
{
    // A reader that closed standard output must still learn which file
    // is missing.
    std::fputs(message.c_str(), stdout);
    if (std::fflush(stdout) != 0 || std::ferror(stdout))
        std::fputs(message.c_str(), stderr);
}

bool say_failed(const std::string &message)
{
    ++failed_files;
    say(message);
    return false;
}

} // namespace

bool out_file::close()
{
    if (closed_)
        return true;
    closed_ = true;
    if (!holding)
        return put_in_place(path_, text_.str());
    for (size_t i = 0; i < held.size(); ++i)
        if (held[i].path == path_)
            held.erase(held.begin() + long(i--));
    held.push_back({path_, text_.str()});
    return true;
}

bool out_file::put_in_place(const std::string &path, const std::string &text)
{
    if (const written_file *w = written_at(path))
        return say_failed(is_output_message(path, w->path));
    NamedFile f;
    // A run writes a score of small files; none is synced on its own.
    switch (namedfile_open(&f, path.c_str(), NAMEDFILE_NO_SYNC)) {
    case NAMEDFILE_INPUT:
        return say_failed(is_input_message(path, f.input));
    case NAMEDFILE_ERROR:
        return say_failed(cannot_write_message(path, f.error));
    default:
        break;
    }
    if (namedfile_write(&f, text.data(), text.size()) != 0 || namedfile_commit(&f) != 0) {
        namedfile_abort(&f);
        return say_failed(cannot_write_message(path, f.error));
    }
    struct stat st;
    if (!f.in_place && stat(f.target.c_str(), &st) == 0 && S_ISREG(st.st_mode))
        written.push_back({st.st_dev, st.st_ino, path});
    return true;
}

void out_file::begin_set()
{
    holding = true;
    held.clear();
}

bool out_file::commit_set()
{
    holding = false;
    std::vector<held_file> set;
    set.swap(held);
    // A name not there yet that its folder refuses stops the set before
    // its first file is written.  An obstacle at a file that is there (a
    // directory, an input) is named when the set is written, and the
    // others are written.
    bool refused = false;
    for (const held_file &h : set) {
        std::string target;
        struct stat st;
        int error = 0;
        if (namedfile_resolve(h.path.c_str(), &target) != 0 || lstat(target.c_str(), &st) == 0 ||
            errno != ENOENT || namedfile_check(h.path.c_str(), &error) != NAMEDFILE_ERROR)
            continue;
        say_failed(cannot_write_message(h.path, error));
        refused = true;
    }
    if (refused) {
        say(set_refused_message());
        return false;
    }
    bool ok = true;
    for (const held_file &h : set)
        ok = put_in_place(h.path, h.text) && ok;
    return ok;
}
