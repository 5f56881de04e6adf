/*
** The ground of the library store (see kvoar_base.h): how a fault of the
** store prints, the splitting of a library path and the library's
** settings.  Beneath the dispatcher (kvoar.cpp) and its two forms
** (kvoar_ar.cpp, kvoar_db.cpp); it calls none of them.
*/
#include "kvoar_base.h"

#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include "log.h"
#include "msg.h"
#include "pool.h"
#include "rt_older.h"

/* While set, kvoarReport stores its text here instead of printing it. */
static char **capture_slot;

/* Hands a formatted message back through slot (first one wins) or writes
** it to standard error. */
static void report_text(char **slot, const char *text)
{
    if (!text)
        return;
    if (slot) {
        if (!*slot)
            *slot = mem_strdup(text);
        return;
    }
    fputs(text, stderr);
    fflush(stderr);
}

/* The flags a report is formatted under: a Fatal or INTERNAL ERROR message
** printed on standard error has no severity part, as msg_emit prints it. */
static unsigned report_flags(char **slot, int number, unsigned flags)
{
    int severity;
    if (!slot && msg_effective_severity_of(number, flags, &severity) == 0 && severity >= MSG_FATAL)
        flags |= MSGF_NO_SEVERITY;
    return flags;
}

/* How a fault of the store reaches the user. */
enum FaultForm {
    FAULT_FORMATTED, /* catalogue text to standard error or the slot */
    FAULT_EMITTED,   /* through the message system */
    FAULT_PLAIN      /* a plain line on the log stream */
};

/* Every fault of the store ends here. */
static void store_fault(FaultForm form, char **slot, int number, unsigned flags, const char *format,
                        va_list ap)
{
    switch (form) {
    case FAULT_FORMATTED:
        report_text(slot, msg_format_va(number, report_flags(slot, number, flags), ap));
        break;
    case FAULT_EMITTED:
        msg_emit_args(number, flags, ap);
        break;
    case FAULT_PLAIN: {
        FILE *stream = log_stream_get();
        vfprintf(stream, format, ap);
        fflush(stream);
        break;
    }
    }
}

void kvoarReport(int number, int flags, ...)
{
    if (rt_older_runtime() && !capture_slot) {
        /* The older build shows only the number of the failed operation;
        ** a caller that asked for the words shows them itself. */
        kvoarMsg(number, MSG_ERROR, -1);
        return;
    }
    va_list ap;
    va_start(ap, flags);
    store_fault(FAULT_FORMATTED, capture_slot, number, (unsigned)flags, nullptr, ap);
    va_end(ap);
}

void kvoarEmit(int number, unsigned flags, ...)
{
    va_list ap;
    va_start(ap, flags);
    store_fault(FAULT_EMITTED, nullptr, number, flags, nullptr, ap);
    va_end(ap);
}

void kvoarFault(const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    store_fault(FAULT_PLAIN, nullptr, 0, 0, format, ap);
    va_end(ap);
}

char **kvoarCaptureSlot(void)
{
    return capture_slot;
}

void kvoarSetCaptureSlot(char **slot)
{
    capture_slot = slot;
}

void kvoarReportInto(char **slot, int number, unsigned flags, va_list ap)
{
    store_fault(FAULT_FORMATTED, slot, number, flags, nullptr, ap);
}

/*
** Library paths.
*/

static bool is_sep(char c)
{
    return c == '/' || c == '\\';
}

/* Whether the first n characters of path name a design library. */
static bool names_library(const char *path, size_t n)
{
    if (n == 0)
        return false;
    char *p = (char *)mem_calloc(n + sizeof "/_info");
    memcpy(p, path, n);
    strcpy(p + n, "/_info");
    struct stat st;
    bool yes = stat(p, &st) == 0 && !S_ISDIR(st.st_mode);
    mem_free(p);
    return yes;
}

static char *copy_n(const char *s, size_t n)
{
    char *p = (char *)mem_calloc(n + 1);
    memcpy(p, s, n);
    return p;
}

int kvoarSplitPath(const char *path, char **lib, char **unit, char **rest)
{
    if (lib)
        *lib = nullptr;
    if (unit)
        *unit = nullptr;
    if (rest)
        *rest = nullptr;
    if (!path)
        return 1;
    size_t len = strlen(path);
    long last = -1, earlier = -1;
    for (long i = (long)len - 1; i >= 0; i--)
        if (is_sep(path[i])) {
            if (last < 0)
                last = i;
            else {
                earlier = i;
                break;
            }
        }

    size_t lib_len, unit_start, unit_end;
    const char *rest_start = nullptr;
    if (earlier >= 0 && names_library(path, earlier)) {
        lib_len = earlier;
        unit_start = earlier + 1;
        unit_end = last;
        rest_start = path + last + 1;
    } else {
        long i = (long)len - 1;
        for (; i >= 0; i--)
            if (is_sep(path[i]) && names_library(path, i))
                break;
        if (i < 0)
            return 1;
        lib_len = i;
        unit_start = i + 1;
        unit_end = unit_start;
        while (unit_end < len && !is_sep(path[unit_end]))
            unit_end++;
        if (unit_end < len)
            rest_start = path + unit_end + 1;
    }
    if (lib)
        *lib = copy_n(path, lib_len);
    if (unit)
        *unit = copy_n(path + unit_start, unit_end - unit_start);
    if (rest && rest_start)
        *rest = mem_strdup(rest_start);
    return 0;
}

static KvoarLibraryHooks library_hooks;

void kvoarSetLibraryHooks(const KvoarLibraryHooks *hooks)
{
    library_hooks = hooks ? *hooks : KvoarLibraryHooks{};
}

LibInfoLibrary *kvoarPathLibrary(const char *path)
{
    if (!library_hooks.path_library)
        return nullptr;
    char *lib = nullptr;
    if (kvoarSplitPath(path, &lib, nullptr, nullptr) != 0 || !lib)
        return nullptr;
    LibInfoLibrary *rec = nullptr;
    char *info = (char *)mem_calloc(strlen(lib) + sizeof "/_info");
    sprintf(info, "%s/_info", lib);
    if (access(info, R_OK) == 0)
        rec = library_hooks.path_library(lib);
    mem_free(info);
    mem_free(lib);
    return rec;
}

int kvoarLibraryKind(const LibInfoLibrary *lib)
{
    if (!lib || !library_hooks.library_kind)
        return STORE_PLAIN;
    return library_hooks.library_kind(lib);
}

double kvoarLibraryCompact(const LibInfoLibrary *lib)
{
    if (!lib || !library_hooks.library_compact)
        return 0.0;
    return library_hooks.library_compact(lib);
}
