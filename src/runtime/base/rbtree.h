/*
** RBTree: the runtime's ordered map, a red-black tree of item pointers
** ordered by the caller's compare function.  All trees share one nil node;
** there are no parent pointers (insertion works top-down).  Deletion does
** not rebalance, so the depth of a tree is not bounded by its size: every
** walk here runs on an explicit stack that grows as needed.
*/
#ifndef KVO_RBTREE_H
#define KVO_RBTREE_H

#include <cstddef>
#include <cstdint>

struct RBNode {
    RBNode *right; /* greater items */
    RBNode *left;  /* smaller items */
    void *item;
    unsigned char red;
};

/* key against a stored item: negative, 0 or positive. */
typedef int (*RBCompareFn)(const void *key, const void *item);

struct RBTree {
    RBCompareFn compare;
    void *(*allocate)(size_t size);
    void (*free)(void *block);
    RBNode *root;
    int32_t count;
};

/* The shared black nil node; an empty tree has it as its root. */
extern RBNode RBnil;

/* Allocate and free go together; both omitted means the checked allocation
** of the pool function table.  A missing compare function or only one of
** the two writes "Fatal: invalid kernel call to RBcreate" on standard
** error; the tree is still made (with the table's functions). */
RBTree *RBcreate(RBCompareFn compare, void *(*allocate)(size_t), void (*free)(void *));
void RBinit(RBTree *tree, RBCompareFn compare, void *(*allocate)(size_t), void (*free)(void *));
/* A header whose allocate gives none and whose free does nothing. */
void RBinitStatic(RBTree *tree, RBCompareFn compare);

/* None when inserted; else the address of the item slot of the node equal
** to key (nothing inserted; the caller may replace the item through it). */
void **RBinsert(RBTree *tree, const void *key, void *item);
/* A new node carrying size bytes inline (zero-filled): that area, or none
** when an equal item exists. */
void *RBinsertSpace(RBTree *tree, const void *key, size_t size);
/* 1 with *out the new area, or 0 with *out the existing item. */
int RBinsertSpaceFind(RBTree *tree, const void *key, size_t size, void **out);

void *RBfind(const RBTree *tree, const void *key);
RBNode *RBfindNode(const RBTree *tree, const void *key);
/* The smallest item >= key, the smallest > key, the largest < key. */
void *RBfindAtLeast(const RBTree *tree, const void *key);
void *RBsuccessor(const RBTree *tree, const void *key);
void *RBpredecessor(const RBTree *tree, const void *key);
void *RBfirst(const RBTree *tree);
void *RBlast(const RBTree *tree);
int RBcount(const RBTree *tree);
int RBisEmpty(const RBTree *tree);

/* The removed item (not freed), or none when no item equals key. */
void *RBdelete(RBTree *tree, const void *key);
/* function(tree, item, user) runs before the node is freed. */
void *RBdeleteWith(RBTree *tree, const void *key, void (*function)(RBTree *, void *, void *),
                   void *user);

/* Walks in ascending order. */
int RBwalk(const RBTree *tree, int (*function)(void *item));
void RBwalkWith(const RBTree *tree, void (*function)(void *item, void *user), void *user);
/* Stop at the first item for which the function is true: that item, or
** none when there was none. */
void *RBwalkUntil(const RBTree *tree, int (*function)(void *item));
void *RBwalkUntilWith(const RBTree *tree, int (*function)(void *item, void *user), void *user);
void *RBwalkReverseUntil(const RBTree *tree, int (*function)(void *item));

/* Iteration without recursion; the path stack starts inline and grows. */
enum { RB_ITERATOR_INLINE = 128 };
struct RBIterator {
    const RBTree *tree;
    RBNode **stack;
    int depth;
    int capacity;
    RBNode *inline_stack[RB_ITERATOR_INLINE];
};
void RBiteratorInit(RBIterator *iterator, const RBTree *tree);
/* The next item in ascending order, or none at the end (which also frees
** a grown stack). */
void *RBnext(RBIterator *iterator);
/* Frees a grown stack when iteration stops early. */
void RBiteratorFree(RBIterator *iterator);

/* Frees every node (not the items); the tree is empty after. */
void RBclear(RBTree *tree);
/* function(item, user) on each item first, after the node's subtrees. */
void RBclearWith(RBTree *tree, void (*function)(void *item, void *user), void *user);
void RBdestroy(RBTree *tree);
void RBdestroyWith(RBTree *tree, void (*function)(void *item, void *user), void *user);

int RBcompareInts(const void *a, const void *b);

/* The properties of a tree, checked by RBcheck; the first one found
** broken is answered. */
enum {
    RB_CHECK_OK = 0,
    RB_CHECK_ROOT_RED = 1, /* the root or the nil node is red */
    RB_CHECK_RED_RED = 2,  /* a red node has a red child */
    RB_CHECK_BLACK_HEIGHT =
        3,              /* two paths from the root to nil pass unequal numbers of black nodes */
    RB_CHECK_ORDER = 4, /* an item does not follow the one before it */
    RB_CHECK_COUNT = 5  /* the count is not the number of nodes */
};
/* Checks the red-black properties.  With balanced, paths must also have
** equal black heights, which only insertions keep (deletion does not
** rebalance).  order (may be none) compares two items; with it, the items
** must ascend.  Walks on an explicit stack, so it serves deep trees. */
int RBcheck(const RBTree *tree, int (*order)(const void *a, const void *b), int balanced);

#endif
