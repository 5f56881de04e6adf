/*
** The ground of the library store, beneath the dispatcher (kvoar.h) and
** its archive and database forms (kvoar_ar.h, kvoar_db.h): the handle
** that every form extends, how a fault of the store reaches the user, the
** splitting of a library path, and the settings of a path's library (its
** store kind, its compaction threshold) that the library model installs.
** It calls up into none of the store's files.
*/
#ifndef KVO_KVOAR_BASE_H
#define KVO_KVOAR_BASE_H

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <zlib.h>

/* KvoarOpenFlags */
enum : uint32_t {
    KVOAR_READ = 0x1,
    KVOAR_WRITE = 0x2,
    KVOAR_APPEND = 0x4,
    KVOAR_EXCLUSIVE = 0x8,
    KVOAR_QUIET = 0x100,
    KVOAR_EXISTING_ONLY = 0x200,
    KVOAR_RECREATE = 0x400,
    KVOAR_COMPRESSED = 0x800,
};
typedef uint32_t KvoarOpenFlags;

/* StoreKind: how a library keeps its files. */
enum { STORE_PLAIN = 0, STORE_ARCHIVE = 1, STORE_DATABASE = 2 };
/* StreamKind: the stream under a plain store file. */
enum { STREAM_FD = 0, STREAM_CFILE = 1, STREAM_GZIP = 2 };

/* The open options: a descriptor mode word and permission (fd_mode < 0:
** none; permission < 0: none), or a mode string (null: none). */
struct KvoarOpenOptions {
    int fd_mode;
    int permission;
    const char *mode;
};

union KvoarStream {
    int fd;
    FILE *fp;
    gzFile gz;
};

struct KvoarHandle {
    char *path;           /* owned copy of the path given at open */
    KvoarOpenFlags flags; /* with what the mode implied added */
    int32_t store_kind;
    int32_t stream_kind; /* plain handles */
    KvoarStream stream;
    bool owned; /* allocated by the open; kvoarClose frees it */
};

/* Splits a library path into its library, unit and the rest.  Outputs
** are new texts (mem_free); each may be null. */
int kvoarSplitPath(const char *path, char **lib, char **unit, char **rest);

/* Store kind of a path's library.  The library model sits above the store,
** so it installs the two lookups it owns; without them every path is in a
** plain library. */
struct LibInfoLibrary;
struct KvoarLibraryHooks {
    LibInfoLibrary *(*path_library)(const char *library_dir); /* registered or opened */
    int (*library_kind)(const LibInfoLibrary *lib);
    double (*library_compact)(const LibInfoLibrary *lib); /* archive compaction threshold */
};
void kvoarSetLibraryHooks(const KvoarLibraryHooks *hooks);
LibInfoLibrary *kvoarPathLibrary(const char *path);
int kvoarLibraryKind(const LibInfoLibrary *lib);
/* The archive compaction threshold of a library (0 when none). */
double kvoarLibraryCompact(const LibInfoLibrary *lib);

/* The faults of the store.  All three pass through one routine in
** kvoar_base.cpp, the one place that decides how a store fault prints.
** kvoarReport formats catalogue message number (with the system error text
** when flags hold MSGF_SYSERR) and writes it to standard error, or stores
** it into the capture slot while one is set (kvoarCopy and kvoarMove set
** it, and so may a caller that shows the store's words itself; the older
** build then stores them too).  kvoarEmit
** emits the message through the message system (counted, on the log
** stream).  kvoarFault prints a plain line ("** INTERNAL ERROR: ..." or a
** DATABASE ERROR line) on the log stream. */
void kvoarReport(int number, int flags, ...);
void kvoarEmit(int number, unsigned flags, ...);
void kvoarFault(const char *format, ...) __attribute__((format(printf, 1, 2)));

/* The capture slot: while set, kvoarReport stores its text there (first
** one wins) instead of printing it.  kvoarReportInto formats message
** number into slot, or prints it when slot is null. */
char **kvoarCaptureSlot(void);
void kvoarSetCaptureSlot(char **slot);
void kvoarReportInto(char **slot, int number, unsigned flags, va_list ap);

#endif
