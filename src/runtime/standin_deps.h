/*
 * Temporary stand-ins for runtime modules that are being written beside
 * this one (pools, string buffer, containers, messages, store, ini,
 * location map).  Each declaration follows the name and shape the real
 * module will have; this file goes away as those modules arrive.
 */
#ifndef KVO_STANDIN_DEPS_H
#define KVO_STANDIN_DEPS_H
#include <cstddef>
#include <cstdint>
#include <cstdarg>
#include <sys/stat.h>

#include "pool.h"
#include "dstr.h"
#include "hdlname.h"

#include "rbtree.h"
#include "htab.h"

#include "msg.h"
#include "sys.h"

struct KvoarHandle;
enum { KVOAR_READ = 0x1, KVOAR_WRITE = 0x2, KVOAR_APPEND = 0x4,
       KVOAR_EXCLUSIVE = 0x8, KVOAR_QUIET = 0x100 };
KvoarHandle *kvoarOpenByKind(const char *path, unsigned flags, int kind);
int kvoarClose(KvoarHandle *h, int check);
int kvoarReadLine(KvoarHandle *h, StrBuf *buf);
int kvoarWrite(KvoarHandle *h, const void *data, int size, int count);
int kvoarStat(KvoarHandle *h, struct stat *st);
int kvoarSync(KvoarHandle *h);
int kvoarAccess(const char *path, int mode, int kind);
void kvoarReport(int number, int flags, ...);

int ReadIniString(const char *section, const char *name, const char *dflt,
                  StrBuf *result, const char *file);
int FindIniFile(const char *name, StrBuf *result, const char *subdir, int *where);
const char *GetIniFilePath(void);
void SetIniFilePath(const char *path);
void locmap_expand_in_place(StrBuf *buf);

/* HDL identifier scanner: reads an extended (vhdl) or escaped identifier
 * that begins with '\' at *cursor; result in a module buffer. */
const char *hdrun_lex_scan_extended_id(size_t *left, const char **cursor, int *ok,
                                       int doubled_escapes, int vhdl);
struct LibInfoLibrary;
int kvoarLibraryKind(const LibInfoLibrary *lib);
#endif
