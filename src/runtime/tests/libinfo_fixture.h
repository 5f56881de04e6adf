/* Helpers shared by the catalogue tests: a scratch directory, files in it,
 * and a search for a numbered message in captured output. */
#ifndef KVO_TEST_LIBINFO_FIXTURE_H
#define KVO_TEST_LIBINFO_FIXTURE_H

#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "dstr.h"
#include "env_test_support.h"
#include "libinfo.h"
#include "msg.h"

/* A scratch directory; the message system is up, as in every program. */
struct ScratchDir {
    envtest::ScratchDir dir;
    std::string path;
    ScratchDir() : path((msg_init(0), dir.path())) {}
    std::string sub(const std::string &name) const
    {
        std::string p = path + "/" + name;
        mkdir(p.c_str(), 0777);
        return p;
    }
};

using envtest::read_file;
using envtest::write_file;

inline bool file_exists(const std::string &path)
{
    return access(path.c_str(), F_OK) == 0;
}

/* A catalogue message prints its number at the end of the prefix:
 * "(42) " or "(hdlist-42) ". */
inline bool has_message(const std::string &out, int number)
{
    std::string n = std::to_string(number) + ") ";
    return out.find("(" + n) != std::string::npos || out.find("-" + n) != std::string::npos;
}

/* What fill(StrBuf *) appends to a fresh buffer. */
template <class F> std::string buffer_text(F fill)
{
    StrBuf b;
    dstr_init(&b, nullptr, nullptr, nullptr);
    fill(&b);
    std::string s = b.text;
    dstr_free(&b);
    return s;
}

/* Makes a library directory holding the given "_info". */
inline std::string make_library(const ScratchDir &dir, const std::string &name,
                                const std::string &info)
{
    std::string lib = dir.sub(name);
    write_file(lib + "/_info", info);
    return lib;
}

#endif
