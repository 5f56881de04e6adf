/*
 * libinfo_unit: library and design-unit records, the registries that keep
 * one record per library path, unit lookups with their case and escaped-
 * identifier rules, kind predicates, and the property operations on
 * libraries and units.
 */
#include "libinfo_int.h"

#include <cassert>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <vector>

// Keeps library and unit records in memory, finds them by name, and reads and edits their
// properties. A library sits in one of two trees keyed by path; its primaries hang on its unit
// list and, once inserted, in its name tree, where names that compare equal are chained through
// same_name. Secondaries hang on their primary. A lookup goes from library to primary to secondary
// and leaves its outcome in lookup_status. New units and properties land where the shared
// libinfo_ctx points, so calls must come in the order library, primary, secondary, property.
static RBTree *registries[2];
// Describes the search for the primary only. When libinfo_find_unit returns null and this says
// LIBINFO_FOUND, the primary exists and the secondary does not.
static int lookup_status = LIBINFO_FOUND;
// While nonzero, find_unit may create a missing secondary whose name starts with "fast".
static int fast_retry = 1;

/* ---- name comparison ---- */

int libinfo_tree_compare(const char *a, const char *b)
{
    const unsigned char *p = (const unsigned char *)a, *q = (const unsigned char *)b;
    // Two escaped names, both starting with a backslash, are compared byte for byte, so case
    // counts. If only one is escaped, the folding comparison below applies. The result is brought
    // to -1, 0 or 1.
    if (*p == '\\' && *q == '\\') {
        int c = strcmp(a, b);
        return c < 0 ? -1 : c > 0;
    }
    /* Names of one library share long prefixes: equal bytes need no
     * folding. */
    const uint32_t *cls = rt_char_class_table();
    for (;; p++, q++) {
        if (*p == *q) {
            if (!*p)
                return 0;
            continue;
        }
        // Folding adds 32, the distance from 'A' (65) to 'a' (97). If one name ends first, its
        // zero byte differs from the other's byte, so the loop stops here and "foo" sorts before
        // "foo1".
        int x = (cls[*p] & 0x01) ? *p + 32 : *p;
        int y = (cls[*q] & 0x01) ? *q + 32 : *q;
        if (x != y)
            return x < y ? -1 : 1;
    }
}

int libinfo_name_compare(const char *a, const char *b)
{
    return libinfo_tree_compare(a, b);
}

// The key is a bare name and the item a unit, so a search needs no probe record.
static int name_tree_compare(const void *key, const void *item)
{
    return libinfo_tree_compare((const char *)key, ((const LibInfoUnit *)item)->name);
}

// Paths are compared exactly: two spellings of one directory make two library records.
static int registry_compare(const void *key, const void *item)
{
    int c = strcmp((const char *)key, ((const LibInfoLibrary *)item)->path);
    return c < 0 ? -1 : c > 0;
}

static void *tree_alloc(size_t n)
{
    return libinfo_pool_alloc(n);
}
static void tree_free(void *p)
{
    libinfo_pool_free(p);
}

// Creates only the trees that are missing, so a repeated call keeps the libraries already
// registered.
void libinfo_libraries_init(void)
{
    for (RBTree *&r : registries)
        if (!r)
            r = RBcreate(registry_compare, tree_alloc, tree_free);
}

// Gives null for a type other than 0 and 1, which keeps callers from indexing past the array.
RBTree *libinfo_registry(int type)
{
    return (type == 0 || type == 1) ? registries[type] : nullptr;
}

void libinfo_libraries_shutdown(void)
{
    for (RBTree *&r : registries) {
        if (!r)
            continue;
        /* Libraries, units and values are pool memory, dropped by the pool
         * clear of shutdown. */
        RBdestroy(r);
        r = nullptr;
    }
    lookup_status = LIBINFO_FOUND;
    // The context points at records in the pool that shutdown is about to clear, so it must be
    // emptied as well.
    libinfo_ctx = LibInfoContext();
}

// fn must not free the library it is given, as that would change the tree during the walk;
// libinfo_reset_libraries collects the records first for this reason.
void libinfo_foreach_library(int type, void (*fn)(LibInfoLibrary *, void *), void *data)
{
    RBTree *r = libinfo_registry(type);
    if (r)
        RBwalkWith(r, (void (*)(void *, void *))fn, data);
}

/* ---- libraries ---- */

LibInfoLibrary *libinfo_library_create(const char *path, int type)
{
    // Refuses a null path, the path "-" and unknown types before anything is changed.
    if (!path || strcmp(path, "-") == 0 || (type != 0 && type != 1))
        return nullptr;
    libinfo_init();
    LibInfoLibrary *old = (LibInfoLibrary *)RBfind(registries[type], path);
    // A second library of the same path and type replaces the first, whose record and units are
    // freed; pointers to them must not be used afterwards.
    if (old)
        libinfo_free_library(old);
    LibInfoLibrary *lib = (LibInfoLibrary *)libinfo_pool_alloc(sizeof *lib);
    lib->path = libinfo_strdup(path);
    lib->names = RBcreate(name_tree_compare, tree_alloc, tree_free);
    // 255 selects the '@' escapes in libinfo_encode_unit_name.
    lib->max_name_len = 255;
    lib->format = 3;
    lib->type = type;
    lib->rules = type == 1;
    lib->reserved_byte = -1;
    // The tree is keyed by the record's own copy of the path, not by the caller's string. That
    // copy has to live as long as the entry.
    RBinsert(registries[type], lib->path, lib);
    return lib;
}

LibInfoLibrary *libinfo_new_library(const char *path)
{
    return libinfo_library_create(path, 0);
}

LibInfoLibrary *libinfo_find_library(const char *path, int type)
{
    // Registries exist only after libinfo_init, so it runs before the first search.
    libinfo_init();
    if (!path || strcmp(path, "-") == 0 || !libinfo_registry(type))
        return nullptr;
    return (LibInfoLibrary *)RBfind(registries[type], path);
}

LibInfoLibrary *libinfo_find_open_library(const char *path)
{
    return libinfo_find_library(path, 0);
}

// Looks only among type 0 libraries; if none is registered under the path, the result is whatever
// opening the catalogue gives, which may be null.
LibInfoLibrary *libinfo_get_library(const char *path)
{
    LibInfoLibrary *lib = libinfo_find_open_library(path);
    return lib ? lib : libinfo_open_catalogue(path, 0);
}

void libinfo_unit_free(LibInfoUnit *u)
{
    libinfo_proplist_free(u->props);
    libinfo_pool_free(u->name);
    libinfo_pool_free(u);
}

void libinfo_free_library(LibInfoLibrary *lib)
{
    if (!lib)
        return;
    RBTree *r = libinfo_registry(lib->type);
    // Deletes the entry only if it is this very record. Another library registered under the same
    // path stays.
    if (r && RBfind(r, lib->path) == lib)
        RBdelete(r, lib->path);
    // Otherwise the next unit or property would be added to freed memory.
    if (libinfo_ctx.library == lib)
        libinfo_ctx = LibInfoContext();
    for (LibInfoUnit *p = lib->units, *pn; p; p = pn) {
        // The link is read before the record is freed, here and in the inner loop over
        // secondaries.
        pn = p->next;
        for (LibInfoUnit *s = p->secondaries, *sn; s; s = sn) {
            sn = s->next;
            libinfo_unit_free(s);
        }
        libinfo_unit_free(p);
    }
    libinfo_proplist_free(lib->props);
    RBdestroy(lib->names);
    libinfo_pool_free(lib->db_name);
    libinfo_pool_free(lib->path);
    libinfo_pool_free(lib);
}

static void collect_library(void *item, void *user)
{
    ((std::vector<LibInfoLibrary *> *)user)->push_back((LibInfoLibrary *)item);
}

void libinfo_reset_libraries(void)
{
    for (RBTree *r : registries) {
        if (!r)
            continue;
        /* Freeing takes a record out of the tree: walk a list, not the tree. */
        std::vector<LibInfoLibrary *> all;
        RBwalkWith(r, collect_library, &all);
        for (LibInfoLibrary *lib : all)
            libinfo_free_library(lib);
    }
}

// This getter and the plain library getters after it accept a null library and answer null or 0.
const char *libinfo_library_path(const LibInfoLibrary *lib)
{
    return lib ? lib->path : nullptr;
}
const char *libinfo_library_dir(const LibInfoLibrary *lib)
{
    return libinfo_library_path(lib);
}
int libinfo_library_archive(const LibInfoLibrary *lib)
{
    return lib ? lib->archive : 0;
}
const char *libinfo_library_db_name(const LibInfoLibrary *lib)
{
    return lib ? lib->db_name : nullptr;
}
double libinfo_library_compact(const LibInfoLibrary *lib)
{
    return lib ? lib->compact : 0.0;
}
void *libinfo_library_optctx(const LibInfoLibrary *lib)
{
    return lib ? lib->optctx : nullptr;
}
int libinfo_library_builtin(const LibInfoLibrary *lib)
{
    return lib ? lib->builtin : 0;
}
int libinfo_is_archive(const LibInfoLibrary *lib)
{
    return lib ? lib->archive : 0;
}
void libinfo_set_modified(LibInfoLibrary *lib, int modified)
{
    if (lib)
        lib->modified = modified;
}
void libinfo_set_compact(LibInfoLibrary *lib, int threshold)
{
    if (lib)
        lib->compact = (float)threshold;
}
void libinfo_set_format(LibInfoLibrary *lib, int format)
{
    if (lib)
        lib->format = format;
}

// The first node of the kind decides. If its value is not text the answer is null, even when a
// later node of that kind holds text.
const char *libinfo_prop_text(const LibInfoPropNode *n, int32_t kind)
{
    for (; n; n = n->next)
        if (n->value && n->value->kind == kind)
            return n->value->type == LIBINFO_TEXT ? n->value->v.s : nullptr;
    return nullptr;
}

// May open the catalogue to find out. A library that cannot be opened counts as not locked.
int libinfo_library_locked(const char *path)
{
    LibInfoLibrary *lib = libinfo_get_library(path);
    if (!lib)
        return 0;
    const LibInfoValue *v = libinfo_first_value(lib->props, LIB_LOCKED);
    // The text's content is not looked at: any text, whatever it says, means locked.
    return v && v->type == LIBINFO_TEXT && v->v.s;
}

void libinfo_reset_context(LibInfoLibrary *lib)
{
    // Clears the append flag too, so libinfo_set_append has to be called after this and not
    // before.
    libinfo_ctx = LibInfoContext();
    libinfo_ctx.library = lib;
}

void libinfo_set_append(int on)
{
    libinfo_ctx.append = on;
}

void libinfo_add_library_prop(LibInfoLibrary *lib, int32_t kind, const char *text)
{
    LibInfoContext &c = libinfo_ctx;
    // The context is reset only if it points elsewhere or at a unit. Repeated calls for one
    // library thus keep the cursor left by the previous property.
    if (c.library != lib || c.primary || c.secondary)
        libinfo_reset_context(lib);
    libinfo_add_prop(nullptr, libinfo_value_text(kind, text));
}

const char *libinfo_library_prop(const LibInfoLibrary *lib, int32_t kind)
{
    return lib ? libinfo_prop_text(lib->props, kind) : nullptr;
}

/* Cuts out every node of the kind (and, given a text, only with that
 * text), releasing the values. */
static void remove_props(LibInfoPropNode **head, int32_t kind, const char *text, bool only_text)
{
    for (LibInfoPropNode *n = *head, *next; n; n = next) {
        // Unlinking clears the node's links, so the next node is remembered first.
        next = n->next;
        LibInfoValue *v = n->value;
        if (!v || v->kind != kind)
            continue;
        // With a text given, only an exact match goes; values that are not text or have none are
        // kept.
        if (only_text && !(v->type == LIBINFO_TEXT && v->v.s && text && strcmp(v->v.s, text) == 0))
            continue;
        libinfo_proplist_unlink(head, n);
        libinfo_value_release(v);
        // The released value is dropped from the node before the node is recycled, so that it
        // cannot turn up again through a reused node.
        n->value = nullptr;
        libinfo_proplist_recycle(n);
    }
}

void libinfo_remove_library_prop(LibInfoLibrary *lib, int32_t kind)
{
    if (lib)
        remove_props(&lib->props, kind, nullptr, false);
}

void libinfo_remove_library_prop_text(LibInfoLibrary *lib, int32_t kind, const char *text)
{
    if (lib)
        remove_props(&lib->props, kind, text, true);
}

/* ---- units ---- */

LibInfoUnit *libinfo_unit_create(const char *name, int kind)
{
    // The new unit belongs to no library, list or tree yet; the callers link it.
    LibInfoUnit *u = (LibInfoUnit *)libinfo_pool_alloc(sizeof *u);
    // A null name becomes an empty one, because the tree comparison reads the name without testing
    // it.
    u->name = libinfo_strdup(name ? name : "");
    // Narrowing to a signed char turns the byte value 161 into -95, the form the kind tests
    // compare with.
    u->kind = (signed char)kind;
    return u;
}

LibInfoUnit *libinfo_new_unit(int kind, const char *name)
{
    LibInfoContext &c = libinfo_ctx;
    LibInfoUnit *u = libinfo_unit_create(name, kind);
    u->library = c.library;
    // Goes behind the current primary, which keeps the order of creation: A, B and C made in turn
    // stay A, B, C. The unit is only in the list; libinfo_insert_unit puts it into the name tree.
    if (c.primary) {
        u->next = c.primary->next;
        c.primary->next = u;
    } else if (c.library) {
        u->next = c.library->units;
        c.library->units = u;
    }
    c.primary = u;
    // Secondaries and properties that follow must go to the new primary and not to the previous
    // one's secondary.
    c.secondary = nullptr;
    c.cursor = nullptr;
    return u;
}

LibInfoUnit *libinfo_new_secondary(int kind, const char *name)
{
    LibInfoContext &c = libinfo_ctx;
    LibInfoUnit *u = libinfo_unit_create(name, kind);
    u->library = c.library;
    u->primary = c.primary;
    // Ordered like the primaries: behind the current secondary, or at the head if the primary has
    // none in the context. Without a current primary the unit ends up in no list.
    if (c.secondary) {
        u->next = c.secondary->next;
        c.secondary->next = u;
    } else if (c.primary) {
        u->next = c.primary->secondaries;
        c.primary->secondaries = u;
    }
    c.secondary = u;
    c.cursor = nullptr;
    return u;
}

void libinfo_insert_unit(LibInfoLibrary *lib, LibInfoUnit *unit)
{
    unit->library = lib;
    // Secondaries linked before the insertion take over the library as well.
    for (LibInfoUnit *s = unit->secondaries; s; s = s->next)
        s->library = lib;
    void **slot = RBinsert(lib->names, unit->name, unit);
    // A slot means a unit with an equal name is already there. The new one becomes the head of the
    // chain: after "Foo" and then "foo", the chain is foo, Foo.
    if (slot) {
        unit->same_name = (LibInfoUnit *)*slot;
        *slot = unit;
    } else {
        unit->same_name = nullptr;
    }
}

/* Takes a primary out of the name tree (not out of the unit list). */
void libinfo_tree_remove(LibInfoLibrary *lib, LibInfoUnit *unit)
{
    LibInfoUnit *head = (LibInfoUnit *)RBfind(lib->names, unit->name);
    if (!head)
        return;
    if (head == unit) {
        // The entry is made anew under the next unit's own name, since the caller may free the
        // removed unit's name right afterwards.
        RBdelete(lib->names, unit->name);
        LibInfoUnit *rest = unit->same_name;
        if (rest) {
            RBinsert(lib->names, rest->name, rest);
        }
    } else {
        for (LibInfoUnit *p = head; p->same_name; p = p->same_name)
            if (p->same_name == unit) {
                // A unit further down the chain is bypassed and the tree entry stays.
                p->same_name = unit->same_name;
                break;
            }
    }
    unit->same_name = nullptr;
}

LibInfoUnit *libinfo_first_unit(const LibInfoLibrary *lib)
{
    return lib ? lib->units : nullptr;
}
LibInfoUnit *libinfo_next_unit(const LibInfoUnit *u)
{
    return u ? u->next : nullptr;
}
LibInfoUnit *libinfo_unit_iter(const LibInfoLibrary *lib, const LibInfoUnit *u)
{
    // Null starts the walk at the first unit, so a loop passes each result back in until it gets
    // null.
    return u ? u->next : libinfo_first_unit(lib);
}
LibInfoUnit *libinfo_first_secondary(const LibInfoUnit *u)
{
    return u ? u->secondaries : nullptr;
}
LibInfoUnit *libinfo_primary_of(const LibInfoUnit *u)
{
    return u ? u->primary : nullptr;
}
LibInfoLibrary *libinfo_unit_library(const LibInfoUnit *u)
{
    return u ? u->library : nullptr;
}
const char *libinfo_unit_name(const LibInfoUnit *u)
{
    return u ? u->name : nullptr;
}
int libinfo_unit_kind(const LibInfoUnit *u)
{
    return u ? (int)u->kind : 0;
}
int libinfo_unit_version(const LibInfoUnit *u)
{
    return u ? u->version : 0;
}
void libinfo_set_unit_version(LibInfoUnit *u, int version)
{
    if (u)
        u->version = version;
}
int libinfo_unit_spare(const LibInfoUnit *u)
{
    return u ? u->spare : 0;
}
void libinfo_set_unit_spare(LibInfoUnit *u, int spare)
{
    // Only the low byte is kept: 300 is stored as 44.
    if (u)
        u->spare = (unsigned char)spare;
}

// Needs a unit, as the name is read without a test; libinfo_shown_name_or_none takes null. For a
// protected unit the result is null if it has no short name.
const char *libinfo_shown_name(const LibInfoUnit *u)
{
    if (libinfo_is_protected_unit(u))
        return libinfo_unit_prop(u, LIB_SHORT_NAME);
    return u->name;
}

const char *libinfo_shown_name_or_none(const LibInfoUnit *u)
{
    return u ? libinfo_shown_name(u) : nullptr;
}

void libinfo_remove_unit(LibInfoUnit *unit)
{
    if (!unit)
        return;
    // A secondary is only in its primary's list. A primary is in the library's unit list and in
    // the name tree, and must leave both.
    if (unit->primary) {
        LibInfoUnit **link = &unit->primary->secondaries;
        while (*link && *link != unit)
            link = &(*link)->next;
        if (*link)
            *link = unit->next;
    } else if (unit->library) {
        LibInfoLibrary *lib = unit->library;
        LibInfoUnit **link = &lib->units;
        while (*link && *link != unit)
            link = &(*link)->next;
        if (*link)
            *link = unit->next;
        // Searches by the unit's name, so it has to run before the name is freed below.
        libinfo_tree_remove(lib, unit);
    }
    LibInfoContext &c = libinfo_ctx;
    if (c.primary == unit || c.secondary == unit) {
        // Both levels are dropped even if only the secondary was removed, so the next unit or
        // property needs the context set again.
        c.primary = c.secondary = nullptr;
        c.cursor = nullptr;
    }
    libinfo_pool_free(unit->name);
    libinfo_pool_free(unit);
}

/* ---- the secondary list of a primary ---- */

/* The context must not keep adding to a unit that left its list. */
static void leave_context(const LibInfoUnit *s)
{
    LibInfoContext &c = libinfo_ctx;
    if (c.secondary == s) {
        c.secondary = nullptr;
        c.cursor = nullptr;
    }
}

void libinfo_unlink_secondaries(LibInfoUnit *primary)
{
    if (!primary)
        return;
    for (LibInfoUnit *s = primary->secondaries, *next; s; s = next) {
        next = s->next;
        leave_context(s);
        // The records are not freed. With primary and next cleared they meet the conditions of
        // libinfo_link_secondary and can be attached to another primary.
        s->primary = nullptr;
        s->next = nullptr;
    }
    primary->secondaries = nullptr;
}

// Returns -1 if the unit has no primary or is missing from its list. Moving C in A, B, C gives C,
// A, B; a unit already in front stays there.
int libinfo_secondary_to_front(LibInfoUnit *secondary)
{
    LibInfoUnit *p = secondary ? secondary->primary : nullptr;
    if (!p)
        return -1;
    LibInfoUnit **link = &p->secondaries;
    while (*link && *link != secondary)
        link = &(*link)->next;
    if (!*link)
        return -1;
    *link = secondary->next;
    secondary->next = p->secondaries;
    p->secondaries = secondary;
    return 0;
}

/* Whether a primary is in its library's name tree (so still in the library). */
static bool in_name_tree(const LibInfoUnit *u)
{
    if (!u->library || !u->library->names)
        return false;
    // Compares addresses along the chain, because another unit may have an equal name.
    for (const LibInfoUnit *x = (const LibInfoUnit *)RBfind(u->library->names, u->name); x;
         x = x->same_name)
        if (x == u)
            return true;
    return false;
}

int libinfo_link_secondary(LibInfoUnit *primary, LibInfoUnit *secondary)
{
    // Keeps the structure at two levels and each unit in one list. A null next alone does not show
    // that a unit is loose, as the last primary of a library has none either; the name tree
    // settles that case.
    if (!primary || !secondary || primary == secondary || primary->primary || secondary->primary ||
        secondary->secondaries || secondary->next || in_name_tree(secondary))
        return -1;
    secondary->primary = primary;
    secondary->library = primary->library;
    secondary->next = primary->secondaries;
    primary->secondaries = secondary;
    return 0;
}

/* ---- lookups ---- */

static bool is_escaped_primary_kind(int k)
{
    return k == '4' || k == ':' || k == 'J' || k == 'X' || k == 'Y' || k == 's' || k == 'v';
}

static LibInfoUnit *fail(int status)
{
    lookup_status = status;
    return nullptr;
}

// Tries the name as given first, then, for escaped names only, other spellings. Each way out sets
// lookup_status.
LibInfoUnit *libinfo_lookup_unit(LibInfoLibrary *lib, const char *name, int exact)
{
    if (!lib)
        return fail(LIBINFO_NO_LIBRARY);
    if (!name)
        return fail(LIBINFO_NOT_FOUND);
    LibInfoUnit *chain = (LibInfoUnit *)RBfind(lib->names, name);
    bool other_ending = false;
    if (!chain) {
        size_t n = strlen(name);
        if (name[0] != '\\' || n < 2)
            return fail(LIBINFO_NOT_FOUND);
        char *alt = (char *)libinfo_pool_alloc(n + 1);
        if (!exact) {
            memcpy(alt, name + 1, n - 2);
            alt[n - 2] = 0;
            LibInfoUnit *bare = (LibInfoUnit *)RBfind(lib->names, alt);
            if (bare) {
                LibInfoUnit *hit = nullptr;
                // Folding found the chain, but an escaped name is case-sensitive, so the bare name
                // must match exactly.
                for (LibInfoUnit *u = bare; u; u = u->same_name)
                    if (strcmp(u->name, alt) == 0) {
                        hit = u;
                        break;
                    }
                libinfo_pool_free(alt);
                if (!hit)
                    return fail(LIBINFO_NOT_FOUND);
                if (!is_escaped_primary_kind(hit->kind))
                    return fail(LIBINFO_WRONG_KIND);
                lookup_status = LIBINFO_FOUND;
                return hit;
            }
        }
        memcpy(alt, name, n + 1);
        // An escaped name may end in a space or a backslash; the other ending is tried in the same
        // buffer.
        alt[n - 1] = name[n - 1] == ' ' ? '\\' : ' ';
        chain = (LibInfoUnit *)RBfind(lib->names, alt);
        libinfo_pool_free(alt);
        if (!chain)
            return fail(LIBINFO_NOT_FOUND);
        // Remembered because a unit found this way cannot pass the exact comparison below: its
        // last character differs.
        other_ending = true;
    }
    // An exact spelling wins over units that differ only in case.
    for (LibInfoUnit *u = chain; u; u = u->same_name)
        if (strcmp(u->name, name) == 0) {
            lookup_status = LIBINFO_FOUND;
            return u;
        }
    // A single unit in other case is accepted unless exact is set: "FOO" finds a lone "foo". With
    // both "Foo" and "foo" present, or with exact, the answer is LIBINFO_AMBIGUOUS.
    if (!chain->same_name && (!exact || other_ending)) {
        lookup_status = LIBINFO_FOUND;
        return chain;
    }
    return fail(LIBINFO_AMBIGUOUS);
}

static bool is_verilog_primary_kind(int k)
{
    return k == '4' || k == 'J' || k == 'U' || k == 'X' || k == 'Y' || k == 'v';
}

// Gives 0 for a kind without an optimized counterpart. Its six cases are the kinds of
// is_verilog_primary_kind, and find_unit relies on that.
int libinfo_optimized_kind_of(int k)
{
    switch (k) {
    case '4':
        return '5';
    case 'J':
        return 'H';
    case 'U':
        return 'u';
    case 'X':
        return '6';
    case 'Y':
        return 'W';
    case 'v':
        return 'q';
    default:
        return 0;
    }
}

LibInfoUnit *libinfo_find_secondary(LibInfoUnit *primary, const char *name)
{
    if (!primary || !name)
        return nullptr;
    if (is_verilog_primary_kind(primary->kind)) {
        // For these kinds the name "verilog" means the primary itself; other names must match in
        // case.
        if (strcmp(name, "verilog") == 0)
            return primary;
        for (LibInfoUnit *s = primary->secondaries; s; s = s->next)
            if (strcmp(s->name, name) == 0)
                return s;
        return nullptr;
    }
    // A primary of this kind is returned whatever secondary was asked for.
    if (primary->kind == 'T')
        return primary;
    // For the remaining kinds case is folded as in the name tree, and only secondaries of version
    // 0 count.
    for (LibInfoUnit *s = primary->secondaries; s; s = s->next)
        if (s->version == 0 && libinfo_name_compare(s->name, name) == 0)
            return s;
    return nullptr;
}

LibInfoUnit *libinfo_make_fast_secondary(LibInfoUnit *primary, const char *name)
{
    // A null primary becomes kind 0, which has no counterpart, so both cases return null together.
    int kind = libinfo_optimized_kind_of(primary ? primary->kind : 0);
    if (!kind)
        return nullptr;
    LibInfoUnit *s = libinfo_unit_create(name, kind);
    s->primary = primary;
    s->library = primary->library;
    // Linked at the front directly and not through the context, so an insertion in progress keeps
    // its place.
    s->next = primary->secondaries;
    primary->secondaries = s;
    return s;
}

static LibInfoUnit *find_unit(LibInfoLibrary *lib, const char *name, const char *secondary,
                              int exact)
{
    LibInfoUnit *p = libinfo_lookup_unit(lib, name, exact);
    if (!p || !secondary)
        return p;
    LibInfoUnit *s = libinfo_find_secondary(p, secondary);
    // A lookup can therefore add a unit to the library in memory. The prefix decides, so "fast_1"
    // qualifies too. The second search finds the new unit because the kinds that can get one are
    // searched by exact name.
    if (!s && fast_retry && strncmp(secondary, "fast", 4) == 0 &&
        libinfo_make_fast_secondary(p, secondary))
        s = libinfo_find_secondary(p, secondary);
    return s;
}

LibInfoUnit *libinfo_find_unit(LibInfoLibrary *lib, const char *name, const char *secondary)
{
    return find_unit(lib, name, secondary, 0);
}

LibInfoUnit *libinfo_find_unit_exact(LibInfoLibrary *lib, const char *name, const char *secondary)
{
    return find_unit(lib, name, secondary, 1);
}

int libinfo_lookup_status(void)
{
    return lookup_status;
}
void libinfo_set_fast_retry(int on)
{
    fast_retry = on;
}

/* ---- kind classes ---- */

static bool kind_in(int k, const char *set)
{
    // strchr also finds the terminating zero, so kind 0 would belong to every set without the
    // first test. Negative codes are shut out as well and are compared separately by the callers.
    return k > 0 && strchr(set, k) != nullptr;
}

int libinfo_is_primary_kind(int k)
{
    return kind_in(k, "$%()4:;<>?CEJPTUXYsv") || k == LIB_COMPUNIT_E || k == LIB_VH_CONTEXT_DECL;
}

int libinfo_is_secondary_kind(int k)
{
    return kind_in(k, "&56ABHW[qu") || k == LIB_MY_NEW_SECONDARY;
}

int libinfo_is_verilog_unit(const LibInfoUnit *u)
{
    return u && kind_in(u->kind, "456HJUWXYquv");
}

int libinfo_is_vhdl_unit(const LibInfoUnit *u)
{
    return u && (kind_in(u->kind, "ABCEP") || u->kind == LIB_VH_CONTEXT_DECL);
}

int libinfo_is_vams_kind(int k)
{
    return kind_in(k, ":;<>");
}
int libinfo_is_vams_unit(const LibInfoUnit *u)
{
    return u && libinfo_is_vams_kind(u->kind);
}
int libinfo_is_vhdl_ams_kind(int k)
{
    return kind_in(k, "%&()[");
}
int libinfo_is_vhdl_ams_unit(const LibInfoUnit *u)
{
    return u && libinfo_is_vhdl_ams_kind(u->kind);
}
int libinfo_is_spice_unit(const LibInfoUnit *u)
{
    return u && u->kind == '?';
}

int libinfo_is_foreign_ams_unit(const LibInfoUnit *u)
{
    if (!u)
        return 0;
    if (u->kind == '?')
        return 1;
    // Such a unit counts only if its LIB_FOREIGN_DESIGN_UNIT_KIND text is exactly "S".
    if (u->kind == '&' || u->kind == 'A') {
        const char *t = libinfo_unit_prop(u, LIB_FOREIGN_DESIGN_UNIT_KIND);
        return t && strcmp(t, "S") == 0;
    }
    return 0;
}

int libinfo_is_ams_unit(const LibInfoUnit *u)
{
    return libinfo_is_vams_unit(u) || libinfo_is_vhdl_ams_unit(u) || libinfo_is_foreign_ams_unit(u);
}

int libinfo_entity_is_ams(const LibInfoUnit *u)
{
    if (!u || (u->kind != 'E' && u->kind != '%'))
        return 0;
    // The first secondary of version 0 decides, or the first of the list if there is none. Without
    // secondaries pick stays null and the answer is 0.
    const LibInfoUnit *pick = nullptr;
    for (const LibInfoUnit *s = u->secondaries; s; s = s->next)
        if (s->version == 0) {
            pick = s;
            break;
        }
    if (!pick)
        pick = u->secondaries;
    return libinfo_is_ams_unit(pick);
}

int libinfo_is_optimized_kind(int k)
{
    return kind_in(k, "56ABHWqu");
}
int libinfo_is_e_unit(const LibInfoUnit *u)
{
    return u && u->kind == LIB_COMPUNIT_E;
}

static bool has_protection(const LibInfoUnit *u)
{
    return u && libinfo_unit_int_prop(u, LIB_PROTECTED_DU) != 0;
}

int libinfo_is_protected_unit(const LibInfoUnit *u)
{
    if (!u)
        return 0;
    // For these optimized kinds only the primary's mark counts; for 'A' and 'B' either mark is
    // enough.
    if (kind_in(u->kind, "56HWqu"))
        return has_protection(u->primary);
    if (u->kind == 'A' || u->kind == 'B')
        return has_protection(u) || has_protection(u->primary);
    return has_protection(u);
}

/* ---- insertion context and unit properties ---- */

void libinfo_set_current_unit(LibInfoUnit *u)
{
    LibInfoContext &c = libinfo_ctx;
    if (!u)
        return;
    if (u->primary) {
        c.primary = u->primary;
        c.secondary = u;
    } else {
        c.primary = u;
        c.secondary = nullptr;
    }
    c.library = u->library;
}

void libinfo_add_prop(LibInfoPropNode **list, LibInfoValue *v)
{
    // No list means the place the insertion context points at.
    if (list)
        libinfo_proplist_push(list, v);
    else
        libinfo_proplist_insert_after(v);
}

/* Makes the unit the context with an empty cursor, then adds at the head
 * (or, with append, at the end) of its list. */
static void add_to_unit(LibInfoUnit *u, LibInfoValue *v, int append)
{
    libinfo_set_current_unit(u);
    LibInfoContext &c = libinfo_ctx;
    c.cursor = nullptr;
    // The caller's append setting is put back after this single insertion.
    int saved = c.append;
    c.append = append;
    libinfo_proplist_insert_after(v);
    c.append = saved;
}

void libinfo_add_unit_prop(LibInfoUnit *u, int32_t kind, const char *text)
{
    add_to_unit(u, libinfo_value_text(kind, text), 0);
}

void libinfo_append_unit_prop(LibInfoUnit *u, int32_t kind, const char *text)
{
    add_to_unit(u, libinfo_value_text(kind, text), 1);
}

void libinfo_add_unit_int_prop(LibInfoUnit *u, int32_t kind, int32_t i)
{
    add_to_unit(u, libinfo_value_int(kind, i), 0);
}

static bool has_text(const LibInfoPropNode *n, int32_t kind, const char *text)
{
    for (; n; n = n->next)
        if (n->value && n->value->kind == kind && n->value->type == LIBINFO_TEXT && n->value->v.s &&
            text && strcmp(n->value->v.s, text) == 0)
            return true;
    return false;
}

void libinfo_add_unit_prop_unless_inherited(LibInfoUnit *u, int32_t kind, const char *text)
{
    LibInfoLibrary *lib = u->library;
    // In format 1 and below, a property equal to an inherited one is not stored again. The library
    // is consulted only if the primary has no value of this kind, because the primary's value
    // would hide the library's.
    if (lib && lib->format <= 1) {
        const LibInfoUnit *p = u->primary;
        if (p && has_text(p->props, kind, text))
            return;
        if ((!p || !libinfo_first_value(p->props, kind)) && has_text(lib->props, kind, text))
            return;
    }
    libinfo_add_unit_prop(u, kind, text);
}

const char *libinfo_unit_prop(const LibInfoUnit *u, int32_t kind)
{
    return u ? libinfo_prop_text(u->props, kind) : nullptr;
}

// Counts from 0. The type is not considered in the count, so a value that is not text takes up a
// position and gives null.
const char *libinfo_unit_prop_nth(const LibInfoUnit *u, int32_t kind, int n)
{
    if (!u)
        return nullptr;
    for (const LibInfoPropNode *p = u->props; p; p = p->next)
        if (p->value && p->value->kind == kind && n-- == 0)
            return p->value->type == LIBINFO_TEXT ? p->value->v.s : nullptr;
    return nullptr;
}

int libinfo_unit_int_prop_found(const LibInfoUnit *u, int32_t kind, int32_t *out)
{
    if (!u)
        return 0;
    // Unlike the text lookup, this passes over nodes of the kind that hold another type. On 0, out
    // is left unchanged.
    for (const LibInfoPropNode *p = u->props; p; p = p->next)
        if (p->value && p->value->kind == kind && p->value->type == LIBINFO_INT) {
            if (out)
                *out = p->value->v.i;
            return 1;
        }
    return 0;
}

int32_t libinfo_unit_int_prop(const LibInfoUnit *u, int32_t kind)
{
    // An absent property thus reads as 0; use the function above to tell it from a stored 0.
    int32_t v = 0;
    libinfo_unit_int_prop_found(u, kind, &v);
    return v;
}

int libinfo_unit_prop_count(const LibInfoUnit *u, int32_t kind)
{
    int n = 0;
    if (u)
        for (const LibInfoPropNode *p = u->props; p; p = p->next)
            n += p->value && p->value->kind == kind;
    return n;
}

LibInfoPropNode *libinfo_unit_next_prop(const LibInfoUnit *u, LibInfoPropNode *node, int32_t kind)
{
    // Null starts at the unit's first property; passing the last result continues behind it.
    LibInfoPropNode *p = node ? node->next : (u ? u->props : nullptr);
    for (; p; p = p->next)
        if (p->value && p->value->kind == kind)
            return p;
    return nullptr;
}

LibInfoValue *libinfo_unit_value_of_kind(const LibInfoUnit *u, int32_t kind)
{
    return u ? (LibInfoValue *)libinfo_first_value(u->props, kind) : nullptr;
}

LibInfoPropNode *libinfo_unit_props_of_kind(const LibInfoUnit *u, int32_t kind)
{
    LibInfoPropNode *head = nullptr, *last = nullptr;
    if (!u)
        return nullptr;
    for (const LibInfoPropNode *p = u->props; p; p = p->next) {
        if (!p->value || p->value->kind != kind)
            continue;
        LibInfoPropNode *n = libinfo_propnode_new();
        // The nodes are new, but the values are the unit's own, so the list is usable only as long
        // as those values live.
        n->value = p->value;
        n->prev = last;
        if (last)
            last->next = n;
        else
            head = n;
        last = n;
    }
    return head;
}

void libinfo_remove_unit_prop(LibInfoUnit *u, int32_t kind)
{
    if (u)
        remove_props(&u->props, kind, nullptr, false);
}

static bool kept_kind(int32_t k)
{
    // Kind codes as in the registry, for example 70 for LIB_SOURCE and 111 for LIB_OPTIONS.
    static const int32_t kept[] = {35,  43,  56,  57,  68,  70,  73,  76,  79,  81,  83,  86,
                                   100, 108, 110, 111, 116, 119, 134, 138, 139, 140, 144, 145,
                                   146, 147, 256, 257, 258, 259, 260, 261, 263, 264, 266, 267};
    for (int32_t x : kept)
        if (x == k)
            return true;
    return false;
}

void libinfo_keep_unit_props(LibInfoUnit *u)
{
    if (!u)
        return;
    for (LibInfoPropNode *n = u->props, *next; n; n = next) {
        next = n->next;
        // What is not listed is removed, and so are nodes without a value.
        if (n->value && kept_kind(n->value->kind))
            continue;
        libinfo_proplist_unlink(&u->props, n);
        libinfo_value_release(n->value);
        n->value = nullptr;
        libinfo_proplist_recycle(n);
    }
}

/* ---- queries for the tools ---- */

static bool is_absolute_source(const char *s)
{
    unsigned char c = (unsigned char)s[0];
    if (c == '/' || c == '$')
        return true;
    // Covers a drive prefix such as "c:".
    return (rt_char_class_table()[c] & 0x03) && s[1] == ':';
}

const char *libinfo_unit_source_path(StrBuf *buf, const char *libpath, const char *unit,
                                     const char *secondary, int *line)
{
    if (line)
        *line = 0;
    LibInfoLibrary *lib = libinfo_get_library(libpath);
    if (!lib)
        return nullptr;
    LibInfoUnit *u = libinfo_find_unit(lib, unit, secondary);
    if (!u)
        return nullptr;
    // Source, directory and line must come from one unit. If the unit has no source, all three are
    // taken from the primary.
    const LibInfoUnit *from = u;
    const char *src = libinfo_unit_prop(u, LIB_SOURCE);
    const char *dir = libinfo_unit_prop(u, LIB_SOURCE_DIR);
    if (!src && u->primary) {
        from = u->primary;
        src = libinfo_unit_prop(from, LIB_SOURCE);
        dir = libinfo_unit_prop(from, LIB_SOURCE_DIR);
    }
    if (!src)
        return nullptr;
    // Directory "/w" and source "rtl/a.v" give "/w/rtl/a.v"; an absolute source or the directory
    // "." leaves the source as it is.
    if (dir && strcmp(dir, ".") != 0 && !is_absolute_source(src))
        dstr_printf(buf, "%s/%s", dir, src);
    else
        dstr_set(buf, src);
    if (line) {
        int file_index = 0;
        libinfo_unit_line(from, line, &file_index);
    }
    return buf->text;
}

void libinfo_unit_line(const LibInfoUnit *u, int *line, int *file_index)
{
    int l = 0, f = 0;
    const char *t = u ? libinfo_unit_prop(u, LIB_LINE) : nullptr;
    if (t) {
        int k = u->kind;
        // These kinds store the line alone, as in "12", so the file index stays 0.
        if (kind_in(k, "%&(:;<>?[ABCEPs") || k == LIB_VH_CONTEXT_DECL) {
            if (sscanf(t, "%d", &l) != 1)
                l = 0;
        } else if (libinfo_is_verilog_unit(u)) {
            if (sscanf(t, "%d %d", &f, &l) != 2)
                f = l = 0;
        }
    }
    if (line)
        *line = l;
    if (file_index)
        *file_index = f;
}

const char *libinfo_unit_source_dir(const LibInfoUnit *u)
{
    if (!u)
        return nullptr;
    const LibInfoUnit *primary = u->primary ? u->primary : u;
    // The nearest setting wins: the unit, then its primary, then the library.
    const char *dir = libinfo_unit_prop(u, LIB_SOURCE_DIR);
    if (!dir)
        dir = libinfo_unit_prop(primary, LIB_SOURCE_DIR);
    if (!dir)
        dir = libinfo_library_prop(u->library, LIB_SOURCE_DIR);
    return dir;
}

const char *libinfo_unit_source_line(const LibInfoUnit *u, const char **file, int *line)
{
    int l = 0, f = 0;
    libinfo_unit_line(u, &l, &f);
    // The file index picks among the unit's LIB_SOURCE properties; for kinds without an index it
    // is 0, the first one.
    const char *src = libinfo_unit_prop_nth(u, LIB_SOURCE, f);
    if (line)
        *line = l;
    if (file)
        *file = src;
    return src;
}

const char *libinfo_unit_options(StrBuf *buf, const char *libpath, const char *unit,
                                 const char *secondary)
{
    LibInfoLibrary *lib = libinfo_get_library(libpath);
    LibInfoUnit *u = lib ? libinfo_find_unit(lib, unit, secondary) : nullptr;
    // The full options are preferred. If library, unit or options are missing, buf receives an
    // empty text, so the result is not null on that account.
    const char *o = libinfo_unit_prop(u, LIB_EXT_OPTIONS);
    if (!o)
        o = libinfo_unit_prop(u, LIB_OPTIONS);
    dstr_set(buf, o ? o : "");
    return buf->text;
}

int64_t libinfo_unit_newest_source(const LibInfoUnit *u)
{
    int64_t newest = 0;
    // Visits the unit and then its primary, and stops there; for a primary it runs once.
    for (const LibInfoUnit *x = u; x; x = x == u ? u->primary : nullptr) {
        for (const LibInfoPropNode *p = x->props; p; p = p->next) {
            if (!p->value || p->value->kind != LIB_SOURCE || p->value->type != LIBINFO_TEXT ||
                !p->value->v.s)
                continue;
            struct stat st;
            // Files that stat cannot reach are skipped, so 0 can mean that no source gave a time.
            if (stat(p->value->v.s, &st) == 0 && (int64_t)st.st_mtime > newest)
                newest = st.st_mtime;
        }
    }
    return newest;
}
