/*
** IndexedList: a singly linked list of distinct items that builds a
** StrHashTable index of its nodes once it holds more items than its
** threshold, so that the distinctness test of a push stays fast.
*/
#ifndef KVO_ILIST_H
#define KVO_ILIST_H

#include "htab.h"

#include <cstddef>
#include <cstdint>

struct IlistNode {
    void *item;
    IlistNode *next;
};

/* 0 when a and b are equal. */
typedef int (*IlistCompareFn)(const void *a, const void *b);
typedef uint32_t (*IlistHashFn)(const void *item);

struct IndexedList {
    IlistCompareFn compare;
    IlistHashFn hash;
    void *(*allocate)(size_t size);
    void *(*copy)(void *item);
    void (*node_free)(void *block);
    void (*item_free)(void *item);
    IlistNode *head;
    IlistNode *tail;
    StrHashTable *index;
    int32_t threshold;
    int32_t count;
};

/* An empty list.  An allocate of none means the checked allocation of the
** pool function table (and its free for nodes); a copy of none copies the
** item pointer; an item_free of none frees nothing. */
IndexedList *ilist_create(int threshold, IlistCompareFn compare, IlistHashFn hash,
                          void *(*allocate)(size_t), void *(*copy)(void *),
                          void (*node_free)(void *), void (*item_free)(void *));
/* Add the item at the end (start) unless an equal one is present: the new
** node, or none (the item is not taken then). */
IlistNode *ilist_push_back(IndexedList *list, void *item);
IlistNode *ilist_push_front(IndexedList *list, void *item);
void *ilist_find(const IndexedList *list, const void *key);
IndexedList *ilist_copy(const IndexedList *list);
/* -1, 0 or 1: by count first, then item by item. */
int ilist_compare(const IndexedList *a, const IndexedList *b);
void ilist_clear(IndexedList *list, int free_items);
void ilist_build_index(IndexedList *list);
void ilist_reindex(IndexedList *list);
/* Clears the list and frees its record. */
void ilist_destroy(IndexedList *list, int free_items);

IlistNode *ilist_first(const IndexedList *list);
IlistNode *ilist_next(const IndexedList *list, const IlistNode *node);
void *ilist_node_item(const IndexedList *list, const IlistNode *node);
int ilist_count(const IndexedList *list);
int ilist_is_empty(const IndexedList *list);
void ilist_noop_free(void *item);

#endif
