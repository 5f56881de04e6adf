/*
** The shared part of hdsmw and hdhwm (see lmc_shell.h).
*/
#include "lmc_shell.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <unistd.h>

#include "dstr.h"
#include "hdlname.h"
#include "ini.h"
#include "msg.h"
#include "tool_startup.h"

int vhdl_reserved_lookup(const char *name)
{
    return hdl_is_vhdl_reserved_word(name);
}

int vhdl_valid_identifier(const char *name)
{
    // Null is refused before name[0] is read.
    if (!name || !rt_char_is_letter(name[0]))
        return 0;
    for (const char *p = name + 1; *p; p++) {
        if (*p == '_') {
            // An underscore may be neither last nor doubled: "a_b" passes, "a_" and "a__b" fail.
            // Reading p[1] stays inside the string because *p is not its NUL.
            if (p[1] == '_' || p[1] == '\0')
                return 0;
        } else if (!rt_char_is_alnum(*p)) {
            return 0;
        }
    }
    return !vhdl_reserved_lookup(name);
}

int lmc_config_file(std::string *file)
{
    const char *in_use = GetIniFilePath();
    *file = in_use ? in_use : GetIniFileName();
    // The search runs only when the file does not exist; one that exists but cannot be read goes
    // straight to the error below.
    if (access(file->c_str(), F_OK) != 0) {
        StrBuf found;
        dstr_init(&found, nullptr, nullptr, nullptr);
        int where = 0;
        if (FindIniFile(file->c_str(), &found, nullptr, &where))
            *file = found.text;
        dstr_free(&found);
    }
    if (access(file->c_str(), R_OK) != 0) {
        msg_emit(MSGNO_CANNOT_FILE, 0, "read from", file->c_str());
        return TOOL_EXIT_CHECK;
    }
    return 0;
}

// Callers take an empty result as an absent entry.
std::string lmc_entry(const char *name, const std::string &file)
{
    StrBuf value;
    dstr_init(&value, nullptr, nullptr, nullptr);
    ReadIniString("lmc", name, "", &value, file.c_str());
    // The text is copied out before dstr_free releases the buffer.
    std::string out(value.text, value.length);
    dstr_free(&value);
    return out;
}

// On success the caller owns *handle and closes it. *file is set once the entry is found, so
// callers can name the library in their own messages.
int lmc_load_library(const LmcLibraryTexts &texts, const std::string &config, void **handle,
                     std::string *file)
{
    std::string entry = lmc_entry(texts.entry, config);
    if (entry.empty()) {
        fputs(texts.missing, stderr);
        return TOOL_EXIT_CHECK;
    }
    *file = tool_expand_locations(entry.c_str());
    if (access(file->c_str(), R_OK) != 0) {
        // texts.unreadable ends with an opening quote, which this format closes after the path.
        fprintf(stderr, "%s%s\".\n", texts.unreadable, file->c_str());
        return TOOL_EXIT_CHECK;
    }
    /* A name without '/' would send the loader through its search path
    ** and load some other file than the one just checked. */
    std::string load = file->find('/') == std::string::npos ? "./" + *file : *file;
    // Cleared so that the code printed below cannot be left over from an earlier call; it may
    // print as 0, since dlopen need not set errno.
    errno = 0;
    *handle = dlopen(load.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!*handle) {
        fprintf(stderr, "** Error: Code %d.\n", errno);
        fputs("** Error: Unable to load LMC library.\n", stderr);
        return TOOL_EXIT_CHECK;
    }
    return 0;
}

void *lmc_resolve(void *handle, const char *name)
{
    errno = 0;
    void *symbol = dlsym(handle, name);
    if (!symbol)
        fprintf(stderr, "** Error: Code %d.\n", errno);
    return symbol;
}
