/*
 * libinfo_file: the catalogue files "_info" and "_hdrules".
 *
 * The reader turns a catalogue, one record a line, into a LibInfoLibrary
 * with its units and shared values; the writer turns the record back into
 * a file, written as every named file is (namedfile.h), so a failed write
 * leaves the old file whole.  Everything a line says about sizes, indices and names is checked
 * against what was read before it is used: a malformed catalogue is
 * refused, never half-read.
 */
#include "libinfo_int.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "namedfile.h"

// Compared exactly, case included, with the library's vendor text once a catalogue has been read;
// only a match sets lib->builtin.
static const char builtin_vendor[] = "Corvel Builtin Library";

/* Shared texts of the catalogue being read, by definition number. */
static LibInfoValue **shared;
// Slots allocated in the table, not numbers in use. The array is kept from one catalogue to the
// next, while its entries are cleared at the end of each read, so a non-null entry was defined by
// the catalogue being read.
static size_t shared_cap;

// Frees the array alone. The table takes no reference of its own on the values it points to; they
// belong to the property lists they were added to. Capacity 0 makes the next grow_shared allocate
// afresh.
void libinfo_shared_table_reset(void)
{
    libinfo_pool_free(shared);
    shared = nullptr;
    shared_cap = 0;
}

void libinfo_files_shutdown(void)
{
    libinfo_shared_table_reset();
}

// The word that messages use for the catalogue; the file name itself comes from catalogue_name.
static const char *catalogue_word(int rules)
{
    return rules ? "hdrules" : "info";
}

static const char *catalogue_name(int rules)
{
    return rules ? "_hdrules" : "_info";
}

/* The seven kinds that a secondary inherits from its primary. */
static const int32_t source_kinds[] = {LIB_SOURCE_DIR,    LIB_SOURCE,     LIB_SOURCE_MTIME,
                                       LIB_VIRTUAL_MTIME, LIB_SOURCE_HDL, LIB_SOURCE_PSL,
                                       LIB_SOURCE_SYSTEMC};

// Asked by write_props before it leaves out a secondary's inherited value. finish_unit walks the
// same array to put such values back, so a kind added to or taken from it changes both directions
// at once.
static bool is_source_kind(int32_t k)
{
    for (int32_t s : source_kinds)
        if (s == k)
            return true;
    return false;
}

/* ======================= reader ======================= */

namespace {
// State of one run of libinfo_read_catalogue, zeroed at its start. The line functions return false
// to stop the run, with the reason in why; the position for new properties is not here but in the
// shared libinfo_ctx.
struct Reader {
    LibInfoLibrary *lib;
    const char *catpath;
    size_t size; /* bytes of the file, bound of counts and numbers */
    // Counts the lines that are not empty, so a number in the log is lower than the one an editor
    // shows when blank lines come before it.
    long line_no;
    // Set after a '^' line of an unknown kind: everything up to the next unit line of a known kind
    // is dropped.
    bool skip;
    LibInfoUnit *unit;  /* the unit whose lines are being read */
    LibInfoValue *list; /* list value that "!S", "!I", "!F" fill */
    size_t shared_used; /* definition numbers below this may be set */
    const char *why;    /* what was wrong, for the refusal */
};

} // namespace

// Keeps the pointer and not a copy, so the text must outlive the reader: a literal or a static
// string. The false result lets callers write "return refuse(...)".
static bool refuse(Reader &r, const char *why)
{
    r.why = why;
    return false;
}

// Makes shared[n] a valid slot, growing in steps of 1000: from an empty table, n = 2500 gives 3000
// slots and n = 1000 gives 2000, since index n itself must fit.
static bool grow_shared(size_t n)
{
    if (n < shared_cap)
        return true;
    size_t cap = shared_cap;
    while (cap <= n)
        cap += 1000;
    shared = (LibInfoValue **)libinfo_pool_realloc(shared, cap * sizeof *shared);
    // A null slot is what read_shared_line takes for "not defined", so the new part must be
    // cleared before use.
    for (size_t i = shared_cap; i < cap; i++)
        shared[i] = nullptr;
    shared_cap = cap;
    return true;
}

/* Reads an unsigned hexadecimal kind; the cursor moves past it. */
static bool read_hex_kind(const char *&p, int32_t &kind)
{
    char *end;
    errno = 0;
    unsigned long k = strtoul(p, &end, 16);
    if (end == p || errno || k > 0xFFFFFFFFul || *p == '-' || *p == '+')
        return false;
    // Kinds from 80000000 up come out negative, ffffffff as -1. is_narrow_kind counts negative
    // kinds as wide, so they stay valid in typed lines.
    kind = (int32_t)(uint32_t)k;
    p = end;
    return true;
}

// Reads a decimal number and moves the cursor past it; on failure the cursor stays. strtol passes
// over leading blanks itself, so callers need no skip_blanks between fields. errno is cleared
// first because strtol sets it on overflow but does not reset it on success.
static bool read_long(const char *&p, long &out)
{
    char *end;
    errno = 0;
    long v = strtol(p, &end, 10);
    if (end == p || errno)
        return false;
    out = v;
    p = end;
    return true;
}

static bool read_double(const char *&p, double &out)
{
    char *end;
    double v = strtod(p, &end);
    if (end == p)
        return false;
    out = v;
    p = end;
    return true;
}

static void skip_blanks(const char *&p)
{
    while (*p == ' ' || *p == '\t')
        p++;
}

// Takes the cursor by value: blanks are looked past, but the caller's position does not move.
static bool at_line_end(const char *p)
{
    while (*p == ' ' || *p == '\t')
        p++;
    return *p == 0;
}

/* Where the properties of the current record go. */
static LibInfoPropNode **target_list(void)
{
    return libinfo_context_target();
}

// Plain property lines, shared texts and inherited sources enter the record here, after the
// context's cursor. The typed '!' lines go to the end of the record's list through add_at_end
// instead.
static void add_at_cursor(LibInfoValue *v)
{
    libinfo_proplist_insert_after(v);
}

static void add_at_end(LibInfoValue *v)
{
    libinfo_proplist_append(target_list(), v);
}

/* The name a unit's directory takes inside the library. */
static const char *directory_name(const LibInfoUnit *u)
{
    const char *s = libinfo_unit_prop(u, LIB_SHORT_NAME);
    return s ? s : u->name;
}

/* Before the next unit line and at the end of the file: inherited sources,
 * and the check of the name that becomes a path component. */
static bool finish_unit(Reader &r)
{
    LibInfoUnit *u = r.unit;
    if (!u)
        return true;
    if (u->primary) {
        for (int32_t k : source_kinds) {
            // A value of the unit's own wins over the primary's. A text value with a null string
            // counts as absent, here and on the primary's side below.
            const LibInfoValue *own = libinfo_first_value(u->props, k);
            if (own && !(own->type == LIBINFO_TEXT && !own->v.s))
                continue;
            LibInfoValue *from = (LibInfoValue *)libinfo_first_value(u->primary->props, k);
            if (!from || (from->type == LIBINFO_TEXT && !from->v.s))
                continue;
            // The secondary gets the primary's very value with one more reference, not a copy. The
            // count above 1 is one of the signs by which write_props later recognises an inherited
            // source and leaves it out of the file.
            libinfo_value_addref(from);
            add_at_cursor(from);
        }
    } else if (!libinfo_first_value(u->props, LIB_SOURCE_DIR)) {
        // A primary has no unit to inherit from. Of the source kinds, only the directory has a
        // fallback for it, the library's own, entered as a value of the unit.
        const char *dir = libinfo_prop_text(r.lib->props, LIB_SOURCE_DIR);
        if (dir)
            add_at_cursor(libinfo_value_text(LIB_SOURCE_DIR, dir));
    }
    /* A protected name the reader keeps enciphered is base64 text, which
     * may hold '/': it is a stored name, not a directory we make, and
     * refusing it would make catalogues we wrote ourselves unreadable. */
    bool enciphered = !u->deciphered && libinfo_unit_int_prop(u, LIB_PROTECTED_DU) > 1 &&
                      !libinfo_unit_prop(u, LIB_SHORT_NAME);
    if (!enciphered && !libinfo_safe_component(directory_name(u)))
        return refuse(r, "unit name that cannot name a directory");
    return true;
}

// Tells whether a line opens a unit, and splits it into kind and name. A kind with the high bit
// set is stored as '^' and the low seven bits: "^A" gives 0x41 | 0x80 = 0xC1, which as a signed
// char is -63. write_unit_line turns -63 back into 0xC1 and writes "^A" again. The name points
// into the line and is valid only as long as the line is.
static bool unit_kind_of_line(const char *line, int &kind, const char *&name)
{
    unsigned char c = (unsigned char)line[0];
    if (c == '^') {
        if (!line[1])
            return false;
        kind = (signed char)((unsigned char)line[1] | 0x80);
        name = line + 2;
        return libinfo_is_primary_kind(kind) || libinfo_is_secondary_kind(kind);
    }
    kind = c;
    name = line + 1;
    // A raw byte of 0x80 or more does not open a unit; read_line takes such a line as a property.
    return c < 0x80 && (libinfo_is_primary_kind(c) || libinfo_is_secondary_kind(c));
}

static bool read_unit_line(Reader &r, int kind, const char *name)
{
    // The unit before must be finished first: finish_unit adds inherited values at the context's
    // cursor, which still has to stand in that unit's list and not in the new one's.
    if (!finish_unit(r))
        return false;
    r.skip = false;
    // List elements may not reach back over a unit line into a list of the unit before.
    r.list = nullptr;
    LibInfoUnit *u;
    if (libinfo_is_secondary_kind(kind)) {
        if (!libinfo_ctx.primary)
            return refuse(r, "secondary unit before any primary unit");
        u = libinfo_new_secondary(kind, name);
    } else {
        u = libinfo_new_unit(kind, name);
        // Only primaries are filed in the library's name tree; a secondary is reached through its
        // primary. decipher_current relies on this when it takes a renamed unit out and puts it
        // back.
        libinfo_insert_unit(r.lib, u);
    }
    // unit_line_name needs this mark to tell a name still held enciphered from one given in plain
    // by the program.
    u->from_catalogue = 1;
    r.unit = u;
    return true;
}

/* A protection id read for the unit under way: its stored name is the
 * enciphered one. */
static bool decipher_current(Reader &r, int32_t id)
{
    LibInfoContext &c = libinfo_ctx;
    // Only secondaries of kind 'A' and 'B' have their names deciphered. An id read under another
    // secondary selects the primary here, and the secondary keeps its stored name, which the
    // writer then puts out unchanged.
    LibInfoUnit *u = (c.secondary && (c.secondary->kind == 'A' || c.secondary->kind == 'B'))
                         ? c.secondary
                         : c.primary;
    // A second protection line for the same unit must not decipher a name that is already plain.
    if (!u || u->deciphered)
        return true;
    /* A name that is no enciphered block (not base64, shorter than one
     * block) was stored plain: it stays as it is. */
    int wrong_key = 0;
    char *plain = libinfo_decipher_name((uint32_t)id, u->name, &wrong_key);
    if (wrong_key) {
        /* Reading on would replace the name by noise at the next write. */
        static const std::string why =
            std::string(
                "protected unit name that does not decipher under the key of the setting ") +
            libinfo_protect_key_env;
        return refuse(r, why.c_str());
    }
    if (!plain)
        return true;
    // A primary is filed under its name, so it leaves the tree before the name changes and is
    // inserted again under the new one. Changing the name in place would leave it where a search
    // for either name could miss it.
    if (!u->primary)
        libinfo_tree_remove(r.lib, u);
    libinfo_pool_free(u->name);
    u->name = plain;
    u->deciphered = 1;
    if (!u->primary)
        libinfo_insert_unit(r.lib, u);
    return true;
}

/* A kind that the writer puts in the one-character form: a typed line of
 * such a kind would come back as another record. */
static bool is_narrow_kind(int32_t kind)
{
    return kind >= 0 && kind < 128;
}

/* Whether a character is read as a header, sharing or unit record before
 * anything else, so that no property line can begin with it. */
static bool is_record_code(unsigned char c)
{
    // strchr also finds the terminating NUL, so a zero character counts as a record code too.
    return strchr("mKzyRZ!^", c) ||
           (c < 0x80 && (libinfo_is_primary_kind(c) || libinfo_is_secondary_kind(c)));
}

/* '!' lines. */
static bool read_typed_line(Reader &r, const char *line)
{
    // For a line of '!' alone, form is NUL and the default case is taken; p then lies past the
    // terminator and must not be read before the switch.
    char form = line[1];
    const char *p = line + 2;
    int32_t kind;
    switch (form) {
    case 's': {
        if (!read_hex_kind(p, kind))
            return refuse(r, "typed line without a kind");
        if (is_narrow_kind(kind))
            return refuse(r, "typed line of a kind below 128");
        // What follows the blanks, up to the end of the line, is the text, with any blanks inside
        // it: "!s80 two words" gives kind 128 and "two words".
        skip_blanks(p);
        add_at_end(libinfo_value_text(kind, p));
        return true;
    }
    case 'i': {
        long v;
        if (!read_hex_kind(p, kind) || !read_long(p, v) || !at_line_end(p))
            return refuse(r, "integer line without a kind or a number");
        if (is_narrow_kind(kind))
            return refuse(r, "typed line of a kind below 128");
        add_at_end(libinfo_value_int(kind, (int32_t)v));
        // The value 1 means protected without an id, and the name is then plain. Only a greater
        // value is an id to decipher with.
        if (kind == LIB_PROTECTED_DU && v > 1)
            return decipher_current(r, (int32_t)v);
        return true;
    }
    case 'f': {
        double v;
        if (!read_hex_kind(p, kind) || !read_double(p, v))
            return refuse(r, "float line without a kind or a number");
        if (is_narrow_kind(kind))
            return refuse(r, "typed line of a kind below 128");
        add_at_end(libinfo_value_float(kind, v));
        return true;
    }
    case 'a': {
        long count;
        // Cleared before the line is parsed. A malformed '!a' line is passed over without refusing
        // the catalogue, but its elements are then refused for want of a list instead of filling
        // an earlier one.
        r.list = nullptr;
        if (!read_hex_kind(p, kind) || !read_long(p, count))
            return true;
        // An element takes a line of its own, so a count above the file's size in bytes cannot be
        // honest. The test comes before the allocation, which the count sizes.
        if (count < 0 || (size_t)count > r.size)
            return refuse(r, "list longer than the catalogue");
        LibInfoValue *l = libinfo_value_list(kind, (uint32_t)count);
        libinfo_value_addref(l);
        add_at_end(l);
        r.list = l;
        return true;
    }
    case 'S':
    case 'I':
    case 'F': {
        long index;
        int32_t ekind;
        if (!r.list)
            return refuse(r, "list element without a list");
        if (!read_long(p, index) || !read_hex_kind(p, ekind))
            return refuse(r, "list element line without index or kind");
        if (is_narrow_kind(ekind))
            return refuse(r, "list element of a kind below 128");
        // The sign is tested first; after that the cast to an unsigned type cannot turn a negative
        // index into a large one.
        if (index < 0 || (uint64_t)index >= r.list->v.list->count)
            return refuse(r, "list index outside the list");
        LibInfoValue *e;
        if (form == 'S') {
            skip_blanks(p);
            const char *end = p;
            // An element's text is a single word: it ends at the first blank, and the rest of the
            // line is ignored.
            while (*end && *end != ' ' && *end != '\t')
                end++;
            if (end == p)
                return refuse(r, "list element without a value");
            std::string word(p, end);
            e = libinfo_value_text(ekind, word.c_str());
        } else if (form == 'I') {
            long v;
            if (!read_long(p, v))
                return refuse(r, "list element without a value");
            e = libinfo_value_int(ekind, (int32_t)v);
        } else {
            double v;
            if (!read_double(p, v))
                return refuse(r, "list element without a value");
            e = libinfo_value_float(ekind, v);
        }
        // An index may be given twice. The earlier value is released and the later one takes its
        // place.
        LibInfoValue *old = libinfo_list_get(r.list, (uint32_t)index);
        if (old)
            libinfo_value_release(old);
        libinfo_list_set(r.list, e, (uint32_t)index);
        return true;
    }
    // Unknown forms after '!' are accepted and dropped; they do not make the catalogue malformed.
    default:
        return true;
    }
}

// Reads a definition number, bounded by the file's size in bytes. The number becomes an index into
// the shared table, so the bound also limits how far a single line can make that table grow.
static bool read_number(Reader &r, const char *&p, size_t &n)
{
    long v;
    if (!read_long(p, v) || v < 0 || (size_t)v > r.size)
        return false;
    n = (size_t)v;
    return true;
}

/* 'Z' and 'R' lines. */
static bool read_shared_line(Reader &r, const char *line)
{
    const char *p = line + 1;
    size_t n;
    if (!read_number(r, p, n))
        return refuse(r, "shared-text number outside the catalogue");
    if (line[0] == 'R') {
        // The order of the tests matters: n is compared with shared_used before shared[n] is read,
        // since a number may lie beyond the allocated slots. Gaps below shared_used hold null and
        // are refused as well.
        if (!at_line_end(p) || n >= r.shared_used || !shared[n])
            return refuse(r, "reference to a shared text that was not defined");
        // Both places hold one value, so each use adds a reference. After "Z3 !s80 abcde", a line
        // "R3" enters the same "abcde" of kind 128 again.
        libinfo_value_addref(shared[n]);
        add_at_cursor(shared[n]);
        return true;
    }
    if (*p != ' ' || !p[1])
        return refuse(r, "shared-text definition without a text line");
    p++;
    int32_t kind;
    const char *text;
    if (p[0] == '!') {
        const char *q = p + 2;
        if (p[1] != 's' || !read_hex_kind(q, kind) || (*q && *q != ' '))
            return refuse(r, "shared-text definition of a malformed typed line");
        if (is_narrow_kind(kind))
            return refuse(r, "shared-text definition of a kind below 128");
        // Exactly one blank separates kind and text here; further blanks belong to the text.
        text = *q ? q + 1 : q;
    } else {
        if (is_record_code((unsigned char)p[0]))
            return refuse(r, "shared-text definition of a record code");
        kind = (unsigned char)p[0];
        text = p + 1;
    }
    grow_shared(n);
    if (shared[n])
        return refuse(r, "shared text defined twice");
    LibInfoValue *v = libinfo_value_text(kind, text);
    shared[n] = v;
    // Highest number defined plus one, not a count: after Z2 and Z7 it is 8. The clean-up in
    // libinfo_read_catalogue goes by this bound.
    if (n + 1 > r.shared_used)
        r.shared_used = n + 1;
    add_at_cursor(v);
    return true;
}

// Handles the lines that describe the library itself. They write straight into r.lib, so a later
// line of the same code replaces what an earlier one set.
static bool read_header_line(Reader &r, const char *line)
{
    const char *p = line + 1;
    switch (line[0]) {
    case 'm': {
        long v;
        if (!read_long(p, v) || !at_line_end(p) || v < 1 || v > 0x7FFFFFFF)
            return refuse(r, "malformed maximum name length");
        r.lib->max_name_len = (int32_t)v;
        return true;
    }
    case 'K': {
        long v;
        if (!read_long(p, v) || !at_line_end(p))
            return refuse(r, "malformed format line");
        if (v < 1 || v > 3) {
            msg_emit(MSGNO_LIBRARY_FORMAT, 0, r.lib->path, (int)v);
            // The message has been given already. An empty reason stops the read without the
            // general message and log line that libinfo_read_catalogue would add.
            r.why = "";
            return false;
        }
        r.lib->format = (int32_t)v;
        return true;
    }
    case 'y': {
        double v;
        if (!read_double(p, v))
            return refuse(r, "malformed compaction threshold");
        r.lib->compact = (float)v;
        return true;
    }
    case 'z':
        // Each 'z' line starts by clearing both settings, so after it at most one of archive and
        // db_name is set: "z1" sets the first, "z2" with a name the second, and any other form
        // neither.
        libinfo_pool_free(r.lib->db_name);
        r.lib->db_name = nullptr;
        r.lib->archive = 0;
        if (line[1] == '1') {
            r.lib->archive = 1;
        } else if (line[1] == '2') {
            if (!libinfo_safe_component(line + 2))
                return refuse(r, "database name that cannot name a file");
            r.lib->db_name = libinfo_strdup(line + 2);
        }
        return true;
    }
    return true;
}

// Sends one line to its reader. Unit lines are tested before skip, because a unit of a known kind
// is what ends the skipping. A line whose first character has no other meaning is a text property,
// with that character as its kind and the rest as its text.
static bool read_line(Reader &r, const char *line)
{
    unsigned char c = (unsigned char)line[0];
    int kind;
    const char *name;
    if (unit_kind_of_line(line, kind, name))
        return read_unit_line(r, kind, name);
    if (c == '^') {
        msg_emit(MSGNO_UNKNOWN_UNIT_KIND, 0, r.lib->path);
        // The unit before ends here just as at a known unit line. r.unit is cleared afterwards so
        // that it is not finished a second time.
        if (!finish_unit(r))
            return false;
        r.unit = nullptr;
        r.skip = true;
        return true;
    }
    if (r.skip)
        return true;
    switch (c) {
    case 'm':
    case 'K':
    case 'y':
    case 'z':
        return read_header_line(r, line);
    case 'Z':
    case 'R':
        return read_shared_line(r, line);
    case '!':
        return read_typed_line(r, line);
    default:
        add_at_cursor(libinfo_value_text(c, line + 1));
        return true;
    }
}

// Fills lib from the n bytes of text; 0 is success, 1 a refusal. After a refusal lib holds
// whatever was read up to the bad line, so the caller must discard it, as libinfo_open_catalogue
// does.
int libinfo_read_catalogue(const char *text, size_t n, LibInfoLibrary *lib)
{
    libinfo_init();
    Reader r = {};
    r.lib = lib;
    r.size = n;
    // Spares a large first catalogue many small growth steps: 200000 bytes ask for index 4000,
    // which gives 5000 slots.
    if (shared_cap == 0 && r.size > 100000)
        grow_shared(r.size / 50);
    libinfo_reset_context(lib);

    /* Lines end at CR or LF; empty lines are passed over. */
    StrBuf line;
    dstr_init(&line, nullptr, nullptr, nullptr);
    bool ok = true;
    const char *p = text, *end = text + n;
    for (;;) {
        while (p < end && (*p == '\r' || *p == '\n'))
            p++;
        if (p == end)
            break;
        const char *e = p;
        while (e < end && *e != '\r' && *e != '\n')
            e++;
        r.line_no++;
        // The line functions work on C strings and would take a NUL for the end of the line,
        // dropping the rest unnoticed.
        if (memchr(p, '\0', (size_t)(e - p))) {
            ok = refuse(r, "NUL character in a line");
            break;
        }
        dstr_set_length(&line, 0);
        dstr_append(&line, p, (int)(e - p));
        p = e;
        if (!read_line(r, line.text)) {
            ok = false;
            break;
        }
    }
    // No unit line follows the last unit, so its inherited sources and its name check are done
    // here.
    if (ok)
        ok = finish_unit(r);
    dstr_free(&line);
    // Done after failure as well as success. Entries left behind would pass for definitions of the
    // next catalogue and could point to values freed with this library.
    for (size_t i = 0; i < r.shared_used && i < shared_cap; i++)
        shared[i] = nullptr;
    // The cursor stands in one of this library's lists, which the caller may be about to free.
    libinfo_ctx.cursor = nullptr;
    if (!ok) {
        if (r.why && *r.why) {
            std::string path = std::string(lib->path) + "/" + catalogue_name(lib->rules);
            msg_emit(MSGNO_READ_PROBLEM, 0, catalogue_word(lib->rules), path.c_str());
            log_printf("** Error: %s, line %ld: %s.\n", path.c_str(), r.line_no, r.why);
        }
        return 1;
    }
    const char *vendor = libinfo_prop_text(lib->props, LIB_INFO_VENDOR);
    lib->builtin = vendor && strcmp(vendor, builtin_vendor) == 0;
    return 0;
}

// Reads the catalogue in directory path, the rules one if rules is non-zero. Null comes back for a
// null path, for "-", and for a file that cannot be read or is refused.
LibInfoLibrary *libinfo_open_catalogue(const char *path, int rules)
{
    if (!path || strcmp(path, "-") == 0)
        return nullptr;
    libinfo_init();
    int type = rules ? 1 : 0;
    LibInfoLibrary *old = libinfo_find_library(path, type);
    // A library already open under this path and type is freed before the file is read. Pointers
    // to it are invalid afterwards even if the new read fails. libinfo_open_rules looks for an
    // open one first and so avoids this.
    if (old)
        libinfo_free_library(old);
    std::string catpath = std::string(path) + "/" + catalogue_name(rules);
    const char *word = catalogue_word(rules);
    /* Read whole, up to a bound: a device or a FIFO that never ends is
    ** refused there ("File too large"), not read until memory runs out. */
    std::string text;
    if (int e = namedfile_read(catpath.c_str(), LIBINFO_CATALOGUE_LIMIT, &text)) {
        errno = e;
        msg_emit(MSGNO_OPEN_FAILED, MSGF_SYSERR, word, catpath.c_str(), "read");
        return nullptr;
    }
    LibInfoLibrary *lib = libinfo_library_create(path, type);
    int failed = libinfo_read_catalogue(text.data(), text.size(), lib);
    if (failed) {
        libinfo_free_library(lib);
        return nullptr;
    }
    return lib;
}

LibInfoLibrary *libinfo_open_library(const char *path)
{
    return libinfo_open_catalogue(path, 0);
}

LibInfoLibrary *libinfo_open_rules_existing(const char *path)
{
    return libinfo_open_catalogue(path, 1);
}

/* ======================= writer ======================= */

namespace {
// State of one run of the writer. Once ok is false, no further unit is written and the text in out
// is incomplete. next_defno is the last number given out; numbers start at 1, because a defno of 0
// means that the value has none yet.
struct Writer {
    LibInfoLibrary *lib;
    StrBuf *out;
    int32_t next_defno;
    bool ok;
};

} // namespace

static void write_props(Writer &w, const LibInfoUnit *owner, const LibInfoPropNode *list)
{
    const LibInfoUnit *primary = owner ? owner->primary : nullptr;
    for (const LibInfoPropNode *n = list; n; n = n->next) {
        LibInfoValue *v = n->value;
        // The header's K and m lines carry these two.
        if (!v || v->kind == LIB_FORMAT || v->kind == LIB_MAX_NAME_LEN)
            continue;
        // A secondary's source value equal to its primary's is left out, and finish_unit restores
        // it on reading. If a later value of the same kind stood in the list, the reader would
        // find that one and inherit nothing, so the value is then written.
        if (primary && is_source_kind(v->kind) && v->refs > 1 &&
            !libinfo_first_value(n->next, v->kind)) {
            const LibInfoValue *pv = libinfo_first_value(primary->props, v->kind);
            if (pv && libinfo_value_compare(pv, v) == 0)
                continue;
        }
        // From format 2 on, a text of five or more characters with more than one reference is
        // written once and then referred to. With "abcdef" in three lists, the first use gives "Z1
        // " followed by the value's ordinary line, the other two give "R1". The numbers live in
        // the values, so they hold across units for the whole catalogue.
        if (w.lib->format >= 2 && v->type == LIBINFO_TEXT && v->v.s && strlen(v->v.s) >= 5 &&
            v->refs > 1 && v->kind != LIB_INFO_VENDOR) {
            if (v->defno) {
                dstr_append_printf(w.out, "R%d\n", v->defno);
                continue;
            }
            v->defno = ++w.next_defno;
            dstr_append_printf(w.out, "Z%d ", v->defno);
        }
        libinfo_value_write(w.out, v);
    }
}

/* The unit's integer protection value, or none. */
static LibInfoValue *protection_value(const LibInfoUnit *u)
{
    for (LibInfoPropNode *n = u->props; n; n = n->next)
        if (n->value && n->value->kind == LIB_PROTECTED_DU && n->value->type == LIBINFO_INT)
            return n->value;
    return nullptr;
}

/* A unit protected without an id holds its plain name.  Equal values are
 * one record, so the first such unit written gives the id to all of them:
 * each is marked before any is written, or the later ones would pass for
 * units whose stored (enciphered) name was never deciphered. */
static void mark_plain_names(void *item, void *)
{
    for (LibInfoUnit *p = (LibInfoUnit *)item; p; p = p->same_name) {
        // Visits the primary itself, then its secondaries: the step from p goes to the head of the
        // secondaries, each later step to the next in that list. The outer loop follows the
        // primaries of the same name.
        for (LibInfoUnit *u = p; u; u = u == p ? p->secondaries : u->next) {
            LibInfoValue *pv = protection_value(u);
            if (pv && pv->v.i == 1)
                u->deciphered = 1;
        }
    }
}

/* The name of a unit's line, its protection value given an id when it
 * has none yet. */
static bool unit_line_name(Writer &w, LibInfoUnit *u, const char *&name, char *&owned)
{
    name = u->name;
    owned = nullptr;
    LibInfoValue *pv = protection_value(u);
    if (!pv || pv->v.i <= 0)
        return true;
    /* Read with its id but never deciphered (a secondary of a kind the
     * reader does not decipher): the name held is the enciphered one. */
    if (u->from_catalogue && !u->deciphered && pv->v.i > 1)
        return true;
    if (pv->v.i == 1) {
        /* The value is interned: renumbering keeps the value tree in
         * order, and a drawn id that another value already holds is
         * drawn again. */
        for (int tries = 0;; tries++) {
            uint32_t id = libinfo_protect_draw_id();
            // An id of 0 means that none could be drawn. Up to sixteen ids are tried against the
            // value tree; the seventeenth draw ends the attempt.
            if (!id || tries == 16) {
                w.ok = false;
                return false;
            }
            if (libinfo_value_renumber(pv, (int32_t)id))
                break;
        }
    }
    // Uses the id the value holds after any renumbering. Other units sharing the value find that
    // id in place and do not draw again.
    owned = libinfo_encipher_name((uint32_t)pv->v.i, u->name);
    if (!owned) {
        w.ok = false;
        return false;
    }
    name = owned;
    return true;
}

static void write_unit_line(Writer &w, LibInfoUnit *u)
{
    const char *name;
    char *owned;
    if (!unit_line_name(w, u, name, owned))
        return;
    unsigned char k = (unsigned char)u->kind;
    // The reverse of unit_kind_of_line: a kind with the high bit set becomes '^' and its low seven
    // bits.
    if (k >= 0x80) {
        dstr_append_char(w.out, '^');
        dstr_append_char(w.out, k & 0x7F);
    } else {
        dstr_append_char(w.out, k);
    }
    dstr_append(w.out, name, -1);
    dstr_append_char(w.out, '\n');
    libinfo_pool_free(owned);
}

// Called for each entry of the name tree, which heads a chain of primaries of one name. After a
// failure the walk still calls it for the remaining entries, but with ok false it writes nothing.
static void write_chain(void *item, void *data)
{
    Writer &w = *(Writer *)data;
    for (LibInfoUnit *p = (LibInfoUnit *)item; p && w.ok; p = p->same_name) {
        // The unit line must come before the properties. Writing it may give the protection value
        // its id, and the property line below has to show that id for the name to be deciphered on
        // reading.
        write_unit_line(w, p);
        write_props(w, p, p->props);
        for (LibInfoUnit *s = p->secondaries; s && w.ok; s = s->next) {
            write_unit_line(w, s);
            write_props(w, s, s->props);
        }
    }
}

void libinfo_format_header(StrBuf *out, int max_name_len, int format, int archive, double compact,
                           const char *db_name)
{
    dstr_append_printf(out, "m%d\nK%d\n", max_name_len, format);
    // The compaction threshold is written only together with the archive mark.
    if (archive)
        dstr_append_printf(out, "z1\ny%g\n", compact);
    if (db_name)
        dstr_append_printf(out, "z2%s\n", db_name);
}

// Builds the whole catalogue in out: header, library properties, then each primary followed by its
// secondaries. Result 1 means that a protected name could not be written, and out must not be
// used.
int libinfo_format_catalogue(LibInfoLibrary *lib, StrBuf *out)
{
    Writer w;
    w.lib = lib;
    w.out = out;
    w.next_defno = 0;
    w.ok = true;
    // Numbers left in the values by an earlier write would produce "R" lines whose "Z" line is not
    // in this text.
    libinfo_values_reset_defno();
    // A complete walk before the first unit is written: writing one unit can replace the 1 in a
    // value that several units share, and the later ones could then no longer be told apart.
    RBwalkWith(lib->names, mark_plain_names, nullptr);
    libinfo_format_header(out, lib->max_name_len, lib->format, !lib->rules && lib->archive,
                          (double)lib->compact, lib->db_name);
    write_props(w, nullptr, lib->props);
    RBwalkWith(lib->names, write_chain, &w);
    return w.ok ? 0 : 1;
}

/* Writes text to path as every named file is written (namedfile.h): a
 * regular file through a temporary beside it and one rename, its mode kept;
 * a symbolic link followed and kept; a device or FIFO written in place.
 * 0 done; else the message number of the step that failed, with errno:
 * MSGNO_OPEN_FAILED, MSGNO_WRITE_PROBLEM or MSGNO_CLOSE_PROBLEM (the file
 * could not be finished).  The old file is then whole and no temporary is
 * left. */
static int write_named(const char *path, const char *text, size_t len)
{
    NamedFile f;
    if (namedfile_open(&f, path) != NAMEDFILE_OK) {
        errno = f.error ? f.error : EINVAL;
        return MSGNO_OPEN_FAILED;
    }
    if (namedfile_write(&f, text, len) != 0) {
        namedfile_abort(&f);
        // The error is taken from f after the abort, whose own system calls may have changed
        // errno.
        errno = f.error;
        return MSGNO_WRITE_PROBLEM;
    }
    if (namedfile_commit(&f) != 0) {
        errno = f.error;
        return MSGNO_CLOSE_PROBLEM;
    }
    return 0;
}

/* write_named, the failure reported: 0 done, 1 failed. */
static int replace_file(const char *path, const char *word, const char *text, size_t len)
{
    int failed = write_named(path, text, len);
    // The message for a failed open takes one argument more, the mode, so it is reported apart
    // from the others.
    if (failed == MSGNO_OPEN_FAILED)
        kvoarReport(failed, MSGF_SYSERR, word, path, "write");
    else if (failed)
        kvoarReport(failed, MSGF_SYSERR, word, path);
    return failed ? 1 : 0;
}

// Creates path with the given text. It reports nothing itself: the result is 0 or a message number
// with errno set, as from write_named.
int libinfo_create_file(const char *path, const char *text, size_t len)
{
    /* A file that is there stays (a dangling link's target is made). */
    struct stat st;
    // Any failure of stat leads on to the write, not just a missing file; if the path cannot be
    // reached, write_named fails in turn and gives the cause.
    if (stat(path, &st) == 0) {
        errno = EEXIST;
        return MSGNO_OPEN_FAILED;
    }
    return write_named(path, text, len);
}

// The catalogue is formatted completely in memory before the file is touched, so a failure to
// encipher a name leaves the old file as it was. That failure is reported without the system error
// flag, as errno says nothing about it. A null lib gives 1 without a message.
int libinfo_write_catalogue(LibInfoLibrary *lib)
{
    if (!lib)
        return 1;
    std::string path = std::string(lib->path) + "/" + catalogue_name(lib->rules);
    const char *word = catalogue_word(lib->rules);
    StrBuf out;
    dstr_init(&out, nullptr, nullptr, nullptr);
    int failed = libinfo_format_catalogue(lib, &out);
    if (failed)
        kvoarReport(MSGNO_WRITE_PROBLEM, 0, word, path.c_str());
    else
        failed = replace_file(path.c_str(), word, out.text, out.length);
    dstr_free(&out);
    return failed;
}

int libinfo_write_library(LibInfoLibrary *lib)
{
    return libinfo_write_catalogue(lib);
}

static void flush_one(LibInfoLibrary *lib, void *data)
{
    if (!lib->modified)
        return;
    // The mark is cleared only after a successful write, so a library that failed is tried again
    // at the next flush.
    if (libinfo_write_catalogue(lib) == 0)
        lib->modified = 0;
    else
        ++*(int *)data;
}

// Writes the modified libraries of both types, first type 0, then the rules. A failure does not
// stop the others; the result is the number of libraries that could not be written.
int libinfo_flush_all(void)
{
    int failures = 0;
    libinfo_foreach_library(0, flush_one, &failures);
    libinfo_foreach_library(1, flush_one, &failures);
    return failures;
}

// Checks the directory first, then the catalogue in it; 0 means that both allow the access. buf
// receives the catalogue's path only if the directory passed, so it must not be relied on after a
// failure.
int libinfo_access_catalogue_path(const char *path, int mode, StrBuf *buf, int rules)
{
    int r = kvoarAccess(path, mode, 0);
    if (r != 0)
        return r;
    dstr_printf(buf, "%s/%s", path, catalogue_name(rules));
    return kvoarAccess(buf->text, mode, 0);
}

int libinfo_access_catalogue(const char *path, int mode)
{
    StrBuf buf;
    dstr_init(&buf, nullptr, nullptr, nullptr);
    int r = libinfo_access_catalogue_path(path, mode, &buf, 0);
    dstr_free(&buf);
    return r;
}

// Gives the rules library of path, an open one as it stands, without reading the file again.
// Otherwise the file is read, and created first if it is not readable and path is already an open
// library.
LibInfoLibrary *libinfo_open_rules(const char *path)
{
    if (!path)
        return nullptr;
    LibInfoLibrary *open = libinfo_find_library(path, 1);
    if (open)
        return open;
    StrBuf buf;
    dstr_init(&buf, nullptr, nullptr, nullptr);
    bool readable = libinfo_access_catalogue_path(path, R_OK, &buf, 1) == 0;
    std::string rules = std::string(path) + "/_hdrules";
    dstr_free(&buf);
    if (!readable && libinfo_find_open_library(path)) {
        // A minimal catalogue in the reader's own form: maximum name length 255, format 3 and one
        // property of kind 'c'. It must stay readable, since it is read back at once below; sizeof
        // less 1 leaves out the NUL, which the reader refuses.
        static const char first[] = "m255\nK3\ncCorvel\n";
        if (replace_file(rules.c_str(), "hdrules", first, sizeof first - 1))
            return nullptr;
    }
    return libinfo_open_catalogue(path, 1);
}

/* ======================= LIB_DEPENDS ======================= */

static char *copy_field(const char *p, size_t n)
{
    std::string s(p, n);
    return mem_strdup(s.c_str());
}

// Reads four fields, each a length and then, unless that is 0, one blank and that many characters.
// "4 work 3 top 0 0" gives "work", "top" and two nulls. The lengths let a field contain blanks. On
// failure the fields copied so far remain in out for the caller to free.
static bool parse_length_form(const char *p, char *out[4])
{
    for (int i = 0; i < 4; i++) {
        skip_blanks(p);
        // strtoul would also accept a sign, so a digit is required first.
        if (*p < '0' || *p > '9')
            return false;
        char *end;
        errno = 0;
        unsigned long len = strtoul(p, &end, 10);
        if (errno)
            return false;
        p = end;
        if (len == 0) {
            // Library and unit must not be empty; the other two fields may be, and stay null.
            if (i < 2)
                return false;
            continue;
        }
        // strnlen stops at the end of the text, so a length greater than what is left is refused
        // before anything is copied.
        if (*p != ' ' || strnlen(p + 1, len) < len)
            return false;
        out[i] = copy_field(p + 1, len);
        p += 1 + len;
    }
    return *p == 0;
}

// Reads two to four fields separated by blanks. Unlike the length form, it frees its copies itself
// on failure and leaves out untouched.
static bool parse_blank_form(const char *p, char *out[4], int vhdl)
{
    char *fields[4] = {};
    int n = 0;
    for (;;) {
        skip_blanks(p);
        if (!*p)
            break;
        if (n == 4) {
            for (char *f : fields)
                mem_free(f);
            return false;
        }
        // An extended identifier may contain blanks, so the scanner finds its end and moves p past
        // it.
        if (*p == '\\') {
            size_t left = strlen(p);
            int ok = 0;
            const char *id = hdrun_lex_scan_extended_id(&left, &p, &ok, 1, vhdl);
            fields[n++] = mem_strdup(id);
        } else {
            const char *end = p;
            while (*end && *end != ' ')
                end++;
            fields[n++] = copy_field(p, (size_t)(end - p));
            p = end;
        }
    }
    if (n < 2) {
        for (char *f : fields)
            mem_free(f);
        return false;
    }
    out[0] = fields[0];
    out[1] = fields[1];
    // A lone third field is the fourth value, not the secondary: libinfo_make_depends writes it in
    // that place when there is no secondary.
    if (n == 3) {
        out[3] = fields[2];
    } else if (n == 4) {
        out[2] = fields[2];
        out[3] = fields[3];
    }
    return true;
}

// Splits a dependency text: an optional '^', one kind character, then 'x' for the length form or
// else the blank form. Non-zero means success. Each result that was asked for is set, to null when
// absent or on failure, and the caller frees it; a null destination means that the result is not
// wanted.
int libinfo_parse_depends_text(const char *text, char **library, char **unit, char **secondary,
                               char **fourth, int vhdl)
{
    char *out[4] = {};
    bool ok = false;
    if (text) {
        const char *p = text;
        if (*p == '^')
            p++;
        if (*p) {
            p++;
            if (*p == 'x')
                ok = parse_length_form(p + 1, out);
            else
                ok = parse_blank_form(p, out, vhdl);
        }
    }
    if (!ok)
        for (char *&f : out) {
            mem_free(f);
            f = nullptr;
        }
    // A text nobody asked for is freed here, so callers may pass null for any of the four.
    char **dest[4] = {library, unit, secondary, fourth};
    for (int i = 0; i < 4; i++) {
        if (dest[i])
            *dest[i] = out[i];
        else
            mem_free(out[i]);
    }
    return ok;
}

int libinfo_parse_depends(const LibInfoPropNode *node, char **library, char **unit,
                          char **secondary, char **fourth, int vhdl)
{
    const char *text = node && node->value ? libinfo_value_get_text(node->value) : nullptr;
    return libinfo_parse_depends_text(text, library, unit, secondary, fourth, vhdl);
}

// Adds a dependency property to u in the form its library's format calls for. From format 3 on,
// "work" and "top" without further fields become "x4 work 3 top 0 0" after the kind. Older
// formats, and units without a library, get the fields separated by blanks. library and unit must
// not be null.
void libinfo_make_depends(LibInfoUnit *u, int kind, const char *library, const char *unit,
                          const char *secondary, const char *fourth)
{
    StrBuf b;
    dstr_init(&b, nullptr, nullptr, nullptr);
    unsigned char k = (unsigned char)kind;
    if (u->library && u->library->format >= 3) {
        if (k >= 0x80)
            dstr_printf(&b, "^%c", k & 0x7F);
        else
            dstr_printf(&b, "%c", k);
        dstr_append_printf(&b, "x%d %s %d %s", (int)strlen(library), library, (int)strlen(unit),
                           unit);
        for (const char *f : {secondary, fourth}) {
            // Null and empty are written alike, as length 0, and both come back from
            // parse_length_form as null.
            if (f && *f)
                dstr_append_printf(&b, " %d %s", (int)strlen(f), f);
            else
                dstr_append(&b, " 0", 2);
        }
    } else if (secondary && *secondary) {
        dstr_printf(&b, "%c %s %s %s %s", k, library, unit, secondary, fourth ? fourth : "");
    } else {
        dstr_printf(&b, "%c %s %s %s", k, library, unit, fourth ? fourth : "");
    }
    libinfo_add_unit_prop(u, LIB_DEPENDS, b.text);
    dstr_free(&b);
}

// Tells whether one of u's dependencies names exactly this library, unit and secondary, case
// included. A null secondary matches only an entry without one. An entry that cannot be parsed is
// passed over, and the fourth field plays no part.
int libinfo_depends_on(const LibInfoUnit *u, const char *library, const char *unit,
                       const char *secondary)
{
    if (!u)
        return 0;
    const char *want_sec = secondary ? secondary : "";
    for (const LibInfoPropNode *n = u->props; n; n = n->next) {
        if (!n->value || n->value->kind != LIB_DEPENDS)
            continue;
        char *l = nullptr, *un = nullptr, *s = nullptr;
        if (!libinfo_parse_depends(n, &l, &un, &s, nullptr, libinfo_is_vhdl_unit(u)))
            continue;
        bool hit =
            strcmp(l, library) == 0 && strcmp(un, unit) == 0 && strcmp(s ? s : "", want_sec) == 0;
        mem_free(l);
        mem_free(un);
        mem_free(s);
        if (hit)
            return 1;
    }
    return 0;
}

// Moves the dependency nodes out of the unit into a list of their own and returns its head, or
// null if there are none. The nodes are no longer reachable from the unit, so the caller has to
// take charge of them.
LibInfoPropNode *libinfo_take_depends(LibInfoUnit *u)
{
    LibInfoPropNode *taken = nullptr;
    if (!u)
        return nullptr;
    for (LibInfoPropNode *n = u->props, *next; n; n = next) {
        // Read before the unlinking, because n->next is overwritten below when the node joins the
        // new list.
        next = n->next;
        if (!n->value || n->value->kind != LIB_DEPENDS)
            continue;
        libinfo_proplist_unlink(&u->props, n);
        // Each node goes to the front, so the order is reversed: A, B, C in the unit come back as
        // C, B, A.
        n->next = taken;
        if (taken)
            taken->prev = n;
        taken = n;
    }
    return taken;
}
