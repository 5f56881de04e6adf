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

// Owns the open stream. kvoarOpenByKind allocates it, or gives null when the open fails, and
// kvoarClose releases both parts.
struct KvoarHandle { FILE *f; };
KvoarHandle *kvoarOpenByKind(const char *path, unsigned flags, int)
{
    // KVOAR_WRITE decides: with KVOAR_READ (0x3 together) the mode is "w+b", alone it is "wb", and
    // both empty an existing file. Flags without it open for reading.
    const char *mode = (flags & KVOAR_WRITE) ? ((flags & KVOAR_READ) ? "w+b" : "wb") : "rb";
    FILE *f;
    // The 'x' makes fopen fail when the path already exists instead of emptying the file.
    if (flags & KVOAR_EXCLUSIVE) { f = fopen(path, "wxb"); } else f = fopen(path, mode);
    if (!f) { if (!(flags & KVOAR_QUIET)) msg_emit(7, 2, "", path, mode); return nullptr; }
    return new KvoarHandle{f};
}
// The handle is gone after this call even when fclose reports a failure, so a caller must not
// close it again.
int kvoarClose(KvoarHandle *h, int) { int r = fclose(h->f); delete h; return r; }
int kvoarReadLine(KvoarHandle *h, StrBuf *buf)
{
    // Line ends before the text are skipped, so blank lines are not reported and CR LF counts as
    // one end: "\n\nab\r\ncd" reads as "ab", then "cd".
    int c;
    while ((c = getc(h->f)) == '\r' || c == '\n') ;
    if (c == EOF) return 0;
    // Appends to buf without clearing it; a caller that wants one line at a time empties it first.
    do { dstr_append_char(buf, c); } while ((c = getc(h->f)) != EOF && c != '\r' && c != '\n');
    return 1;
}
// Counts whole items, not bytes. A short write gives -1, an empty request 0.
int kvoarWrite(KvoarHandle *h, const void *data, int size, int count)
{ if (size <= 0 || count <= 0) return 0; size_t n = fwrite(data, size, count, h->f); return n < (size_t)count ? -1 : (int)n; }
int kvoarStat(KvoarHandle *h, struct stat *st) { return fstat(fileno(h->f), st); }
// The stream's own buffer must reach the system first, since fsync sees only what was written to
// the descriptor.
int kvoarSync(KvoarHandle *h) { if (fflush(h->f)) return -1; return fsync(fileno(h->f)); }
int kvoarAccess(const char *path, int mode, int) { return access(path, mode); }
void kvoarReport(int number, int flags, ...) { msg_emit(number, flags); }

int ReadIniString(const char *section, const char *name, const char *dflt, StrBuf *result, const char *file)
{
    // Set before the search, so a missing file, section or key leaves the default in place.
    dstr_set(result, dflt ? dflt : "");
    FILE *f = fopen(file && *file ? file : GetIniFilePath(), "r");
    if (!f) return result->length;
    char line[4096]; bool in = false;
    while (fgets(line, sizeof line, f)) {
        std::string l(line); while (!l.empty() && (l.back() == '\n' || l.back() == '\r')) l.pop_back();
        if (l.empty() || l[0] == ';') continue;
        // Each header sets the flag anew, so the wanted section ends at the next header. The
        // section name must match in case; the key below need not.
        if (l[0] == '[') { in = l == std::string("[") + section + "]"; continue; }
        if (!in) continue;
        // Splits at the first '=': "a = b=c" gives key "a" and value "b=c".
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
        // With A=lib, "$A/x" becomes "lib/x". An unset name vanishes, and an inserted value is not
        // scanned again.
        if (s[i] == '$') { size_t j = i + 1; while (j < s.size() && (isalnum((unsigned char)s[j]) || s[j] == '_')) j++; const char *v = getenv(s.substr(i + 1, j - i - 1).c_str()); if (v) out += v; i = j; }
        else out += s[i++];
    }
    dstr_set(buf, out.c_str());
}
const char *hdrun_lex_scan_extended_id(size_t *left, const char **cursor, int *ok, int doubled, int vhdl)
{
    // Shared by all calls: the returned text holds only until the next one.
    static std::string buf;
    buf = "\\";
    const char *p = *cursor; size_t n = *left;
    if (n > 0 && *p == '\\') { p++; n--; }
    char term = vhdl ? '\\' : ' ';
    while (n > 0) {
        char c = *p++; n--;
        // A newline ends the identifier too; the terminator is added so that the result is still
        // closed.
        if (c == '\n') { buf += term; break; }
        if (c == term) {
            buf += c;
            // In VHDL a doubled backslash is part of the name: "\a\\b\" comes back unchanged with
            // doubled set, and as "\a\b\" without it.
            if (n > 0 && *p == '\\') { p++; n--; if (doubled) buf += term; continue; }
            break;
        }
        buf += c;
    }
    *cursor = p; *left = n; *ok = 1;
    return buf.c_str();
}
#include "libinfo.h"
// The database name is asked for first, so a library that has both counts as kind 2.
int kvoarLibraryKind(const LibInfoLibrary *lib) { if (!lib) return 0; if (libinfo_library_db_name(lib)) return 2; return libinfo_library_archive(lib) ? 1 : 0; }
