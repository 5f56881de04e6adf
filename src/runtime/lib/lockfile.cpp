/*
** Lock files (see lockfile.h).
*/
#include "lockfile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "msg.h"
#include "pool.h"
#include "sys.h"


/* A few immediate retries when the system asks for one; never a spin. */
static const int kAgainTries = 100;

int lockfile_write_owner(KvoarHandle *h, const char *lock_path)
{
  StrBuf line;
  dstr_init(&line, nullptr, nullptr, nullptr);
  dstr_printf(&line, LOCKFILE_OWNER_LINE, sys_user_name(), sys_host_name(), (int)getpid());
  int32_t n = kvoarWrite(h, line.text, 1, (int32_t)line.length);
  bool written = n == (int32_t)line.length;
  dstr_free(&line);
  if (!written) {
    msg_emit(MSGNO_WRITE_PROBLEM, MSGF_AS_WARNING | MSGF_SYSERR, "lock", lock_path);
    kvoarCloseFile(h);
    return 0;
  }
  if (kvoarCloseFile(h) != 0) {
    msg_emit(MSGNO_CLOSE_PROBLEM, MSGF_AS_WARNING | MSGF_SYSERR, "lock", lock_path);
    return 0;
  }
  return 1;
}

int lockfile_create(const char *lock_path, int store_kind)
{
  for (int tries = 0; tries < kAgainTries; tries++) {
    KvoarHandle *h;
    if (store_kind == STORE_PLAIN) {
      KvoarOpenOptions opts = {O_WRONLY | O_CREAT | O_EXCL, 0644, nullptr};
      h = kvoarOpen(lock_path, KVOAR_QUIET, STORE_PLAIN, STREAM_FD, &opts);
    } else {
      h = kvoarOpenByKind(lock_path, KVOAR_WRITE | KVOAR_EXCLUSIVE | KVOAR_QUIET, store_kind);
    }
    if (h) {
      if (lockfile_write_owner(h, lock_path)) return LOCKFILE_TAKEN;
      /* No lock without a holder line stays behind. */
      kvoarUnlink(lock_path, store_kind);
      return LOCKFILE_FAILED;
    }
    if (errno == EAGAIN) continue;
    if (errno == EEXIST) return LOCKFILE_BUSY;
    break;
  }
  msg_emit(MSGNO_OPEN_FAILED, MSGF_AS_WARNING | MSGF_SYSERR, "lock", lock_path, "create");
  return LOCKFILE_FAILED;
}

/* Whether a holder line is the stale marker "lock". */
static bool is_stale_line(const char *line)
{
  size_t n = strcspn(line, "\r\n");
  return n == 4 && strncmp(line, "lock", 4) == 0;
}

void lockfile_report_owner(const char *lock_path)
{
  int kind = kvoarPathKind(lock_path);
  KvoarHandle *h = kvoarOpenByKind(lock_path, KVOAR_READ | KVOAR_QUIET, kind);
  if (!h) {
    msg_emit(MSGNO_LOCK_WAIT, 0, "unknown", lock_path);
    return;
  }
  char line[1024];
  if (!kvoarFGets(line, sizeof line, h)) line[0] = '\0';
  kvoarCloseFile(h);
  if (is_stale_line(line)) {
    if (kvoarUnlink(lock_path, kind) != 0)
      msg_emit(MSGNO_UNLINK_FAILED, MSGF_SYSERR, lock_path);
    return;
  }
  size_t n = strlen(line);
  if (n && line[n - 1] == '\n') line[--n] = '\0';
  msg_emit(MSGNO_LOCK_WAIT, 0, n ? line : "unknown", lock_path);
}

int lockfile_acquire(const char *lock_path, void *object, void *spare, int report)
{
  (void)object;
  (void)spare;
  int kind = kvoarPathKind(lock_path);
  int r = lockfile_create(lock_path, kind);
  if (r == LOCKFILE_BUSY && report) lockfile_report_owner(lock_path);
  return r;
}

void lockfile_release(const char *lock_path)
{
  if (!lock_path) return;
  /* A lock inside an archive or database unit goes in that store form. */
  int kind = kvoarPathKind(lock_path);
  if (kind != STORE_PLAIN ? kvoarDeleteFilePath(lock_path, kind) != 0 : unlink(lock_path) != 0)
    msg_emit(MSGNO_UNLINK_FAILED, MSGF_AS_WARNING | MSGF_SYSERR, lock_path);
}
