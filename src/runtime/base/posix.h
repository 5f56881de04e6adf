/*
** The few POSIX calls that the runtime reaches through its own names:
** 64-bit truncate, seek and tell, temporary files with unpredictable names.
** Failures set errno and answer -1 or none.
*/
#ifndef KVO_POSIX_H
#define KVO_POSIX_H

#include <cstdint>
#include <cstdio>

/* The errno value for a system error code of the older platform: 1 or 131
** EINVAL, 5 EACCES, 6 EBADF, any other EIO. */
int posix_errno_from_win(unsigned long code);
/* 1 with the system handle of an open descriptor, or 0 with EBADF. */
int posix_os_handle(int descriptor, int *handle);
/* 1, or 0 with ESPIPE for a character device, pipe or socket. */
int posix_check_seekable(int handle);
/* method 0 from the start, 1 from the position, 2 from the end; the new
** position or -1. */
int64_t posix_seek(int method, int handle, int64_t distance);
/* Sets the length of an open file; the file position stays where it was.
** EBADF for a bad descriptor, ESPIPE for a device or pipe. */
int posix_ftruncate64(int descriptor, int64_t length);
int posix_fseek64(FILE *stream, int64_t offset, int whence);
int64_t posix_ftell64(FILE *stream);
/* Replaces the trailing "XXXXXX" of template by random characters and
** creates that file exclusively with mode 0600: the descriptor, or -1
** (EINVAL when the template does not end with "XXXXXX"). */
int posix_mkstemp(char *template_name);
/* Fills the trailing "XXXXXX" of template with one try's characters;
** 0, or -1 with EINVAL. */
int posix_temp_name(char *template_name);
/* A temporary file, already deleted, open for reading and writing: in
** TMPDIR, the current directory or the system default. */
FILE *posix_tmpfile(void);

#endif
