// TEMPORARY stand-ins; see standin.h.
#include "standin.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

// Supplies a string-keyed tree, a small message catalogue with its formatter and emitter, a log
// stream and some system helpers. The tree is a std::map ordered by key text, and the comparison
// function is stored without being consulted. msg_emit takes its text from msg_format_va and
// passes it to log_printf, standard output or both.
struct RBTree { RBCompare cmp; std::map<std::string, void *> m; };
RBTree *RBcreate(RBCompare cmp, void *(*)(size_t), void (*)(void *)) { RBTree *t = new RBTree; t->cmp = cmp; return t; }
// A duplicate key keeps the old item and returns the address of its slot, through which the caller
// can replace it; a new key returns null.
void **RBinsert(RBTree *t, const void *key, void *item) { auto r = t->m.emplace((const char *)key, item); return r.second ? nullptr : &r.first->second; }
void *RBfind(RBTree *t, const void *key) { auto i = t->m.find((const char *)key); return i == t->m.end() ? nullptr : i->second; }

int msg_error_count;
// Each number maps to an index into kSev and a printf format, whose conversions the caller's
// arguments must match.
static const std::map<int, std::pair<int, const char *>> kMsgs = {
  {6, {1, "-- Waiting for lock by \"%s\". Lockfile is \"%s\".\r\n"}},
  {7, {2, "Failed to open %s file \"%s\" in %s mode.\r\n"}},
  {8, {3, "Problem while reading %s file \"%s\".\r\n"}},
  {9, {3, "Problem while writing %s file \"%s\".\r\n"}},
  {10, {2, "Problem closing %s file \"%s\".\r\n"}},
  {14, {1, "Failed to open \"%s\" specified by the %s environment variable.\r\n"}},
  {18, {1, "Environment variable PQN_LOCATION_MAP does not point to a valid path: \"%s\".\r\n"}},
  {21, {2, "Unable to expand \"%s\".\r\n"}},
  {30, {1, "Cannot create lock at \"%s\". Too many libraries locked. (Max %d)\r\n"}},
  {31, {2, "Unable to unlink file \"%s\".\r\n"}},
  {41, {2, "Failed to rename the %s \"%s\" to \"%s\".\r\n"}},
  {155, {2, "The -tarvenixini option is not allowed in files specified with -f <file>.\r\n"}},
  {156, {2, "Missing argument for the -tarvenixini option.\r\n"}},
  {8487, {1, "GenerateFormat variable of tarvenix.ini has invalid value.\r\n"}},
};
static const char *kSev[] = {"Note", "Warning", "Error", "Fatal", "INTERNAL ERROR"};
// Holds the last formatted message; the returned pointer is good until the next call.
static std::string g_fmt;
const char *msg_format_va(int number, unsigned flags, va_list ap) {
  auto i = kMsgs.find(number);
  if (i == kMsgs.end()) return nullptr;
  int sev = i->second.first;
  if (flags & 0x10000) sev = 0; else if (flags & 0x20000) sev = 1; else if (flags & 0x40000) sev = 2;
  // Saved before formatting, which may change errno, then used for the suffix and restored.
  int e = errno;
  char buf[4096];
  vsnprintf(buf, sizeof buf, i->second.second, ap);
  std::string t = buf;
  for (size_t p; (p = t.find("\r\n")) != std::string::npos;) t.replace(p, 2, "\n");
  g_fmt = std::string("** ") + kSev[sev] + ": (" + std::to_string(number) + ") " + t;
  // Message 31 with flag 2 and errno 2 ends in "(errno = 2)" on a line of its own.
  if ((flags & 2) && e) g_fmt += std::string(strerror(e)) + ". (errno = " + std::to_string(e) + ")\n";
  errno = e;
  return g_fmt.c_str();
}
int msg_emit(int number, unsigned flags, ...) {
  auto i = kMsgs.find(number);
  // Unknown numbers are dropped here, before the null text could reach the output calls.
  if (i == kMsgs.end()) return 0;
  int sev = i->second.first;
  if (flags & 0x20000) sev = 1;
  // Counted after the flag is applied, so message 7 lowered to a warning does not count.
  if (sev >= 2) msg_error_count++;
  va_list ap; va_start(ap, flags);
  const char *t = msg_format_va(number, flags, ap);
  va_end(ap);
  // 0x80 bypasses the log and prints on standard output only; 0x01 does both.
  if (!(flags & 0x80)) log_printf("%s", t);
  if (flags & 0x81) { fputs(t, stdout); fflush(stdout); }
  return 0;
}

FILE *log_stream;
void log_printf(const char *f, ...) { if (!log_stream) log_stream = stdout; va_list ap; va_start(ap, f); vfprintf(log_stream, f, ap); va_end(ap); fflush(log_stream); }

uint32_t sys_random(void) { uint32_t v; arc4random_buf(&v, sizeof v); return v; }
const char *sys_host_name() { static char b[64]; if (gethostname(b, sizeof b)) return "<somewhere>"; return b; }
const char *sys_user_name() { const char *u = getenv("USER"); return u ? u : "<someone>"; }
// With whole 0 the directory is emptied but kept; subdirectories go entirely. lstat makes a
// symbolic link count as a file, so its target is not entered.
void fs_remove_tree(const char *dir, int whole, int, RBTree *) {
  DIR *d = opendir(dir); if (!d) return;
  while (dirent *e = readdir(d)) {
    std::string n = e->d_name; if (n == "." || n == "..") continue;
    std::string p = std::string(dir) + "/" + n; struct stat st;
    if (lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) fs_remove_tree(p.c_str(), 1, 0, nullptr); else unlink(p.c_str());
  }
  closedir(d); if (whole) rmdir(dir);
}

