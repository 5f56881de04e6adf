/*
** Files and paths: path tests and transformations with '/' as the
** separator ('\' is accepted on input), directory listing, file deletion,
** tree removal that never follows a symbolic link, file copy through a
** temporary file, temporary names and directories.  File-system failures
** are numbered messages (mostly with the flag word 0x20002: a Warning with
** the system error text) and the operation goes on.  One thread.
*/
#ifndef KVO_FS_H
#define KVO_FS_H

#include <cstdint>
#include <cstdio>
#include <sys/types.h>

struct RBTree;

/* In place: every '\' becomes '/', or every '/' becomes '\'. */
void fs_to_forward_slashes(char *path);
void fs_to_backslashes(char *path);

int fs_is_file(const char *path); /* exists and is not a directory */
int fs_is_dir(const char *path);
int fs_dir_exists(const char *path);
int fs_stream_is_dir(FILE *stream);
/* A letter and ':' (a text test; this platform has no drives). */
int fs_has_drive_letter(const char *path);
/* The part after the last separator, else the path itself; none for none. */
const char *fs_basename(const char *path);
/* New text (free with the table's free): the path cut at its last
** separator; none when it has none. */
char *fs_dirname(const char *path);
/* The absolute form of path in buffer: "." components dropped, ".."
** components applied.  None with ERANGE when it does not fit, with ENOTDIR
** when ".." climbs above the start.  No buffer: the path itself. */
char *fs_abspath(const char *path, char *buffer, size_t size);
char *fs_getcwd(char *buffer, size_t size);
const char *fs_native_path(const char *path);
const char *fs_resolve_link(const char *path);
int64_t fs_modtime(const char *path);   /* seconds; 0 when unreadable */
int64_t fs_file_size(const char *path); /* 0 when unreadable */
/* Lower-case name of the file system holding path (static text), or none
** with message 3 unless quiet. */
const char *fs_volume_type(const char *path, int quiet);
int fs_is_nfs(const char *path);
/* Whether two paths name the same file (device and inode). */
int fs_same_file(const char *a, const char *b);
/* The '=' of a "name=path" text: the only one, or the first after which the
** rest names a readable file, else the first; none without '='. */
const char *text_find_path_assignment(const char *text);

/* callback(directory, entry name, is-directory, user) for every entry but
** "." and ".."; a symbolic link is reported as what it is, not followed.
** 0 when the directory was listed, -1 when it could not be opened (message
** 3 unless it does not exist or is no directory). */
typedef void (*FsListFunction)(const char *directory, const char *name, int is_dir, void *user);
int fs_list_dir(const char *directory, FsListFunction callback, void *user);
void fs_delete_file(const char *path, int trace);
int fs_delete_file_quiet(const char *path); /* 1 deleted or absent */
void fs_remove_dir(const char *path);
/* Deletes what directory holds (with whole also the directory).  Entries
** whose full name "%s/%s" is in excluded are kept; with whole 0 so is an
** entry "_lock".  Symbolic links are deleted, never followed. */
void fs_remove_tree(const char *directory, int whole, int verbose, RBTree *excluded);
/* 1 when the directory and all it held are gone; 0 at the first failure. */
int fs_remove_tree_quiet(const char *directory);

/* Copies source to destination through a temporary file beside the
** destination, so that a failure leaves an existing destination whole.
** 0, or 7 (open), 8 (read), 9 (write); with out, the message text is
** handed back there (a new text; none on success) instead of printed.
** A destination that is the source itself is refused with 7. */
int fs_copy_file(const char *destination, const char *source, char **out, const char *kind);

/* Temporary names.  The system temporary directory ($TMPDIR, else the
** system's default) without a trailing '/', read once; none when it is not
** a directory. */
const char *fs_temp_dir(void);
/* Creates "%s/%sXXXXXX" with mode; the new name (free with the table's
** free) or none after message 3. */
char *fs_make_temp_in(const char *directory, const char *name, mode_t mode);
/* A new temporary file in the temporary directory, else in "."; its name. */
char *fs_make_temp_file(const char *name);
/* Makes a directory from a template ending in "XXXXXX", mode 0700: the
** template, or none. */
char *fs_make_temp_dir(char *template_name);

/* The full path of a library directory (one holding "_info"), in new text
** (free with mem_free), or none. */
char *lib_dir_canonical(const char *path, int quiet);

#endif
