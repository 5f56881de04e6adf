/*
 * libinfo_copy: comparing two library records, copying a unit into another
 * library and copying a unit with its secondaries.  Copies share the
 * property values of their source (each copied node holds one reference);
 * only the unit records and the property nodes are new.
 */
#include "libinfo_int.h"

#include <algorithm>
#include <cstring>
#include <vector>

/* ---- comparison ---- */

static bool value_less(const LibInfoValue *a, const LibInfoValue *b)
{
    if (!a || !b)
        return !a && b;
    return libinfo_value_compare(a, b) < 0;
}

/* Two property lists hold the same values, each as often, in any order. */
static bool same_values(const LibInfoPropNode *a, const LibInfoPropNode *b)
{
    std::vector<const LibInfoValue *> x, y;
    for (; a; a = a->next)
        x.push_back(a->value);
    for (; b; b = b->next)
        y.push_back(b->value);
    if (x.size() != y.size())
        return false;
    std::sort(x.begin(), x.end(), value_less);
    std::sort(y.begin(), y.end(), value_less);
    for (size_t i = 0; i < x.size(); i++) {
        if (!x[i] || !y[i]) {
            if (x[i] != y[i])
                return false;
        } else if (libinfo_value_compare(x[i], y[i]) != 0) {
            return false;
        }
    }
    return true;
}

/* Units in the order they are matched in: name, then version, then kind. */
static bool unit_less(const LibInfoUnit *a, const LibInfoUnit *b)
{
    int c = strcmp(a->name, b->name);
    if (c)
        return c < 0;
    if (a->version != b->version)
        return a->version < b->version;
    return a->kind < b->kind;
}

static std::vector<const LibInfoUnit *> sorted_chain(const LibInfoUnit *u)
{
    std::vector<const LibInfoUnit *> v;
    for (; u; u = u->next)
        v.push_back(u);
    std::sort(v.begin(), v.end(), unit_less);
    return v;
}

static bool same_unit(const LibInfoUnit *a, const LibInfoUnit *b)
{
    return strcmp(a->name, b->name) == 0 && a->version == b->version && a->kind == b->kind &&
           same_values(a->props, b->props);
}

/* Two chains (primaries of a library, or secondaries of a primary) match
 * unit by unit; with primaries, their secondaries match too. */
static bool same_units(const LibInfoUnit *a, const LibInfoUnit *b, bool primaries)
{
    std::vector<const LibInfoUnit *> x = sorted_chain(a), y = sorted_chain(b);
    if (x.size() != y.size())
        return false;
    for (size_t i = 0; i < x.size(); i++) {
        if (!same_unit(x[i], y[i]))
            return false;
        if (primaries && !same_units(x[i]->secondaries, y[i]->secondaries, false))
            return false;
    }
    return true;
}

int libinfo_compare_libraries(const LibInfoLibrary *a, const LibInfoLibrary *b)
{
    if (!a || !b)
        return a != b;
    if (a == b)
        return 0;
    return same_values(a->props, b->props) && same_units(a->units, b->units, true) ? 0 : 1;
}

/* ---- copies ---- */

/* A free-standing copy of one unit record: no links, the same values. */
static LibInfoUnit *copy_record(const LibInfoUnit *u)
{
    LibInfoUnit *c = libinfo_unit_create(u->name, u->kind);
    memcpy(c->reserved, u->reserved, sizeof c->reserved);
    c->version = u->version;
    c->from_catalogue = u->from_catalogue;
    c->spare = u->spare;
    c->deciphered = u->deciphered;
    libinfo_proplist_copy(u->props, &c->props);
    return c;
}

LibInfoUnit *libinfo_copy_unit_tree(const LibInfoUnit *unit)
{
    if (!unit)
        return nullptr;
    LibInfoUnit *c = copy_record(unit);
    LibInfoUnit **tail = &c->secondaries;
    for (const LibInfoUnit *s = unit->secondaries; s; s = s->next) {
        LibInfoUnit *cs = copy_record(s);
        cs->primary = c;
        *tail = cs;
        tail = &cs->next;
    }
    return c;
}

/* The primary of exactly that name in lib (the name tree also chains
 * names that differ only in case). */
static LibInfoUnit *primary_named(const LibInfoLibrary *lib, const char *name)
{
    for (LibInfoUnit *u = (LibInfoUnit *)RBfind(lib->names, name); u; u = u->same_name)
        if (strcmp(u->name, name) == 0)
            return u;
    return nullptr;
}

/* Puts c in old's place in a chain (old none: at its end). */
static void put_in_place(LibInfoUnit **head, LibInfoUnit *old, LibInfoUnit *c)
{
    LibInfoUnit **link = head;
    while (*link && *link != old)
        link = &(*link)->next;
    c->next = *link ? (*link)->next : nullptr;
    *link = c;
}

static void forget_in_context(const LibInfoUnit *u)
{
    LibInfoContext &c = libinfo_ctx;
    if (c.primary == u || c.secondary == u)
        libinfo_reset_context(c.library);
}

/* Enters a primary at the end of the library's units and in its name tree. */
static void add_primary(LibInfoLibrary *lib, LibInfoUnit *p, LibInfoUnit *replaced)
{
    put_in_place(&lib->units, replaced, p);
    if (replaced)
        libinfo_tree_remove(lib, replaced);
    libinfo_insert_unit(lib, p);
}

LibInfoUnit *libinfo_copy_unit(LibInfoLibrary *target, const LibInfoUnit *unit)
{
    if (!target || !unit)
        return nullptr;
    LibInfoUnit *c = copy_record(unit);
    if (!unit->primary) {
        LibInfoUnit *old = primary_named(target, unit->name);
        if (old) {
            c->secondaries = old->secondaries;
            old->secondaries = nullptr;
            for (LibInfoUnit *s = c->secondaries; s; s = s->next)
                s->primary = c;
        }
        add_primary(target, c, old);
        if (old) {
            forget_in_context(old);
            libinfo_unit_free(old);
        }
    } else {
        const LibInfoUnit *from = unit->primary;
        LibInfoUnit *p = primary_named(target, from->name);
        if (!p) {
            p = libinfo_unit_create(from->name, from->kind);
            add_primary(target, p, nullptr);
        }
        LibInfoUnit *old = nullptr;
        for (LibInfoUnit *s = p->secondaries; s && !old; s = s->next)
            if (s->version == unit->version && strcmp(s->name, unit->name) == 0)
                old = s;
        c->primary = p;
        c->library = target;
        put_in_place(&p->secondaries, old, c);
        if (old) {
            forget_in_context(old);
            libinfo_unit_free(old);
        }
    }
    target->modified = 1;
    return c;
}
