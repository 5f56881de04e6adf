// RBTree: a randomised differential test against std::set, the red-black
// shape after insertions, walks, iteration over deep trees, and the
// edge cases of insertion, deletion and creation.
#include "pool.h"
#include "rbtree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <set>
#include <vector>

namespace {

// The integer itself is carried in the pointer, so items own no memory and must never be
// dereferenced. Key 0 would turn into a null pointer, which lookups also return for "nothing
// found", so the tests that insert through the API use values from 1 up.
void *key(long v)
{
    return (void *)(intptr_t)v;
}
long val(const void *p)
{
    return (long)(intptr_t)p;
}

// Runs the iterator until RBnext returns null. An item of value 0 would look like the end and cut
// the list short.
std::vector<long> in_order(const RBTree *t)
{
    std::vector<long> out;
    RBIterator it;
    RBiteratorInit(&it, t);
    while (void *p = RBnext(&it))
        out.push_back(val(p));
    return out;
}

TEST(RBTree, DifferentialAgainstStdSet)
{
    // The fixed seed replays the same sequence of operations on every run with the same standard
    // library, so a failure can be reproduced.
    std::mt19937 rng(12345);
    RBTree *t = RBcreate(RBcompareInts, nullptr, nullptr);
    std::set<long> ref;
    // 2000 draws from 3000 values give both duplicates and gaps: about 1460 distinct keys are
    // expected after the first batch. Starting at 1 also keeps -1 free to mean "none" in the
    // comparisons below.
    std::uniform_int_distribution<long> keys(1, 3000);
    for (int round = 0; round < 4; round++) {
        // Insertions only: the tree must stay a valid red-black tree.
        for (int i = 0; i < 2000; i++) {
            long k = keys(rng);
            void **slot = RBinsert(t, key(k), key(k));
            // RBinsert returns null when the key was new and the address of the existing item's
            // slot when it was not, so null must coincide with a successful insertion into the
            // set.
            EXPECT_EQ(slot == nullptr, ref.insert(k).second) << k;
            if (slot) {
                EXPECT_EQ(val(*slot), k);
            }
        }
        // Deletions below may leave black heights unequal, nothing else.
        EXPECT_EQ(RBcheck(t, RBcompareInts, round == 0), RB_CHECK_OK) << round;
        // Mixed deletions and queries.
        for (int i = 0; i < 3000; i++) {
            long k = keys(rng);
            // About 600 of the 3000 steps delete, against 2000 insertions a round, so the tree
            // stays well filled while its shape is disturbed.
            switch (rng() % 5) {
            case 0: {
                void *removed = RBdelete(t, key(k));
                bool had = ref.erase(k) > 0;
                EXPECT_EQ(removed != nullptr, had) << k;
                break;
            }
            case 1: {
                // The successor is strictly greater and is defined for absent keys too. With {2,
                // 5}, both 2 and 3 give 5, and 5 gives none.
                auto it = ref.upper_bound(k);
                void *s = RBsuccessor(t, key(k));
                EXPECT_EQ(s ? val(s) : -1, it == ref.end() ? -1 : *it) << k;
                break;
            }
            case 2: {
                // lower_bound finds the first key not below k, so the element before it is the
                // largest key strictly smaller. With {2, 5}, 5 gives 2, and 2 gives none because
                // lower_bound is already begin().
                auto it = ref.lower_bound(k);
                void *s = RBpredecessor(t, key(k));
                EXPECT_EQ(s ? val(s) : -1, it == ref.begin() ? -1 : *std::prev(it)) << k;
                break;
            }
            case 3: {
                // Unlike the successor, this search accepts k itself, so the two answers differ
                // exactly when k is present.
                auto it = ref.lower_bound(k);
                void *s = RBfindAtLeast(t, key(k));
                EXPECT_EQ(s ? val(s) : -1, it == ref.end() ? -1 : *it) << k;
                break;
            }
            default:
                EXPECT_EQ(RBfind(t, key(k)) != nullptr, ref.count(k) == 1) << k;
            }
        }
        ASSERT_EQ(RBcount(t), (int)ref.size());
        EXPECT_EQ(RBcheck(t, RBcompareInts, 0), RB_CHECK_OK) << round;
        EXPECT_EQ(in_order(t), std::vector<long>(ref.begin(), ref.end()));
        // An empty set has no element behind begin() or rbegin() to dereference.
        if (!ref.empty()) {
            EXPECT_EQ(val(RBfirst(t)), *ref.begin());
            EXPECT_EQ(val(RBlast(t)), *ref.rbegin());
        }
    }
    RBdestroy(t);
}

// A missing child is the shared sentinel RBnil, not null, so the recursion must end on its
// address.
int height(const RBNode *n)
{
    return n == &RBnil ? 0 : 1 + std::max(height(n->left), height(n->right));
}

// Ascending keys are the worst case for a tree without rotations: it would become a chain of
// height 10000.
TEST(RBTree, AscendingInsertionsStayBalanced)
{
    RBTree t;
    RBinit(&t, RBcompareInts, nullptr, nullptr);
    for (long k = 1; k <= 10000; k++)
        RBinsert(&t, key(k), key(k));
    EXPECT_EQ(RBcheck(&t, RBcompareInts, 1), RB_CHECK_OK);
    // log2(10001) is about 13.3, rounded up to 14, which makes the limit 28.
    EXPECT_LE(height(t.root), 2 * 14); // 2 log2(n + 1)
    RBclear(&t);
}

// The walk callbacks receive only the item, so they report through this shared list. It has to be
// cleared before each walk.
std::vector<long> visited;
// Returning 0 lets an "until" walk continue to its end.
int record(void *item)
{
    visited.push_back(val(item));
    return 0;
}
// A non-zero result stops the walk, which then returns the current item. The value is recorded
// first, so 3 is the last entry.
int record_until_3(void *item)
{
    visited.push_back(val(item));
    return val(item) == 3;
}

TEST(RBTree, WalksAndEdgeCases)
{
    RBTree t;
    RBinit(&t, RBcompareInts, nullptr, nullptr);
    EXPECT_TRUE(RBisEmpty(&t));
    EXPECT_EQ(RBfirst(&t), nullptr);
    for (long k : {5, 1, 4, 2, 3})
        EXPECT_EQ(RBinsert(&t, key(k), key(k)), nullptr);
    void **slot = RBinsert(&t, key(4), key(4));
    ASSERT_NE(slot, nullptr);
    EXPECT_EQ(val(*slot), 4);
    EXPECT_EQ(RBcount(&t), 5);

    visited.clear();
    RBwalk(&t, record);
    EXPECT_EQ(visited, (std::vector<long>{1, 2, 3, 4, 5}));
    visited.clear();
    // record never asks to stop, so the walk visits everything and returns null.
    EXPECT_EQ(RBwalkReverseUntil(&t, record), nullptr);
    EXPECT_EQ(visited, (std::vector<long>{5, 4, 3, 2, 1}));

    RBTree ids;
    RBinit(&ids, RBcompareInts, nullptr, nullptr);
    for (long k : {5, 1, 4, 2, 3})
        RBinsert(&ids, key(k), key(k));
    visited.clear();
    EXPECT_EQ(val(RBwalkUntil(&ids, record_until_3)), 3);
    EXPECT_EQ(visited, (std::vector<long>{1, 2, 3}));
    EXPECT_EQ(RBsuccessor(&ids, key(5)), nullptr);
    EXPECT_EQ(RBpredecessor(&ids, key(1)), nullptr);
    EXPECT_EQ(RBdelete(&ids, key(7)), nullptr);
    EXPECT_EQ(RBcount(&ids), 5);
    // This leaves 1, 3 and 5, so the searches from the deleted keys 2 and 4 must move up to 3 and
    // 5.
    RBdelete(&ids, key(2));
    RBdelete(&ids, key(4));
    EXPECT_EQ(val(RBfindAtLeast(&ids, key(2))), 3);
    EXPECT_EQ(val(RBfindAtLeast(&ids, key(4))), 5);
    long cleared = 0;
    // The last argument is handed to the callback as user, which here points to the running sum.
    RBclearWith(
        &ids, [](void *item, void *user) { *(long *)user += val(item); }, &cleared);
    EXPECT_EQ(cleared, 1 + 3 + 5);
    EXPECT_TRUE(RBisEmpty(&ids));
    RBclear(&t);

    EXPECT_EQ(RBfind(nullptr, key(1)), nullptr);
    EXPECT_EQ(RBcount(nullptr), 0);
    EXPECT_TRUE(RBisEmpty(nullptr));
}

// The two arguments differ in kind: k holds the integer in the pointer, while item points to a
// long in the node's storage. The order matters, and the item's value is converted so that
// RBcompareInts can compare both.
int compare_long_keys(const void *k, const void *item)
{
    return RBcompareInts(k, key(*(const long *)item));
}

// The tree reserves the item's storage and the caller fills it in afterwards. The key must be
// written there before the next operation, because compare_long_keys reads it from the item.
TEST(RBTree, InlineItems)
{
    RBTree *t = RBcreate(compare_long_keys, nullptr, nullptr);
    long *a = (long *)RBinsertSpace(t, key(8), sizeof(long) * 2);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ((uintptr_t)a % 16, 0u);
    a[0] = 8;
    a[1] = 0;
    // For a key already present this variant returns null, whereas RBinsert returns the existing
    // slot. RBinsertSpaceFind tells the cases apart by its result, 0 for found and 1 for new, and
    // sets out in both.
    EXPECT_EQ(RBinsertSpace(t, key(8), sizeof(long)), nullptr);
    void *out = nullptr;
    EXPECT_EQ(RBinsertSpaceFind(t, key(8), sizeof(long), &out), 0);
    EXPECT_EQ(out, a);
    EXPECT_EQ(RBinsertSpaceFind(t, key(9), sizeof(long), &out), 1);
    *(long *)out = 9;
    EXPECT_EQ(RBfind(t, key(9)), out);
    RBdestroy(t);
}

TEST(RBTree, IterationAndWalksOverDeepTrees)
{
    // Deletions do not rebalance, so a tree may be far deeper than 128.
    // A chain of 5000 nodes stands for such a tree.
    RBTree t;
    RBinit(&t, RBcompareInts, nullptr, nullptr);
    // link is the address of the pointer to fill next. Keys fall from 5000 to 1 and each node
    // hangs to the left of the one before, so an in-order walk yields 1 to 5000.
    RBNode **link = &t.root;
    const long depth = 5000;
    for (long k = depth; k >= 1; k--) {
        RBNode *n = (RBNode *)mem_calloc(sizeof(RBNode));
        n->item = key(k);
        n->left = n->right = &RBnil;
        *link = n;
        link = &n->left;
        // The nodes bypass RBinsert, so the count has to be kept by hand.
        t.count++;
    }
    std::vector<long> seq = in_order(&t);
    ASSERT_EQ(seq.size(), (size_t)depth);
    for (long i = 0; i < depth; i++)
        ASSERT_EQ(seq[i], i + 1);
    visited.clear();
    RBwalk(&t, record);
    EXPECT_EQ(visited.size(), (size_t)depth);
    visited.clear();
    RBwalkReverseUntil(&t, record);
    EXPECT_EQ(visited.front(), depth);
    EXPECT_EQ(visited.back(), 1);
    RBIterator it;
    RBiteratorInit(&it, &t);
    EXPECT_EQ(val(RBnext(&it)), 1);
    RBiteratorFree(&it); // stopping early frees the grown stack
    // 4999 is the left child of the root 5000, so its successor lies above it.
    EXPECT_EQ(val(RBsuccessor(&t, key(depth - 1))), depth);
    EXPECT_EQ(RBinsert(&t, key(depth + 1), key(depth + 1)), nullptr);
    RBclear(&t);
}

// The allocator and the free function must be given together or both left out. A bad call is
// reported but still returns a tree, and the first one is then shown to take an insertion.
TEST(RBTree, CreateRejectsHalfAllocatorPairs)
{
    ::testing::internal::CaptureStderr();
    RBTree *t = RBcreate(RBcompareInts, nullptr, free);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Fatal: invalid kernel call to RBcreate\n");
    ASSERT_NE(t, nullptr);
    RBinsert(t, key(1), key(1));
    EXPECT_EQ(RBcount(t), 1);
    RBdestroy(t);
    ::testing::internal::CaptureStderr();
    RBTree *u = RBcreate(nullptr, nullptr, nullptr);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Fatal: invalid kernel call to RBcreate\n");
    RBdestroy(u);
    ::testing::internal::CaptureStderr();
    RBTree *v = RBcreate(RBcompareInts, malloc, free);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    RBdestroy(v);
}

TEST(RBTree, CheckerFindsEachBrokenProperty)
{
    // A hand-made tree: 2 at the root, 1 to the left, 3 to the right.
    struct Case {
        const char *what;
        bool root_red, left_red, left_left_red, right_missing, swap_order, wrong_count;
        int balanced, fault;
    } cases[] = {
        {"sound", false, true, false, false, false, false, 1, RB_CHECK_OK},
        {"red root", true, false, false, false, false, false, 1, RB_CHECK_ROOT_RED},
        {"red under red", false, true, true, false, false, false, 1, RB_CHECK_RED_RED},
        {"black heights", false, false, false, true, false, false, 1, RB_CHECK_BLACK_HEIGHT},
        {"black heights after deletions", false, false, false, true, false, false, 0, RB_CHECK_OK},
        {"order", false, true, false, false, true, false, 1, RB_CHECK_ORDER},
        {"count", false, true, false, false, false, true, 1, RB_CHECK_COUNT},
    };
    // The "red root" row also has the red node 3 under the red root, so it expects the root's
    // colour to be reported ahead of the other faults.
    for (const Case &c : cases) {
        RBNode n0 = {&RBnil, &RBnil, key(0), c.left_left_red};
        RBNode n1 = {&RBnil, c.left_left_red ? &n0 : &RBnil, key(c.swap_order ? 4 : 1), c.left_red};
        RBNode n3 = {&RBnil, &RBnil, key(3), 1};
        // The initialisers list the right child before the left one.
        RBNode n2 = {c.right_missing ? &RBnil : &n3, &n1, key(2), c.root_red};
        RBTree t;
        // The nodes are local variables, so the tree is never cleared or destroyed.
        RBinitStatic(&t, RBcompareInts);
        t.root = &n2;
        // The flags add 0 or 1 to the root and left node. The "count" row gives 2 + 1 + 0 + 1 = 4
        // for three real nodes.
        t.count = 2 + !c.right_missing + c.left_left_red + c.wrong_count;
        EXPECT_EQ(RBcheck(&t, RBcompareInts, c.balanced), c.fault) << c.what;
    }
    EXPECT_EQ(RBcheck(nullptr, nullptr, 1), RB_CHECK_OK);
}

} // namespace
