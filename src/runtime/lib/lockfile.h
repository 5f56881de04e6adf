/*
** Lock files: a file whose existence means that a lock is taken and whose
** one line, "%s@%s, pid = %d\n", names the holder (user, computer, process
** id).  Exclusivity rests on exclusive creation alone; callers keep their
** own tables of the locks they hold.  A plain lock file appears whole,
** its line already in it.  A lock file holding only "lock", naming this
** computer and a process that no longer runs, or holding no readable line
** at all, is stale and is cleared when found.
*/
#ifndef KVO_LOCKFILE_H
#define KVO_LOCKFILE_H

#include "kvoar.h"

/* The holder line of a lock file. */
#define LOCKFILE_OWNER_LINE "%s@%s, pid = %d\n"
/* Printed when a wait for a lock gives up. */
#define LOCKFILE_GIVE_UP_LINE "-- Giving up waiting on lock. Lockfile is \"%s\".\n"
/* Printed when a lock without a readable holder line is cleared. */
#define LOCKFILE_NO_HOLDER_LINE "-- Clearing lock without a holder line. Lockfile is \"%s\".\n"
/* A plain lock's temporary, where the file system has no unnamed files:
** "<lock>" LOCKFILE_TEMP_MARK "<computer>-<process id>-" and six random
** characters. */
#define LOCKFILE_TEMP_MARK ".kvotmp-"

/* Tries of a lock wait: one a second, so about 17 minutes in all. */
enum { LOCKFILE_WAIT_TRIES = 1001, LOCKFILE_WAIT_REPORT_EVERY = 5 };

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

/* Takes the lock, waiting for another holder: one try a second, the holder
** reported (message 6, a stale lock cleared) on tries 0, 5, 10 and so on.
** LOCKFILE_TAKEN once taken; LOCKFILE_FAILED at once when the lock cannot be
** created; LOCKFILE_BUSY, with the giving-up line printed, when max_tries
** tries found it held. */
int lockfile_wait(const char *lock_path, int max_tries);
/* The pause between two tries of a wait, in milliseconds (tests shorten
** it); the previous value is returned. */
int lockfile_set_wait_ms(int ms);
int lockfile_wait_ms(void);
/* Whether plain locks are written into unnamed files (on by default; off,
** named temporaries serve, as on file systems without unnamed files); the
** previous setting is returned.  For tests. */
int lockfile_use_unnamed_files(int on);

#endif
