// Output files: the text of each is gathered in memory and handed whole
// to the tool set's writer of named files.
#include "out_file.h"

#include "namedfile.h"

#include <cstdio>
#include <cstring>

namespace {
long failed_files = 0;
} // namespace

void out_file::note_input(const std::string &path)
{
    namedfile_note_input(path.c_str());
}

void out_file::clear_inputs()
{
    namedfile_forget_inputs();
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
    return true;
}
