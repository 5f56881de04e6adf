/*
** The configuration file "tarvenix.ini".  This module owns the pre-scan
** of the command line for "-tarvenixini", the search for the
** configuration file in use, reading its variables, and rewriting
** it with one variable changed: under the lock "%s_lock" a changed copy is
** written to "%s_new" and renamed over the file, so a reader sees the old
** or the new file and a failed rewrite leaves the old one whole.  When the
** file in use cannot be written, a local "tarvenix.ini" whose "others"
** entry points back at it takes its place.
*/
#ifndef KVO_INI_H
#define KVO_INI_H

#include <cstdio>

#include "dstr.h"

/* IniWhere: where FindIniFile found a file. */
enum {
    INI_NOT_FOUND = 0,
    INI_IN_PQN_WD = 1,
    INI_AS_NAMED = 2,
    INI_IN_PQN_HOME_LIB = 3,
    INI_IN_INSTALL_DIR = 4,
    INI_IN_INSTALL_PARENT = 5,
    INI_IN_INSTALL_SUBDIR = 6,
};

/* Results of WriteIniString. */
enum {
    INI_WRITE_DONE = 0,
    INI_WRITE_NO_LOCK = 1,
    INI_WRITE_NO_TEMP = 2,
    INI_WRITE_NO_SOURCE = 3,
    INI_WRITE_NOT_REPLACED = 4, /* the copy could not be written or moved over the file */
};

enum { INI_MAX_LOCKS = 100 };

/* The installation directory (install_dir.h), then the configuration file
** in use and the location map. */
void InitInstallDir(const char *argv0);

/* Configuration file in use. */
int ScanIniOption(int argc, char **argv, int *found, const char *banner);
const char *GetIniFilePath();
const char *GetIniFileName();
const char *GetIniEnvName();
void SetIniFilePath(const char *path);
void SelectIniFile();
void FindDefaultIniFile();
void SetIniFileAndEnv(const char *path);
int FindIniFile(const char *name, StrBuf *result, const char *subdir, int *where);
FILE *IniOpenFile(const char *path, const char *mode);
/* The most bytes a configuration file may hold: one longer (an endless
** device or FIFO among them) is not read, as one that cannot be opened,
** and a read through IniOpenFile says so once. */
#define INI_READ_LIMIT ((size_t)16 << 20)
/* The file read whole (at most INI_READ_LIMIT bytes) as a stream of its
** copy in memory; null with errno (EFBIG past the bound), saying nothing. */
FILE *IniReadFile(const char *path);

/* Reading.  A null or empty file means the file in use. */
int ReadIniString(const char *section, const char *name, const char *dflt, StrBuf *result,
                  const char *file);
/* Every variable line of a section in one read: "name\0value\0" pairs in
** file order (values trimmed) into result; the count of pairs. */
int ReadIniSection(const char *section, StrBuf *result, const char *file);
int IniHasSection(const char *section, const char *file);
/* The number (from 1) of the first line that is neither empty nor a
** comment: a section line, or a variable line outside any section; 0 when
** there is none or the file cannot be read. */
int IniFirstContentLine(const char *file);
int ReadIniInt(const char *section, const char *name, int dflt);
int ReadRunIniInt(const char *name, int dflt);
int IniHasValue(const char *section, const char *name);
int RunIniHasValue(const char *name);
void ReadRunIniString(const char *name, const char *dflt, char *buffer, int size);
const char *GetGenerateFormat();

/* Writing.  A null value removes the variable. */
int WriteIniString(const char *section, const char *name, const char *value, const char *file);
/* WriteIniString after making sure the file can be written (else a local
** copy); prints its failure; answers WriteIniString's result. */
int SetIniString(const char *section, const char *name, const char *value, const char *file);
/* Copies in to out with the section reduced to the one variable; 0, or -1
** when out could not be written. */
int CopyIniWithString(const char *section, const char *name, const char *value, FILE *out,
                      FILE *in);

/* Makes the new configuration file path from the stream in (none: an
** empty one) with the section "library" reduced to "others = <others>",
** as every named file is written (namedfile.h); a file that path names
** already is never overwritten.  A result below, with errno. */
enum {
    INI_CREATE_DONE = 0,
    INI_CREATE_NOT_OPENED = 1, /* path exists, or cannot be created */
    INI_CREATE_NOT_WRITTEN = 2 /* nothing left of it */
};
int IniCreateFile(const char *path, FILE *in, const char *others);

/* The lock table (at most INI_MAX_LOCKS locks per process). */
int IniLock(const char *file);
void IniUnlock(const char *file);
void IniReleaseAllLocks();

#endif
