/*
** lockwait: the wait for a lock that another process holds, shared by the
** lock files (lockfile), the unit lock of an archive (kvoar_ar) and the
** write lock of a library database (kvoar_db).  A wait has the patience of
** a library lock, LOCKWAIT_TRIES tries a second apart (about 17 minutes),
** and its holder is reported on every fifth try from the one its caller
** names.  Within a try the lock is looked at far more often: after a short
** first pause that doubles up to the second, and at once when the file
** that holds the lock is let go (removed, renamed or closed after writing,
** as inotify tells), so that a lock is taken soon after its release.  This
** module also owns the holder line of a lock.  One thread.
*/
#ifndef KVO_LOCKWAIT_H
#define KVO_LOCKWAIT_H

#include <cstddef>
#include <cstdint>
#include <string>

/* The holder line of a lock: user, computer and process id. */
#define LOCKWAIT_HOLDER_LINE "%s@%s, pid = %d\n"
/* Printed when a wait gives up. */
#define LOCKWAIT_GIVE_UP_LINE "-- Giving up waiting on lock. Lockfile is \"%s\".\n"

/* The tries of a wait (the last one comes after 1000 seconds), and how
** often the holder is reported. */
enum { LOCKWAIT_TRIES = 1001, LOCKWAIT_REPORT_EVERY = 5 };

/* One wait, from lockwait_begin to lockwait_end. */
struct LockWait {
    std::string file;        /* the lock, as the giving-up line names it */
    void *waiting = nullptr; /* handed to the hook before the first pause */
    int max_tries = 1;       /* tries in all */
    int first_report = 0;    /* the first try that reports its holder */
    int period = 0;          /* milliseconds a try lasts */
    int64_t start = 0;       /* monotonic milliseconds when the wait began */
    int tries = 0;           /* the try under way, from 0 */
    int reported = -1;       /* the last try that reported, or -1 */
    int pause = 0;           /* the next pause, milliseconds */
    bool hooked = false;     /* the hook has run */
    int notify = -1;         /* inotify descriptor; -1 none (yet) */
    std::string dir;         /* the directory watched, and the file in it */
    std::string name;        /* whose release ends a pause (empty: none) */
};

/* Starts a wait for the lock file (named in the giving-up line) of at most
** max_tries tries, reporting on try first_report and every fifth after.
** waiting is what the hook is told (see lockwait_set_hook). */
void lockwait_begin(LockWait *w, const char *file, int max_tries, int first_report, void *waiting);
/* A pause ends early when path (or a file of its name with "-" or "."
** and more after it, as a database's journal) is removed, renamed, or
** closed after writing. */
void lockwait_watch(LockWait *w, const char *path);
/* The try under way, from 0. */
int lockwait_try(const LockWait *w);
/* 1 once for each try on which the holder is to be reported, else 0. */
int lockwait_report_due(LockWait *w);
/* Pauses before the next try.  Results: 1 to try again; 0 when the last
** try has been made, after the giving-up line (on the log stream). */
int lockwait_pause(LockWait *w);
void lockwait_end(LockWait *w);

/* The length of a try in milliseconds (tests shorten it; 0: no pause at
** all, each pause counts as a try); the previous value is returned. */
int lockwait_set_wait_ms(int ms);
int lockwait_wait_ms(void);

/* Run before the first pause of every wait, with the wait's waiting: a
** process lets go of what others could be waiting for while it waits. */
typedef void (*LockWaitHook)(void *waiting);
void lockwait_set_hook(LockWaitHook hook);

/* The holder line, without its line end, of process pid of this computer
** (its user the owner of the process); "unknown" for pid 0 or below. */
std::string lockwait_holder_line(int pid);

/* Sleeps ms milliseconds, signals that interrupt it notwithstanding. */
void lockwait_sleep(int ms);

#endif
