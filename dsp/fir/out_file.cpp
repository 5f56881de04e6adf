// Output files: the text of each is gathered in memory and handed whole
// to the tool set's writer of named files.
#include "out_file.h"

#include "namedfile.h"

#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <vector>

namespace {
long failed_files = 0;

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

out_file::~out_file()
{
    if (!closed_)
        close();
}

bool out_file::close()
{
    if (closed_)
        return true;
    closed_ = true;
    auto failed = [](const std::string &message) {
        ++failed_files;
        // A reader that closed standard output must still learn which
        // file is missing.
        std::fputs(message.c_str(), stdout);
        if (std::fflush(stdout) != 0 || std::ferror(stdout))
            std::fputs(message.c_str(), stderr);
        return false;
    };
    if (const written_file *w = written_at(path_))
        return failed(is_output_message(path_, w->path));
    NamedFile f;
    // A run writes a score of small files; none is synced on its own.
    switch (namedfile_open(&f, path_.c_str(), NAMEDFILE_NO_SYNC)) {
    case NAMEDFILE_INPUT:
        return failed(is_input_message(path_, f.input));
    case NAMEDFILE_ERROR:
        return failed(cannot_write_message(path_, f.error));
    default:
        break;
    }
    const std::string text = text_.str();
    if (namedfile_write(&f, text.data(), text.size()) != 0 || namedfile_commit(&f) != 0) {
        namedfile_abort(&f);
        return failed(cannot_write_message(path_, f.error));
    }
    struct stat st;
    if (!f.in_place && stat(f.target.c_str(), &st) == 0 && S_ISREG(st.st_mode))
        written.push_back({st.st_dev, st.st_ino, path_});
    return true;
}
