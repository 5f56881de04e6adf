/*
 * Temporary stand-ins; see standin_deps.h.
 */
#include "standin_deps.h"
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>
#include <unistd.h>

struct RBTree { RBCompare cmp; std::vector<void *> items; };
RBTree *RBcreate(RBCompare cmp, void *(*)(size_t), void (*)(void *)) { RBTree *t = new RBTree; t->cmp = cmp; return t; }
static size_t lb(RBTree *t, const void *key)
{ size_t lo = 0, hi = t->items.size(); while (lo < hi) { size_t m = (lo + hi) / 2; if (t->cmp(key, t->items[m]) > 0) lo = m + 1; else hi = m; } return lo; }
void **RBinsert(RBTree *t, const void *key, void *item)
{ size_t i = lb(t, key); if (i < t->items.size() && t->cmp(key, t->items[i]) == 0) return &t->items[i]; t->items.insert(t->items.begin() + i, item); return nullptr; }
void *RBfind(RBTree *t, const void *key) { if (!t) return nullptr; size_t i = lb(t, key); if (i < t->items.size() && t->cmp(key, t->items[i]) == 0) return t->items[i]; return nullptr; }
void *RBdelete(RBTree *t, const void *key) { size_t i = lb(t, key); if (i < t->items.size() && t->cmp(key, t->items[i]) == 0) { void *r = t->items[i]; t->items.erase(t->items.begin() + i); return r; } return nullptr; }
void *RBfirst(RBTree *t) { return t && !t->items.empty() ? t->items[0] : nullptr; }
int RBcount(RBTree *t) { return t ? (int)t->items.size() : 0; }
void RBwalkWith(RBTree *t, void (*fn)(void *, void *), void *data) { if (!t) return; std::vector<void *> c = t->items; for (void *i : c) fn(i, data); }
void RBdestroy(RBTree *t) { delete t; }

typedef std::unordered_multimap<uint32_t, void *> HMap;
void *htab_init(StrHashTable *t, uint32_t (*hash)(const void *), int (*eq)(const void *, const void *),
                void *(*a)(void *, size_t), void (*f)(void *, void *), void (*item_free)(void *, void *), void *data, int)
{ t->hash = hash; t->equal = eq; t->allocate = a; t->free = f; t->item_free = item_free; t->data = data; t->slot_array = new HMap; t->count = 0; t->slots = 1; return t->slot_array; }
void *htab_insert(StrHashTable *t, void *item) { ((HMap *)t->slot_array)->emplace(t->hash(item), item); t->count++; return item; }
void *htab_find(StrHashTable *t, const void *key)
{ auto r = ((HMap *)t->slot_array)->equal_range(t->hash(key)); for (auto i = r.first; i != r.second; ++i) if (t->equal(i->second, key)) return i->second; return nullptr; }
void htab_clear(StrHashTable *t) { HMap *m = (HMap *)t->slot_array; if (!m) return; if (t->item_free) for (auto &p : *m) t->item_free(t->data, p.second); delete m; t->slot_array = nullptr; t->slots = 0; t->count = 0; }
uint32_t htab_hash_string(const char *text)
{ uint32_t h = 0; for (const signed char *p = (const signed char *)text; *p; p++) { h = (h << 4) + *p; uint32_t g = h & 0xF0000000u; if (g) h ^= g ^ (g >> 24); } return h; }

int msg_emit(int number, unsigned flags, ...) { (void)flags; fprintf(stdout, "** Error: (%d) message\n", number); fflush(stdout); return 0; }
void log_printf(const char *fmt, ...) { va_list ap; va_start(ap, fmt); vfprintf(stdout, fmt, ap); va_end(ap); fflush(stdout); }

struct KvoarHandle { FILE *f; };
KvoarHandle *kvoarOpenByKind(const char *path, unsigned flags, int)
{
    const char *mode = (flags & KVOAR_WRITE) ? ((flags & KVOAR_READ) ? "w+b" : "wb") : "rb";
    FILE *f;
    if (flags & KVOAR_EXCLUSIVE) { f = fopen(path, "wxb"); } else f = fopen(path, mode);
    if (!f) { if (!(flags & KVOAR_QUIET)) msg_emit(7, 2, "", path, mode); return nullptr; }
    return new KvoarHandle{f};
}
int kvoarClose(KvoarHandle *h, int) { int r = fclose(h->f); delete h; return r; }
int kvoarReadLine(KvoarHandle *h, StrBuf *buf)
{
    int c;
    while ((c = getc(h->f)) == '\r' || c == '\n') ;
    if (c == EOF) return 0;
    do { dstr_append_char(buf, c); } while ((c = getc(h->f)) != EOF && c != '\r' && c != '\n');
    return 1;
}
int kvoarWrite(KvoarHandle *h, const void *data, int size, int count)
{ if (size <= 0 || count <= 0) return 0; size_t n = fwrite(data, size, count, h->f); return n < (size_t)count ? -1 : (int)n; }
int kvoarStat(KvoarHandle *h, struct stat *st) { return fstat(fileno(h->f), st); }
int kvoarSync(KvoarHandle *h) { if (fflush(h->f)) return -1; return fsync(fileno(h->f)); }
int kvoarAccess(const char *path, int mode, int) { return access(path, mode); }
void kvoarReport(int number, int flags, ...) { msg_emit(number, flags); }

int ReadIniString(const char *section, const char *name, const char *dflt, StrBuf *result, const char *file)
{
    dstr_set(result, dflt ? dflt : "");
    FILE *f = fopen(file && *file ? file : GetIniFilePath(), "r");
    if (!f) return result->length;
    char line[4096]; bool in = false;
    while (fgets(line, sizeof line, f)) {
        std::string l(line); while (!l.empty() && (l.back() == '\n' || l.back() == '\r')) l.pop_back();
        if (l.empty() || l[0] == ';') continue;
        if (l[0] == '[') { in = l == std::string("[") + section + "]"; continue; }
        if (!in) continue;
        size_t eq = l.find('='); if (eq == std::string::npos) continue;
        std::string k = l.substr(0, eq), v = l.substr(eq + 1);
        while (!k.empty() && k.back() == ' ') k.pop_back();
        while (!v.empty() && v[0] == ' ') v.erase(0, 1);
        if (strcasecmp(k.c_str(), name) == 0) { dstr_set(result, v.c_str()); break; }
    }
    fclose(f);
    return result->length;
}
int FindIniFile(const char *name, StrBuf *result, const char *, int *where) { if (where) *where = 0; dstr_set(result, name); return access(name, R_OK) == 0; }
static std::string ini_in_use = "tarvenix.ini";
const char *GetIniFilePath(void) { return ini_in_use.c_str(); }
void SetIniFilePath(const char *path) { if (path) ini_in_use = path; }
void locmap_expand_in_place(StrBuf *buf)
{
    std::string s(buf->text), out;
    for (size_t i = 0; i < s.size();) {
        if (s[i] == '$') { size_t j = i + 1; while (j < s.size() && (isalnum((unsigned char)s[j]) || s[j] == '_')) j++; const char *v = getenv(s.substr(i + 1, j - i - 1).c_str()); if (v) out += v; i = j; }
        else out += s[i++];
    }
    dstr_set(buf, out.c_str());
}
int64_t fs_mtime(const char *path) { struct stat st; if (stat(path, &st)) return 0; return st.st_mtime; }
const char *hdrun_lex_scan_extended_id(size_t *left, const char **cursor, int *ok, int doubled, int vhdl)
{
    static std::string buf;
    buf = "\\";
    const char *p = *cursor; size_t n = *left;
    if (n > 0 && *p == '\\') { p++; n--; }
    char term = vhdl ? '\\' : ' ';
    while (n > 0) {
        char c = *p++; n--;
        if (c == '\n') { buf += term; break; }
        if (c == term) {
            buf += c;
            if (n > 0 && *p == '\\') { p++; n--; if (doubled) buf += term; continue; }
            break;
        }
        buf += c;
    }
    *cursor = p; *left = n; *ok = 1;
    return buf.c_str();
}
#include "libinfo.h"
int kvoarLibraryKind(const LibInfoLibrary *lib) { if (!lib) return 0; if (libinfo_library_db_name(lib)) return 2; return libinfo_library_archive(lib) ? 1 : 0; }
