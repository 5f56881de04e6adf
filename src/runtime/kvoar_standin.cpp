/* TEMPORARY stand-ins; see kvoar_standin.h. */
#include "kvoar_standin.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

static bool is_lib(const std::string &d)
{
    return access((d + "/_info").c_str(), F_OK) == 0;
}

int kvoarSplitPath(const char *path, char **lib, char **unit, char **rest)
{
    std::string p(path);
    for (size_t i = p.size(); i-- > 0;) {
        if (p[i] != '/')
            continue;
        std::string l = p.substr(0, i);
        if (!is_lib(l))
            continue;
        size_t j = p.find('/', i + 1);
        std::string u = p.substr(i + 1, j == std::string::npos ? std::string::npos : j - i - 1);
        if (lib) *lib = mem_strdup(l.c_str());
        if (unit) *unit = mem_strdup(u.c_str());
        if (rest) *rest = j == std::string::npos ? nullptr : mem_strdup(p.c_str() + j + 1);
        return 0;
    }
    if (lib) *lib = nullptr;
    if (unit) *unit = nullptr;
    if (rest) *rest = nullptr;
    return 1;
}

void kvoarReport(int msgno, int, ...)
{
    fprintf(stderr, "** message %d\n", msgno);
}


char *lib_dir_canonical(const char *path, int)
{
    char buf[PATH_MAX];
    if (!realpath(path, buf) || !is_lib(buf))
        return nullptr;
    return mem_strdup(buf);
}

static double standin_threshold;
double kvoar_standin_threshold(const char *) { return standin_threshold; }
void kvoar_standin_set_threshold(double t) { standin_threshold = t; }
