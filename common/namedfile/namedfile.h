/*
** namedfile: how every program of the tool set writes a file that a user
** names (an output, a catalogue, a configuration file, a log), so that the
** rule lives in one place.  Two kinds of output go through it:
**
**   a result      an output file, a catalogue, a configuration: what a run
**                 makes whole at its end.  Replaced whole through a
**                 temporary beside it at the commit, so that a failed or
**                 stopped run leaves the old file as it was.
**   a stream      a trace, a log, a child's captured output
**                 (NAMEDFILE_STREAM): what a user reads after something
**                 went wrong, and may watch while the run goes.  Checked
**                 exactly as a result is, then opened where it is,
**                 truncated (or appended to), and written as the program
**                 goes, so that a stopped run leaves what it wrote.
**
** The path names:
**
**   nothing there yet          created: a result with mode 0666 less the
**                              umask (or what a folder's default ACL gives
**                              such a file, as a redirection gets it), a
**                              stream by the system as a redirection is
**   a regular file             a result: replaced through a temporary
**                              beside it; its mode, ACL and attributes
**                              (user.*, and trusted.* and security.* where
**                              we may set them) kept, and its owner where
**                              we may (a group that cannot be kept gains
**                              nothing over others).  A stream: written in
**                              place
**   a file we may not write    refused (EACCES), as a redirection refuses it
**   a file in a folder we may  a result: written in place at the commit
**   not write, one that is     from a spool on disk (an unnamed file in
**   append-only (chattr +a),   TMPDIR), under an exclusive lock on the
**   or another's in a sticky   file, its room taken first: the old bytes
**   folder                     stay until then, but the copy itself cannot
**                              be atomic.  A new name in an append-only
**                              folder is refused (EPERM): nothing made
**                              there could be removed again
**   a symbolic link, a chain   followed; the final target written; the
**                              links stay links
**   a dangling link            its target created, as a shell redirection
**   a link loop, a directory   refused (ELOOP, EISDIR), nothing written
**   a device, a FIFO           written in place; never created, truncated,
**                              replaced or removed.  A stream is not
**                              waited for: a FIFO without a reader is
**                              refused (ENXIO); a result waits for one, as
**                              a redirection does
**   one of the run's own       (/dev/stdout, /dev/fd/N) written through that
**   descriptors                descriptor, at its offset, as a device is
**   a file the run reads       refused before anything is written, by any
**                              path to it (links, hard links): a noted
**                              input, and every file the process has
**                              mapped (its own program, a loaded library)
**
** Whole blocks of zeros are left as holes in a regular file written from
** its start, so that a sparse copy stays sparse; nothing is held whole in
** memory on the way.
**
** A temporary is named "<target>.kvotmp-<computer>-<pid>-XXXXXX" and holds
** an open-file-description lock until it has its final name.  A sweep
** removes only what is certainly such a leftover: a regular file of the
** running user, named exactly by the template for the base being written
** (six letters or digits at the end, nothing after), whose lock nobody
** holds.  The pid in the name is for people: a writer in another pid
** namespace has its own pids, but not its own locks.  namedfile_guard
** makes a signal that ends the program remove the temporaries it has
** open, and turns SIGXFSZ and SIGPIPE into failed writes (EFBIG, EPIPE)
** that the program reports; a child the program starts gets the default
** dispositions back (namedfile_child_signals).
**
** Threads may open and commit files at once; the input notes and the
** guard are set up by the main thread before others start.
*/
#ifndef KVO_NAMEDFILE_H
#define KVO_NAMEDFILE_H

#include <spawn.h>
#include <stddef.h>
#include <sys/types.h>

#include <string>

enum NamedfileResult {
    NAMEDFILE_OK = 0,
    NAMEDFILE_ERROR = 1, /* see NamedFile.error (an errno value) */
    NAMEDFILE_INPUT = 2  /* the path is a file the run reads: NamedFile.input */
};

/* Flags of namedfile_open. */
#define NAMEDFILE_NO_SYNC 1u /* commit without fsync (many small files) */
#define NAMEDFILE_STREAM 2u  /* a stream: written in place as it goes */
#define NAMEDFILE_APPEND 4u  /* a stream appended to, never truncated */

struct NamedFile {
    int fd = -1;           /* where the data goes while open */
    bool in_place = false; /* a device, a FIFO, a descriptor of the run or a
                           ** stream: the commit only closes it */
    int error = 0;         /* errno of the first failure; 0 */
    std::string input;     /* with NAMEDFILE_INPUT: the input as it was noted */
    std::string path;      /* as the caller named it */
    std::string target;    /* the file written, links followed */
    std::string temp;      /* the temporary, while one is open */
    unsigned flags = 0;
    mode_t mode = 0;
    uid_t uid = (uid_t)-1;
    gid_t gid = (gid_t)-1;
    int slot = -1;
    int dir = -1;          /* the target's folder, while a temporary whose
                           ** path is too long for the system is open, and
                           ** at the commit */
    bool dir_syncs = true; /* dir can be synced (it was opened for reading) */
    std::string temp_name; /* the temporary's name in dir */
    int place = -1;        /* a file in a folder we may not write: the file,
                           ** written from the spool f->fd at the commit */
    bool sparse = false;   /* fd is a regular file written from its start:
                           ** whole blocks of zeros are skipped */
    off_t at = 0;          /* with sparse: the bytes written so far */
};

/* The system calls the module writes through; a test puts its own in to
** fail the n-th one.  Nothing else changes them.  Names are relative to
** the folder descriptor dir, so that a path as long as the system allows
** still gets a temporary. */
struct NamedfileCalls {
    /* Creates name in dir, its last six characters (XXXXXX) replaced as
    ** mkostemp does: read and write, close-on-exec, mode 0600. */
    int (*make_temp)(int dir, char *name);
    ssize_t (*write)(int fd, const void *data, size_t n);
    int (*fsync)(int fd);
    int (*close)(int fd);
    int (*rename)(int dir, const char *from, const char *to); /* renameat */
    int (*sync_folder)(int dir); /* the folder after the rename: fsync */
    /* The room of a copy in place, before its first byte: fallocate. */
    int (*fallocate)(int fd, int mode, off_t at, off_t n);
};
extern NamedfileCalls namedfile_calls;
extern const NamedfileCalls namedfile_system_calls;

/*
** Opens path for writing under the rule above, as a result, or as a
** stream with NAMEDFILE_STREAM.  Results: NAMEDFILE_OK with f->fd ready;
** NAMEDFILE_ERROR with f->error (nothing was changed); NAMEDFILE_INPUT
** when the target is a file the run reads (nothing was changed).  A FIFO
** without a reader blocks here for a result, as a shell redirection does,
** and is refused (ENXIO) for a stream.
*/
int namedfile_open(NamedFile *f, const char *path, unsigned flags = 0);

/* Writes all n bytes (again after EINTR and short writes).  0, or -1 with
** f->error set; after a failure further writes do nothing and fail. */
int namedfile_write(NamedFile *f, const void *data, size_t n);

/* Finishes the file: the temporary given the kept mode, owner, ACL and
** attributes, synced and renamed onto the target, and the folder synced; a
** file in a folder we may not write is overwritten from the spool; a
** stream, a device or a FIFO just closed.  0, or -1 with f->error (the first
** failure of the whole file): the old file is then whole and the
** temporary gone, but for two failures that come too late for that: a
** failed sync of the folder after the rename (the new file is in place,
** but may not survive a crash) and a failed copy over a file in a folder
** we may not write (the file is damaged). */
int namedfile_commit(NamedFile *f);

/* Drops what was written: the temporary removed, the old file untouched;
** a stream, a device or a FIFO is only closed.  Safe on a file never
** opened. */
void namedfile_abort(NamedFile *f);

/* Open, write, commit in one: NAMEDFILE_OK, NAMEDFILE_ERROR (with *error)
** or NAMEDFILE_INPUT (with *input when given). */
int namedfile_write_whole(const char *path, const void *data, size_t n, int *error,
                          unsigned flags = 0, std::string *input = nullptr);

/* The file that path names once its links are followed (the last target
** may not exist yet).  0, or -1 with errno (ELOOP for a loop). */
int namedfile_resolve(const char *path, std::string *target);

/* Checks, before anything is written, that path could be opened (with the
** flags of namedfile_open): no loop, no directory, no file the run reads,
** no file we may not write, and for a name not there yet a folder that
** takes it (EACCES, EROFS; EPERM for a result in an append-only folder).
** NAMEDFILE_OK, NAMEDFILE_ERROR (*error) or NAMEDFILE_INPUT (*input).
** Programs with several outputs call it for each before writing the
** first, so that a set is not left half new. */
int namedfile_check(const char *path, int *error, std::string *input = nullptr, unsigned flags = 0);

/* Notes a file the run reads (by the file itself: any path to it is then
** refused as an output).  A name that does not exist is ignored. */
void namedfile_note_input(const char *path);
/* The same for an open descriptor (name is how messages call it). */
void namedfile_note_input_fd(int fd, const char *name);
void namedfile_forget_inputs(void);

/*
** Installs the signal rule for a program (call once, early): SIGTERM,
** SIGINT, SIGHUP and SIGQUIT, where they are not ignored, remove the
** temporaries open at that moment, say on standard error
** "<program>: stopped by <signal>: <name> was not written" for each, and
** end the program by that signal; SIGXFSZ and SIGPIPE are ignored, so that
** a write past the file-size limit or into a closed pipe fails with EFBIG
** or EPIPE and is reported instead of killing the run half-way.  The
** standard descriptors are held as namedfile_hold_standard_fds says.
*/
void namedfile_guard(const char *program);

/* A standard descriptor (0, 1, 2) that is closed gets a stand-in that
** fails every transfer, so that no file the program opens takes its number
** (messages would land in an output) and what is printed there fails with
** EBADF and is reported.  For a filter that keeps SIGPIPE's default, call
** this instead of namedfile_guard. */
void namedfile_hold_standard_fds(void);

/*
** Standard output at the end of a run: flushed, and a copy of it closed (a
** network file system may report a failed write only at the close).  0
** when all that was printed there reached it, or when its reader stopped
** reading (a pipe or socket into "head" wanted no more); otherwise the
** errno of the failure, or -1 when a write failed earlier and its reason
** is no longer known.
*/
int namedfile_stdout_error(void);

/* The same, said on standard error as "<program>: cannot write standard
** output: <reason>": status, or 1 for a run that would end with 0. */
int namedfile_finish_stdout(const char *program, int status);

/* Removes the temporaries open at this moment; async-signal-safe, for a
** program with signal handlers of its own. */
void namedfile_remove_open_temps(void);

/* Makes attr start a child with the default signal dispositions and no
** signal blocked: what the guard, the program or a library changed is not
** the child's.  A stop signal (SIGHUP, SIGINT, SIGQUIT, SIGTERM) that the
** run was itself started ignoring (nohup's SIGHUP, a background job's
** SIGINT) stays ignored, as a shell's child keeps it.  0 or an errno. */
int namedfile_child_signals(posix_spawnattr_t *attr);

/*
** Reads a whole file of at most limit bytes into *data (a device, a FIFO
** or any endless source stops at the bound).  0, or an errno: EFBIG past
** the bound, EISDIR for a directory.
*/
int namedfile_read(const char *path, size_t limit, std::string *data);

/* Temporaries: the template of one for target ("<target>.kvotmp-<host>-
** <pid>-XXXXXX"), and the removal of those in dir whose writer is gone
** (with base, only those of the file base; without, those of any base):
** only regular files of the running user, named exactly by the template,
** whose writer's lock is no longer held. */
#define NAMEDFILE_TEMP_MARK ".kvotmp-"
std::string namedfile_temp_template(const std::string &target);
void namedfile_remove_dead_temps(const char *dir, const char *base);
/* Makes a temporary for target, of the kind a sweep knows (named by the
** template beside target, locked while open) for a caller that puts it
** in place itself or only needs its room (a lock's first version, a
** spool): the descriptor (read and write, close-on-exec, mode 0600) with
** its path in *name, or -1 with errno (EPERM in an append-only folder).
** The leftovers of target whose writer is gone are removed first.  The
** caller closes and removes it. */
int namedfile_make_temp(const std::string &target, std::string *name);
/* Whether folder is append-only (chattr +a): a file made there can never
** be removed again, so the module makes none there (EPERM), and neither
** should a caller that would remove it later (a lock file). */
bool namedfile_append_only(const char *folder);
/* The process id that the n bytes of text spell (1 to INT_MAX), else 0. */
int namedfile_pid_value(const char *text, size_t n);
/* 1 when host is this computer and process pid no longer runs there. */
int namedfile_process_gone(const char *host, int pid);
/* This computer's name, as temporaries carry it. */
const char *namedfile_host_name(void);

/* The permissions a new file gets: 0666 less the umask (read without
** changing it, so threads are safe). */
mode_t namedfile_new_mode(void);

#endif
