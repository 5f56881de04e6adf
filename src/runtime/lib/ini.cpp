/*
** The configuration file (see ini.h).
*/
#include "ini.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "hdlname.h"
#include "install_dir.h"
#include "lockfile.h"
#include "locmap.h"
#include "msg.h"
#include "namedfile.h"
#include "numtext.h"
#include "pool.h"
#include "rt_older.h"
#include "sys.h"
#include "text.h"

static const char kIniName[] = "tarvenix.ini";
static const char kIniEnv[] = "TARVENIX";
static const char kDefaultGenerateFormat[] = "%s__%d";

static char *ini_file; /* the configuration file in use */
static bool obsolete_note_given;

struct IniLockEntry {
    char *path;
    int holds;
};
static IniLockEntry lock_table[INI_MAX_LOCKS];
static int lock_count;
static bool release_registered;

static bool is_sep(char c)
{
    return c == '/' || c == '\\';
}

/* An environment value (read through the shared environment) without
** trailing separators, as a new text; null when unset. */
static char *env_dir(const char *name)
{
    /* The older runtime's search reads the process environment directly. */
    const char *v = rt_older_runtime() ? getenv(name) : sys_getenv(name);
    if (!v)
        return nullptr;
    char *copy = mem_strdup(v);
    path_strip_trailing_slashes(copy);
    return copy;
}

static bool readable(const char *path)
{
    return access(path, R_OK) == 0;
}

void InitInstallDir(const char *argv0)
{
    SettleInstallDir(argv0);
    SelectIniFile();
    locmap_load();
}

/*
** The configuration file in use.
*/

const char *GetIniFilePath()
{
    return ini_file;
}
const char *GetIniFileName()
{
    return kIniName;
}
const char *GetIniEnvName()
{
    return kIniEnv;
}

void SetIniFilePath(const char *path)
{
    if (path && path != ini_file)
        mem_set_text(&ini_file, path);
}

static void put_ini_env(const char *path)
{
    StrBuf env;
    dstr_init(&env, nullptr, nullptr, nullptr);
    dstr_printf(&env, "%s=%s", kIniEnv, path);
    sys_putenv(env.text);
    dstr_free(&env);
}

void SetIniFileAndEnv(const char *path)
{
    SetIniFilePath(path);
    if (ini_file)
        put_ini_env(ini_file);
}

int ScanIniOption(int argc, char **argv, int *found, const char *banner)
{
    for (int i = 1; i < argc; i++) {
        if (strcmp(argv[i], "-tarvenixini") != 0)
            continue;
        if (i + 1 >= argc) {
            if (banner)
                log_printf("%s\n", banner);
            msg_emit(MSGNO_INI_OPTION_NO_ARG, 0);
            return 1;
        }
        const char *file = argv[++i];
        if (!readable(file)) {
            if (banner)
                log_printf("%s\n", banner);
            msg_emit(MSGNO_OPEN_FAILED, MSGF_SYSERR, "-tarvenixini", file, "read");
            return 1;
        }
        if (found)
            *found = 1;
        SetIniFilePath(file);
        put_ini_env(ini_file);
    }
    return 0;
}

int FindIniFile(const char *name, StrBuf *result, const char *subdir, int *where)
{
    const char *install_dir = get_install_dir();
    int w = INI_NOT_FOUND;
    if (char *wd = env_dir("PQN_WD")) {
        dstr_printf(result, "%s/%s", wd, name);
        mem_free(wd);
        if (readable(result->text)) {
            w = INI_IN_PQN_WD;
            goto done;
        }
    }
    if (!obsolete_note_given && strcmp(name, kIniName) == 0 && !readable(name)) {
        const char *old = readable("orvane.ini")    ? "orvane.ini"
                          : readable("fennick.ini") ? "fennick.ini"
                                                    : nullptr;
        if (old) {
            obsolete_note_given = true;
            /* The older runtime prints the note through its transcript. */
            void (*note)(const char *, ...) = rt_older_runtime() ? rt_transcript_note : log_printf;
            note("Note: Did not find '%s'; found (but did not read) '%s'.\n", name, old);
            note("This file is obsolete and should be renamed 'tarvenix.ini'.\n");
            note("See the release notes for details.\n");
        }
    }
    dstr_set(result, name);
    if (readable(name)) {
        w = INI_AS_NAMED;
        goto done;
    }
    if (install_dir) {
        dstr_printf(result, "%s/%s", install_dir, name);
        if (readable(result->text)) {
            w = INI_IN_INSTALL_DIR;
            goto done;
        }
        dstr_printf(result, "%s/../%s", install_dir, name);
        if (readable(result->text)) {
            w = INI_IN_INSTALL_PARENT;
            goto done;
        }
    }
    if (char *home = env_dir("PQN_HOME")) {
        dstr_printf(result, "%s/lib/%s", home, name);
        mem_free(home);
        if (readable(result->text)) {
            w = INI_IN_PQN_HOME_LIB;
            goto done;
        }
    }
    if (subdir && install_dir) {
        dstr_printf(result, "%s/%s/%s", install_dir, subdir, name);
        if (readable(result->text)) {
            w = INI_IN_INSTALL_SUBDIR;
            goto done;
        }
    }
    dstr_set(result, name);
done:
    if (where)
        *where = w;
    return w != INI_NOT_FOUND;
}

void FindDefaultIniFile()
{
    if (ini_file && readable(ini_file))
        return;
    StrBuf found;
    dstr_init(&found, nullptr, nullptr, nullptr);
    int where;
    if (FindIniFile(kIniName, &found, nullptr, &where))
        SetIniFilePath(found.text);
    dstr_free(&found);
}

void SelectIniFile()
{
    if (const char *v = sys_getenv(kIniEnv)) {
        char *file = mem_strdup(v);
        path_strip_trailing_slashes(file);
        SetIniFilePath(file);
        mem_free(file);
        if (readable(ini_file))
            return;
        msg_emit(MSGNO_ENV_FILE_OPEN_FAILED, MSGF_SYSERR, ini_file, kIniEnv);
    }
    if (char *wd = env_dir("PQN_WD")) {
        StrBuf cand;
        dstr_init(&cand, nullptr, nullptr, nullptr);
        dstr_printf(&cand, "%s/%s", wd, kIniName);
        mem_free(wd);
        bool hit = readable(cand.text);
        if (hit)
            SetIniFilePath(cand.text);
        dstr_free(&cand);
        if (hit)
            return;
    }
    SetIniFilePath(kIniName);
    FindDefaultIniFile();
}

/*
** A configuration file is read whole, up to INI_READ_LIMIT bytes, and its
** lines come from the copy in memory: a device or a FIFO that never ends
** is refused at the bound (said once a file), not read for ever.
*/
namespace {
struct IniText {
    std::string data;
    size_t at = 0;
};

ssize_t text_read(void *cookie, char *buf, size_t n)
{
    IniText *t = static_cast<IniText *>(cookie);
    size_t left = t->data.size() - t->at;
    if (n > left)
        n = left;
    memcpy(buf, t->data.data() + t->at, n);
    t->at += n;
    return (ssize_t)n;
}

int text_close(void *cookie)
{
    delete static_cast<IniText *>(cookie);
    return 0;
}
} // namespace

FILE *IniReadFile(const char *path)
{
    IniText *t = new IniText;
    int e = namedfile_read(path, INI_READ_LIMIT, &t->data);
    if (e == 0) {
        cookie_io_functions_t io = {text_read, nullptr, nullptr, text_close};
        if (FILE *fp = fopencookie(t, "r", io))
            return fp;
        e = errno;
    }
    delete t;
    errno = e;
    return nullptr;
}

/* IniReadFile; a file past the bound is said, once a file: the reads that
** find no file give their defaults without a word, this one would not be
** known. */
static FILE *read_saying_bound(const char *path)
{
    FILE *fp = IniReadFile(path);
    if (!fp && errno == EFBIG) {
        static std::set<std::string> said;
        if (said.insert(path).second)
            msg_emit(MSGNO_OPEN_FAILED, MSGF_SYSERR, "ini", path, "read");
        errno = EFBIG;
    }
    return fp;
}

static FILE *open_one(const char *path, const char *mode)
{
    return mode[0] == 'r' && !strchr(mode, '+') ? read_saying_bound(path) : fopen(path, mode);
}

FILE *IniOpenFile(const char *path, const char *mode)
{
    if (!path || !mode)
        return nullptr;
    FILE *fp = open_one(path, mode);
    if (fp || is_sep(path[0]))
        return fp;
    StrBuf found;
    dstr_init(&found, nullptr, nullptr, nullptr);
    int where;
    if (FindIniFile(path, &found, nullptr, &where))
        fp = open_one(found.text, mode);
    dstr_free(&found);
    return fp;
}

/*
** Lines of the file.  A line is read whole, so a long line is never taken
** for a section or a variable by a piece of it.
*/

enum IniLineKind { LINE_EMPTY, LINE_COMMENT, LINE_SECTION, LINE_VARIABLE };

struct IniLine {
    IniLineKind kind;
    const char *name; /* section or variable name */
    size_t name_len;
    const char *value; /* variable value, trimmed */
    size_t value_len;
};

static IniLine classify(const char *text)
{
    IniLine l{};
    const char *p = text;
    while (*p && rt_char_is_blank(*p))
        p++;
    if (!*p) {
        l.kind = LINE_EMPTY;
        return l;
    }
    if (*p == ';') {
        l.kind = LINE_COMMENT;
        return l;
    }
    if (*p == '[') {
        l.kind = LINE_SECTION;
        l.name = p + 1;
        const char *end = l.name;
        while (*end && *end != ']' && *end != '\n' && *end != '\r')
            end++;
        l.name_len = end - l.name;
        return l;
    }
    l.kind = LINE_VARIABLE;
    l.name = p;
    while (*p && !rt_char_is_blank(*p) && *p != '=')
        p++;
    l.name_len = p - l.name;
    const char *eq = strchr(p, '=');
    if (!eq) {
        l.value = "";
        return l;
    }
    const char *v = eq + 1;
    while (*v && rt_char_is_blank(*v))
        v++;
    const char *e = v + strlen(v);
    while (e > v && rt_char_is_blank(e[-1]))
        e--;
    l.value = v;
    l.value_len = e - v;
    return l;
}

static bool names_equal(const IniLine &l, const char *name)
{
    return strlen(name) == l.name_len && strncasecmp(l.name, name, l.name_len) == 0;
}

static const char *section_alias(const char *section)
{
    return section && strcmp(section, "hdonestep") == 0 ? "hdveri" : section;
}

/* Reads up to and including the first line of the section; true when found. */
static bool seek_section(FILE *fp, StrBuf *line, const char *section)
{
    while (dstr_read_line(line, fp)) {
        IniLine l = classify(line->text);
        if (l.kind == LINE_SECTION && names_equal(l, section))
            return true;
    }
    return false;
}

/* The next variable line of the section; false at the next section line or
** the end of the file. */
static bool next_variable(FILE *fp, StrBuf *line, IniLine *out)
{
    while (dstr_read_line(line, fp)) {
        *out = classify(line->text);
        if (out->kind == LINE_SECTION)
            return false;
        if (out->kind == LINE_VARIABLE)
            return true;
    }
    return false;
}

static const char *file_or_current(const char *file)
{
    return file && *file ? file : ini_file;
}

/* Calls visit with each variable line of the section until it answers
** false; nothing when the file or the section is missing. */
template <typename Visit>
static void walk_section(const char *section, const char *file, Visit visit)
{
    section = section_alias(section);
    if (!section)
        return;
    FILE *fp = IniOpenFile(file_or_current(file), "r");
    if (!fp)
        return;
    StrBuf line;
    dstr_init(&line, nullptr, nullptr, nullptr);
    if (seek_section(fp, &line, section)) {
        IniLine l;
        while (next_variable(fp, &line, &l))
            if (!visit(l))
                break;
    }
    dstr_free(&line);
    fclose(fp);
}

int ReadIniString(const char *section, const char *name, const char *dflt, StrBuf *result,
                  const char *file)
{
    dstr_set(result, dflt ? dflt : "");
    walk_section(section, file, [&](const IniLine &l) {
        if (!name) {
            dstr_append(result, l.name, (int)l.name_len);
            dstr_append_char(result, '\0');
            return true;
        }
        if (!names_equal(l, name))
            return true;
        dstr_set(result, "");
        dstr_append(result, l.value, (int)l.value_len);
        return false;
    });
    return (int)result->length;
}

int ReadIniSection(const char *section, StrBuf *result, const char *file)
{
    dstr_set(result, "");
    int count = 0;
    walk_section(section, file, [&](const IniLine &l) {
        dstr_append(result, l.name, (int)l.name_len);
        dstr_append_char(result, '\0');
        dstr_append(result, l.value, (int)l.value_len);
        dstr_append_char(result, '\0');
        count++;
        return true;
    });
    return count;
}

int IniHasSection(const char *section, const char *file)
{
    section = section_alias(section);
    if (!section)
        return 0;
    FILE *fp = IniOpenFile(file_or_current(file), "r");
    if (!fp)
        return 0;
    StrBuf line;
    dstr_init(&line, nullptr, nullptr, nullptr);
    bool found = seek_section(fp, &line, section);
    dstr_free(&line);
    fclose(fp);
    return found;
}

int IniFirstContentLine(const char *file)
{
    FILE *fp = IniOpenFile(file_or_current(file), "r");
    if (!fp)
        return 0;
    StrBuf line;
    dstr_init(&line, nullptr, nullptr, nullptr);
    int number = 0, found = 0;
    while (!found && dstr_read_line(&line, fp)) {
        number++;
        IniLineKind kind = classify(line.text).kind;
        if (kind == LINE_SECTION || kind == LINE_VARIABLE)
            found = number;
    }
    dstr_free(&line);
    fclose(fp);
    return found;
}

int ReadIniInt(const char *section, const char *name, int dflt)
{
    StrBuf text;
    dstr_init(&text, nullptr, nullptr, nullptr);
    int value = dflt;
    if (ReadIniString(section, name, "", &text, nullptr) > 0) {
        locmap_expand_in_place(&text);
        int v;
        if (text.length && text_is_integer(text.text, &v))
            value = v;
    }
    dstr_free(&text);
    return value;
}

int ReadRunIniInt(const char *name, int dflt)
{
    return ReadIniInt("hdrun", name, dflt);
}

int IniHasValue(const char *section, const char *name)
{
    StrBuf text;
    dstr_init(&text, nullptr, nullptr, nullptr);
    int n = ReadIniString(section, name, "", &text, nullptr);
    dstr_free(&text);
    return n > 0;
}

int RunIniHasValue(const char *name)
{
    return IniHasValue("hdrun", name);
}

void ReadRunIniString(const char *name, const char *dflt, char *buffer, int size)
{
    if (!buffer || size < 1)
        return;
    StrBuf text;
    dstr_init(&text, nullptr, nullptr, nullptr);
    ReadIniString("hdrun", name, dflt, &text, nullptr);
    if (text.length > (uint32_t)size - 1)
        dstr_set_length(&text, size - 1);
    locmap_expand_in_place(&text);
    if (text.length > (uint32_t)size - 1)
        dstr_set_length(&text, size - 1);
    memcpy(buffer, text.text, text.length + 1);
    dstr_free(&text);
}

/* A generated-name format holds no upper-case letter and no '\', and
** exactly one "%s" followed later by exactly one "%d". */
static bool generate_format_ok(const char *f)
{
    const char *s = nullptr, *d = nullptr;
    int ns = 0, nd = 0;
    for (const char *p = f; *p; p++) {
        if (rt_char_is_upper(*p) || *p == '\\')
            return false;
        if (p[0] == '%' && p[1] == 's') {
            ns++;
            s = p;
        }
        if (p[0] == '%' && p[1] == 'd') {
            nd++;
            d = p;
        }
    }
    return ns == 1 && nd == 1 && s < d;
}

const char *GetGenerateFormat()
{
    static char *format;
    if (format)
        return format;
    StrBuf text;
    dstr_init(&text, nullptr, nullptr, nullptr);
    ReadIniString("hdrun", "GenerateFormat", "", &text, nullptr);
    if (text.length && !generate_format_ok(text.text)) {
        msg_emit(MSGNO_BAD_GENERATE_FORMAT, 0);
        dstr_set(&text, "");
    }
    format = mem_strdup(text.length ? text.text : kDefaultGenerateFormat);
    dstr_free(&text);
    return format;
}

/*
** Locks.
*/

static int find_lock(const char *lock_path)
{
    for (int i = 0; i < lock_count; i++)
        if (strcmp(lock_table[i].path, lock_path) == 0)
            return i;
    return -1;
}

static char *lock_path_of(const char *file)
{
    char *p = (char *)mem_calloc(strlen(file) + sizeof "_lock");
    sprintf(p, "%s_lock", file);
    return p;
}

int IniLock(const char *file)
{
    char *lock = lock_path_of(file);
    int i = find_lock(lock);
    if (i >= 0) {
        lock_table[i].holds++;
        mem_free(lock);
        return 1;
    }
    if (lock_count >= INI_MAX_LOCKS) {
        msg_emit(MSGNO_TOO_MANY_LOCKS, 0, lock, (int)INI_MAX_LOCKS);
        mem_free(lock);
        return 0;
    }
    /* Another writer's lock is waited for (its holder reported), and a lock
  ** left by a writer that was killed is cleared, so no change is lost. */
    if (lockfile_wait(lock, LOCKFILE_WAIT_TRIES) != LOCKFILE_TAKEN) {
        mem_free(lock);
        return 0;
    }
    lock_table[lock_count++] = {lock, 1};
    if (!release_registered) {
        release_registered = true;
        atexit(IniReleaseAllLocks);
    }
    return 1;
}

static void drop_lock(int i)
{
    lockfile_release(lock_table[i].path);
    mem_free(lock_table[i].path);
    memmove(&lock_table[i], &lock_table[i + 1], (lock_count - i - 1) * sizeof lock_table[0]);
    lock_count--;
}

void IniUnlock(const char *file)
{
    char *lock = lock_path_of(file);
    int i = find_lock(lock);
    mem_free(lock);
    if (i >= 0 && --lock_table[i].holds == 0)
        drop_lock(i);
}

void IniReleaseAllLocks()
{
    while (lock_count)
        drop_lock(lock_count - 1);
}

/*
** Rewriting.
*/

/* Writes text to out, remembering whether the output ends a line. */
struct IniOut {
    FILE *fp;
    bool at_line_start;
};

static void out_text(IniOut *o, const char *text)
{
    size_t n = strlen(text);
    if (!n)
        return;
    fwrite(text, 1, n, o->fp);
    o->at_line_start = text[n - 1] == '\n';
}

static void out_line_start(IniOut *o)
{
    if (!o->at_line_start)
        out_text(o, "\n");
}

static void out_variable(IniOut *o, const char *name, const char *value)
{
    out_line_start(o);
    fprintf(o->fp, "%s = %s\n", name, value);
    o->at_line_start = true;
}

static void out_section(IniOut *o, const char *section)
{
    out_line_start(o);
    fprintf(o->fp, "[%s]\n", section);
    o->at_line_start = true;
}

/* The rewrite: every variable line of the section named name is replaced
** by "name = value" (or dropped for a null value); with no such line the
** variable is added after the section's last line; a missing section is
** appended.  reduce: the section keeps only the one variable, written right
** after its section line. */
static void copy_with_variable(const char *section, const char *name, const char *value,
                               FILE *out_fp, FILE *in, bool reduce)
{
    IniOut out = {out_fp, true};
    StrBuf line;
    dstr_init(&line, nullptr, nullptr, nullptr);
    bool in_section = false, after = false, written = false;
    while (dstr_read_line(&line, in)) {
        if (after) {
            out_text(&out, line.text);
            continue;
        }
        IniLine l = classify(line.text);
        if (!in_section) {
            out_text(&out, line.text);
            if (l.kind == LINE_SECTION && names_equal(l, section)) {
                in_section = true;
                if (reduce) {
                    out_variable(&out, name, value);
                    written = true;
                }
            }
            continue;
        }
        if (l.kind == LINE_SECTION) {
            if (value && !written)
                out_variable(&out, name, value);
            written = true;
            out_text(&out, line.text);
            after = true;
            continue;
        }
        if (l.kind == LINE_VARIABLE && (reduce || names_equal(l, name))) {
            if (!reduce && value) {
                out_variable(&out, name, value);
                written = true;
            }
            continue;
        }
        out_text(&out, line.text);
    }
    if (in_section && !after && value && !written)
        out_variable(&out, name, value);
    if (!in_section) {
        out_section(&out, section);
        if (value)
            out_variable(&out, name, value);
    }
    dstr_free(&line);
}

int CopyIniWithString(const char *section, const char *name, const char *value, FILE *out, FILE *in)
{
    if (!out || !in)
        return 0;
    copy_with_variable(section_alias(section), name, value ? value : "", out, in, true);
    return ferror(out) ? -1 : 0;
}

/*
** The new text is made in memory from the file as it is, then written as
** every named file is (namedfile.h): through a temporary beside it, synced,
** with the permissions of the old file, and renamed over it; a symbolic
** link is followed and stays, a device or FIFO is written in place.
*/
static int rewrite_locked(const char *section, const char *name, const char *value,
                          const char *file)
{
    /* The file is read before it is opened for writing: a FIFO open for
    ** writing by us would have a writer that never writes. */
    FILE *in = read_saying_bound(file);
    if (!in) {
        log_printf("Error: Unable to open source ini file (%s) for edit.\n", file);
        return INI_WRITE_NO_SOURCE;
    }
    char *text = nullptr;
    size_t length = 0;
    int error = 0;
    FILE *out = open_memstream(&text, &length);
    if (!out) {
        error = errno;
    } else {
        copy_with_variable(section_alias(section), name, value, out, in, false);
        bool bad = ferror(out) != 0 || ferror(in) != 0;
        if ((fclose(out) != 0 || bad))
            error = errno ? errno : EIO;
    }
    fclose(in);
    NamedFile f;
    if (namedfile_open(&f, file) != NAMEDFILE_OK) {
        free(text);
        log_printf("Error: %s\n", strerror(f.error ? f.error : EINVAL));
        log_printf("       Unable to open temp file (%s) for edit.\n",
                   namedfile_temp_template(f.target.empty() ? file : f.target).c_str());
        return INI_WRITE_NO_TEMP;
    }
    std::string temp = f.temp.empty() ? file : f.temp;
    if (error || namedfile_write(&f, text, length) != 0) {
        free(text);
        namedfile_abort(&f);
        log_printf("Error: %s\n", strerror(error ? error : f.error));
        log_printf("       Unable to write temp file (%s) for edit.\n", temp.c_str());
        return INI_WRITE_NOT_REPLACED;
    }
    free(text);
    if (namedfile_commit(&f) != 0) {
        log_printf("Error: %s\n", strerror(f.error));
        log_printf("       Unable to replace existing ini file (%s).  File can not be renamed.\n",
                   file);
        return INI_WRITE_NOT_REPLACED;
    }
    return INI_WRITE_DONE;
}

int WriteIniString(const char *section, const char *name, const char *value, const char *file)
{
    file = file_or_current(file);
    if (!file || !name || !section)
        return INI_WRITE_NO_SOURCE;
    /* A symbolic link (a site's shared file) is rewritten at its target,
    ** and locked there. */
    std::string target;
    if (namedfile_resolve(file, &target) != 0)
        target = file;
    int result = IniLock(target.c_str()) ? rewrite_locked(section, name, value, target.c_str())
                                         : INI_WRITE_NO_LOCK;
    IniUnlock(target.c_str());
    return result;
}

int IniCreateFile(const char *path, FILE *in, const char *others)
{
    /* A file that is there, whatever it is, is never overwritten: it may
    ** hold the user's own mappings.  (A dangling link's target is made.) */
    struct stat st;
    if (stat(path, &st) == 0) {
        errno = EEXIST;
        return INI_CREATE_NOT_OPENED;
    }
    char *text = nullptr;
    size_t length = 0;
    FILE *out = open_memstream(&text, &length);
    int r = out && in ? CopyIniWithString("library", "others", others, out, in) : 0;
    bool ok = out && r == 0 && !(in && ferror(in));
    if (out && fclose(out) != 0)
        ok = false;
    if (!ok) {
        free(text);
        errno = EIO;
        return INI_CREATE_NOT_WRITTEN;
    }
    NamedFile f;
    int result = INI_CREATE_DONE;
    if (namedfile_open(&f, path) != NAMEDFILE_OK)
        result = INI_CREATE_NOT_OPENED;
    else if (namedfile_write(&f, text, length) != 0)
        result = INI_CREATE_NOT_WRITTEN;
    else if (namedfile_commit(&f) != 0)
        result = INI_CREATE_NOT_WRITTEN;
    if (result == INI_CREATE_NOT_WRITTEN)
        namedfile_abort(&f);
    free(text);
    errno = f.error ? f.error : EINVAL;
    return result;
}

/* A local "tarvenix.ini" whose "others" entry names file; true when made.
** An existing local file is never overwritten. */
static bool make_local_copy(const char *file)
{
    FILE *in = IniReadFile(file);
    int r = IniCreateFile(kIniName, in, file);
    if (in)
        fclose(in);
    return r == INI_CREATE_DONE;
}

int SetIniString(const char *section, const char *name, const char *value, const char *file)
{
    char *target = mem_strdup(file_or_current(file));
    if (target && access(target, W_OK) != 0 && strcmp(target, kIniName) != 0 &&
        make_local_copy(target)) {
        SetIniFilePath(kIniName);
        mem_set_text(&target, kIniName);
    }
    int r = WriteIniString(section, name, value, target);
    if (r > INI_WRITE_NO_LOCK)
        log_printf("Error: WriteIniString %s failed: %d\n", target ? target : "", r);
    mem_free(target);
    return r;
}
