/* TEMPORARY stand-in; see kvoar_standin.h. */
#include "kvoar_standin.h"
#include "pool.h"

#include <climits>
#include <cstdlib>
#include <string>
#include <unistd.h>

// Resolves path to an absolute path without symbolic links and returns a copy, or none unless it
// contains "_info".
char *lib_dir_canonical(const char *path, int)
{
    char buf[PATH_MAX];
    if (!realpath(path, buf) || access((std::string(buf) + "/_info").c_str(), F_OK) != 0)
        return nullptr;
    return mem_strdup(buf);
}
