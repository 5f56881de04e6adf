/*
** IntHashMap and the "optdesign pool" it allocates from.
*/
#include "ihash.h"

#include <cstring>

#include "pool.h"

// Wraps one pool, made on first use, and builds on it a chained hash map from integers to
// pointers. Insertion takes a node from the map's free list, refilled a block at a time, and
// pushes it at the head of its bucket; removal puts the node back on that list. Insertion, lookup,
// removal and stepping all take the bucket count from the size table through size_index. Node
// memory returns to the pool when ihash_destroy frees the blocks.
static MemPool *optdesign_pool_slot;

static MemPool *optdesign_pool(void)
{
    return pool_get_or_create(&optdesign_pool_slot, "optdesign pool");
}

void *optdesign_alloc(size_t size)
{
    return pool_zalloc(optdesign_pool(), size);
}

void *optdesign_realloc(void *block, size_t size)
{
    return pool_realloc(optdesign_pool(), block, size);
}

void optdesign_free(void *block)
{
    if (block)
        pool_free(optdesign_pool(), block);
}

char *optdesign_strdup(const char *text)
{
    return text ? pool_strdup(optdesign_pool(), text) : nullptr;
}

// Growth moves one entry to the right, about four times the buckets; at the last entry the map
// stops growing and its chains just get longer.
static const uint32_t ihash_sizes[] = {1049,   4129,    16427,   65551,
                                       262187, 1048609, 4194371, 16777331};
enum { IHASH_SIZE_COUNT = sizeof(ihash_sizes) / sizeof(ihash_sizes[0]), IHASH_BLOCK_NODES = 1000 };

// The chain of blocks is what ihash_destroy walks. A single node is part of its block and must not
// be freed by itself.
struct IntHashBlock {
    IntHashBlock *next;
    IntHashNode nodes[IHASH_BLOCK_NODES];
};

IntHashMap *ihash_create(void)
{
    IntHashMap *map = (IntHashMap *)optdesign_alloc(sizeof(IntHashMap));
    // The zero-filled record is already an empty map with size_index 0, so the bucket array is all
    // that has to be added.
    map->buckets = (IntHashNode **)optdesign_alloc(ihash_sizes[0] * sizeof(IntHashNode *));
    return map;
}

// Nodes are relinked, not copied, so pointers to them stay good while their bucket changes: key
// 5000 moves from 5000 % 1049 = 804 to 5000 % 4129 = 871.
static void ihash_grow(IntHashMap *map)
{
    uint32_t old_size = ihash_sizes[map->size_index];
    uint32_t new_size = ihash_sizes[map->size_index + 1];
    IntHashNode **buckets = (IntHashNode **)optdesign_alloc(new_size * sizeof(IntHashNode *));
    for (uint32_t i = 0; i < old_size; i++) {
        IntHashNode *node = map->buckets[i];
        while (node) {
            IntHashNode *next = node->next;
            uint32_t b = node->key % new_size;
            node->next = buckets[b];
            buckets[b] = node;
            node = next;
        }
    }
    optdesign_free(map->buckets);
    map->buckets = buckets;
    map->size_index++;
}

void ihash_insert(IntHashMap *map, uint32_t key, void *value)
{
    uint32_t size = ihash_sizes[map->size_index];
    // The test comes before the insertion: with 1049 buckets the map grows once count is 2099, on
    // the way to entry 2100.
    if (map->size_index < IHASH_SIZE_COUNT - 1 && map->count > 2 * size) {
        ihash_grow(map);
        size = ihash_sizes[map->size_index];
    }
    if (!map->free_nodes) {
        IntHashBlock *block = (IntHashBlock *)optdesign_alloc(sizeof(IntHashBlock));
        block->next = map->blocks;
        map->blocks = block;
        // Linking from the last node back leaves nodes[0] at the head, so a new block is used in
        // ascending order.
        for (int i = IHASH_BLOCK_NODES - 1; i >= 0; i--) {
            block->nodes[i].next = map->free_nodes;
            map->free_nodes = &block->nodes[i];
        }
    }
    IntHashNode *node = map->free_nodes;
    map->free_nodes = node->next;
    node->key = key;
    node->value = value;
    uint32_t b = key % size;
    node->next = map->buckets[b];
    map->buckets[b] = node;
    map->count++;
}

void *ihash_lookup(const IntHashMap *map, uint32_t key)
{
    if (!map)
        return nullptr;
    for (IntHashNode *node = map->buckets[key % ihash_sizes[map->size_index]]; node;
         node = node->next)
        if (node->key == key)
            return node->value;
    return nullptr;
}

void *ihash_remove(IntHashMap *map, uint32_t key)
{
    if (!map)
        return nullptr;
    // link is the bucket slot or the next field of the node before, so a first and an inner node
    // are unlinked the same way.
    IntHashNode **link = &map->buckets[key % ihash_sizes[map->size_index]];
    for (; *link; link = &(*link)->next) {
        IntHashNode *node = *link;
        if (node->key == key) {
            *link = node->next;
            void *value = node->value;
            node->value = nullptr;
            node->next = map->free_nodes;
            map->free_nodes = node;
            map->count--;
            return value;
        }
    }
    return nullptr;
}

void ihash_destroy(IntHashMap *map)
{
    if (!map)
        return;
    for (IntHashBlock *block = map->blocks; block;) {
        IntHashBlock *next = block->next;
        optdesign_free(block);
        block = next;
    }
    optdesign_free(map->buckets);
    optdesign_free(map);
}

// The map must not change between steps: the next field of a removed node leads into the free
// list, and growth spreads the nodes over other buckets.
IntHashNode *ihash_step(const IntHashMap *map, const IntHashNode *node, uint32_t *bucket)
{
    if (!map)
        return nullptr;
    if (node && node->next)
        return node->next;
    uint32_t size = ihash_sizes[map->size_index];
    uint32_t b = node ? *bucket + 1 : 0;
    for (; b < size; b++) {
        if (map->buckets[b]) {
            *bucket = b;
            return map->buckets[b];
        }
    }
    *bucket = size;
    return nullptr;
}

uint32_t ihash_bucket_count(const IntHashMap *map)
{
    return ihash_sizes[map->size_index];
}

int ihash_is_table_size(uint32_t number)
{
    for (uint32_t size : ihash_sizes)
        if (size == number)
            return 1;
    return 0;
}
