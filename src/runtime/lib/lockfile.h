/*
** Lock files: a file whose existence means that a lock is taken and whose
** one line, "%s@%s, pid = %d\n", names the holder (user, computer, process
** id).  Exclusivity rests on exclusive creation alone; callers keep their
** own tables of the locks they hold.  A plain lock file appears whole,
** its line already in it.  A lock file holding only "lock", naming this
** computer and a process that no longer runs, or holding no line that
** could name a holder (nothing, blanks, a process id that no process can
** have), is stale and is cleared when found.  A lock that is not a
** regular file is refused, never waited for.  The waiting itself is
** lockwait's.
*/
#ifndef KVO_LOCKFILE_H
#define KVO_LOCKFILE_H

#include "kvoar.h"
#include "lockwait.h"
#include "namedfile.h"
#include "sysio.h"

/* The holder line of a lock file. */
#define LOCKFILE_OWNER_LINE LOCKWAIT_HOLDER_LINE
/* Printed when a wait for a lock gives up. */
#define LOCKFILE_GIVE_UP_LINE LOCKWAIT_GIVE_UP_LINE
/* Printed when a lock without a holder line is cleared. */
#define LOCKFILE_NO_HOLDER_LINE "-- Clearing lock without a holder line. Lockfile is \"%s\".\n"
/* Printed once when a dead lock cannot be removed by this user (a sticky
** folder's lock of another user): its line, and the lock. */
#define LOCKFILE_CANNOT_CLEAR_LINE                                                                 \
    "-- Lock by \"%s\" is dead, and this user may not remove it. Lockfile is \"%s\".\n"
/* Printed when a lock is refused because it is not a regular file. */
#define LOCKFILE_NOT_A_FILE_LINE                                                                   \
    "-- Cannot take a lock that is not a regular file. Lockfile is \"%s\".\n"
/* A plain lock's temporary, where the file system has no unnamed files:
** "<lock>" LOCKFILE_TEMP_MARK "<computer>-<process id>-" and six random
** characters (namedfile_temp_template). */
#define LOCKFILE_TEMP_MARK NAMEDFILE_TEMP_MARK

/* Tries of a lock wait: about 17 minutes in all. */
enum { LOCKFILE_WAIT_TRIES = LOCKWAIT_TRIES, LOCKFILE_WAIT_REPORT_EVERY = LOCKWAIT_REPORT_EVERY };

enum { LOCKFILE_BUSY = 0, LOCKFILE_TAKEN = 1, LOCKFILE_FAILED = 2 };

/* 1 when the lock was taken, 0 when its file exists (held by someone else;
** with report set the holder is reported, or a stale file cleared), 2 when
** it could not be created or is not a regular file.  object and spare are
** not used. */
int lockfile_acquire(const char *lock_path, void *object, void *spare, int report);
/* Deletes the lock file; a failure is a warning (message 31). */
void lockfile_release(const char *lock_path);
int lockfile_create(const char *lock_path, int store_kind);
/* Writes the holder line and closes h (in every case): 1 on success. */
int lockfile_write_owner(KvoarHandle *h, const char *lock_path);
void lockfile_report_owner(const char *lock_path);

/* Takes the lock, waiting for another holder (lockwait: max_tries tries a
** second apart, each looked at often): a stale lock is cleared as soon as
** it is seen and taken at once, the holder is reported (message 6) on
** tries 0, 5, 10 and so on.  LOCKFILE_TAKEN once taken; LOCKFILE_FAILED at
** once when the lock cannot be created; LOCKFILE_BUSY, with the giving-up
** line printed, when the last try found it held. */
int lockfile_wait(const char *lock_path, int max_tries);
/* Whether plain locks are written into unnamed files (on by default; off,
** named temporaries serve, as on file systems without unnamed files); the
** previous setting is returned.  For tests. */
int lockfile_use_unnamed_files(int on);

#endif
