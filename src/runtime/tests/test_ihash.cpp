/*
 * Exercises an integer-keyed hash map through its calls and by reading its count, buckets and
 * free_nodes fields directly. Each map test creates its own map, fills it, checks lookups,
 * removals or stepping, and destroys it at the end. The last test needs no map, as it only asks
 * which numbers count as table sizes.
 */
#include <gtest/gtest.h>

#include <set>

#include "ihash.h"

static void *as_value(uintptr_t n)
{
    return (void *)n;
}

TEST(IntHashMap, RehashesWhenCountPassesTwiceTheSize)
{
    IntHashMap *map = ihash_create();
    // The 1049 buckets allow 2098 entries, yet 2099 entries still leave the table as it was:
    // growth happens when an insert starts with the count already past the limit, so the 2100th
    // insert brings 4129 buckets. Values start at 1 because a null value would look like a miss.
    for (uint32_t k = 0; k < 2099; k++)
        ihash_insert(map, k * 7, as_value(k + 1));
    EXPECT_EQ(ihash_bucket_count(map), 1049u);
    ihash_insert(map, 2099 * 7, as_value(2100));
    EXPECT_EQ(ihash_bucket_count(map), 4129u);
    for (uint32_t k = 0; k < 2100; k++)
        ASSERT_EQ(ihash_lookup(map, k * 7), as_value(k + 1)) << k;
    EXPECT_EQ(ihash_lookup(map, 3), nullptr);
    ihash_destroy(map);
}

TEST(IntHashMap, LatestEqualKeyFirstAndRemovalReusesNodes)
{
    IntHashMap *map = ihash_create();
    ihash_insert(map, 5, as_value(1));
    ihash_insert(map, 5 + 1049, as_value(2)); /* same bucket */
    ihash_insert(map, 5, as_value(3));
    EXPECT_EQ(ihash_lookup(map, 5), as_value(3));
    EXPECT_EQ(ihash_remove(map, 5), as_value(3));
    EXPECT_EQ(ihash_lookup(map, 5), as_value(1));
    EXPECT_EQ(ihash_lookup(map, 5 + 1049), as_value(2));
    EXPECT_EQ(ihash_remove(map, 77), nullptr);
    EXPECT_EQ(map->count, 2u);
    IntHashNode *reused = map->free_nodes;
    // Key 9 is below 1049, so its bucket index is 9 itself.
    ihash_insert(map, 9, as_value(4));
    EXPECT_EQ(map->buckets[9], reused);
    EXPECT_EQ(ihash_lookup(nullptr, 5), nullptr);
    ihash_destroy(map);
}

TEST(IntHashMap, StepVisitsEveryNodeOnce)
{
    IntHashMap *map = ihash_create();
    std::set<uint32_t> keys;
    for (uint32_t k = 0; k < 3000; k++) {
        keys.insert(k * 13 + 1);
        ihash_insert(map, k * 13 + 1, as_value(k));
    }
    std::set<uint32_t> seen;
    uint32_t bucket = 0;
    for (IntHashNode *n = ihash_step(map, nullptr, &bucket); n; n = ihash_step(map, n, &bucket))
        EXPECT_TRUE(seen.insert(n->key).second);
    EXPECT_EQ(seen, keys);
    ihash_destroy(map);
}

TEST(IntHashMap, TableSizes)
{
    for (uint32_t n : {1049u, 4129u, 16427u, 65551u, 262187u, 1048609u, 4194371u, 16777331u})
        EXPECT_TRUE(ihash_is_table_size(n)) << n;
    for (uint32_t n : {0u, 1048u, 1050u, 4128u, 16777330u})
        EXPECT_FALSE(ihash_is_table_size(n)) << n;
}
