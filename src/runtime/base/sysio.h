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

/* The file that a rewrite of path replaces: the target of a symbolic link,
** so that the link stays a link and its target gets the new contents;
** path itself otherwise.  New text (free with mem_free). */
char *sysio_rewrite_target(const char *path);

/* The permissions for a file that replaces path: path's own when it exists,
** else those a new file gets under the umask. */
mode_t sysio_replace_mode(const char *path);

/*
** Temporaries that name their writer: "<path>" SYSIO_TEMP_MARK
** "<computer>-<process id>-" and six characters that the caller draws
** (posix_mkstemp), so that one whose writer was killed, even before it
** wrote a byte, is known for a leftover and removed by the next writer.
*/
#define SYSIO_TEMP_MARK ".kvotmp-"
/* The template of such a temporary for path (new text, free with mem_free). */
char *sysio_temp_template(const char *path);
/* Removes the temporaries in dir, named as above, whose writer is gone;
** with base, only those of the file base in dir. */
void sysio_remove_dead_temps(const char *dir, const char *base);

#endif
