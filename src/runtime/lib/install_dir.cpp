/*
** The installation directory (see install_dir.h).
*/
#include "install_dir.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include "dstr.h"
#include "fs.h"
#include "pool.h"
#include "sys.h"

// Works out, once per process, the directory the program is installed in and the path it was run
// by, and exports the directory to child processes as CORVEL. SettleInstallDir tries the directory
// of the running executable first, then a search of PATH with "." to fall back on, and last lets
// CORVEL_OVERRIDE replace the result. The setters copy into the static texts here, and the getters
// hand out those texts themselves, null until something is set.
static char *install_dir;
static char *program_path;
static char *corvel_env; /* "CORVEL=%s", held for the life of the process */

static bool is_sep(char c)
{
    return c == '/' || c == '\\';
}

static bool readable(const char *path)
{
    return access(path, R_OK) == 0;
}

const char *get_install_dir()
{
    return install_dir;
}
const char *get_program_path()
{
    return program_path;
}

void set_program_path(const char *path)
{
    if (path && path != program_path)
        mem_set_text(&program_path, path);
}

void set_install_dir(const char *path)
{
    if (!path || path == install_dir)
        return;
    /* Held in the system's absolute form, like a directory entered and read
  ** back, but without changing the process's current directory. */
    char *real = realpath(path, nullptr);
    struct stat st;
    // realpath also succeeds for a plain file, so the directory test decides; a path that is
    // missing or no directory is kept as it was given.
    if (real && stat(real, &st) == 0 && S_ISDIR(st.st_mode))
        mem_set_text(&install_dir, real);
    else
        mem_set_text(&install_dir, path);
    free(real);
}

/* The directory part of path (cut at its last '/', unless that is the
** first character) as a new text, or null. */
static char *dir_part(const char *path)
{
    // "/opt/x/prog" gives "/opt/x", while "prog" and "/prog" give null.
    const char *slash = strrchr(path, '/');
    if (!slash || slash == path)
        return nullptr;
    char *d = (char *)mem_calloc(slash - path + 1);
    memcpy(d, path, slash - path);
    return d;
}

static const char *last_component(const char *path)
{
    const char *base = path;
    for (const char *p = path; *p; p++)
        if (is_sep(*p))
            base = p + 1;
    return base;
}

static void search_path_for_program()
{
    const char *base = program_path ? last_component(program_path) : nullptr;
    const char *path_env = sys_getenv("PATH");
    if (!base || !*base || !path_env)
        return;
    char *walk = mem_strdup(path_env);
    char *save = nullptr;
    StrBuf cand;
    dstr_init(&cand, nullptr, nullptr, nullptr);
    // strtok_r writes into its text, hence the copy, and it skips empty elements, so "::" in PATH
    // adds no candidate.
    for (char *el = strtok_r(walk, ":", &save); el; el = strtok_r(nullptr, ":", &save)) {
        dstr_printf(&cand, "%s/%s", el, base);
        struct stat st;
        if (readable(cand.text) && stat(cand.text, &st) == 0 && !S_ISDIR(st.st_mode)) {
            set_program_path(cand.text);
            if (char *d = dir_part(cand.text)) {
                set_install_dir(d);
                mem_free(d);
            }
            break;
        }
    }
    dstr_free(&cand);
    mem_free(walk);
}

void SettleInstallDir(const char *argv0)
{
    if (!install_dir) {
        char exe[PATH_MAX];
        // readlink adds no terminator; one byte is left for it.
        ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
        if (n > 0) {
            exe[n] = '\0';
            fs_to_forward_slashes(exe);
            if (char *d = dir_part(exe)) {
                set_install_dir(d);
                mem_free(d);
            }
        }
        if (argv0)
            set_program_path(argv0);
        // "." is set first because the search may find nothing; the search takes the name from
        // program_path, so argv0 must be stored before it.
        if (!install_dir) {
            set_install_dir(".");
            search_path_for_program();
        }
        if (const char *over = sys_getenv("CORVEL_OVERRIDE")) {
            char *d = mem_strdup(over);
            fs_to_forward_slashes(d);
            set_install_dir(d);
            mem_free(d);
        }
        StrBuf env;
        dstr_init(&env, nullptr, nullptr, nullptr);
        dstr_printf(&env, "CORVEL=%s", install_dir);
        mem_set_text(&corvel_env, env.text);
        dstr_free(&env);
        sys_putenv(corvel_env);
    }
}
