/*
** hdbind: shows and edits the mapping of logical library names to
** directories in the section "library" of the configuration file.  No
** name lists every mapping of the file in use and of the files its
** "others" entries chain to; one name shows that mapping; a name and a
** path set it; "-del" removes mappings; "-c" and "-C" first copy the file
** found by the search into the current directory, its "others" entry
** pointing back at the source.
*/
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "fs.h"
#include "ini.h"
#include "libmap.h"
#include "locmap.h"
#include "msg.h"
#include "sys.h"
#include "text.h"
#include "tool_startup.h"
#include "hdbind_text.h"

// Selects what the copy records as its "others" entry: COPY_SYMBOLIC the form from
// hdbind_ini_source_form, COPY_PLAIN the source path as found. COPY_NONE also tells the later
// steps that no copy was asked for on the command line.
enum CopyForm { COPY_NONE, COPY_SYMBOLIC, COPY_PLAIN };

// State of the single run: main fills in the options, the copy and edit steps record what they
// did, and hdbind_report_copy reads both to choose its warnings.
static struct {
    bool verbose = true;
    // Holds the option as given, so it stays COPY_NONE when hdbind_set_mapping makes a copy on its
    // own.
    int copy = COPY_NONE;
    bool tarvenix_quiet = false;
    // Set only after the new file is completely written; source and destination are filled in at
    // the same moment and are empty until then.
    bool copied = false;
    bool modified = false;
    std::string source, destination;
} hdbind;

// Handed to tool_startup first; its ini_found decides later whether the copy has to search for a
// source.
static ToolSession session;

/* A path has a directory part when it holds a separator or begins with a
** drive letter. */
static bool hdbind_path_has_dir(const char *path)
{
    return fs_has_drive_letter(path) || strchr(path, '/') || strchr(path, '\\');
}

static bool readable(const char *path)
{
    return access(path, R_OK) == 0;
}

// errno must still hold the reason when this is called, so nothing that could change it may come
// between the failing call and this one.
static void cannot(const char *what, const char *path, bool as_warning = false)
{
    msg_emit(MSGNO_CANNOT_FILE, MSGF_SYSERR | (as_warning ? MSGF_AS_WARNING : 0u), what, path);
}

/* How the copy names its source in its "others" entry. */
static std::string hdbind_ini_source_form(int where, const std::string &source)
{
    // The symbolic forms keep the variable name in the text instead of its value. A file found in
    // the PQN_HOME library directory, for example, is recorded as "$PQN_HOME/lib/" plus the file
    // name.
    const char *name = GetIniFileName();
    switch (where) {
    case INI_IN_PQN_WD:
        return std::string("$PQN_WD/") + name;
    case INI_IN_PQN_HOME_LIB:
        return std::string("$PQN_HOME/lib/") + name;
    case INI_IN_INSTALL_DIR:
        return std::string("$CORVEL/") + name;
    case INI_IN_INSTALL_PARENT:
        return std::string("$CORVEL/../") + name;
    case -1:
        return source; /* given with "-tarvenixini" */
    }
    return "";
}

/* Copies the configuration file into the current directory; only says
** whether the copy is all the user asked for.  0 or 7. */
static int hdbind_copy_ini(int form, bool only)
{
    const char *destination = GetIniFileName();
    std::string source;
    // Stays -1 when startup already settled the file. The source form is then the path itself, so
    // "-c" and "-C" record the same entry in that case.
    int where = -1;
    if (session.ini_found) {
        source = GetIniFilePath();
    } else {
        // The text is copied into source before the buffer is freed, and the buffer is freed on a
        // miss as well, because the test of hit comes afterwards.
        StrBuf found;
        dstr_init(&found, nullptr, nullptr, nullptr);
        bool hit = FindIniFile(destination, &found, nullptr, &where);
        source = found.text;
        dstr_free(&found);
        if (!hit) {
            // When other work follows the copy, the failure is only a warning, since that work may
            // still succeed with the file in use.
            if (!readable(destination))
                cannot("access for reading", destination, !only);
            return TOOL_EXIT_FILE;
        }
        // The search ended at the plain name itself, so there is nothing to copy. This counts as
        // success but leaves copied false, which makes hdbind_report_copy say that the local file
        // is not overwritten.
        if (where == INI_AS_NAMED)
            return 0;
    }
    std::string shown = hdbind_ini_source_form(where, source);
    // Catches a source that reaches the local file by another path; copying it would give a file
    // whose "others" entry leads back to itself.
    if (fs_same_file(destination, source.c_str())) {
        fprintf(stderr, "** Warning: %s and default %s are the same file\n", destination,
                shown.c_str());
        return 0;
    }
    log_printf("Copying %s to %s\n", source.c_str(), destination);
    FILE *in = IniReadFile(source.c_str());
    if (!in) {
        msg_emit(MSGNO_OPEN_FAILED, MSGF_SYSERR, "ini", source.c_str(), "read");
        return TOOL_EXIT_FILE;
    }
    /* A local file is never overwritten: it may hold the user's own
    ** mappings. */
    const char *others = form == COPY_PLAIN ? source.c_str() : shown.c_str();
    int r = IniCreateFile(destination, in, others);
    // Closed before the result is looked at, so that both failure returns below leave no open
    // stream.
    fclose(in);
    if (r == INI_CREATE_NOT_OPENED) {
        msg_emit(MSGNO_OPEN_FAILED, MSGF_SYSERR, "ini", destination, "write");
        return TOOL_EXIT_FILE;
    }
    if (r != INI_CREATE_DONE) {
        msg_emit(MSGNO_WRITE_PROBLEM, MSGF_SYSERR, "ini", destination);
        return TOOL_EXIT_FILE;
    }
    hdbind.source = source;
    hdbind.destination = destination;
    hdbind.copied = true;
    // From here on the copy is the file in use, so a mapping set, shown or deleted later in the
    // same run works on the copy and not on the source.
    SetIniFilePath(destination);
    return 0;
}

static void tarvenix_lines()
{
    fprintf(stderr,
            "         The TARVENIX environment variable is used to find the tarvenix.ini\n");
    fprintf(stderr, "         file, so this local copy will not be used.\n");
}

static void hdbind_report_copy()
{
    if (!hdbind.verbose)
        return;
    const char *tarvenix = sys_getenv(GetIniEnvName());
    if (hdbind.copied) {
        const char *in_use = GetIniFilePath();
        // Warns only when the variable leads to a different file than the one just written,
        // because later runs would then pass over the copy.
        if (tarvenix && in_use && !fs_same_file(tarvenix, in_use)) {
            fprintf(stderr, "** Warning: Copied %s to %s.\n", hdbind.source.c_str(),
                    hdbind.destination.c_str());
            if (hdbind.modified)
                fprintf(stderr, "         Updated %s.\n", hdbind.destination.c_str());
            if (!hdbind.tarvenix_quiet) {
                fprintf(stderr, "         TARVENIX set to %s.\n", tarvenix);
                tarvenix_lines();
            }
        }
    } else if (hdbind.copy != COPY_NONE) {
        // Reached when a copy was requested but none was made, whether the local file was already
        // there or the copy failed.
        fprintf(stderr, "** Warning: hdbind will not overwrite local tarvenix.ini.\n");
        if (tarvenix && hdbind.modified) {
            fprintf(stderr, "         TARVENIX set to %s.\n", tarvenix);
            fprintf(stderr, "         %s was modified because copy failed\n", tarvenix);
            tarvenix_lines();
        }
    }
    fflush(stderr);
}

/* A directory that does not exist: message 20 and false. */
static bool hdbind_check_dir(const std::string &dir)
{
    struct stat st;
    // stat follows symbolic links, so a link to a directory passes, while a plain file of that
    // name does not.
    if (stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        return true;
    if (errno == 0)
        errno = ENOTDIR;
    cannot("access", dir.c_str());
    return false;
}

static bool hdbind_file_or_dir_exists(const std::string &name)
{
    // Any kind of entry counts here; hdbind_show tests separately that it is a directory.
    return access(name.c_str(), F_OK) == 0;
}

// Called by the chain walk once per mapping. It only ever sets the flag behind user and never
// clears it, so one bad entry decides the exit code while the remaining ones are still listed.
static void hdbind_show_entry(const char *name, const char *mapped, void *user)
{
    bool *failed = static_cast<bool *>(user);
    std::string value = mapped;
    if (!value.empty()) {
        // A bare value is shown relative to the current directory: "work" becomes "./work", while
        // "lib/work" already has a separator and stays as it is.
        if (!hdbind_path_has_dir(value.c_str()))
            value = "./" + value;
        // The directory check stands before the old flag in the next statement so that it runs,
        // and prints its message, even after an earlier entry has failed.
        log_printf("\"%s\" maps to directory %s.\n", name, value.c_str());
        *failed = !hdbind_check_dir(value) || *failed;
    } else if (!hdbind_file_or_dir_exists(name)) {
        log_printf("No mapping for library %s\n", name);
        *failed = true;
    } else {
        log_printf("\"%s\" maps to directory ./%s. (Default mapping)\n", name, name);
    }
}

static int hdbind_show_all()
{
    bool failed = false;
    int status =
        tool_walk_library_chain(GetIniFilePath(), "access for reading", hdbind_show_entry, &failed);
    // A failure of the walk itself takes precedence over missing directories found on the way.
    if (status)
        return status;
    return failed ? TOOL_EXIT_NOT_FOUND : TOOL_EXIT_OK;
}

static int hdbind_show(const char *name)
{
    const char *file = GetIniFilePath();
    if (!file || !readable(file)) {
        cannot("access for reading", file ? file : "");
        return TOOL_EXIT_FILE;
    }
    log_printf("Reading %s\n", file);
    const char *mapped = libmap_mapping_in_ini(name, file, 1);
    std::string dir;
    if (mapped) {
        dir = mapped;
        // A mapping is printed before its directory is checked, so the user sees where the name
        // leads even when the result is TOOL_EXIT_NOT_FOUND.
        log_printf("\"%s\" maps to directory %s.\n", name, dir.c_str());
    } else if (!hdbind_file_or_dir_exists(name)) {
        log_printf("No mapping for library %s\n", name);
        return TOOL_EXIT_NOT_FOUND;
    } else if (fs_has_drive_letter(name)) {
        // With "./" in front, the name would no longer begin with its drive letter, so it is used
        // unchanged.
        dir = name;
        log_printf("\"%s\" maps to directory %s. (Default mapping)\n", name, name);
    } else {
        dir = std::string("./") + name;
        log_printf("\"%s\" maps to directory ./%s. (Default mapping)\n", name, name);
    }
    return hdbind_check_dir(dir) ? TOOL_EXIT_OK : TOOL_EXIT_NOT_FOUND;
}

/* Whether the file in use may take a mapping: a plain file that is empty
** or has one of the sections the programs read. */
static bool hdbind_ini_usable(const char *file)
{
    struct stat st;
    if (stat(file, &st) != 0 || S_ISDIR(st.st_mode))
        return false;
    // An empty file has no section to recognise but can safely receive its first one.
    if (st.st_size == 0)
        return true;
    for (const char *section : {"library", "hdvhd", "hdveri", "hdrun"})
        if (IniHasSection(section, file))
            return true;
    return false;
}

static int hdbind_set_mapping(const char *name, const char *path)
{
    if (const char *v = sys_getenv(GetIniEnvName())) {
        std::string tarvenix = v;
        // Trailing separators would spoil the value as a file name: "/etc/my.ini/" becomes
        // "/etc/my.ini".
        while (!tarvenix.empty() && (tarvenix.back() == '/' || tarvenix.back() == '\\'))
            tarvenix.pop_back();
        // With a copy option the path is left alone, since hdbind_copy_ini may already have
        // pointed it at the new local file.
        if (hdbind.copy == COPY_NONE)
            SetIniFilePath(tarvenix.c_str());
    }
    const char *file = GetIniFilePath();
    if (!file || access(file, W_OK) != 0) {
        // Falls back to a local copy when the file in use cannot be written. The result is not
        // needed, because success changes the file in use and the test is simply repeated on it.
        hdbind_copy_ini(COPY_SYMBOLIC, false);
        file = GetIniFilePath();
        if (!file || access(file, W_OK) != 0) {
            cannot("access for writing", file ? file : "");
            return TOOL_EXIT_FILE;
        }
    }
    if (!hdbind_ini_usable(file)) {
        /* A file with lines and none of the sections: its first line is
        ** no section header the programs read (often a damaged one). */
        int line = IniFirstContentLine(file);
        if (line > 0)
            msg_emit(MSGNO_CANNOT_FILE, 0, ("read line " + std::to_string(line) + " of").c_str(),
                     file);
        else
            cannot("access for writing", file);
        return TOOL_EXIT_FILE;
    }
    if (hdbind.verbose)
        log_printf("Modifying %s\n", file);
    // The file receives the substituted form of the path, while the directory check at the end
    // expands the path as the user typed it.
    std::string written = locmap_substitute(path, 0);
    int r = SetIniString("library", name, written.c_str(), file);
    hdbind.modified = true;
    hdbind_report_copy();
    /* A mapping that did not reach the file must not look set. */
    if (r != INI_WRITE_DONE)
        return TOOL_EXIT_FILE;
    // The mapping is already stored at this point; a missing directory changes only the message
    // and the exit code.
    return hdbind_check_dir(tool_expand_locations(path)) ? TOOL_EXIT_OK : TOOL_EXIT_NOT_FOUND;
}

static int hdbind_delete_mapping(const char *name)
{
    const char *file = GetIniFilePath();
    // Looked up first, so that deleting an unknown name is reported as such and leaves the file
    // untouched.
    if (tool_library_entry(name, file).empty()) {
        log_printf("No mapping found for library %s\n", name);
        return TOOL_EXIT_NOT_FOUND;
    }
    if (!file || access(file, W_OK) != 0) {
        cannot("access for writing", file ? file : "");
        return TOOL_EXIT_FILE;
    }
    log_printf("Removing reference to logical library %s\n", name);
    log_printf("Modifying %s\n", file);
    // A null value removes the entry, where hdbind_set_mapping passes the text to store.
    if (SetIniString("library", name, nullptr, file) != INI_WRITE_DONE)
        return TOOL_EXIT_FILE;
    hdbind.modified = true;
    return TOOL_EXIT_OK;
}

int main(int argc, char **argv)
{
    if (int status = tool_startup(&session, "hdbind", argc, argv, hdbind_usage, nullptr))
        return status;
    int i = 1;
    bool del = false;
    for (; i < argc && argv[i][0] == '-'; i++) {
        const char *a = argv[i];
        if (strcmp(a, "-c") == 0) {
            hdbind.copy = COPY_SYMBOLIC;
        } else if (strcmp(a, "-C") == 0) {
            // Needs a name right after it, otherwise the usage text appears. That name does not
            // begin with a dash and ends the loop, so "-del" has to be the last option: in "-c
            // -del a b" both a and b are names to remove.
            hdbind.copy = COPY_PLAIN;
        } else if (strcmp(a, "-del") == 0 && i + 1 < argc && argv[i + 1][0] != '-') {
            del = true;
        } else if (strcmp(a, "-quiet") == 0) {
            hdbind.verbose = false;
        } else if (strcmp(a, "-tarvenix_quiet") == 0) {
            hdbind.tarvenix_quiet = true;
        } else if (strcmp(a, "-tarvenixini") == 0) {
            // Steps over the option's value, which would otherwise be taken for a library name.
            i++;
        } else {
            bool help = tool_option_prefix(a, "-help", 1) || tool_option_prefix(a, "-usage", 1);
            return tool_usage(&session, help);
        }
    }
    int names = argc - i;
    // Runs before any other action so that the action sees the copy. Its result becomes the exit
    // code only when no names follow; otherwise the action decides.
    int copy_result = hdbind.copy != COPY_NONE ? hdbind_copy_ini(hdbind.copy, names == 0) : 0;
    if (del) {
        // Stops at the first name that fails; names removed before it stay removed.
        for (; i < argc; i++)
            if (int status = hdbind_delete_mapping(argv[i]))
                return status;
        return TOOL_EXIT_OK;
    }
    if (names == 0) {
        if (hdbind.copy != COPY_NONE) {
            hdbind_report_copy();
            return copy_result;
        }
        tool_check_stdout();
        return hdbind_show_all();
    }
    if (names == 1) {
        tool_check_stdout();
        return hdbind_show(argv[i]);
    }
    // A path beginning with a dash is taken for a misplaced option and leads to the usage text, as
    // do three or more names.
    if (names == 2 && argv[i + 1][0] != '-')
        return hdbind_set_mapping(argv[i], argv[i + 1]);
    return tool_usage(&session, 0);
}
