/*
** The runtime's process and system layer (the log stream and its printers
** are log.h's, included here): process exit, host and user names, memory and
** processor counts, time, pseudo-random numbers and the temporary
** directory.  One thread.
*/
#ifndef KVO_SYS_H
#define KVO_SYS_H

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "dstr.h"
#include "log.h"

/* Ends the process with status (open streams are flushed). */
[[noreturn]] void sys_exit(int status);

/* Static 64-byte buffers; "<somewhere>" and "<someone>" when unknown. */
const char *sys_host_name(void);
const char *sys_user_name(void);
/* Physical memory in megabytes, rounded to the nearest; read once. */
unsigned long sys_physical_mb(void);
/* Number of processors; read once. */
int sys_cpu_count(void);
void sys_ftime(long long *seconds, int *milliseconds);
double sys_time_seconds(void);

/* Pseudo-random numbers: a seed from the process id and the time, a
** 15-bit linear congruential generator and a 30-bit pair of it, and
** sys_random from the system's random source (the generator when that
** fails). */
uint32_t sys_seed(void);
int sys_rand15(void);
int sys_rand30(void);
uint32_t sys_random(void);

/* Skips white space and reads a signed decimal 64-bit number; 0 with EINVAL
** when there is none; *end points after the digits. */
int64_t rt_strtoll_dec(const char *text, char **end);

/* Release hook for an in-memory file image: nothing on this platform. */
void sys_unmap_hook(void *address, size_t length);
void sys_unused_hook(void);
void sys_unused_hook2(void);
void sys_unused_hook3(void);

/* Initialises the Tcl library once for the environment calls below; the
** message system calls it too. */
void rt_tcl_init(void);
/* The variable's value, valid until the next call; none when unset. */
const char *sys_getenv(const char *name);
/* Sets a variable from "name=value" so that Tcl's env array sees it too. */
int sys_putenv(const char *assignment);
int64_t sys_time64(void);
int sys_fstat(int fd, struct stat *out);
int sys_stat(const char *path, struct stat *out);

#endif
