/*
** RBTree: top-down red-black insertion, deletion without rebalancing, and
** walks on a growable explicit stack.
*/
#include "rbtree.h"

#include "pool.h"

#include <cstdio>
#include <cstring>
#include <vector>

// Keeps item pointers in order in binary trees whose branches all end in one shared black node
// that links back to itself, so a child's child can be read without a null test. Insertion
// recolours and rotates on the way down and never climbs back; deletion only relinks and recolours
// near the removed node. Lookups descend by the caller's compare function, while walks and
// teardown keep their path on a stack that starts inside the iterator and moves to pool memory
// when deep. The tree must not change during a walk, because that stack holds plain node pointers.
RBNode RBnil = {&RBnil, &RBnil, nullptr, 0};
#define NIL (&RBnil)

// Looks the allocator up in the pool table at each call, so a later change of the table entry
// reaches trees that already exist.
static void *table_alloc(size_t size)
{
    return pool_function_table.checked_alloc(size);
}
static void table_free(void *block)
{
    pool_function_table.free(block);
}
static void *static_alloc(size_t)
{
    return nullptr;
}
static void static_free(void *) {}

/* Inline items start behind the node, kept at a 16-byte boundary. */
static const size_t NODE_BYTES = (sizeof(RBNode) + 15) / 16 * 16;

void RBinit(RBTree *tree, RBCompareFn compare, void *(*allocate)(size_t), void (*free_fn)(void *))
{
    // If either function is missing both are replaced, so that a block is not given back to a
    // different allocator than the one it came from.
    if (!allocate || !free_fn) {
        allocate = table_alloc;
        free_fn = table_free;
    }
    tree->compare = compare;
    tree->allocate = allocate;
    tree->free = free_fn;
    tree->root = NIL;
    tree->count = 0;
}

void RBinitStatic(RBTree *tree, RBCompareFn compare)
{
    tree->compare = compare;
    // An insertion into such a tree gets no node and ends in pool_out_of_memory.
    tree->allocate = static_alloc;
    tree->free = static_free;
    tree->root = NIL;
    tree->count = 0;
}

RBTree *RBcreate(RBCompareFn compare, void *(*allocate)(size_t), void (*free_fn)(void *))
{
    if (!compare || (!allocate) != (!free_fn)) {
        fputs("Fatal: invalid kernel call to RBcreate\n", stderr);
        allocate = nullptr;
        free_fn = nullptr;
    }
    // Makes the same choice as RBinit, so the header comes from the allocator whose free function
    // RBinit then stores in it.
    void *(*a)(size_t) = allocate ? allocate : table_alloc;
    RBTree *tree = (RBTree *)a(sizeof(RBTree));
    if (!tree)
        pool_out_of_memory(sizeof(RBTree));
    RBinit(tree, compare, allocate, free_fn);
    return tree;
}

/* ------------------------------------------------------------------ */
/* Insertion                                                            */

struct InsertPath {
    const RBTree *tree;
    const void *key;
    RBNode header; /* above the root; compares below every key */
    // The last four nodes of the descent stand in for parent pointers. All start at the header,
    // which is black and gives even the root a parent to hang from.
    RBNode *current, *parent, *grand, *great;
};

static int compare_at(const InsertPath *p, const RBNode *n)
{
    // The header has no item to compare; answering 1 always leads to its right link, which holds
    // the root.
    return n == &p->header ? 1 : p->tree->compare(p->key, n->item);
}

// Lifts the left child k1 over k2. With k2 = 20, k1 = 10 and 15 as right child of 10, 15 becomes
// the left child of 20. The caller must store the returned node in the link that held k2; colours
// are left alone.
static RBNode *rotate_with_left(RBNode *k2)
{
    RBNode *k1 = k2->left;
    k2->left = k1->right;
    k1->right = k2;
    return k1;
}

static RBNode *rotate_with_right(RBNode *k1)
{
    RBNode *k2 = k1->right;
    k1->right = k2->left;
    k2->left = k1;
    return k2;
}

/* Rotates the child of parent on the key's side with its own child on the
** key's side; the new child of parent is returned. */
static RBNode *rotate(InsertPath *p, RBNode *parent)
{
    // The link's address is kept because the rotation puts another node on top, which must go back
    // into the same field.
    RBNode **link = compare_at(p, parent) < 0 ? &parent->left : &parent->right;
    RBNode *child = *link;
    *link = compare_at(p, child) < 0 ? rotate_with_left(child) : rotate_with_right(child);
    return *link;
}

/* Colour flip at current, then a single or double rotation when that
** leaves a red node under a red parent. */
static void reorient(InsertPath *p)
{
    p->current->red = 1;
    // The nil test keeps the node shared by all trees from being written.
    if (p->current->left != NIL)
        p->current->left->red = 0;
    if (p->current->right != NIL)
        p->current->right->red = 0;
    // Two reds in a row are repaired here. Inserting 10, 20, 15: the new red 15 is under red 20,
    // which is under 10. The key lies right of 10 but left of 20, so the first rotation puts 15
    // above 20, and the second, at the header, puts it above 10. The result is black 15 with red
    // 10 and 20.
    if (p->parent->red) {
        p->grand->red = 1;
        if ((compare_at(p, p->grand) < 0) != (compare_at(p, p->parent) < 0))
            p->parent = rotate(p, p->grand);
        p->current = rotate(p, p->great);
        p->current->red = 0;
    }
    // A flip or rotation at the top may leave the root red; blackening it adds one to every path
    // alike, so black heights stay equal.
    p->header.right->red = 0;
}

/* The node equal to key (*inserted 0), or a new red node carrying item, or
** extra inline bytes when item is none (*inserted 1). */
static RBNode *insert_node(RBTree *tree, const void *key, void *item, size_t extra, int *inserted)
{
    InsertPath p;
    p.tree = tree;
    p.key = key;
    p.header = {tree->root, NIL, nullptr, 0};
    p.current = p.parent = p.grand = p.great = &p.header;
    for (;;) {
        int c = compare_at(&p, p.current);
        if (c == 0) {
            // Flips and rotations on the way down may already have changed the root, so it is
            // stored back even though nothing is inserted.
            tree->root = p.header.right;
            *inserted = 0;
            return p.current;
        }
        RBNode *next = c < 0 ? p.current->left : p.current->right;
        if (next == NIL)
            break;
        p.great = p.grand;
        p.grand = p.parent;
        p.parent = p.current;
        p.current = next;
        // Splitting each node with two red children during the descent means that the parent's
        // sibling is not red when a red pair appears, so rotations suffice and no climb back is
        // needed.
        if (next->left->red && next->right->red)
            reorient(&p);
    }
    // Moves the window down one more step, so that the empty place counts as current and the last
    // real node as its parent.
    p.great = p.grand;
    p.grand = p.parent;
    p.parent = p.current;
    size_t bytes = extra ? NODE_BYTES + extra : sizeof(RBNode);
    RBNode *node = (RBNode *)tree->allocate(bytes);
    if (!node)
        pool_out_of_memory(bytes);
    node->left = node->right = NIL;
    if (extra) {
        // The inline area belongs to the node's own block and goes away with it. With 8-byte
        // pointers the node takes 32 bytes, so the area starts at offset 32.
        item = (unsigned char *)node + NODE_BYTES;
        memset(item, 0, extra);
    }
    node->item = item;
    if (compare_at(&p, p.parent) < 0)
        p.parent->left = node;
    else
        p.parent->right = node;
    p.current = node;
    // The new node's colour is first set here: reorient makes it red, then repairs a red parent or
    // blackens it if it is the root.
    reorient(&p);
    tree->root = p.header.right;
    tree->count++;
    *inserted = 1;
    return node;
}

// Later comparisons use the stored item and not this key, so both must have the same place in the
// order.
void **RBinsert(RBTree *tree, const void *key, void *item)
{
    int inserted;
    RBNode *n = insert_node(tree, key, item, 0, &inserted);
    return inserted ? nullptr : &n->item;
}

// The caller must write the key into the returned area before the next operation on the tree,
// since compare will read it there. A size of 0 becomes 1, because 0 tells insert_node to store a
// plain item.
void *RBinsertSpace(RBTree *tree, const void *key, size_t size)
{
    int inserted;
    RBNode *n = insert_node(tree, key, nullptr, size ? size : 1, &inserted);
    return inserted ? n->item : nullptr;
}

int RBinsertSpaceFind(RBTree *tree, const void *key, size_t size, void **out)
{
    int inserted;
    RBNode *n = insert_node(tree, key, nullptr, size ? size : 1, &inserted);
    if (out)
        *out = n->item;
    return inserted;
}

/* ------------------------------------------------------------------ */
/* Lookups                                                              */

RBNode *RBfindNode(const RBTree *tree, const void *key)
{
    if (!tree)
        return nullptr;
    for (RBNode *n = tree->root; n != NIL;) {
        int c = tree->compare(key, n->item);
        if (c == 0)
            return n;
        n = c < 0 ? n->left : n->right;
    }
    return nullptr;
}

void *RBfind(const RBTree *tree, const void *key)
{
    RBNode *n = RBfindNode(tree, key);
    // A stored null item gives the same answer as a missing one; RBfindNode tells them apart.
    return n ? n->item : nullptr;
}

/* The nearest item on one side: strict or not, above or below key. */
static void *bound(const RBTree *tree, const void *key, bool above, bool strict)
{
    if (!tree)
        return nullptr;
    void *best = nullptr;
    // Each accepted item is nearer to the key than the one before, so the last one wins. With 20
    // above 10 and 30 and key 25, the search above passes 20, goes right, takes 30 and ends. In a
    // strict search an equal item is not taken, and the descent goes on to the wanted side.
    for (RBNode *n = tree->root; n != NIL;) {
        int c = tree->compare(key, n->item);
        if (c == 0 && !strict)
            return n->item;
        bool take = above ? c < 0 : c > 0;
        if (take)
            best = n->item;
        if (above)
            n = c < 0 ? n->left : n->right;
        else
            n = c > 0 ? n->right : n->left;
    }
    return best;
}

void *RBfindAtLeast(const RBTree *tree, const void *key)
{
    return bound(tree, key, true, false);
}
void *RBsuccessor(const RBTree *tree, const void *key)
{
    return bound(tree, key, true, true);
}
void *RBpredecessor(const RBTree *tree, const void *key)
{
    return bound(tree, key, false, true);
}

void *RBfirst(const RBTree *tree)
{
    if (!tree || tree->root == NIL)
        return nullptr;
    RBNode *n = tree->root;
    while (n->left != NIL)
        n = n->left;
    return n->item;
}

void *RBlast(const RBTree *tree)
{
    if (!tree || tree->root == NIL)
        return nullptr;
    RBNode *n = tree->root;
    while (n->right != NIL)
        n = n->right;
    return n->item;
}

int RBcount(const RBTree *tree)
{
    return tree ? tree->count : 0;
}
int RBisEmpty(const RBTree *tree)
{
    return !tree || tree->count == 0;
}

/* ------------------------------------------------------------------ */
/* Deletion                                                             */

void *RBdeleteWith(RBTree *tree, const void *key, void (*function)(RBTree *, void *, void *),
                   void *user)
{
    if (!tree)
        return nullptr;
    // Holds the address of the field that points to n, be it the root or a child link, so n can be
    // replaced without knowing its parent.
    RBNode **link = &tree->root;
    RBNode *n = tree->root;
    while (n != NIL) {
        int c = tree->compare(key, n->item);
        if (c == 0)
            break;
        link = c < 0 ? &n->left : &n->right;
        n = *link;
    }
    if (n == NIL)
        return nullptr;
    if (n->right == NIL) {
        *link = n->left;
        // The child moves up to a parent that may be red, so it is made black to avoid two reds in
        // a row.
        if (n->left != NIL)
            n->left->red = 0;
    } else if (n->right->left == NIL) {
        // The right child is itself the successor and keeps its right subtree. It may be red only
        // if n was, which means a black parent and a black left child, and if its own right child
        // is not red.
        RBNode *s = n->right;
        s->left = n->left;
        s->red = (n->red && !s->right->red) ? 1 : 0;
        *link = s;
    } else {
        // The successor is the leftmost node of the right subtree. The loop runs at least once, as
        // the branch above took the other case; otherwise s->right = n->right would link s to
        // itself. Deleting 20 with 40 on its right, 30 left of 40 and 35 right of 30: 35 becomes
        // the left child of 40, and 30 takes the place, links and colour of 20.
        RBNode **slink = &n->right;
        RBNode *s = n->right;
        while (s->left != NIL) {
            slink = &s->left;
            s = s->left;
        }
        *slink = s->right;
        if (s->right != NIL)
            s->right->red = 0;
        s->left = n->left;
        s->right = n->right;
        s->red = n->red;
        *link = s;
    }
    void *item = n->item;
    // At this point n is unlinked but still counted. An inline item lies within n, so its contents
    // must be used in this call and not through the returned pointer.
    if (function)
        function(tree, item, user);
    tree->free(n);
    tree->count--;
    return item;
}

void *RBdelete(RBTree *tree, const void *key)
{
    return RBdeleteWith(tree, key, nullptr, nullptr);
}

/* ------------------------------------------------------------------ */
/* Walks                                                                */

static void stack_push(RBIterator *it, RBNode *n)
{
    if (it->depth == it->capacity) {
        int grown = it->capacity * 2;
        size_t bytes = (size_t)grown * sizeof(RBNode *);
        RBNode **s;
        // The inline array is part of the iterator and cannot be reallocated, so the first growth,
        // from 128 to 256 entries, copies it; later ones use realloc.
        if (it->stack == it->inline_stack) {
            s = (RBNode **)pool_function_table.checked_alloc(bytes);
            memcpy(s, it->stack, (size_t)it->depth * sizeof(RBNode *));
        } else {
            s = (RBNode **)pool_function_table.checked_realloc(it->stack, bytes);
        }
        it->stack = s;
        it->capacity = grown;
    }
    it->stack[it->depth++] = n;
}

static void stack_init(RBIterator *it, const RBTree *tree)
{
    it->tree = tree;
    // The stack pointer leads into the iterator itself, so a started iterator must not be copied
    // as a plain struct.
    it->stack = it->inline_stack;
    it->depth = 0;
    it->capacity = RB_ITERATOR_INLINE;
}

void RBiteratorFree(RBIterator *it)
{
    if (it->stack != it->inline_stack)
        pool_function_table.free(it->stack);
    it->stack = it->inline_stack;
    it->capacity = RB_ITERATOR_INLINE;
    it->depth = 0;
}

/* Pushes the path from n to its outermost node on one side. */
static void push_edge(RBIterator *it, RBNode *n, bool reverse)
{
    while (n != NIL) {
        stack_push(it, n);
        n = reverse ? n->right : n->left;
    }
}

static void *step(RBIterator *it, bool reverse)
{
    // Freeing resets the stack to the empty inline array, so further calls after the end again
    // answer none.
    if (it->depth == 0) {
        RBiteratorFree(it);
        return nullptr;
    }
    // The top of the stack is the next node; what follows it is the near edge of its far subtree.
    // For 20 above 10 and 30, the start pushes 20 and 10, 10 is popped, then 20 is popped and
    // pushes 30.
    RBNode *n = it->stack[--it->depth];
    push_edge(it, reverse ? n->left : n->right, reverse);
    return n->item;
}

void RBiteratorInit(RBIterator *it, const RBTree *tree)
{
    stack_init(it, tree);
    if (tree)
        push_edge(it, tree->root, false);
}

void *RBnext(RBIterator *it)
{
    return step(it, false);
}

/* Calls visit(item) in order until it answers true; that item or none. */
template <typename Visit> static void *walk(const RBTree *tree, bool reverse, Visit visit)
{
    if (!tree)
        return nullptr;
    RBIterator it;
    stack_init(&it, tree);
    push_edge(&it, tree->root, reverse);
    // A null item reads as the end of the walk, so items must not be null where walks are used.
    while (void *item = step(&it, reverse)) {
        if (visit(item)) {
            RBiteratorFree(&it);
            return item;
        }
    }
    return nullptr;
}

int RBwalk(const RBTree *tree, int (*function)(void *))
{
    // The answer is that of the last call, or 0 when there was no item.
    int last = 0;
    walk(tree, false, [&](void *item) {
        last = function(item);
        return false;
    });
    return last;
}

void RBwalkWith(const RBTree *tree, void (*function)(void *, void *), void *user)
{
    walk(tree, false, [&](void *item) {
        function(item, user);
        return false;
    });
}

void *RBwalkUntil(const RBTree *tree, int (*function)(void *))
{
    return walk(tree, false, [&](void *item) { return function(item) != 0; });
}

void *RBwalkUntilWith(const RBTree *tree, int (*function)(void *, void *), void *user)
{
    return walk(tree, false, [&](void *item) { return function(item, user) != 0; });
}

void *RBwalkReverseUntil(const RBTree *tree, int (*function)(void *))
{
    return walk(tree, true, [&](void *item) { return function(item) != 0; });
}

/* ------------------------------------------------------------------ */
/* Teardown                                                             */

void RBclearWith(RBTree *tree, void (*function)(void *, void *), void *user)
{
    if (!tree)
        return;
    RBIterator it;
    stack_init(&it, tree);
    RBNode *cur = tree->root, *last = nullptr;
    while (it.depth || cur != NIL) {
        if (cur != NIL) {
            stack_push(&it, cur);
            cur = cur->left;
            continue;
        }
        RBNode *top = it.stack[it.depth - 1];
        // last tells whether the right subtree is already done; it is compared but not followed,
        // since that node is freed. For 20 above 10 and 30, 10 is freed, 30 is entered and freed,
        // then last equals the right child and 20 goes.
        if (top->right != NIL && top->right != last) {
            cur = top->right;
            continue;
        }
        // Runs while the node still exists, as an inline item is part of it. The callback must not
        // use the tree, whose root still leads to freed nodes.
        if (function)
            function(top->item, user);
        tree->free(top);
        last = top;
        it.depth--;
    }
    RBiteratorFree(&it);
    tree->root = NIL;
    tree->count = 0;
}

void RBclear(RBTree *tree)
{
    RBclearWith(tree, nullptr, nullptr);
}

void RBdestroyWith(RBTree *tree, void (*function)(void *, void *), void *user)
{
    if (!tree)
        return;
    RBclearWith(tree, function, user);
    // The header goes to the tree's own free function, so it must have come from the matching
    // allocator, as in RBcreate; a header embedded elsewhere is emptied with RBclear instead.
    tree->free(tree);
}

void RBdestroy(RBTree *tree)
{
    RBdestroyWith(tree, nullptr, nullptr);
}

int RBcompareInts(const void *a, const void *b)
{
    // The pointers hold the numbers themselves. They are compared and not subtracted, since a
    // difference could overflow.
    intptr_t x = (intptr_t)a, y = (intptr_t)b;
    return x > y ? 1 : x < y ? -1 : 0;
}

int RBcheck(const RBTree *tree, int (*order)(const void *a, const void *b), int balanced)
{
    if (!tree)
        return RB_CHECK_OK;
    if (RBnil.red || tree->root->red)
        return RB_CHECK_ROOT_RED;
    /* An in-order walk that knows the black nodes on the path to each
    ** node; every nil child it reaches ends one path. */
    struct Step {
        const RBNode *node;
        int blacks; /* black nodes from the root down to node, node included */
    };
    std::vector<Step> stack;
    const RBNode *n = tree->root;
    int blacks = 0, path_blacks = -1;
    const void *previous = nullptr;
    int32_t nodes = 0;
    for (;;) {
        for (; n != &RBnil; n = n->left) {
            if (n->red && (n->left->red || n->right->red))
                return RB_CHECK_RED_RED;
            blacks += !n->red;
            stack.push_back({n, blacks});
        }
        // Each time the inner loop stops, a nil child has been reached and blacks is the count for
        // that path; the first path sets the measure for the others.
        if (path_blacks < 0)
            path_blacks = blacks;
        else if (balanced && blacks != path_blacks)
            return RB_CHECK_BLACK_HEIGHT;
        if (stack.empty())
            break;
        Step s = stack.back();
        stack.pop_back();
        // Equal neighbours count as out of order too. The first node is skipped because it has no
        // predecessor.
        if (order && nodes > 0 && order(previous, s.node->item) >= 0)
            return RB_CHECK_ORDER;
        previous = s.node->item;
        nodes++;
        n = s.node->right;
        // Goes back to the count at this node, dropping the black nodes of its left subtree before
        // the right one is entered.
        blacks = s.blacks;
    }
    return nodes == tree->count ? RB_CHECK_OK : RB_CHECK_COUNT;
}
