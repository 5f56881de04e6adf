// Tokenizer, StrHashTable and IndexedList.
#include "htab.h"
#include "ilist.h"
#include "tokenizer.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Runs three text containers through their C-style interfaces and compares the results with
// literals or standard strings. The table and the list are steered by small callbacks defined
// between the tests, for hashing, equality, ordering and copying, and they store bare pointers.
// Texts therefore belong either to a local vector that outlives the container or to strdup copies
// that the list frees. One global counter shows whether a lookup scanned the list or used its
// index.
std::vector<std::string> tokens(Tokenizer *t, const char *delimiters)
{
    std::vector<std::string> out;
    while (char *tok = tokenizer_next(t, delimiters))
        out.push_back(tok);
    return out;
}

// Leading and doubled delimiters give no empty tokens: ",a,,b " splits into "a" and "b".
TEST(Tokenizer, SplitsPrivateCopy)
{
    const char *text = ",a,,b ";
    Tokenizer *t = tokenizer_create(text);
    EXPECT_EQ(tokens(t, " ,"), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(tokenizer_next(t, " ,"), nullptr);
    EXPECT_STREQ(text, ",a,,b "); // the caller's text is untouched
    tokenizer_reset(t);
    EXPECT_STREQ(tokenizer_next(t, ","), "a");
    // Taking "a" used up the one comma after it, so ",b " remains; an empty delimiter set then
    // returns that rest whole.
    EXPECT_STREQ(tokenizer_next(t, ""), ",b "); // delimiters may change per call
    tokenizer_set_text(t, "x=1; y = 2");
    EXPECT_STREQ(tokenizer_next(t, "="), "x");
    // Skipping moves past leading delimiters and returns the remaining text without cutting a
    // token, so the next call still finds "1" in front of the semicolon.
    EXPECT_STREQ(tokenizer_skip(t, " "), "1; y = 2");
    EXPECT_STREQ(tokenizer_next(t, ";"), "1");
    EXPECT_EQ(tokens(t, " ="), (std::vector<std::string>{"y", "2"}));
    // A text made of delimiters alone gives null from both calls, not an empty string.
    tokenizer_set_text(t, " \t ");
    EXPECT_EQ(tokenizer_skip(t, " \t"), nullptr);
    EXPECT_EQ(tokenizer_next(t, " \t"), nullptr);
    tokenizer_set_text(t, nullptr);
    EXPECT_EQ(tokenizer_next(t, " "), nullptr);
    tokenizer_destroy(t);
    tokenizer_destroy(nullptr);

    Tokenizer *own = tokenizer_create_with("p q", malloc, free, nullptr);
    EXPECT_EQ(tokens(own, " "), (std::vector<std::string>{"p", "q"}));
    tokenizer_destroy(own);
}

uint32_t str_hash(const void *s)
{
    return htab_hash_string((const char *)s);
}
// Nonzero means equal, the reverse of strcmp, which the list's str_compare passes through
// unchanged. The two callbacks must not be swapped.
int str_equal(const void *a, const void *b)
{
    return strcmp((const char *)a, (const char *)b) == 0;
}
// Sends every item to the same first slot, so the positions checked below depend on probing alone.
uint32_t constant_hash(const void *)
{
    return 7;
}

TEST(StrHashTable, SizesAndGrowth)
{
    // The result is larger than the argument even when that is itself a table size: 431 leads to
    // 1733. 4999999 is simply doubled.
    EXPECT_EQ(htab_next_size(0), 431);
    EXPECT_EQ(htab_next_size(431), 1733);
    EXPECT_EQ(htab_next_size(4999999), 9999998);
    StrHashTable t;
    htab_init(&t, str_hash, str_equal, nullptr, nullptr, nullptr, nullptr, 300);
    EXPECT_EQ(t.slot_count, 431);
    // The table keeps the c_str() addresses, so the vector must be complete before the first
    // insertion: growing it would move short strings, whose characters lie inside the string
    // object.
    std::vector<std::string> names;
    for (int i = 0; i < 400; i++)
        names.push_back("name" + std::to_string(i));
    // Three quarters of 431 is 323.25. The 324th item is the first past that mark, yet the table
    // grows only with the insertion after it.
    for (int i = 0; i < 324; i++)
        htab_insert(&t, (void *)names[i].c_str());
    EXPECT_EQ(t.slot_count, 431);
    htab_insert(&t, (void *)names[324].c_str()); // the 325th item
    EXPECT_EQ(t.slot_count, 1733);
    for (int i = 325; i < 400; i++)
        htab_insert(&t, (void *)names[i].c_str());
    // These are pointer comparisons: growth has to rehash the stored items, not copy their texts.
    for (auto &n : names)
        EXPECT_EQ(htab_find(&t, n.c_str()), n.c_str());
    EXPECT_EQ(htab_find(&t, "absent"), nullptr);
    htab_clear(&t);
    EXPECT_EQ(t.slot_count, 0);
    EXPECT_EQ(t.slots, nullptr);

    htab_init(&t, str_hash, str_equal, nullptr, nullptr, nullptr, nullptr, -1);
    EXPECT_EQ(t.slot_count, 14303);
    htab_clear(&t);
}

TEST(StrHashTable, CollisionsProbeAndReplace)
{
    StrHashTable t;
    htab_init(&t, constant_hash, str_equal, nullptr, nullptr, nullptr, nullptr, 10);
    std::vector<std::string> items = {"one", "two", "three", "four"};
    for (auto &s : items)
        htab_insert(&t, (void *)s.c_str());
    for (auto &s : items)
        EXPECT_EQ(htab_find(&t, s.c_str()), s.c_str()) << s;
    EXPECT_EQ(t.slots[7].item, items[0].c_str());
    EXPECT_EQ(t.slots[24].item, items[1].c_str()); // 17 slots on

    char replacement[] = "two";
    // In both replacements the returned pointer is the one the table does not hold: the old item
    // after a success, the offered one after a refusal.
    EXPECT_EQ(htab_replace(&t, "two", replacement), items[1].c_str());
    EXPECT_EQ(htab_find(&t, "two"), replacement);
    char other[] = "other";
    EXPECT_EQ(htab_replace(&t, "two", other), other); // not equal: unchanged
    EXPECT_EQ(htab_find(&t, "two"), replacement);

    std::vector<std::string> seen;
    htab_foreach_with(
        &t,
        [](void *item, void *user) { ((std::vector<std::string> *)user)->push_back((char *)item); },
        &seen);
    EXPECT_EQ(seen.size(), 4u);
    htab_clear(&t);
}

TEST(StrHashTable, HashFunctions)
{
    EXPECT_EQ(htab_hash_string(""), 0u);
    EXPECT_EQ(htab_hash_string("a"), 97u);
    EXPECT_EQ(htab_hash_string("ab"), (97u << 4) + 98u);
    // A character above 127 counts as negative.
    EXPECT_EQ(htab_hash_string("\xE9"), (uint32_t)(int32_t)(signed char)0xE9 ^ 0xF0000000u ^ 0xF0u);
    // Independent reference for the hash. Each character shifts in four bits; whatever reaches the
    // top four is folded into bits 4 to 7 and then cleared, so the value stays below 2^28.
    uint32_t h = 0;
    for (const char *p = "a fairly long identifier_name"; *p; p++) {
        h = (h << 4) + (uint32_t)*p;
        uint32_t g = h & 0xF0000000u;
        if (g)
            h = (h ^ (g >> 24)) & ~g;
    }
    EXPECT_EQ(htab_hash_string("a fairly long identifier_name"), h);
    // VHDL ignores case in plain names but not in extended identifiers written between
    // backslashes, so only the plain name may hash like its lower-case form.
    EXPECT_EQ(htab_hash_hdl_name("MyEnt"), htab_hash_string("myent"));
    EXPECT_NE(htab_hash_hdl_name("\\MyEnt\\"), htab_hash_string("\\myent\\"));
    EXPECT_EQ(htab_hash_hdl_name(""), 0u);
}

int counting_compare_calls;
int str_compare(const void *a, const void *b)
{
    counting_compare_calls++;
    return strcmp((const char *)a, (const char *)b);
}
// Allocates with strdup, which is why the lists using it are given free as their release function.
void *str_copy(void *s)
{
    return strdup((char *)s);
}

// With a threshold of 10 the list is scanned until it holds 11 items; the next push builds the
// index. Refusing duplicates must work the same on both sides of that change.
TEST(IndexedList, IndexPastThreshold)
{
    IndexedList *list = ilist_create(10, str_compare, str_hash, nullptr, nullptr, nullptr, nullptr);
    std::vector<std::string> names;
    for (int i = 0; i < 40; i++)
        names.push_back("item" + std::to_string(i));
    for (int i = 0; i < 40; i++) {
        ASSERT_NE(ilist_push_back(list, (void *)names[i].c_str()), nullptr) << i;
        EXPECT_EQ(list->index != nullptr, i >= 11) << i; // built at the 12th push
        // A separate string, so the duplicate has to be recognised by its text and not by its
        // address.
        std::string dup = names[i / 2];
        counting_compare_calls = 0;
        EXPECT_EQ(ilist_push_back(list, (void *)dup.c_str()), nullptr) << i;
        EXPECT_EQ(ilist_push_front(list, (void *)dup.c_str()), nullptr) << i;
        if (i >= 11) {
            // The count covers both refused pushes. At i = 11 the duplicate is item5, so a scan
            // from the front would take 6 comparisons per push, 12 together.
            EXPECT_LE(counting_compare_calls, 8) << i; // no linear scan
        }
    }
    EXPECT_EQ(ilist_count(list), 40);
    EXPECT_STREQ((char *)ilist_find(list, "item17"), "item17");
    EXPECT_EQ(ilist_find(list, "item99"), nullptr);
    int i = 0;
    for (IlistNode *n = ilist_first(list); n; n = ilist_next(list, n), i++)
        EXPECT_EQ(ilist_node_item(list, n), names[i].c_str());

    ilist_clear(list, 0);
    EXPECT_TRUE(ilist_is_empty(list));
    EXPECT_EQ(list->index, nullptr);
    // Pushing to the front in descending order leaves item0 first, and shows that push_front
    // builds the index too.
    for (int k = 39; k >= 0; k--)
        ASSERT_NE(ilist_push_front(list, (void *)names[k].c_str()), nullptr);
    for (auto &n : names)
        EXPECT_EQ(ilist_find(list, n.c_str()), n.c_str());
    EXPECT_NE(list->index, nullptr);
    ilist_reindex(list);
    EXPECT_EQ(ilist_push_back(list, (void *)"item3"), nullptr);
    EXPECT_EQ(ilist_node_item(list, ilist_first(list)), names[0].c_str());
    ilist_destroy(list, 0);
}

TEST(IndexedList, CopyAndCompare)
{
    IndexedList *a = ilist_create(2, str_compare, str_hash, nullptr, str_copy, nullptr, free);
    IndexedList *b = ilist_create(2, str_compare, str_hash, nullptr, str_copy, nullptr, free);
    for (const char *s : {"x", "y", "z"})
        ilist_push_back(a, strdup(s));
    for (const char *s : {"z", "y", "x"})
        ilist_push_back(b, strdup(s));
    EXPECT_NE(ilist_compare(a, b), 0); // same items, other order
    IndexedList *c = ilist_copy(a);
    EXPECT_EQ(ilist_compare(a, c), 0);
    // The copy holds its own strdup of the text, so both lists can free their items at the end.
    EXPECT_NE(ilist_node_item(c, ilist_first(c)), ilist_node_item(a, ilist_first(a)));
    EXPECT_NE(c->index, nullptr);
    // The refusal matters here: an accepted literal would later be passed to free.
    EXPECT_EQ(ilist_push_back(c, (void *)"y"), nullptr);
    ilist_push_back(c, strdup("w"));
    // A list that is the beginning of a longer one sorts before it.
    EXPECT_EQ(ilist_compare(a, c), -1);
    EXPECT_EQ(ilist_compare(c, a), 1);
    EXPECT_EQ(ilist_compare(a, nullptr), 1);
    EXPECT_EQ(ilist_compare(nullptr, a), -1);
    // A null first list gives -1 whether or not the second is null, so two nulls do not compare as
    // equal.
    EXPECT_EQ(ilist_compare(nullptr, nullptr), -1);
    EXPECT_EQ(ilist_count(nullptr), 0);
    EXPECT_TRUE(ilist_is_empty(nullptr));
    ilist_destroy(a, 1);
    ilist_destroy(b, 1);
    ilist_destroy(c, 1);
}

} // namespace
