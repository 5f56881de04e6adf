/*
 * libinfo_name: the file-system names of design units.
 *
 * A unit's name becomes the name of its directory, archive or database
 * row inside the library; the library's maximum name length says which
 * rule makes it safe: escapes with '@' (255), a test for characters no
 * file system takes (256), lower-case only (8), and for whatever does not
 * fit, the ELF hash of the name in hexadecimal.
 */
#include "libinfo_int.h"

#include <cstring>

// Turns a unit name into a name the file system can take, either by escaping it or by replacing it
// with a hash in hexadecimal. libinfo_encode_unit_name picks the rule from the library's name
// limit and falls back to libinfo_hash_unit_name, which steps past short names already recorded in
// the unit list. The hash adds bytes as signed values and folds the top four bits back, so it
// stays below 2^28; "ab" gives 0x672.
uint32_t libinfo_elf_hash(const char *name)
{
    uint32_t h = 0;
    for (const signed char *p = (const signed char *)name; *p; p++) {
        h = (h << 4) + (uint32_t)(int32_t)*p;
        uint32_t g = h & 0xF0000000u;
        if (g)
            h ^= g ^ (g >> 24);
    }
    return h;
}

/* aux, con, nul, prn, com1-9, lpt1-9; alone or before a '.'. */
static bool is_device_name(const char *n)
{
    // The comparison is for lower case only. "com1.x" matches, but "com10" does not, because a '0'
    // follows the digit.
    static const char *const three[] = {"aux", "con", "nul", "prn"};
    size_t len;
    if (strncmp(n, "com", 3) == 0 || strncmp(n, "lpt", 3) == 0) {
        if (n[3] < '1' || n[3] > '9')
            return false;
        len = 4;
    } else {
        bool hit = false;
        for (const char *t : three)
            hit = hit || strncmp(n, t, 3) == 0;
        if (!hit)
            return false;
        len = 3;
    }
    return n[len] == 0 || n[len] == '.';
}

static bool short_name_taken(const LibInfoUnit *units, const char *name)
{
    for (const LibInfoUnit *u = units; u; u = u->next) {
        const char *s = libinfo_unit_prop(u, LIB_SHORT_NAME);
        if (s && strcmp(s, name) == 0)
            return true;
    }
    return false;
}

// Always returns 1, as buf then holds a substitute name. Without a unit list the library's own is
// searched; each collision adds one to the hash until no LIB_SHORT_NAME equals it.
int libinfo_hash_unit_name(const LibInfoLibrary *lib, const LibInfoUnit *units, const char *name,
                           StrBuf *buf)
{
    if (!units && lib)
        units = lib->units;
    uint32_t h = libinfo_elf_hash(name);
    dstr_printf(buf, "%x", h);
    while (short_name_taken(units, buf->text))
        dstr_printf(buf, "%x", ++h);
    return 1;
}

static bool needs_octal(unsigned char c)
{
    return strchr("/ *<>?|\"\\:#", c) != nullptr || rt_char_class_table()[c] == 0;
}

// Returns 0 when the name can be used unchanged and nonzero when buf holds its replacement. On 0
// buf is filled only under the limit 255; the other rules leave it alone.
int libinfo_encode_unit_name(const LibInfoLibrary *lib, const LibInfoUnit *units, const char *name,
                             StrBuf *buf)
{
    int max = lib ? lib->max_name_len : 255;
    if ((long)strlen(name) > (long)max || is_device_name(name))
        return libinfo_hash_unit_name(lib, units, name, buf);
    const uint32_t *cls = rt_char_class_table();
    if (max == 8) {
        for (const char *p = name; *p; p++)
            if (!((*p >= 'a' && *p <= 'z') || (*p >= '0' && *p <= '9') || *p == '_'))
                return libinfo_hash_unit_name(lib, units, name, buf);
        return 0;
    }
    // "_Top" becomes "@_@top" and '/' becomes "@057". A literal '@' is doubled to keep it apart
    // from an escape.
    if (max == 255) {
        dstr_set(buf, "");
        int escapes = 0;
        for (const char *p = name; *p; p++) {
            unsigned char c = (unsigned char)*p;
            if (p == name && c == '_') {
                dstr_append(buf, "@_", 2);
                escapes++;
            } else if (c >= 'A' && c <= 'Z') {
                dstr_append_char(buf, '@');
                dstr_append_char(buf, c + 32);
                escapes++;
            } else if (c == '@') {
                dstr_append(buf, "@@", 2);
                escapes++;
            } else if (needs_octal(c)) {
                dstr_append_printf(buf, "@%03o", c);
                escapes++;
            } else {
                dstr_append_char(buf, c);
            }
            // Escapes lengthen the name: 200 capitals need 400 characters, so the name is hashed
            // instead.
            if (buf->length > 255)
                return libinfo_hash_unit_name(lib, units, name, buf);
        }
        return escapes > 0;
    }
    if (max == 256) {
        for (const char *p = name; *p; p++) {
            unsigned char c = (unsigned char)*p;
            if (c == ' ' || c == '/' || cls[c] == 0)
                return libinfo_hash_unit_name(lib, units, name, buf);
        }
        return 0;
    }
    return 0;
}

// Rejects names that would lead out of the directory or name the directory itself.
int libinfo_safe_component(const char *name)
{
    return name && *name && strcmp(name, ".") != 0 && strcmp(name, "..") != 0 && !strchr(name, '/');
}
