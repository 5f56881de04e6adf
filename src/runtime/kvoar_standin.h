/* TEMPORARY: stand-ins for the store and runtime APIs that are being
** built elsewhere (same names and layouts); removed as soon as the real
** modules land. */
#ifndef KVOAR_STANDIN_H
#define KVOAR_STANDIN_H

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <zlib.h>

#include "pool.h"
#include "sys.h"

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
enum { STORE_PLAIN = 0, STORE_ARCHIVE = 1, STORE_DATABASE = 2 };
enum { STREAM_FD = 0, STREAM_CFILE = 1, STREAM_GZIP = 2 };

union KvoarStream {
  int fd;
  FILE *fp;
  gzFile gz;
};

struct KvoarHandle {
  char *path;
  KvoarOpenFlags flags;
  int32_t store_kind;
  int32_t stream_kind;
  KvoarStream stream;
  bool owned;
};

int kvoarSplitPath(const char *path, char **lib, char **unit, char **rest);
void kvoarReport(int number, int flags, ...);
char *lib_dir_canonical(const char *path, int quiet);
double kvoar_standin_threshold(const char *libdir);
void kvoar_standin_set_threshold(double t);

#endif
