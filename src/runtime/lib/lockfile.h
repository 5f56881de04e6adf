/*
** Lock files: a file whose existence means that a lock is taken and whose
** one line, "%s@%s, pid = %d\n", names the holder (user, computer, process
** id).  Exclusivity rests on exclusive creation alone; callers keep their
** own tables of the locks they hold.  A lock file holding only "lock" is
** stale and is cleared when found.
*/
#ifndef KVO_LOCKFILE_H
#define KVO_LOCKFILE_H

#include "kvoar.h"

/* The holder line of a lock file. */
#define LOCKFILE_OWNER_LINE "%s@%s, pid = %d\n"

enum { LOCKFILE_BUSY = 0, LOCKFILE_TAKEN = 1, LOCKFILE_FAILED = 2 };

/* 1 when the lock was taken, 0 when its file exists (held by someone else;
** with report set the holder is reported, or a stale file cleared), 2 when
** it could not be created.  object and spare are not used. */
int lockfile_acquire(const char *lock_path, void *object, void *spare, int report);
/* Deletes the lock file; a failure is a warning (message 31). */
void lockfile_release(const char *lock_path);
int lockfile_create(const char *lock_path, int store_kind);
/* Writes the holder line and closes h (in every case): 1 on success. */
int lockfile_write_owner(KvoarHandle *h, const char *lock_path);
void lockfile_report_owner(const char *lock_path);

#endif
