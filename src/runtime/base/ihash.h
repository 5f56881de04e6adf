/*
** IntHashMap: a hash map from unsigned 32-bit keys to pointers, used by the
** dependency data of optimized units.  Buckets are chained; the bucket
** count steps through a fixed list of primes once the count passes twice
** the bucket count.  Nodes come in blocks of 1000 and go back to a free
** list on removal.  Everything lives in the "optdesign pool", whose entry
** points are here because the map is the lowest user of that pool.
** Equal keys are not merged: the latest insertion is found first.
*/
#ifndef KVO_IHASH_H
#define KVO_IHASH_H

#include <cstddef>
#include <cstdint>

/* The "optdesign pool", made on first use.  optdesign_alloc zero-fills;
** optdesign_strdup of none is none. */
void *optdesign_alloc(size_t size);
void *optdesign_realloc(void *block, size_t size);
void optdesign_free(void *block);
char *optdesign_strdup(const char *text);

struct IntHashNode {
    IntHashNode *next;
    uint32_t key;
    void *value;
};

struct IntHashBlock;

struct IntHashMap {
    IntHashNode **buckets;
    int32_t size_index; /* index into the table of sizes */
    uint32_t count;
    IntHashNode *free_nodes;
    IntHashBlock *blocks;
};

IntHashMap *ihash_create(void);
void ihash_insert(IntHashMap *map, uint32_t key, void *value);
/* The value of the latest insertion of key; none when absent or no map. */
void *ihash_lookup(const IntHashMap *map, uint32_t key);
/* Removes the latest insertion of key and returns its value (none when
** absent). */
void *ihash_remove(IntHashMap *map, uint32_t key);
void ihash_destroy(IntHashMap *map);
/* Iteration: ihash_step(map, none, &bucket) gives the first node; passing
** the node back gives the next one; none at the end.  bucket is the
** caller's cursor. */
IntHashNode *ihash_step(const IntHashMap *map, const IntHashNode *node, uint32_t *bucket);
uint32_t ihash_bucket_count(const IntHashMap *map);
/* 1 when number is one of the bucket counts. */
int ihash_is_table_size(uint32_t number);

#endif
