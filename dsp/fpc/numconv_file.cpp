/*
 * numconv's output file, through the common writer of named files, which
 * holds the rule (a temporary beside the file and one rename, links
 * followed and kept, a device or a FIFO written in place, the mode kept,
 * the source file refused by any path).  The text comes in pieces, so that
 * a long one need not be held whole; the first failure is kept and told at
 * the close in numconv's own words.
 */
#include "numconv.h"

#include <sys/stat.h>

#include <cstring>

void numconv_file_note_input(int fd, const char *name)
{
    namedfile_note_input_fd(fd, name);
}

namespace {

void fail(numconv_output &o, const char *what, int err)
{
    if (o.error.empty())
        o.error = std::string(what) + " output file " + o.path + ": " + strerror(err);
}

} // namespace

void numconv_output_open(numconv_output &o, const std::string &path)
{
    o.path = path;
    o.open = true;
    int result = namedfile_open(&o.file, path.c_str());
    if (result == NAMEDFILE_INPUT) {
        o.error = "Can't write output file " + path + ": it is the source program file";
    } else if (result == NAMEDFILE_ERROR) {
        /* A directory, or a device that does not open, fails where the
         * text would go; a link loop, or a folder that takes no temporary,
         * before. */
        struct stat st;
        bool there =
            !o.file.target.empty() && stat(o.file.target.c_str(), &st) == 0 && !S_ISREG(st.st_mode);
        fail(o, there ? "Can't write" : "Can't open", o.file.error);
    }
}

void numconv_output_write(numconv_output &o, const char *data, size_t size)
{
    if (!o.error.empty())
        return;
    if (namedfile_write(&o.file, data, size) != 0)
        fail(o, "Can't write", o.file.error);
}

bool numconv_output_close(numconv_output &o, std::string &error)
{
    if (o.error.empty()) {
        if (namedfile_commit(&o.file) != 0)
            fail(o, "Can't write", o.file.error);
    } else {
        namedfile_abort(&o.file);
    }
    o.open = false;
    error = o.error;
    return error.empty();
}
