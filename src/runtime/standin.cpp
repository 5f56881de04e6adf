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

void dstr_init(StrBuf *b, void *(*a)(size_t), void *(*r)(void *, size_t), void (*f)(void *)) {
  b->text = b->inline_store; b->length = 0; b->capacity = 200; b->inline_store[0] = 0;
  b->allocate = a ? a : malloc; b->reallocate = r; b->free = f ? f : ::free;
}
static void dstr_init_default(StrBuf *b) { dstr_init(b, malloc, realloc, ::free); }
void dstr_free(StrBuf *b) { if (b->text != b->inline_store) b->free(b->text); b->text = b->inline_store; b->capacity = 200; b->length = 0; b->inline_store[0] = 0; }
static void reserve(StrBuf *b, uint32_t n) {
  if (n <= b->capacity) return;
  char *p = (char *)b->allocate(n);
  memcpy(p, b->text, b->length + 1);
  if (b->text != b->inline_store) b->free(b->text);
  b->text = p; b->capacity = n;
}
char *dstr_set(StrBuf *b, const char *t) { std::string s(t); reserve(b, s.size() * 2 + 1); memcpy(b->text, s.c_str(), s.size() + 1); b->length = s.size(); return b->text; }
char *dstr_append(StrBuf *b, const char *t, long n) { if (n < 0) n = strlen(t); reserve(b, 2 * (b->length + n) + 1); memmove(b->text + b->length, t, n); b->length += n; b->text[b->length] = 0; return b->text; }
char *dstr_append_char(StrBuf *b, int c) { char ch = (char)c; return dstr_append(b, &ch, 1); }
char *dstr_set_length(StrBuf *b, size_t n) { reserve(b, n + 1); b->length = n; b->text[n] = 0; return b->text; }
char *dstr_vprintf(StrBuf *b, const char *f, va_list ap) { va_list c; va_copy(c, ap); int n = vsnprintf(nullptr, 0, f, c); va_end(c); reserve(b, n + 1); vsnprintf(b->text, n + 1, f, ap); b->length = n; return b->text; }
char *dstr_printf(StrBuf *b, const char *f, ...) { va_list ap; va_start(ap, f); dstr_vprintf(b, f, ap); va_end(ap); return b->text; }
char *dstr_append_printf(StrBuf *b, const char *f, ...) { va_list ap; va_start(ap, f); StrBuf t; dstr_init_default(&t); dstr_vprintf(&t, f, ap); va_end(ap); dstr_append(b, t.text, t.length); dstr_free(&t); return b->text; }
int dstr_read_line(StrBuf *b, FILE *s) { b->length = 0; b->text[0] = 0; int c, any = 0; while ((c = getc(s)) != EOF) { any = 1; dstr_append_char(b, c); if (c == '\n') return 1; } return any; }

void *mem_calloc(size_t n) { void *p = calloc(1, n ? n : 1); if (!p) abort(); return p; }
void *mem_realloc(void *p, size_t n) { p = realloc(p, n); if (!p) abort(); return p; }
void mem_free(void *p) { free(p); }
char *mem_strdup(const char *s) { return s ? strdup(s) : nullptr; }

struct RBTree { RBCompare cmp; std::map<std::string, void *> m; };
RBTree *RBcreate(RBCompare cmp, void *(*)(size_t), void (*)(void *)) { RBTree *t = new RBTree; t->cmp = cmp; return t; }
void **RBinsert(RBTree *t, const void *key, void *item) { auto r = t->m.emplace((const char *)key, item); return r.second ? nullptr : &r.first->second; }
void *RBfind(RBTree *t, const void *key) { auto i = t->m.find((const char *)key); return i == t->m.end() ? nullptr : i->second; }

int msg_error_count;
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
static std::string g_fmt;
const char *msg_format_va(int number, unsigned flags, va_list ap) {
  auto i = kMsgs.find(number);
  if (i == kMsgs.end()) return nullptr;
  int sev = i->second.first;
  if (flags & 0x10000) sev = 0; else if (flags & 0x20000) sev = 1; else if (flags & 0x40000) sev = 2;
  int e = errno;
  char buf[4096];
  vsnprintf(buf, sizeof buf, i->second.second, ap);
  std::string t = buf;
  for (size_t p; (p = t.find("\r\n")) != std::string::npos;) t.replace(p, 2, "\n");
  g_fmt = std::string("** ") + kSev[sev] + ": (" + std::to_string(number) + ") " + t;
  if ((flags & 2) && e) g_fmt += std::string(strerror(e)) + ". (errno = " + std::to_string(e) + ")\n";
  errno = e;
  return g_fmt.c_str();
}
int msg_emit(int number, unsigned flags, ...) {
  auto i = kMsgs.find(number);
  if (i == kMsgs.end()) return 0;
  int sev = i->second.first;
  if (flags & 0x20000) sev = 1;
  if (sev >= 2) msg_error_count++;
  va_list ap; va_start(ap, flags);
  const char *t = msg_format_va(number, flags, ap);
  va_end(ap);
  if (!(flags & 0x80)) log_printf("%s", t);
  if (flags & 0x81) { fputs(t, stdout); fflush(stdout); }
  return 0;
}

FILE *log_stream;
void log_printf(const char *f, ...) { if (!log_stream) log_stream = stdout; va_list ap; va_start(ap, f); vfprintf(log_stream, f, ap); va_end(ap); fflush(log_stream); }

static std::string g_env;
const char *sys_getenv(const char *n) { const char *v = getenv(n); if (!v) return nullptr; g_env = v; return g_env.c_str(); }
int sys_putenv(const char *t) { std::string s(t); size_t e = s.find('='); return setenv(s.substr(0, e).c_str(), s.substr(e + 1).c_str(), 1); }
uint32_t sys_random(void) { uint32_t v; arc4random_buf(&v, sizeof v); return v; }
const char *sys_host_name() { static char b[64]; if (gethostname(b, sizeof b)) return "<somewhere>"; return b; }
const char *sys_user_name() { const char *u = getenv("USER"); return u ? u : "<someone>"; }
void fs_remove_tree(const char *dir, int whole, int, RBTree *) {
  DIR *d = opendir(dir); if (!d) return;
  while (dirent *e = readdir(d)) {
    std::string n = e->d_name; if (n == "." || n == "..") continue;
    std::string p = std::string(dir) + "/" + n; struct stat st;
    if (lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) fs_remove_tree(p.c_str(), 1, 0, nullptr); else unlink(p.c_str());
  }
  closedir(d); if (whole) rmdir(dir);
}

const uint32_t *rt_char_class_table() {
  static uint32_t t[256]; static bool done;
  if (!done) {
    for (int c = 'A'; c <= 'Z'; c++) t[c] |= 1; for (int c = 0xC0; c <= 0xDE; c++) if (c != 0xD7) t[c] |= 1;
    for (int c = 'a'; c <= 'z'; c++) t[c] |= 2; for (int c = 0xDF; c <= 0xFF; c++) if (c != 0xF7) t[c] |= 2;
    for (int c = '0'; c <= '9'; c++) t[c] |= 4 | 0x80;
    for (int c : {9, 10, 11, 12, 13}) t[c] |= 8; t[' '] |= 0x40; t[0xA0] |= 0x40;
    done = true;
  }
  return t;
}
int text_is_integer(const char *s, int32_t *v) { char *e; long x = strtol(s, &e, 10); *v = (int)x; return *s && !*e; }
