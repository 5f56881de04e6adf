/*
** StrHashTable: open-addressing hash table of item pointers with the
** caller's hash, equality, allocation and item-free functions.  Collisions
** probe in steps of 17; the table grows at three-quarters load through a
** fixed row of prime-like sizes.  No test for duplicates on insertion.
*/
#ifndef KVO_HTAB_H
#define KVO_HTAB_H

#include <cstddef>
#include <cstdint>

typedef uint32_t (*HtabHashFn)(const void *item);
/* Non-zero when the stored item equals the key. */
typedef int (*HtabEqualFn)(const void *stored, const void *key);
typedef uint32_t (*HtabHashWithFn)(void *user, const void *item);
typedef int (*HtabEqualWithFn)(void *user, const void *stored, const void *key);
/* A zero-filled block, or none. */
typedef void *(*HtabAllocFn)(void *user, size_t size);
typedef void (*HtabFreeFn)(void *user, void *block);
typedef void (*HtabItemFreeFn)(void *user, void *item);

struct HtabSlot {
    uint32_t hash;
    void *item; /* none: empty */
};

struct StrHashTable {
    int32_t slot_count;
    int32_t item_count;
    HtabHashFn hash;
    HtabEqualFn equal;
    HtabAllocFn allocate;
    HtabFreeFn free;
    HtabItemFreeFn item_free;
    void *user_data;
    HtabSlot *slots;
    int pass_user_data; /* hash_with and equal_with get the user data */
    HtabHashWithFn hash_with;
    HtabEqualWithFn equal_with;
};

enum { HTAB_DEFAULT_SIZE = 14303 };

/* Initialises a caller-owned table; the result is the slot array.  A
** negative initial size gives 14303 slots, else the first table size above
** it.  An allocate of none means the checked allocation of the pool
** function table (and its free); item_free may be none. */
HtabSlot *htab_init(StrHashTable *table, HtabHashFn hash, HtabEqualFn equal, HtabAllocFn allocate,
                    HtabFreeFn free, HtabItemFreeFn item_free, void *user_data, int initial_size);
/* The same with hash and equality functions that receive the user data. */
HtabSlot *htab_init_with(StrHashTable *table, HtabHashWithFn hash, HtabEqualWithFn equal,
                         HtabAllocFn allocate, HtabFreeFn free, HtabItemFreeFn item_free,
                         void *user_data, int initial_size);
void *htab_insert(StrHashTable *table, void *item);
void *htab_find(const StrHashTable *table, const void *key);
/* When old and new hash alike and are equal, the slot holding the item
** equal to old receives new and the item it held is returned; otherwise
** nothing changes and new is returned (none when no item equals old). */
void *htab_replace(StrHashTable *table, const void *old_item, void *new_item);
/* Item-free on every item, then the slot array is freed; the table must be
** initialised again before use. */
void htab_clear(StrHashTable *table);
void htab_foreach(const StrHashTable *table, void (*function)(void *item));
void htab_foreach_with(const StrHashTable *table, void (*function)(void *item, void *user),
                       void *user);
void htab_rehash(StrHashTable *table);
/* The first table size greater than count (twice count beyond the row). */
int32_t htab_next_size(int32_t count);

uint32_t htab_hash_string(const char *text);
/* Case-folded hash of an HDL name; extended names and character literals
** keep their case. */
uint32_t htab_hash_hdl_name(const char *name);

#endif
