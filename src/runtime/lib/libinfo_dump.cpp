/*
 * libinfo_dump: debug dumps of the library model, for a developer at a
 * debugger or in a test: one value, a property list, and a library's unit
 * tree with the tree links of every unit.  Each appends plain lines to the
 * caller's buffer; links name the unit they point at, so two dumps of the
 * same model compare equal.
 */
#include "libinfo_int.h"

static const char *const type_words[] = {"int", "float", "text", "list"};

static void indent_to(StrBuf *out, int indent)
{
    for (int i = 0; i < indent; i++)
        dstr_append_char(out, ' ');
}

/* "LIB_SOURCE(70)", or the bare code when it is not registered. */
static void put_kind(StrBuf *out, int32_t kind)
{
    const char *name = libinfo_kind_name(kind);
    if (name)
        dstr_append_printf(out, "%s(%d)", name, (int)kind);
    else
        dstr_append_printf(out, "%d", (int)kind);
}

void libinfo_value_dump(StrBuf *out, const LibInfoValue *v, int indent)
{
    indent_to(out, indent);
    if (!v) {
        dstr_append(out, "(none)\n", -1);
        return;
    }
    if (v->type < LIBINFO_INT || v->type > LIBINFO_LIST) {
        dstr_append_printf(out, "bad type %d\n", (int)v->type);
        return;
    }
    dstr_append_printf(out, "%s ", type_words[v->type]);
    put_kind(out, v->kind);
    dstr_append_printf(out, " refs %d", (int)v->refs);
    if (v->defno)
        dstr_append_printf(out, " def %d", (int)v->defno);
    switch (v->type) {
    case LIBINFO_INT:
        dstr_append_printf(out, ": %d\n", (int)v->v.i);
        break;
    case LIBINFO_FLOAT:
        dstr_append_printf(out, ": %f\n", v->v.f);
        break;
    case LIBINFO_TEXT:
        if (v->v.s)
            dstr_append_printf(out, ": \"%s\"\n", v->v.s);
        else
            dstr_append(out, ": (none)\n", -1);
        break;
    default:
        dstr_append_printf(out, ": %u elements\n", (unsigned)v->v.list->count);
        for (uint32_t i = 0; i < v->v.list->count; i++)
            libinfo_value_dump(out, v->v.list->elems[i], indent + 2);
        break;
    }
}

void libinfo_proplist_dump(StrBuf *out, const LibInfoPropNode *head, int indent)
{
    for (const LibInfoPropNode *n = head; n; n = n->next)
        libinfo_value_dump(out, n->value, indent);
}

/* A link: the quoted name of the unit it points at, "-" for none. */
static void put_link(StrBuf *out, const char *label, const LibInfoUnit *u)
{
    if (u)
        dstr_append_printf(out, " %s \"%s\"", label, u->name);
    else
        dstr_append_printf(out, " %s -", label);
}

/* Where a primary stands in its library's name tree: at an entry, in the
 * same-name chain of one, or nowhere (a record the lookups cannot reach). */
static const char *tree_place(const LibInfoUnit *u)
{
    const LibInfoUnit *head = u->library && u->library->names
                                  ? (const LibInfoUnit *)RBfind(u->library->names, u->name)
                                  : nullptr;
    if (head == u)
        return "entry";
    for (; head; head = head->same_name)
        if (head == u)
            return "chained";
    return "absent";
}

static void dump_unit(StrBuf *out, const LibInfoUnit *u, int indent)
{
    indent_to(out, indent);
    dstr_append(out, u->primary ? "secondary " : "unit ", -1);
    unsigned char k = (unsigned char)u->kind;
    if (k >= 0x21 && k < 0x7f)
        dstr_append_printf(out, "'%c'", k);
    else
        dstr_append_printf(out, "0x%02x", k);
    dstr_append_printf(out, " \"%s\":", u->name);
    put_link(out, "primary", u->primary);
    put_link(out, "next", u->next);
    put_link(out, "same-name", u->same_name);
    put_link(out, "secondaries", u->secondaries);
    if (u->library)
        dstr_append_printf(out, " library \"%s\"", u->library->path);
    else
        dstr_append(out, " library -", -1);
    if (!u->primary)
        dstr_append_printf(out, " tree %s", tree_place(u));
    dstr_append_printf(out, " version %d\n", (int)u->version);
    libinfo_proplist_dump(out, u->props, indent + 4);
}

void libinfo_unit_tree_dump(StrBuf *out, const LibInfoLibrary *lib)
{
    if (!lib) {
        dstr_append(out, "library (none)\n", -1);
        return;
    }
    dstr_append_printf(out,
                       "library \"%s\": format %d, maximum name length %d, archive %d, "
                       "compact %f, modified %d\n",
                       lib->path, (int)lib->format, (int)lib->max_name_len, (int)lib->archive,
                       (double)lib->compact, (int)lib->modified);
    libinfo_proplist_dump(out, lib->props, 4);
    for (const LibInfoUnit *p = lib->units; p; p = p->next) {
        dump_unit(out, p, 0);
        for (const LibInfoUnit *s = p->secondaries; s; s = s->next)
            dump_unit(out, s, 2);
    }
}
