/*
** sysio: the system calls through which the runtime rewrites files (write,
** positioned write, fsync, close, rename, truncation), reached through one
** table whose entries are the system's own calls.  A test puts its own
** calls into the table to fail the n-th one and see what a failed write,
** sync, close or rename leaves behind; nothing else ever changes it.  The
** library database's file layer routes SQLite's writes and syncs here too.
** One thread.
*/
#ifndef KVO_SYSIO_H
#define KVO_SYSIO_H

#include <sys/stat.h>
#include <sys/types.h>

#include "namedfile.h"

struct SysioCalls {
    ssize_t (*write)(int fd, const void *data, size_t n);
    ssize_t (*pwrite)(int fd, const void *data, size_t n, off_t at);
    int (*fsync)(int fd);
    int (*close)(int fd);
    int (*rename)(const char *from, const char *to);
    int (*ftruncate)(int fd, off_t length);
};

/* The calls in use; a test restores them from sysio_system. */
extern SysioCalls sysio;
extern const SysioCalls sysio_system;

/* Writes all n bytes through sysio.write, again after EINTR and short
** writes.  Results: 0, or -1 with errno (a write of 0 bytes is EIO). */
int sysio_write_all(int fd, const void *data, size_t n);

/* The mark in the name of a temporary of the one writer of named files
** (namedfile.h), for the store's own scratch files. */
#define SYSIO_TEMP_MARK NAMEDFILE_TEMP_MARK

#endif
