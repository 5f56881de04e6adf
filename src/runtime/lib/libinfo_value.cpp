/*
 * libinfo_value: shared property values, the text store and property
 * lists.
 *
 * Integer, float and text values are interned in one tree: equal
 * (type, kind, value) triples are one record, counted by reference, so a
 * large library that names the same source file on hundreds of units holds
 * it once.  Texts are interned separately and stay until shutdown.  List
 * values are never shared.  Property-list nodes come from blocks of 1022
 * with a free list and are never returned to the pool singly.
 */
#include "libinfo_int.h"

#include <cassert>
#include <cstring>

// Each record is both key and item here, so its type, kind and value must not change while it is
// in the tree.
static RBTree *value_tree;
static StrHashTable text_store;
static bool texts_made;

/* A node block: one cell for the link to the previous block, then 1022
 * nodes. */
enum { NODE_CELLS = 1023 };
// Free nodes are chained through next alone; their prev and value fields may be stale.
static LibInfoPropNode *node_free_list;
static LibInfoPropNode *node_blocks;

// Holds the unit, or the library, that new properties go to, and the cursor after which the next
// one is placed.
LibInfoContext libinfo_ctx;

// Compares instead of subtracting because a 32-bit difference can wrap: 0 minus 4294967295 gives
// 1, which would sort 0 after the larger number.
static int compare_unsigned(uint32_t a, uint32_t b)
{
    return a < b ? -1 : a > b ? 1 : 0;
}

// Total order by type, then kind, then value. The tree treats a result of 0 as the same value, so
// refs and defno must stay out of the comparison.
int libinfo_value_compare(const LibInfoValue *a, const LibInfoValue *b)
{
    if (a->type != b->type)
        return a->type < b->type ? -1 : 1;
    // Kinds are ordered as unsigned, so kind -1 becomes 4294967295 and sorts after kind 5.
    int c = compare_unsigned((uint32_t)a->kind, (uint32_t)b->kind);
    if (c)
        return c;
    switch (a->type) {
    case LIBINFO_INT:
        return a->v.i < b->v.i ? -1 : a->v.i > b->v.i ? 1 : 0;
    case LIBINFO_FLOAT:
        return a->v.f < b->v.f ? -1 : a->v.f > b->v.f ? 1 : 0;
    case LIBINFO_TEXT:
        // Interned texts with equal content share one pointer, which makes this the quick path; it
        // also settles the case of two null texts. A single null text sorts before any other, even
        // an empty one.
        if (a->v.s == b->v.s)
            return 0;
        if (!a->v.s || !b->v.s)
            return a->v.s ? 1 : -1;
        c = strcmp(a->v.s, b->v.s);
        return c < 0 ? -1 : c > 0 ? 1 : 0;
    default: {
        const LibInfoList *la = a->v.list, *lb = b->v.list;
        // A shorter list sorts first whatever it holds; elements are compared only when the counts
        // match.
        if (la->count != lb->count)
            return la->count < lb->count ? -1 : 1;
        for (uint32_t i = 0; i < la->count; i++) {
            const LibInfoValue *ea = la->elems[i], *eb = lb->elems[i];
            // Covers a shared record and two empty slots alike, so below this at most one side is
            // null.
            if (ea == eb)
                continue;
            if (!ea || !eb)
                return ea ? 1 : -1;
            c = libinfo_value_compare(ea, eb);
            if (c)
                return c;
        }
        return 0;
    }
    }
}

static int value_tree_compare(const void *key, const void *item)
{
    return libinfo_value_compare((const LibInfoValue *)key, (const LibInfoValue *)item);
}

static uint32_t text_hash(const void *item)
{
    return htab_hash_string((const char *)item);
}

// Returns nonzero for equal texts, the reverse of what strcmp itself reports.
static int text_equal(const void *a, const void *b)
{
    return strcmp((const char *)a, (const char *)b) == 0;
}

static void *tree_alloc(size_t n)
{
    return libinfo_pool_alloc(n);
}

static void tree_free(void *p)
{
    libinfo_pool_free(p);
}

// The table and the tree are guarded separately, so a repeated call leaves existing ones and their
// contents alone.
void libinfo_values_init(void)
{
    if (!texts_made) {
        htab_init(&text_store, text_hash, text_equal, libinfo_pool_alloc_cb, libinfo_pool_free_cb,
                  nullptr, nullptr, 1000);
        texts_made = true;
    }
    if (!value_tree)
        value_tree = RBcreate(value_tree_compare, tree_alloc, tree_free);
}

void libinfo_values_shutdown(void)
{
    if (texts_made) {
        /* The texts are pool memory that the pool clear drops. */
        htab_clear(&text_store);
        texts_made = false;
    }
    /* The records are pool memory: the pool clear that follows drops
     * them. */
    if (value_tree) {
        RBdestroy(value_tree);
        // Clearing the pointer makes the count read 0 and lets a later init build a new tree.
        value_tree = nullptr;
    }
}

// Counts distinct integer, float and text records, not the references to them; list values are not
// entered in the tree.
size_t libinfo_value_tree_count(void)
{
    return value_tree ? (size_t)RBcount(value_tree) : 0;
}

// Returns the one stored copy of a text, adding it on first use. Null stays null and so remains
// distinct from an empty string.
static const char *store_text(const char *text)
{
    if (!text)
        return nullptr;
    char *t = (char *)htab_find(&text_store, text);
    if (!t) {
        t = libinfo_strdup(text);
        htab_insert(&text_store, t);
    }
    return t;
}

/* Finds the equal value or interns the probe's copy; adds one reference. */
static LibInfoValue *intern(const LibInfoValue *probe)
{
    libinfo_init();
    /* One walk down the tree: insert, and give the record back when an
     * equal value was there. */
    LibInfoValue *v = (LibInfoValue *)libinfo_pool_alloc(sizeof *v);
    *v = *probe;
    // The count starts at 0 because the increment below serves both cases: a new record ends at 1,
    // and a found one with 3 references ends at 4.
    v->refs = 0;
    v->defno = 0;
    // A non-null slot means an equal record was already present and ours was not linked in, so
    // ours can be freed at once.
    void **slot = RBinsert(value_tree, v, v);
    if (slot) {
        libinfo_pool_free(v);
        v = (LibInfoValue *)*slot;
    }
    v->refs++;
    return v;
}

LibInfoValue *libinfo_value_int(int32_t kind, int32_t i)
{
    LibInfoValue probe = {};
    probe.type = LIBINFO_INT;
    probe.kind = kind;
    probe.v.i = i;
    return intern(&probe);
}

LibInfoValue *libinfo_value_float(int32_t kind, double f)
{
    LibInfoValue probe = {};
    probe.type = LIBINFO_FLOAT;
    probe.kind = kind;
    probe.v.f = f;
    return intern(&probe);
}

LibInfoValue *libinfo_value_text(int32_t kind, const char *text)
{
    // Must come before store_text, which already needs the text table; the call inside intern
    // would be too late.
    libinfo_init();
    LibInfoValue probe = {};
    probe.type = LIBINFO_TEXT;
    probe.kind = kind;
    probe.v.s = (char *)store_text(text);
    return intern(&probe);
}

LibInfoValue *libinfo_value_list(int32_t kind, uint32_t count)
{
    libinfo_init();
    LibInfoValue *v = (LibInfoValue *)libinfo_pool_alloc(sizeof *v);
    v->type = LIBINFO_LIST;
    v->kind = kind;
    LibInfoList *l = (LibInfoList *)libinfo_pool_alloc(sizeof *l);
    l->count = count;
    l->elems = count ? (LibInfoValue **)libinfo_pool_alloc(count * sizeof *l->elems) : nullptr;
    v->v.list = l;
    return v;
}

// Adds no reference: the list takes over the caller's, and gives it up when the list itself is
// freed. A value that is also held elsewhere needs its own addref.
void libinfo_list_set(LibInfoValue *list, LibInfoValue *value, uint32_t index)
{
    assert(list->type == LIBINFO_LIST && index < list->v.list->count);
    list->v.list->elems[index] = value;
}

// Gives null for a non-list or an index past the end. The result is borrowed, so a caller that
// keeps it must add a reference.
LibInfoValue *libinfo_list_get(LibInfoValue *list, uint32_t index)
{
    if (!list || list->type != LIBINFO_LIST || index >= list->v.list->count)
        return nullptr;
    return list->v.list->elems[index];
}

void libinfo_value_addref(LibInfoValue *v)
{
    if (v)
        v->refs++;
}

/* The elements go with the list's last reference: a list held by two
 * property nodes (a copied property list) keeps its elements alive. */
void libinfo_list_release(LibInfoValue *list)
{
    // With two holders the first release takes the count from 2 to 1 and stops here, leaving the
    // elements untouched.
    if (--list->refs > 0)
        return;
    LibInfoList *l = list->v.list;
    for (uint32_t i = 0; i < l->count; i++)
        if (l->elems[i])
            libinfo_value_release(l->elems[i]);
    libinfo_pool_free(l->elems);
    libinfo_pool_free(l);
    libinfo_pool_free(list);
}

// Drops one reference and frees the record with the last one. A text value's string stays in the
// text store, where values of other kinds may point to it too.
void libinfo_value_release(LibInfoValue *v)
{
    if (!v)
        return;
    if (v->type == LIBINFO_LIST) {
        // Lists are not in the tree, so they take their own path; nested lists come back through
        // here for each element.
        libinfo_list_release(v);
        return;
    }
    if (--v->refs <= 0) {
        // The delete has to precede the free, since the tree finds its node by comparing against
        // the fields of v.
        RBdelete(value_tree, v);
        libinfo_pool_free(v);
    }
}

int32_t libinfo_value_kind(const LibInfoValue *v)
{
    return v->kind;
}
// Reads the union without checking the type, so the caller must know that this is an integer
// value.
int32_t libinfo_value_get_int(const LibInfoValue *v)
{
    return v->v.i;
}
double libinfo_value_get_float(const LibInfoValue *v)
{
    return v->v.f;
}
const char *libinfo_value_get_text(const LibInfoValue *v)
{
    return v && v->type == LIBINFO_TEXT ? v->v.s : nullptr;
}

static void reset_defno(void *item, void *)
{
    ((LibInfoValue *)item)->defno = 0;
}

// Walking and writing in place is fine because defno takes no part in the tree order.
void libinfo_values_reset_defno(void)
{
    if (value_tree)
        RBwalkWith(value_tree, reset_defno, nullptr);
}

// Changes the number for every holder of this shared record. Returns 0 and changes nothing if the
// kind already has a record with that number, which includes v's own current number.
int libinfo_value_renumber(LibInfoValue *v, int32_t i)
{
    assert(v->type == LIBINFO_INT);
    LibInfoValue probe = *v;
    probe.v.i = i;
    if (RBfind(value_tree, &probe))
        return 0;
    // The record leaves the tree under its old number and returns under the new one; changing it
    // in place would leave it at the wrong position for later searches.
    RBdelete(value_tree, v);
    v->v.i = i;
    RBinsert(value_tree, v, v);
    return 1;
}

void libinfo_value_write(StrBuf *out, const LibInfoValue *v)
{
    // Kinds 0 to 127 are written as a single character, others as a type mark and hex. Integer 5
    // gives "A5" for kind 65 and "!i80 5" for kind 128.
    bool wide = v->kind < 0 || v->kind > 127;
    switch (v->type) {
    case LIBINFO_INT:
        if (wide)
            dstr_append_printf(out, "!i%x %ld\n", (unsigned)v->kind, (long)v->v.i);
        else
            dstr_append_printf(out, "%c%ld\n", v->kind, (long)v->v.i);
        break;
    case LIBINFO_FLOAT:
        if (wide)
            dstr_append_printf(out, "!f%x %f\n", (unsigned)v->kind, v->v.f);
        else
            dstr_append_printf(out, "%c%f\n", v->kind, v->v.f);
        break;
    case LIBINFO_TEXT: {
        const char *s = v->v.s ? v->v.s : "";
        if (wide) {
            dstr_append_printf(out, "!s%x ", (unsigned)v->kind);
        } else {
            dstr_append_char(out, v->kind);
        }
        dstr_append(out, s, -1);
        dstr_append_char(out, '\n');
        break;
    }
    default:
        // A list writes its non-empty elements one after another; its own kind and the empty slots
        // leave no trace in the output.
        for (uint32_t i = 0; i < v->v.list->count; i++)
            if (v->v.list->elems[i])
                libinfo_value_write(out, v->v.list->elems[i]);
        break;
    }
}

/* ---- property nodes ---- */

LibInfoPropNode *libinfo_propnode_new(void)
{
    if (!node_free_list) {
        LibInfoPropNode *block = (LibInfoPropNode *)libinfo_pool_alloc(NODE_CELLS * sizeof *block);
        block[0].next = node_blocks;
        node_blocks = block;
        // Runs downward so that block[1] ends up at the head and nodes are handed out in address
        // order. Cell 0 is left out because it holds the block link.
        for (int i = NODE_CELLS - 1; i >= 1; i--) {
            block[i].next = node_free_list;
            node_free_list = &block[i];
        }
    }
    LibInfoPropNode *n = node_free_list;
    node_free_list = n->next;
    // A recycled node still carries its old links and value, so they are cleared here.
    n->next = n->prev = nullptr;
    n->value = nullptr;
    return n;
}

// The node takes over the caller's reference to v; none is added.
LibInfoPropNode *libinfo_proplist_push(LibInfoPropNode **head, LibInfoValue *v)
{
    LibInfoPropNode *n = libinfo_propnode_new();
    n->value = v;
    n->next = *head;
    if (*head)
        (*head)->prev = n;
    *head = n;
    return n;
}

LibInfoPropNode *libinfo_proplist_last(LibInfoPropNode *node)
{
    if (!node)
        return nullptr;
    while (node->next)
        node = node->next;
    return node;
}

// Walks the whole list to find its end, so the cost grows with its length.
LibInfoPropNode *libinfo_proplist_append(LibInfoPropNode **head, LibInfoValue *v)
{
    LibInfoPropNode *last = libinfo_proplist_last(*head);
    if (!last)
        return libinfo_proplist_push(head, v);
    LibInfoPropNode *n = libinfo_propnode_new();
    n->value = v;
    n->prev = last;
    last->next = n;
    return n;
}

// A secondary unit wins over a primary one, and that over the library. The result is the address
// of the head pointer, so callers can put a new first node there.
LibInfoPropNode **libinfo_context_target(void)
{
    LibInfoContext &c = libinfo_ctx;
    if (c.secondary)
        return &c.secondary->props;
    if (c.primary)
        return &c.primary->props;
    if (c.library)
        return &c.library->props;
    return nullptr;
}

LibInfoPropNode *libinfo_proplist_insert_after(LibInfoValue *v)
{
    LibInfoContext &c = libinfo_ctx;
    LibInfoPropNode **head = libinfo_context_target();
    assert(head);
    LibInfoPropNode *n;
    // A set cursor takes precedence over the append flag, which matters only for the first node
    // placed.
    if (c.cursor) {
        n = libinfo_propnode_new();
        n->value = v;
        n->prev = c.cursor;
        n->next = c.cursor->next;
        if (n->next)
            n->next->prev = n;
        c.cursor->next = n;
    } else if (c.append) {
        n = libinfo_proplist_append(head, v);
    } else {
        n = libinfo_proplist_push(head, v);
    }
    // Moving the cursor keeps later calls in order: inserting A and then B after X gives X, A, B.
    c.cursor = n;
    return n;
}

const LibInfoValue *libinfo_first_value(const LibInfoPropNode *n, int32_t kind)
{
    for (; n; n = n->next)
        if (n->value && n->value->kind == kind)
            return n->value;
    return nullptr;
}

// Takes the node out but neither releases its value nor recycles it; both stay with the caller.
void libinfo_proplist_unlink(LibInfoPropNode **head, LibInfoPropNode *n)
{
    if (n->prev)
        n->prev->next = n->next;
    else
        *head = n->next;
    if (n->next)
        n->next->prev = n->prev;
    // A cursor left on the removed node would make the next insertion link to a node outside the
    // list.
    if (libinfo_ctx.cursor == n)
        libinfo_ctx.cursor = nullptr;
    n->next = n->prev = nullptr;
}

// Appends to the target in source order. Nodes are new but values are shared, so each gets one
// more reference. The end is found once and then carried along.
void libinfo_proplist_copy(LibInfoPropNode *source, LibInfoPropNode **head)
{
    LibInfoPropNode *last = libinfo_proplist_last(*head);
    for (; source; source = source->next) {
        LibInfoValue *v = source->value;
        if (v)
            v->refs++;
        if (!last) {
            last = libinfo_proplist_push(head, v);
        } else {
            LibInfoPropNode *n = libinfo_propnode_new();
            n->value = v;
            n->prev = last;
            last->next = n;
            last = n;
        }
    }
}

// Returns the nodes without touching their values, whose references must already be dropped or
// passed on. The chain must be given from its first node, with nothing else still linking to it.
void libinfo_proplist_recycle(LibInfoPropNode *chain)
{
    if (!chain)
        return;
    LibInfoPropNode *last = libinfo_proplist_last(chain);
    last->next = node_free_list;
    node_free_list = chain;
}

void libinfo_proplist_free(LibInfoPropNode *head)
{
    // Values go first, while the chain still ends in null; after recycling it would run on into
    // the free list.
    for (LibInfoPropNode *n = head; n; n = n->next)
        libinfo_value_release(n->value);
    libinfo_proplist_recycle(head);
}

void libinfo_propnodes_release_all(void)
{
    while (node_blocks) {
        // The link lies inside the block, so it is read before the block is freed.
        LibInfoPropNode *prev = node_blocks[0].next;
        libinfo_pool_free(node_blocks);
        node_blocks = prev;
    }
    // The free list and the context's cursor point into the freed blocks, so both are reset.
    node_free_list = nullptr;
    libinfo_ctx = LibInfoContext();
}
