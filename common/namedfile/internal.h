/*
** What the files of the one writer share among themselves, and no program
** sees: each file keeps one concern of the rule in namedfile.h
** (temporaries and their sweep; paths and the run's inputs; what a
** replacement keeps; the guard of signals and standard streams; open,
** write and commit).
*/
#ifndef KVO_NAMEDFILE_INTERNAL_H
#define KVO_NAMEDFILE_INTERNAL_H

#include "namedfile.h"

#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>

#include <string>

namespace namedfile_detail {

inline std::string folder_of(const std::string &path)
{
    size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

inline std::string base_of(const std::string &path)
{
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

/* A lock over the whole file, for fcntl. */
inline struct flock whole_file(short type)
{
    struct flock l;
    memset(&l, 0, sizeof l);
    l.l_type = type;
    l.l_whence = SEEK_SET;
    return l;
}

/* temp.cpp: the system's way of making a temporary (NamedfileCalls). */
int system_make_temp(int dir, char *name);
/* The folder of target, opened for the *at calls: for reading where we
** may, so that it can be synced; else only as a place. */
int open_folder(const std::string &target, bool *syncs);
/* Sweeps the leftovers of base in dir (the folder path names), once a
** process. */
void sweep_once(int dir, const std::string &path, const std::string &base);
/* A temporary made in dir from the template *name and locked: the
** descriptor with *name its name, or -1. */
int make_locked_temp(int dir, std::string *name);
/* Whether the folder open as dir is append-only (chattr +a). */
bool folder_append_only(int dir);

/* guard.cpp: the table of open temporaries that a signal handler reads.
** A slot for the temporary temp (named within dir when dir >= 0) of the
** file name: its number, or -1 when all are taken. */
int take_slot(int dir, const std::string &temp, const std::string &name);
void release_slot(int &slot);

/* examine.cpp: what namedfile_check and namedfile_open share: the target
** and, when it exists, its stat, and the descriptor of the run it names
** (or -1).  NAMEDFILE_* result. */
int examine(const char *path, std::string *target, struct stat *st, bool *exists, int *descriptor,
            int *error, std::string *input);

/* attributes.cpp: gives f's temporary what the old file had beyond its
** bytes.  0 or an errno. */
int keep_attributes(NamedFile *f);

/* namedfile.cpp: the first failure of f noted (error, or EIO for none):
** -1. */
int fail(NamedFile *f, int error);
/* Writes all n bytes to fd for f (again after EINTR and short writes): 0,
** or -1 with the failure noted. */
int write_all(NamedFile *f, int fd, const void *data, size_t n);
/* Syncs *fd (unless f asks for no syncs) and closes it, the first failure
** noted. */
void sync_and_close(NamedFile *f, int *fd);
void close_folder(NamedFile *f);

/* in_place.cpp: a result written over a file in a folder we may not write
** (base in f->dir): opened, with its spool.  0, or -1 with the failure
** noted. */
int open_spooled(NamedFile *f, const std::string &base);
/* The spool copied over the file.  0, or -1 with the failure noted. */
int commit_spooled(NamedFile *f);

} // namespace namedfile_detail

#endif
