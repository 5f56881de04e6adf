/*
** StrHashTable: open addressing with steps of 17 and growth at
** three-quarters load.
*/
#include "htab.h"

#include "chartab.h"
#include "pool.h"

#include <cassert>
#include <cstring>

// Stores item pointers in one flat slot array, where a null item marks an empty slot. A lookup
// hashes the key, starts at the hash modulo the slot count and steps by 17 until it meets an equal
// item or an empty slot. Insertion grows the array before it gets too full, so that these walks
// end. Each slot keeps its item's hash, which lets growth place items again without calling the
// caller's hash function. A table must be initialised before use, and equal items must hash alike.
// None of the sizes is a multiple of 17, nor is a doubling of the last.
static const int32_t TABLE_SIZES[] = {431,    1733,   7151,   14303,   28607,   57221,  114451,
                                      228911, 457817, 915634, 1831273, 3662537, 4999999};
static const int STEP = 17;

int32_t htab_next_size(int32_t count)
{
    for (int32_t size : TABLE_SIZES)
        if (size > count)
            return size;
    // Doubling a larger count would overflow int32_t.
    if (count > INT32_MAX / 2)
        pool_out_of_memory((size_t)count * 2 * sizeof(HtabSlot));
    return count * 2;
}

static void *table_alloc(void *, size_t size)
{
    return pool_function_table.checked_alloc(size);
}
static void table_free(void *, void *block)
{
    pool_function_table.free(block);
}

static HtabSlot *new_slots(StrHashTable *t, int32_t count)
{
    size_t bytes = (size_t)count * sizeof(HtabSlot);
    HtabSlot *s = (HtabSlot *)t->allocate(t->user_data, bytes);
    if (!s)
        pool_out_of_memory(bytes);
    // Probing takes a null item for an empty slot, so the block is cleared whatever the allocator
    // returned.
    memset(s, 0, bytes);
    return s;
}

static HtabSlot *init_common(StrHashTable *t, HtabAllocFn allocate, HtabFreeFn free_fn,
                             HtabItemFreeFn item_free, void *user, int initial)
{
    // Allocation and free are replaced as a pair; a free_fn passed without an allocate is ignored.
    if (!allocate) {
        allocate = table_alloc;
        free_fn = table_free;
    }
    t->allocate = allocate;
    t->free = free_fn;
    t->item_free = item_free;
    t->user_data = user;
    t->item_count = 0;
    // The size is strictly greater than the request: 0 gives 431 slots, and 431 gives 1733.
    t->slot_count = initial < 0 ? HTAB_DEFAULT_SIZE : htab_next_size(initial);
    t->slots = new_slots(t, t->slot_count);
    return t->slots;
}

HtabSlot *htab_init(StrHashTable *t, HtabHashFn hash, HtabEqualFn equal, HtabAllocFn allocate,
                    HtabFreeFn free_fn, HtabItemFreeFn item_free, void *user, int initial)
{
    t->hash = hash;
    t->equal = equal;
    t->hash_with = nullptr;
    t->equal_with = nullptr;
    // Tells hash_of and equal_to which pair of functions to call; the other pair is null.
    t->pass_user_data = 0;
    return init_common(t, allocate, free_fn, item_free, user, initial);
}

HtabSlot *htab_init_with(StrHashTable *t, HtabHashWithFn hash, HtabEqualWithFn equal,
                         HtabAllocFn allocate, HtabFreeFn free_fn, HtabItemFreeFn item_free,
                         void *user, int initial)
{
    t->hash = nullptr;
    t->equal = nullptr;
    t->hash_with = hash;
    t->equal_with = equal;
    t->pass_user_data = 1;
    return init_common(t, allocate, free_fn, item_free, user, initial);
}

static inline uint32_t hash_of(const StrHashTable *t, const void *item)
{
    return t->pass_user_data ? t->hash_with(t->user_data, item) : t->hash(item);
}

static inline bool equal_to(const StrHashTable *t, const void *stored, const void *key)
{
    return t->pass_user_data ? t->equal_with(t->user_data, stored, key) : t->equal(stored, key);
}

static inline int32_t next_probe(int32_t i, int32_t count)
{
    i += STEP;
    // One subtraction is enough because i is below count and the step is smaller than the smallest
    // table: with 431 slots, 420 goes to 437 and wraps to 6.
    return i >= count ? i - count : i;
}

/* Enters {hash, item} at the first empty slot of its probe path. */
static void enter(HtabSlot *slots, int32_t count, uint32_t hash, void *item)
{
    int32_t i = (int32_t)(hash % (uint32_t)count);
    while (slots[i].item)
        i = next_probe(i, count);
    slots[i].hash = hash;
    slots[i].item = item;
}

static void grow_to(StrHashTable *t, int32_t size)
{
    /* Steps of 17 reach every slot only when 17 does not divide the size. */
    assert(size % STEP != 0 && size > t->item_count);
    HtabSlot *fresh = new_slots(t, size);
    // Positions depend on the slot count, so items are entered anew from their stored hashes. The
    // old array is freed after the last one has moved.
    for (int32_t i = 0; i < t->slot_count; i++)
        if (t->slots[i].item)
            enter(fresh, size, t->slots[i].hash, t->slots[i].item);
    t->free(t->user_data, t->slots);
    t->slots = fresh;
    t->slot_count = size;
}

void htab_rehash(StrHashTable *t)
{
    grow_to(t, htab_next_size(t->slot_count));
}

void *htab_insert(StrHashTable *t, void *item)
{
    t->item_count++;
    // The count already includes the new item. With 431 slots the limit is 431 - 107 = 324, so the
    // 325th insertion grows the table first, and the item is then entered in the new array.
    if (t->item_count > t->slot_count - t->slot_count / 4)
        htab_rehash(t);
    /* At most three quarters full, so every probe path meets an empty slot. */
    assert(t->item_count <= t->slot_count - t->slot_count / 4);
    enter(t->slots, t->slot_count, hash_of(t, item), item);
    return item;
}

/* The slot holding an item equal to key, or none. */
static HtabSlot *find_slot(const StrHashTable *t, const void *key, uint32_t hash)
{
    if (!t->slots || t->slot_count <= 0)
        return nullptr;
    int32_t i = (int32_t)(hash % (uint32_t)t->slot_count);
    while (t->slots[i].item) {
        // Stored hashes are not compared, so the equality function also sees items that merely
        // share the probe path. Among equal items, the first on the path is found.
        if (equal_to(t, t->slots[i].item, key))
            return &t->slots[i];
        i = next_probe(i, t->slot_count);
    }
    return nullptr;
}

void *htab_find(const StrHashTable *t, const void *key)
{
    HtabSlot *s = find_slot(t, key, hash_of(t, key));
    return s ? s->item : nullptr;
}

void *htab_replace(StrHashTable *t, const void *old_item, void *new_item)
{
    uint32_t h = hash_of(t, old_item);
    // Both conditions are needed: new_item takes over the slot and stored hash of the old item, so
    // it must be reachable by the same probes.
    if (h != hash_of(t, new_item) || !equal_to(t, new_item, old_item))
        return new_item;
    HtabSlot *s = find_slot(t, old_item, h);
    if (!s)
        return nullptr;
    void *previous = s->item;
    s->item = new_item;
    // The replaced item is handed back without calling item_free; the item count does not change.
    return previous;
}

void htab_clear(StrHashTable *t)
{
    if (t->slots) {
        // Items are released before the slot array, which holds the only pointers this code has to
        // them.
        if (t->item_free)
            for (int32_t i = 0; i < t->slot_count; i++)
                if (t->slots[i].item)
                    t->item_free(t->user_data, t->slots[i].item);
        t->free(t->user_data, t->slots);
    }
    t->slots = nullptr;
    t->slot_count = 0;
    t->item_count = 0;
}

void htab_foreach(const StrHashTable *t, void (*function)(void *))
{
    // Items come in slot order, not insertion order. The function must not insert into the table:
    // growth would rearrange the slots during the walk.
    for (int32_t i = 0; i < t->slot_count; i++)
        if (t->slots[i].item)
            function(t->slots[i].item);
}

void htab_foreach_with(const StrHashTable *t, void (*function)(void *, void *), void *user)
{
    for (int32_t i = 0; i < t->slot_count; i++)
        if (t->slots[i].item)
            function(t->slots[i].item, user);
}

/* ELF hash over signed characters. */
template <typename Map> static uint32_t elf_hash(const char *text, Map map)
{
    uint32_t h = 0;
    for (const char *p = text; *p; p++) {
        // Each character is added after a shift by four bits: "ab" gives 97, then 97 * 16 + 98 =
        // 1650. The cast to signed char makes bytes above 127 count as negative whether or not
        // plain char is signed.
        h = (h << 4) + (uint32_t)(int32_t)(signed char)map(*p);
        uint32_t g = h & 0xF0000000u;
        // The top four bits are folded into bits 4 to 7 and cleared, so the result stays below
        // 2^28.
        if (g)
            h ^= (g >> 24) ^ g;
    }
    return h;
}

uint32_t htab_hash_string(const char *text)
{
    return text ? elf_hash(text, [](char c) { return c; }) : 0;
}

uint32_t htab_hash_hdl_name(const char *name)
{
    if (!name || !*name)
        return 0;
    // "Foo" and "foo" hash alike, "\Foo\" and "\foo\" do not; the table's equality function must
    // draw the same line.
    if (name[0] == '\'' || name[0] == '\\')
        return htab_hash_string(name);
    return elf_hash(name, [](char c) { return (char)rt_char_fold(c); });
}
