/* TEMPORARY: stand-ins for the store and runtime APIs that are being
** built elsewhere; removed as soon as the real modules land. */
#ifndef KVOAR_STANDIN_H
#define KVOAR_STANDIN_H

#include <cstdint>
#include <cstdarg>

#define KVOAR_READ 0x1u
#define KVOAR_WRITE 0x2u
#define KVOAR_APPEND 0x4u
#define KVOAR_EXCL 0x8u
#define KVOAR_QUIET 0x100u
#define KVOAR_EXISTING 0x200u
#define KVOAR_RECREATE 0x400u
#define KVOAR_COMPRESSED 0x800u

struct KvoarHandle {
    char *path;
    uint32_t flags;
    int32_t kind;
};

int kvoarSplitPath(const char *path, char **lib, char **unit, char **rest);
void kvoarReport(int msgno, unsigned flags, ...);
void log_printf(const char *fmt, ...);
char *lib_dir_canonical(const char *path, int quiet);
double kvoar_standin_threshold(const char *libdir);
void kvoar_standin_set_threshold(double t);

#endif
