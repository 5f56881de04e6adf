/*
** The object-directory scan and the special-character escapes (see
** hdlist_scan.h).
*/
#include "hdlist_scan.h"

#include <algorithm>
#include <cstring>

#include "fs.h"

/* Longer names first, so that "linux_x86_64" is found before "linux". */
static const char *const hdlist_platforms[] = {
    "sunos5x86_64", "linux_x86_64", "hp700_1020", "linux_ia64", "linux_rh60",
    "sunos5_251",   "linux_gcc3",   "sunos5x86",  "hpux_ia64",  "sunos5v9",
    "linuxle",      "win32pe",      "hppa64",     "rs6000",     "sunos5",
    "hp700",        "linux",        "win32",      "rs64"};

// The result points into the static table, so the caller does not free it, and a null text gives
// null. Table order decides between names that contain each other: "hp700_1020" is tried before
// "hp700".
const char *hdlist_platform_name(const char *text)
{
    for (const char *p : hdlist_platforms)
        if (text && strstr(text, p))
            return p;
    return nullptr;
}

// The order of the tests matters. "linux_ia64" contains '_' but is a platform, because the
// whole-name comparison comes before the search for '_'. A text with both '_' and '-' counts as a
// suffix, and a text with neither, such as "foo", is bad.
int hdlist_pattern_kind(const char *pattern)
{
    if (!pattern)
        return HDLIST_PATTERN_BAD;
    if (strcmp(pattern, "all") == 0)
        return HDLIST_PATTERN_ALL;
    const char *platform = hdlist_platform_name(pattern);
    if (platform && strcmp(platform, pattern) == 0)
        return HDLIST_PATTERN_PLATFORM;
    if (strchr(pattern, '_'))
        return HDLIST_PATTERN_SUFFIX;
    if (strchr(pattern, '-'))
        return HDLIST_PATTERN_PAIR;
    return HDLIST_PATTERN_BAD;
}

bool hdlist_pattern_matches(const char *pattern, const char *name)
{
    switch (hdlist_pattern_kind(pattern)) {
    case HDLIST_PATTERN_ALL:
        return true;
    case HDLIST_PATTERN_PLATFORM: {
        const char *last = strrchr(name, '_');
        // The pattern must fill everything before the last '_' of the name. "linux" matches
        // "linux_gcc", whose last '_' is at offset 5, but not "linux_x86_64_gcc", whose last '_'
        // is at offset 12.
        return strstr(name, pattern) && last && (size_t)(last - name) == strlen(pattern) &&
               strncmp(name, pattern, last - name) == 0;
    }
    case HDLIST_PATTERN_SUFFIX:
        return strstr(name, pattern) != nullptr;
    case HDLIST_PATTERN_PAIR:
        return strcmp(name, pattern) == 0;
    }
    // Bad patterns end here, a null one included, and match no name.
    return false;
}

namespace {
struct Entry {
    std::string name;
    bool is_dir;
};
} // namespace

static void collect(const char *, const char *name, int is_dir, void *user)
{
    static_cast<std::vector<Entry> *>(user)->push_back({name, is_dir != 0});
}

/* The entries of a directory in name order; false when it cannot be
** listed.  Symbolic links come back as what they are, never as
** directories. */
static bool entries(const std::string &dir, std::vector<Entry> *out)
{
    if (fs_list_dir(dir.c_str(), collect, out) != 0)
        return false;
    // Sorting makes the result independent of the order in which the file system lists the
    // entries. The comparison is by byte, so upper-case names come before lower-case ones.
    std::sort(out->begin(), out->end(),
              [](const Entry &a, const Entry &b) { return a.name < b.name; });
    return true;
}

namespace {
struct Scan {
    int type;
    std::vector<std::string> *result;
};
} // namespace

/* The subdirectories of dir that the scan keeps. */
static void scan_subdirs(const Scan &scan, const std::string &dir, const char *pattern)
{
    std::vector<Entry> list;
    // A failed listing is not passed on: one unreadable subdirectory does not fail the whole scan.
    entries(dir, &list);
    for (const Entry &e : list) {
        if (!e.is_dir)
            continue;
        // The type is tested first, so a full scan needs no patterns and both may be null.
        if (scan.type == HDLIST_SCAN_ALL ||
            (pattern && hdlist_pattern_matches(pattern, e.name.c_str())))
            scan.result->push_back(dir + "/" + e.name);
    }
}

int hdlist_scan_object_dirs(const char *path, const char *sc_pattern, const char *dpi_pattern,
                            std::vector<std::string> *result, int type)
{
    // Patterns are checked before any directory is read, so a bad one leaves result untouched. A
    // null pattern passes here and matches nothing later.
    if (type == HDLIST_SCAN_MATCHING)
        for (const char *p : {sc_pattern, dpi_pattern})
            if (p && hdlist_pattern_kind(p) == HDLIST_PATTERN_BAD)
                return -1;
    std::vector<Entry> top;
    if (!path || !entries(path, &top))
        return -1;
    Scan scan{type, result};
    std::string lib = path;
    for (const Entry &e : top) {
        if (!e.is_dir)
            continue;
        if (e.name == "_sc") {
            scan_subdirs(scan, lib + "/_sc", sc_pattern);
        } else if (e.name == "_dpi") {
            std::vector<Entry> dpi;
            entries(lib + "/_dpi", &dpi);
            for (const Entry &d : dpi)
                if (d.is_dir && d.name.find("auto_compile@") != std::string::npos)
                    scan_subdirs(scan, lib + "/_dpi/" + d.name, dpi_pattern);
        }
    }
    return 0;
}

static bool is_special(unsigned char c)
{
    return c == ' ' || (c >= '\t' && c <= '\r') || c == '$' || c == '(' || c == ')';
}

// Escaping '$' itself is what makes the text reversible: a literal "${32}" becomes "${36}{32}",
// which decodes to "${32}" again and not to a blank.
std::string hdlist_encode_specials(const std::string &text)
{
    std::string out;
    for (unsigned char c : text) {
        if (is_special(c))
            out += "${" + std::to_string(c) + "}";
        else
            out += (char)c;
    }
    return out;
}

std::string hdlist_decode_specials(const std::string &text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); i++) {
        if (text[i] == '$' && i + 1 < text.size() && text[i + 1] == '{') {
            size_t j = i + 2;
            int code = 0;
            // At most three digits are read, so code stays below 1000 and cannot overflow.
            // "${0032}" stops before the '2', finds no '}' there and is kept as text.
            while (j < text.size() && j < i + 5 && text[j] >= '0' && text[j] <= '9')
                code = code * 10 + (text[j++] - '0');
            if (j > i + 2 && j < text.size() && text[j] == '}' && code > 0 && code < 256) {
                out += (char)code;
                // Leaves i on the '}', which the loop's increment then passes. The decoded
                // character is not scanned again.
                i = j;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}
