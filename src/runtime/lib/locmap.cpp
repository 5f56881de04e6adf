/*
** The location map (see locmap.h).
*/
#include "locmap.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

#include "hdlname.h"
#include "install_dir.h"
#include "msg.h"
#include "namedfile.h"
#include "pool.h"
#include "rbtree.h"
#include "sys.h"

// Reads a text map that ties "$NAME" entries to directory paths, and uses it both ways: expansion
// turns names in a text into paths, substitution turns the front of a path back into a name.
// Loading finds a map and parses it into a list kept in file order, plus a tree of those entries
// whose variable was unset when their line was read. Expansion looks names up in the environment
// and then the tree, while substitution walks the list. All of this is file-level state without
// locking, and nothing is mapped from a file until locmap_load or locmap_read_file has run.
static LocMapEntry *entries, *entries_tail;
static RBTree *index_tree;   /* entries whose variable was unset, by name without '$' */
static LocMapEntry *current; /* values attach here */
static bool skipping;        /* drop values of a repeated entry */
static bool load_tried;
static int include_depth;
static StrBuf subst_result;
static bool subst_result_ready;

static bool is_name_char(int c)
{
    return rt_char_is_letter(c) || rt_char_is_digit(c) || c == '_';
}
static bool is_sep(char c)
{
    return c == '/' || c == '\\';
}

// Returns the index of the last character kept, or -1 when nothing is left: "/a/b//" becomes
// "/a/b" and gives 3, while "/" becomes empty and gives -1. A null path gives 0.
int path_strip_trailing_slashes(char *path)
{
    if (!path)
        return 0;
    int i = (int)strlen(path) - 1;
    while (i >= 0 && is_sep(path[i]))
        path[i--] = '\0';
    return i;
}

/* A copy of an environment value without trailing separators, or null. */
static char *env_path(const char *name)
{
    const char *v = getenv(name);
    if (!v)
        return nullptr;
    char *copy = mem_strdup(v);
    path_strip_trailing_slashes(copy);
    return copy;
}

static bool try_candidate(StrBuf *result, const char *fmt, const char *dir)
{
    dstr_printf(result, fmt, dir);
    return access(result->text, F_OK) == 0;
}

// The first hit wins: PQN_LOCATION_MAP, the working directory, HOME, PQN_HOME, then the install
// directory. A path from PQN_LOCATION_MAP is accepted without checking that it exists, so a bad
// one shows up only when the map is read.
int locmap_find_file(StrBuf *result)
{
    if (char *v = env_path("PQN_LOCATION_MAP")) {
        // The value NO_MAP ends the search with 0, so no other place is tried.
        int found = strcmp(v, "NO_MAP") != 0;
        if (found)
            dstr_set(result, v);
        mem_free(v);
        return found;
    }
    if (access("pqn_location_map", F_OK) == 0) {
        dstr_set(result, "pqn_location_map");
        return 1;
    }
    static const struct {
        const char *var;
        const char *fmt[2];
    } places[] = {
        {"HOME", {"%s/pqn/pqn_location_map", "%s/pqn_location_map"}},
        {"PQN_HOME", {"%s/etc/pqn_location_map", "%s/shared/etc/pqn_location_map"}},
    };
    for (const auto &p : places) {
        char *dir = env_path(p.var);
        if (!dir)
            continue;
        bool hit = try_candidate(result, p.fmt[0], dir) || try_candidate(result, p.fmt[1], dir);
        mem_free(dir);
        if (hit)
            return 1;
    }
    if (const char *inst = get_install_dir()) {
        if (try_candidate(result, "%s/pqn_location_map", inst) ||
            try_candidate(result, "%s/../pqn_location_map", inst))
            return 1;
    }
    // Each failed candidate has left its path in result, so it is cleared before reporting that
    // nothing was found.
    dstr_set(result, "");
    return 0;
}

// Keys come without the '$' while stored names keep it, hence the step of one character on the
// item side only.
static int compare_name(const void *key, const void *item)
{
    return strcmp((const char *)key, ((const LocMapEntry *)item)->name + 1);
}

// The caller has made sure that a non-blank character other than '$' follows the first '$'. The
// name ends at the first blank, so "$LIB /x" defines "$LIB" and the rest of the line is ignored.
static void add_entry(const char *line)
{
    size_t n = 1;
    while (line[n] && !rt_char_is_blank(line[n]))
        n++;
    char *name = (char *)mem_calloc(n + 1);
    memcpy(name, line, n);
    bool unset = getenv(name + 1) == nullptr;
    // Duplicates are looked for only among unset variables, since entries whose variable is set
    // never enter the tree. While skipping is on, current still points at an earlier entry, and
    // the flag keeps the repeated entry's values from landing there.
    if (unset && RBfind(index_tree, name + 1)) {
        /* The first definition in the file wins. */
        skipping = true;
        mem_free(name);
        return;
    }
    skipping = false;
    LocMapEntry *e = (LocMapEntry *)mem_calloc(sizeof *e);
    e->name = name;
    if (entries_tail)
        entries_tail->next = e;
    else
        entries = e;
    entries_tail = e;
    current = e;
    // The key points into e->name, so the name must live as long as the tree does.
    if (unset)
        RBinsert(index_tree, e->name + 1, e);
}

// Values are appended at the tail because order matters: expansion uses the first one only, and
// substitution tries them in turn.
static void add_value(const char *line)
{
    if (!current || skipping)
        return;
    LocMapValue *v = (LocMapValue *)mem_calloc(sizeof *v);
    v->text = mem_strdup(line);
    v->length = (int32_t)strlen(line);
    LocMapValue **tail = &current->values;
    while (*tail)
        tail = &(*tail)->next;
    *tail = v;
}

/* Reads the file named after the include word; 1 when it read to its end. */
static int include_file(const char *rest)
{
    while (*rest && rt_char_is_blank(*rest))
        rest++;
    if (!*rest)
        return 0;
    StrBuf name;
    dstr_init(&name, nullptr, nullptr, nullptr);
    dstr_set(&name, rest);
    // Expansion sees the entries read so far, so an include line can use a name defined above it.
    locmap_expand_in_place(&name);
    int ok = locmap_read_file(name.text);
    dstr_free(&name);
    return ok;
}

// Entries add to those already loaded, and current carries across includes: values after an
// include line attach to the last entry the included file defined. Returns 0 when the file cannot
// be read or one of its includes fails; entries parsed before that stay.
int locmap_read_file(const char *path)
{
    // This also ends a map that includes itself. The refusal returns 0, which makes each including
    // level stop at its include line in turn.
    if (include_depth >= LOCMAP_MAX_INCLUDE_DEPTH) {
        log_printf("** Warning : Location map '%s' is included more than %d deep; not read\n", path,
                   LOCMAP_MAX_INCLUDE_DEPTH);
        return 0;
    }
    /* Read whole up to a bound first: a device or a FIFO that never ends
    ** is refused, not read for ever. */
    std::string text;
    FILE *fp = nullptr;
    if (int e = namedfile_read(path, LOCMAP_READ_LIMIT, &text)) {
        errno = e;
    } else if (text.empty()) {
        /* Nothing to read: a map without entries. */
        if (!index_tree)
            index_tree = RBcreate(compare_name, nullptr, nullptr);
        return 1;
    } else {
        // The stream reads straight from text's storage, so text must stay unchanged until fclose.
        fp = fmemopen(&text[0], text.size(), "r");
    }
    if (!fp) {
        msg_emit(MSGNO_LOCATION_MAP_INVALID, MSGF_STDOUT_ONLY, path);
        return 0;
    }
    if (!index_tree)
        index_tree = RBcreate(compare_name, nullptr, nullptr);
    // Raised only after the last early return; the loop leaves by break, so the one decrement at
    // the end always balances it.
    include_depth++;
    StrBuf raw;
    dstr_init(&raw, nullptr, nullptr, nullptr);
    int ok = 1;
    for (int lineno = 1; dstr_read_line(&raw, fp); lineno++) {
        char *line = raw.text;
        while (*line && rt_char_is_blank(*line))
            line++;
        size_t n = strlen(line);
        while (n && rt_char_is_blank(line[n - 1]))
            line[--n] = '\0';
        unsigned char c = line[0];
        if (!c || c == '#' || c == 'M')
            continue;
        // Tested before the include word, so that a drive path such as "I:/lib" is taken as a
        // value.
        if ((rt_char_is_letter(c) && line[1] == ':') || is_sep(c)) {
            add_value(line);
        } else if (c == '$' && (!line[1] || rt_char_is_blank(line[1]) || line[1] == '$')) {
            /* "$" or "$$" names no variable: its mappings could never be read
      ** back, so the entry and its values are dropped. */
            log_printf("** Warning : Poorly formed entry in location map '%s' on line %d : '%s'\n",
                       path, lineno, line);
            // Without this the values that follow would attach to the previous entry.
            current = nullptr;
        } else if (c == '$') {
            add_entry(line);
        } else if (c == 'I' || c == 'i') {
            const char *word = c == 'I' ? "INCLUDE" : "include";
            // A failed include gives up the rest of this file, unlike the other malformed lines,
            // which are passed over.
            if (strncmp(line, word, 7) != 0 || !include_file(line + 7)) {
                log_printf(
                    "** Warning : Poorly formed included file in location map '%s' on line %d : '%s'\n",
                    path, lineno, line);
                ok = 0;
                break;
            }
        } else {
            log_printf(
                "** Warning : Unexpected symbol in location map '%s' on line %d. Ignoring line : '%s'\n",
                path, lineno, line);
        }
    }
    dstr_free(&raw);
    fclose(fp);
    include_depth--;
    return ok;
}

void locmap_load()
{
    if (load_tried)
        return;
    // Set before the search, so a missing or unreadable map is not tried again.
    load_tried = true;
    StrBuf path;
    dstr_init(&path, nullptr, nullptr, nullptr);
    if (locmap_find_file(&path)) {
        if (!index_tree)
            index_tree = RBcreate(compare_name, nullptr, nullptr);
        locmap_read_file(path.text);
    }
    dstr_free(&path);
}

const LocMapEntry *locmap_entries()
{
    return entries;
}

// One pass from left to right; inserted values are not scanned again. With LIB set to "/x",
// "$LIB/a" gives "/x/a", and "$$" gives a single '$'.
void locmap_expand(const char *text, StrBuf *result)
{
    // Cleared before text is read, so result must not be the buffer that holds text; the in-place
    // variants go through a scratch buffer for this reason.
    dstr_set(result, "");
    if (!text)
        return;
    const char *p = text;
    while (*p) {
        if (*p != '$') {
            dstr_append_char(result, *p++);
            continue;
        }
        if (p[1] == '$') {
            dstr_append_char(result, '$');
            p += 2;
            continue;
        }
        bool brace = p[1] == '{';
        const char *name = p + 1 + brace, *end = name;
        while (*end && is_name_char(*end))
            end++;
        if (end == name) {
            dstr_append_char(result, '$');
            msg_emit(MSGNO_EXPAND_FAILED, 0, p);
            p = name;
            continue;
        }
        char *key = (char *)mem_calloc(end - name + 1);
        memcpy(key, name, end - name);
        const char *after = end;
        if (brace) {
            if (*end == '}') {
                after = end + 1;
            } else {
                // A missing '}' is reported, but the name is still replaced: "${LIB/a" expands as
                // "$LIB/a" would.
                char *shown = (char *)mem_calloc(end - name + 2);
                shown[0] = '$';
                memcpy(shown + 1, name, end - name);
                msg_emit(MSGNO_EXPAND_FAILED, 0, shown);
                mem_free(shown);
            }
        }
        // The environment wins over the map, even with an empty value. A name found in neither
        // place vanishes from the result without a message.
        const char *value = getenv(key);
        if (!value && index_tree) {
            const LocMapEntry *e = (const LocMapEntry *)RBfind(index_tree, key);
            if (e && e->values)
                value = e->values->text;
        }
        if (value)
            dstr_append(result, value, -1);
        mem_free(key);
        p = after;
    }
}

void locmap_expand_in_place(StrBuf *buf)
{
    StrBuf out;
    dstr_init(&out, nullptr, nullptr, nullptr);
    locmap_expand(buf->text, &out);
    dstr_set(buf, out.text);
    dstr_free(&out);
}

void locmap_expand_chars_in_place(char *text)
{
    if (!text)
        return;
    StrBuf out;
    dstr_init(&out, nullptr, nullptr, nullptr);
    locmap_expand(text, &out);
    memcpy(text, out.text, out.length + 1);
    dstr_free(&out);
}

/* Whether value (n characters) is a leading component run of path; '/' and
** '\' count as equal; letters compare exactly, as paths do here. */
static bool prefix_matches(const char *value, size_t n, const char *path, size_t path_len)
{
    if (n == 0 || n > path_len)
        return false;
    // The match must end at a component border: "/lib/a" matches "/lib/a" and "/lib/a/x" but not
    // "/lib/ab". Reading path[n] is within bounds because n is at most path_len, where the
    // terminator sits.
    if (path[n] && !is_sep(path[n]))
        return false;
    for (size_t i = 0; i < n; i++) {
        char a = value[i], b = path[i];
        if (a != b && !(is_sep(a) && is_sep(b)))
            return false;
    }
    return true;
}

// Overwrites the one shared buffer, so a returned string holds only until the next substitution.
// Backslashes become slashes throughout, in the unmatched rest as well.
static const char *finish_subst(const char *name, const char *rest)
{
    dstr_printf(&subst_result, "%s%s", name, rest);
    for (char *q = subst_result.text; *q; q++)
        if (*q == '\\')
            *q = '/';
    return subst_result.text;
}

const char *locmap_substitute(const char *path, int double_dollars)
{
    if (!path)
        return path;
    if (!subst_result_ready) {
        dstr_init(&subst_result, nullptr, nullptr, nullptr);
        subst_result_ready = true;
    }
    int dollars = 0;
    if (double_dollars)
        for (const char *q = path; *q; q++)
            dollars += *q == '$';
    // With no map and nothing to double, the caller's own pointer comes back rather than the
    // shared buffer.
    if (!index_tree && dollars == 0)
        return path;

    char *doubled = nullptr;
    if (dollars) {
        // Each '$' is doubled so that a later expansion turns it back into one: "/p/$a" becomes
        // "/p/$$a". The size allows one extra character per '$' and the terminator.
        doubled = (char *)mem_calloc(strlen(path) + dollars + 1);
        char *o = doubled;
        for (const char *q = path; *q; q++) {
            *o++ = *q;
            if (*q == '$')
                *o++ = '$';
        }
        path = doubled;
    }
    size_t path_len = strlen(path);
    const char *result = nullptr;
    // The first match in file order wins, not the longest. With "$LIB" mapped to "/vol/lib",
    // "/vol/lib/a.v" matches 8 characters and becomes "$LIB/a.v". An entry without values is
    // compared with its variable's current environment value instead.
    for (const LocMapEntry *e = entries; e && !result; e = e->next) {
        if (e->values) {
            for (const LocMapValue *v = e->values; v && !result; v = v->next)
                if (prefix_matches(v->text, v->length, path, path_len))
                    result = finish_subst(e->name, path + v->length);
        } else if (char *env = env_path(e->name + 1)) {
            size_t n = strlen(env);
            if (prefix_matches(env, n, path, path_len))
                result = finish_subst(e->name, path + n);
            mem_free(env);
        }
    }
    // An unmatched path is copied too, since path may point into doubled, which is freed next.
    if (!result)
        result = finish_subst("", path);
    mem_free(doubled);
    return result;
}

const char *locmap_substitute_escaped(const char *path)
{
    return locmap_substitute(path, 1);
}
