/*
** IndexedList: distinct items in order, with a hash index past a threshold.
*/
#include "ilist.h"

#include "pool.h"

#include <cstring>

// Keeps a linked list free of equal items and speeds up the equality test with a hash index over
// the same nodes. A push first asks contains, which scans a short list and builds the index for a
// long one, then links the node and enters it in the index. The list owns its nodes and index
// through the allocate and node_free functions it was created with; items are freed just when the
// caller asks for it. Whatever changes or frees nodes has to keep the index in step.
void ilist_noop_free(void *item)
{
    (void)item;
}

static void *table_alloc(size_t size)
{
    return pool_function_table.checked_alloc(size);
}
static void table_free(void *block)
{
    pool_function_table.free(block);
}

// The zero fill is relied on: new nodes have a null next, and a new list has no head, tail or
// index and a count of 0.
static void *list_alloc(const IndexedList *list, size_t size)
{
    void *p = list->allocate(size);
    if (!p)
        pool_out_of_memory(size);
    memset(p, 0, size);
    return p;
}

IndexedList *ilist_create(int threshold, IlistCompareFn compare, IlistHashFn hash,
                          void *(*allocate)(size_t), void *(*copy)(void *),
                          void (*node_free)(void *), void (*item_free)(void *))
{
    if (!allocate) {
        allocate = table_alloc;
        if (!node_free)
            node_free = table_free;
    }
    // list_alloc takes its allocator from a list, and none exists yet, so a temporary one that
    // carries just allocate stands in.
    IndexedList probe = {};
    probe.allocate = allocate;
    IndexedList *list = (IndexedList *)list_alloc(&probe, sizeof(IndexedList));
    list->compare = compare;
    list->hash = hash;
    list->allocate = allocate;
    list->copy = copy;
    // A caller that gives its own allocate but no node_free gets the table's free, so its blocks
    // must be ones which that function accepts.
    list->node_free = node_free ? node_free : table_free;
    list->item_free = item_free ? item_free : ilist_noop_free;
    list->threshold = threshold;
    return list;
}

/* The index holds nodes; a key is looked up through a temporary node. */
static uint32_t index_hash(void *user, const void *node)
{
    const IndexedList *list = (const IndexedList *)user;
    return list->hash(((const IlistNode *)node)->item);
}

// compare gives 0 for equal items, while the table wants a true value, hence the test against 0.
static int index_equal(void *user, const void *stored, const void *key)
{
    const IndexedList *list = (const IndexedList *)user;
    return list->compare(((const IlistNode *)stored)->item, ((const IlistNode *)key)->item) == 0;
}

static void *index_alloc(void *user, size_t size)
{
    return list_alloc((IndexedList *)user, size);
}
static void index_free(void *user, void *block)
{
    ((IndexedList *)user)->node_free(block);
}

void ilist_build_index(IndexedList *list)
{
    // An index record that is already there is initialised again in place, which is how
    // ilist_reindex uses this after clearing the table.
    if (!list->index)
        list->index = (StrHashTable *)list_alloc(list, sizeof(StrHashTable));
    htab_init_with(list->index, index_hash, index_equal, index_alloc, index_free, nullptr, list,
                   list->threshold);
    for (IlistNode *n = list->head; n; n = n->next)
        htab_insert(list->index, n);
}

// Needed after items were changed in a way that alters their hash, since the table would still
// have them filed under the old one.
void ilist_reindex(IndexedList *list)
{
    if (!list || !list->index)
        return;
    htab_clear(list->index);
    ilist_build_index(list);
}

static void drop_index(IndexedList *list)
{
    if (!list->index)
        return;
    // The table gives up its own storage first; the record that describes it can go after that.
    htab_clear(list->index);
    list->node_free(list->index);
    list->index = nullptr;
}

// With a threshold of 4, lists of up to 4 items are scanned. The index is built when a push finds
// 5 items, and from then on the lookup goes through it.
static bool contains(IndexedList *list, void *item)
{
    if (list->count > list->threshold) {
        if (!list->index)
            ilist_build_index(list);
        IlistNode key = {item, nullptr};
        return htab_find(list->index, &key) != nullptr;
    }
    for (IlistNode *n = list->head; n; n = n->next)
        if (list->compare(n->item, item) == 0)
            return true;
    return false;
}

static IlistNode *push(IndexedList *list, void *item, bool at_end)
{
    if (!list || contains(list, item))
        return nullptr;
    // Nothing is allocated until the item is known to be new, so a refused push leaves the list as
    // it was.
    IlistNode *node = (IlistNode *)list_alloc(list, sizeof(IlistNode));
    node->item = item;
    if (at_end) {
        if (list->tail)
            list->tail->next = node;
        else
            list->head = node;
        list->tail = node;
    } else {
        node->next = list->head;
        list->head = node;
        // The first node of an empty list is both head and tail.
        if (!list->tail)
            list->tail = node;
    }
    // count is still the number before this push, the same value contains tested, so whenever this
    // branch is taken the index exists.
    if (list->count > list->threshold)
        htab_insert(list->index, node);
    list->count++;
    return node;
}

IlistNode *ilist_push_back(IndexedList *list, void *item)
{
    return push(list, item, true);
}
IlistNode *ilist_push_front(IndexedList *list, void *item)
{
    return push(list, item, false);
}

void *ilist_find(const IndexedList *list, const void *key)
{
    if (!list)
        return nullptr;
    if (list->index) {
        // The table compares nodes, so the key is wrapped in one on the stack; the cast is there
        // because item is not const.
        IlistNode probe = {const_cast<void *>(key), nullptr};
        IlistNode *n = (IlistNode *)htab_find(list->index, &probe);
        return n ? n->item : nullptr;
    }
    for (IlistNode *n = list->head; n; n = n->next)
        if (list->compare(n->item, key) == 0)
            return n->item;
    return nullptr;
}

// The source holds distinct items, so nodes are appended without a search and the index is built
// once at the end. Without a copy function both lists share the item pointers, and just one of
// them may free the items.
IndexedList *ilist_copy(const IndexedList *list)
{
    if (!list)
        return nullptr;
    IndexedList *c = ilist_create(list->threshold, list->compare, list->hash, list->allocate,
                                  list->copy, list->node_free, list->item_free);
    for (IlistNode *n = list->head; n; n = n->next) {
        IlistNode *node = (IlistNode *)list_alloc(c, sizeof(IlistNode));
        node->item = list->copy ? list->copy(n->item) : n->item;
        if (c->tail)
            c->tail->next = node;
        else
            c->head = node;
        c->tail = node;
        c->count++;
    }
    if (c->count > c->threshold)
        ilist_build_index(c);
    return c;
}

int ilist_compare(const IndexedList *a, const IndexedList *b)
{
    if (!a || !b)
        return (a && !b) ? 1 : -1;
    if (a->count != b->count)
        return a->count < b->count ? -1 : 1;
    for (IlistNode *x = a->head, *y = b->head; x && y; x = x->next, y = y->next) {
        // The comparison function of a serves for both lists, and its result is reduced to -1 or
        // 1.
        int r = a->compare(x->item, y->item);
        if (r)
            return r < 0 ? -1 : 1;
    }
    return 0;
}

void ilist_clear(IndexedList *list, int free_items)
{
    if (!list)
        return;
    // The index refers to the nodes, so it goes before they are freed.
    drop_index(list);
    for (IlistNode *n = list->head; n;) {
        // next is read first because node_free ends the life of n.
        IlistNode *next = n->next;
        if (free_items)
            list->item_free(n->item);
        list->node_free(n);
        n = next;
    }
    list->head = list->tail = nullptr;
    list->count = 0;
}

void ilist_destroy(IndexedList *list, int free_items)
{
    if (!list)
        return;
    ilist_clear(list, free_items);
    list->node_free(list);
}

IlistNode *ilist_first(const IndexedList *list)
{
    return list ? list->head : nullptr;
}
IlistNode *ilist_next(const IndexedList *, const IlistNode *node)
{
    return node ? node->next : nullptr;
}
void *ilist_node_item(const IndexedList *, const IlistNode *node)
{
    return node ? node->item : nullptr;
}
int ilist_count(const IndexedList *list)
{
    return list ? list->count : 0;
}
int ilist_is_empty(const IndexedList *list)
{
    return !list || list->count == 0;
}
