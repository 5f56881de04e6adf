/*
 * The AVL delay tree: shape after rotations, balance as a property over
 * many keys, duplicates, misses, dumps, comparisons, scaling and the
 * difference and resync walks.
 */
#define DTM_SOURCE "tests/test_tree_data"
#include "dtm_test_util.h"
#include "dtm_leaf_nodes.h"
#include "dtm_tree_data.h"

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <sstream>

namespace {

class DtmTreeData : public DtmTest {};

// Short form for ids that the tests choose as plain numbers.
DTM_ENUM_WRAPPER W(int id)
{
    return DTM_ENUM_WRAPPER(static_cast<DTM_ENUM>(id));
}

/* A key of DTM_ENUM wrappers with the given ids. */
std::unique_ptr<DTM_TREE_DATA_KEY> key(std::vector<int> ids)
{
    // At most five ids fit. Wrappers beyond the list stay default constructed, and the size passed
    // along says how many count.
    DTM_ENUM_WRAPPER w[5];
    for (size_t i = 0; i < ids.size() && i < 5; i++)
        w[i] = W(ids[i]);
    return std::unique_ptr<DTM_TREE_DATA_KEY>(
        DTM_NEW(DTM_TREE_DATA_KEY)(static_cast<short>(ids.size()), w[0], w[1], w[2], w[3], w[4]));
}

/* Owns a tree and adds entries to it. */
class Tree {
public:
    // The flag fixes the kind of every entry, because a tree of one kind does not accept values of
    // the other.
    explicit Tree(bool floats = false) : m_floats(floats) {}
    // Deleting the root deletes the entries below it too; an empty Tree deletes null, which does
    // nothing.
    ~Tree() { delete m_root; }
    void add(std::vector<int> ids, double value)
    {
        // The key is freed when add returns, so the tree has to work from a copy.
        auto k = key(ids);
        if (!m_root) {
            if (m_floats)
                m_root = DTM_NEW(DTM_TREE_FLOAT_DATA)(value, k.get(), nullptr, nullptr, 0);
            else
                m_root = DTM_NEW(DTM_TREE_INT_DATA)(static_cast<int>(value), k.get(), nullptr,
                                                    nullptr, 0);
            return;
        }
        // The root may change with each addition. The call must match the kind of the tree,
        // because a mismatched one returns null, and that null would replace m_root and lose the
        // tree.
        m_root = m_floats ? m_root->add_float_data(value, k.get())
                          : m_root->add_int_data(static_cast<int>(value), k.get());
    }
    // Null before the first add. The pointer holds only until the next add, which may put another
    // entry on top.
    DTM_TREE_DATA *root() const { return m_root; }
    // Hands the tree to the caller, who must delete it. The Tree is empty afterwards, so its
    // destructor does not delete the entries again.
    DTM_TREE_DATA *take()
    {
        DTM_TREE_DATA *r = m_root;
        m_root = nullptr;
        return r;
    }
    std::string dump(const char *prefix = "P") const
    {
        std::ostringstream os;
        // An empty tree gives an empty string.
        if (m_root)
            m_root->dump_all(os, prefix);
        return os.str();
    }

private:
    bool m_floats;
    DTM_TREE_DATA *m_root = nullptr;
};

int first_id(const DTM_TREE_DATA *n)
{
    return n->get_key()->get_wrapper(0).get_enum_id();
}

/* Checks balance factors, order and size; returns the height. */
int check(const DTM_TREE_DATA *n, size_t &count, const DTM_TREE_DATA_KEY *&last)
{
    // The walk is in order: left, entry, right. count and last are references that carry over
    // between the calls, so the caller starts them at 0 and null. An empty subtree has height 0, a
    // single entry height 1.
    if (!n)
        return 0;
    int hl = check(n->get_left(), count, last);
    // The first entry has no predecessor. The comparison is strict, so two equal keys fail as well
    // as two in the wrong order.
    if (last) {
        EXPECT_LT(last->compare_key(*n->get_key()), 0) << "in-order keys not ascending";
    }
    last = n->get_key();
    count++;
    int hr = check(n->get_right(), count, last);
    // The balance factor is right height minus left height: with 1 on the left and 2 on the right
    // it is 1. Storing it the other way round would fail here on any uneven entry.
    EXPECT_EQ(n->get_balance_factor(), hr - hl);
    EXPECT_GE(n->get_balance_factor(), -1);
    EXPECT_LE(n->get_balance_factor(), 1);
    return 1 + std::max(hl, hr);
}

TEST_F(DtmTreeData, SingleAndDoubleRotationGiveTheSameShape)
{
    // The orders need, in turn, a single left rotation, a double one, a single right rotation and
    // a double one. Each must end with 2 on top and all factors at 0.
    for (std::vector<int> order : {std::vector<int>{1, 2, 3}, std::vector<int>{3, 1, 2},
                                   std::vector<int>{3, 2, 1}, std::vector<int>{1, 3, 2}}) {
        Tree t;
        for (int id : order)
            t.add({id}, id * 10);
        const DTM_TREE_DATA *r = t.root();
        EXPECT_EQ(first_id(r), 2);
        EXPECT_EQ(first_id(r->get_left()), 1);
        EXPECT_EQ(first_id(r->get_right()), 3);
        EXPECT_EQ(r->get_balance_factor(), 0);
        EXPECT_EQ(r->get_left()->get_balance_factor(), 0);
        EXPECT_EQ(r->get_right()->get_balance_factor(), 0);
    }
}

TEST_F(DtmTreeData, StaysBalancedOverManyKeys)
{
    // The fixed seed makes the random keys the same in each run, so a failure can be repeated.
    std::mt19937 rng(12345);
    for (int mode = 0; mode < 3; mode++) {
        Tree t;
        // Holds one value per distinct key, so its size is the number of entries the tree should
        // have.
        std::map<std::vector<int>, int> expected;
        for (int i = 0; i < 10000; i++) {
            std::vector<int> ids;
            if (mode == 0) {
                // Mode 0 draws keys of one to five ids from a small range, so that many repeat and
                // many share a beginning.
                int n = 1 + static_cast<int>(rng() % 5);
                for (int k = 0; k < n; k++)
                    ids.push_back(static_cast<int>(rng() % 12));
            } else {
                // Modes 1 and 2 insert in rising and falling order, where a tree without rotations
                // would degenerate into a list.
                ids = {mode == 1 ? i : 10000 - i, i % 3};
            }
            // The value is computed from the ids, so a repeated key carries the same value and
            // counts as a plain duplicate: {2, 3} gives 2 * 31 + 3 = 65. A random value would be
            // reported as a mismatch.
            int value = 0;
            for (int id : ids)
                value = value * 31 + id;
            expected[ids] = value;
            t.add(ids, value);
        }
        size_t count = 0;
        const DTM_TREE_DATA_KEY *last = nullptr;
        int height = check(t.root(), count, last);
        EXPECT_EQ(count, expected.size()) << "mode " << mode;
        // An AVL tree of n entries is at most about 1.44 * log2(n) high, which is roughly 19 for
        // 10,000.
        EXPECT_LE(height, 20) << "mode " << mode;
        // Every key answers its value, by key object and by wrappers.
        std::mt19937 again(12345);
        for (int i = 0; i < 200; i++) {
            // Modes 1 and 2 rebuild the first 200 keys inserted. Mode 0 asks for keys of a single
            // id, and one that never came up has to answer DTM_ILLEGAL_DELAY.
            std::vector<int> ids = mode ? std::vector<int>{mode == 1 ? i : 10000 - i, i % 3}
                                        : std::vector<int>{static_cast<int>(again() % 12)};
            auto k = key(ids);
            auto it = expected.find(ids);
            int want = it == expected.end() ? DTM_ILLEGAL_DELAY : it->second;
            EXPECT_EQ(t.root()->get_int_data(k.get()), want);
            DTM_ENUM_WRAPPER w[5];
            for (size_t j = 0; j < ids.size(); j++)
                w[j] = W(ids[j]);
            // The overload with wrappers must find the same entry as the one with a key object;
            // the wrappers past the given count are left at their default.
            EXPECT_EQ(t.root()->get_int_data(static_cast<short>(ids.size()), w[0], w[1], w[2], w[3],
                                             w[4]),
                      want);
        }
        // m_debug collects over the whole test, so this is asked only in mode 0, which also runs
        // first.
        if (mode == 0) {
            EXPECT_FALSE(m_debug.empty()) << "random keys repeat: duplicates are reported";
        }
    }
}

TEST_F(DtmTreeData, DuplicateKeys)
{
    Tree t;
    t.add({1}, 10);
    t.add({2}, 20);
    // Same key and same value: the entry stays single, and the only trace is the debug message.
    // With another value it becomes an error, as shown below.
    t.add({1}, 10);
    EXPECT_EQ(m_debug, std::vector<std::string>{
                           "Debug Warning: There is a duplicate line in the DMF file!"});
    EXPECT_EQ(t.dump(), "10\tP\tTSU\t\n20\tP\tTH\t\n");
    EXPECT_EQ(reported([&] { t.add({2}, 21); }), "Duplicate DMF lines contain mismatching delays");

    Tree f(true);
    f.add({1}, 1.5);
    f.add({1}, 1.5);
    EXPECT_EQ(reported([&] { f.add({1}, 2.5); }), "Duplicate DMF lines contain mismatching delays");
}

TEST_F(DtmTreeData, MissValues)
{
    Tree ints, floats(true);
    ints.add({1}, 7);
    floats.add({1}, 7.5);
    auto k1 = key({1});
    auto k2 = key({2});
    EXPECT_EQ(ints.root()->get_int_data(k1.get()), 7);
    EXPECT_EQ(ints.root()->get_int_data(k2.get()), DTM_ILLEGAL_DELAY);
    // A null key is a miss, not an error.
    EXPECT_EQ(ints.root()->get_int_data(nullptr), DTM_ILLEGAL_DELAY);
    // The count rules: with 0 the wrapper is ignored and nothing matches. In the next line {1, 0}
    // is another key than {1}, so an id of 0 is a real part of the key and not padding.
    EXPECT_EQ(ints.root()->get_int_data(0, W(1)), DTM_ILLEGAL_DELAY);
    EXPECT_EQ(ints.root()->get_int_data(2, W(1), W(0)), DTM_ILLEGAL_DELAY);
    // Asking an int tree for a double is answered like a miss, even for a key that it holds.
    EXPECT_EQ(ints.root()->get_float_data(k1.get()), DTM_ILLEGAL_FLOAT);
    EXPECT_EQ(ints.root()->get_float_data(1, W(1)), -2147483647.0);
    // Adding the wrong kind returns null and leaves the tree as it was. The failed set after it
    // shows that key 2 did not get in, and also that set_int_data changes existing entries without
    // inserting new ones.
    EXPECT_EQ(ints.root()->add_float_data(1.0, k2.get()), nullptr);
    EXPECT_FALSE(ints.root()->set_int_data(3, k2.get()));
    EXPECT_TRUE(ints.root()->set_int_data(3, k1.get()));
    EXPECT_EQ(ints.root()->get_int_data(1, W(1)), 3);
    EXPECT_FALSE(ints.root()->set_float_data(3.0, k1.get()));

    EXPECT_EQ(floats.root()->get_float_data(1, W(1)), 7.5);
    EXPECT_EQ(floats.root()->get_float_data(1, W(2)), DTM_ILLEGAL_FLOAT);
    EXPECT_EQ(floats.root()->get_int_data(k1.get()), DTM_ILLEGAL_DELAY);
    EXPECT_EQ(floats.root()->add_int_data(1, k2.get()), nullptr);
    EXPECT_TRUE(floats.root()->set_float_data(8.5, k1.get()));
    EXPECT_EQ(floats.root()->get_float_data(k1.get()), 8.5);
    EXPECT_FALSE(floats.root()->set_int_data(1, k1.get()));

    // An entry of the base class has a key but no value: both kinds of lookup miss on its own key,
    // and the difference is null.
    std::unique_ptr<DTM_TREE_DATA> base(DTM_NEW(DTM_TREE_DATA)(k1.get(), nullptr, nullptr, 0));
    EXPECT_EQ(base->get_int_data(k1.get()), DTM_ILLEGAL_DELAY);
    EXPECT_EQ(base->get_float_data(k1.get()), DTM_ILLEGAL_FLOAT);
    EXPECT_EQ(base->get_float_data(1, W(1)), -2147483647.0);
    EXPECT_EQ(base->diff_clone_data(ints.root(), nullptr), nullptr);
    std::ostringstream os;
    base->dump(os, "P");
    // There is no value to print, so the line starts with the prefix, and no tab follows it.
    EXPECT_EQ(os.str(), "PTSU\t\n");
}

TEST_F(DtmTreeData, DumpListsEntriesInKeyOrder)
{
    Tree t;
    // Entries go in out of order. The dump sorts by ids from the left, and a shorter key comes
    // before a longer one with the same start: {1}, {1, 2}, {2}, {3}.
    t.add({3}, 30);
    t.add({1, 2}, 12);
    t.add({1}, 10);
    t.add({2}, 20);
    EXPECT_EQ(t.dump("|-  X"), "10\t|-  X\tTSU\t\n"
                               "12\t|-  X\tTSU\tTH\t\n"
                               "20\t|-  X\tTH\t\n"
                               "30\t|-  X\tTCO\t\n");
    Tree f(true);
    f.add({2}, 2.25);
    // Doubles print in the stream's default format, so a large one appears with an exponent.
    f.add({1}, 1e20);
    EXPECT_EQ(f.dump(), "1e+20\tP\tTSU\t\n2.25\tP\tTH\t\n");
    std::unique_ptr<DTM_TREE_DATA> copy(t.root()->clone());
    std::ostringstream os;
    copy->dump_all(os, "|-  X");
    EXPECT_EQ(os.str(), t.dump("|-  X"));
}

/* An entry that the tree makes (an added one, every entry of a copy) is
 * one tracked block with its key and the key's wrappers, and goes with
 * it; the root made by the caller's constructor holds three until the
 * first addition puts a copy of one block in its place. */
TEST_F(DtmTreeData, AnEntryTheTreeMakesIsOneTrackedBlock)
{
    for (bool floats : {false, true}) {
        Tree t(floats);
        // Counting is relative to this start, because other objects may hold blocks already.
        long long start = mem_live_blocks(DTM_MODULE);
        t.add({0}, 1);
        long long rooted = mem_live_blocks(DTM_MODULE);
        EXPECT_EQ(rooted - start, 3) << floats;
        // The second id is i itself, so the hundred keys are distinct and none is swallowed as a
        // duplicate.
        for (int i = 1; i <= 100; i++)
            t.add({i % 7, i, i % 3, i % 5, i}, i);
        // One root and 100 added entries at one block each. The three blocks of the first root
        // have become one, otherwise this would be 103.
        EXPECT_EQ(mem_live_blocks(DTM_MODULE) - start, 101) << floats;
        std::unique_ptr<DTM_TREE_DATA> copy(t.root()->clone());
        EXPECT_EQ(mem_live_blocks(DTM_MODULE) - start, 202) << floats;
        std::ostringstream copied;
        copy->dump_all(copied, "P");
        EXPECT_EQ(copied.str(), t.dump()) << floats;
        // The entries of the copy answer with their own keys.
        {
            // The key for i = 10 is {10 % 7, 10, 10 % 3, 10 % 5, 10} = {3, 10, 1, 0, 10}. The
            // braces free it before the blocks are counted again.
            auto k = key({3, 10, 1, 0, 10});
            EXPECT_EQ(floats ? copy->get_float_data(k.get()) : copy->get_int_data(k.get()), 10);
        }
        copy.reset();
        EXPECT_EQ(mem_live_blocks(DTM_MODULE) - start, 101) << floats;
    }
}

/* The entries a tree makes lie in slabs of the tree's own, which go when
 * the tree goes; a copy has its own; a duplicate takes nothing. */
TEST_F(DtmTreeData, ATreesSlabsGoWithTheTree)
{
    // Taken before the Tree exists, so that the last line can demand every slab back.
    long long slabs = mem_live_slabs();
    std::vector<int> order(20000);
    for (int i = 0; i < 20000; i++)
        order[i] = i;
    // A fixed seed again, so the tree has the same shape in each run for a given library.
    std::shuffle(order.begin(), order.end(), std::mt19937(3));
    Tree t;
    // i = 100 * second id + first id, so all 20,000 keys differ; 12345 becomes {45, 123}.
    for (int i : order)
        t.add({i % 100, i / 100}, i);
    long long held = mem_live_slabs() - slabs;
    // The entries need 20,000 * 80 = 1.6 MB. Slabs that double from 256 bytes hold 256 * (2^13 -
    // 1), about 2.1 MB, after 13 of them, which leaves a little room under the bound of 16.
    EXPECT_GT(held, 0);
    // 20,000 entries of 80 bytes in slabs that double up to 2 MiB.
    EXPECT_LT(held, 16);
    long long blocks = mem_live_blocks(DTM_MODULE);
    // Every seventh key is added again with its old value. Neither slabs nor blocks may grow, so a
    // duplicate must not use up space in the pool.
    for (int i = 0; i < 20000; i += 7)
        t.add({i % 100, i / 100}, i);
    EXPECT_EQ(mem_live_slabs() - slabs, held);
    EXPECT_EQ(mem_live_blocks(DTM_MODULE), blocks);
    std::unique_ptr<DTM_TREE_DATA> copy(t.root()->clone());
    EXPECT_GT(mem_live_slabs() - slabs, held);
    // The original goes while the copy lives on. take() gives up ownership first, so the Tree does
    // not delete it a second time.
    delete t.take();
    // What remains belongs to the copy, which may need no more slabs than the original did.
    EXPECT_LE(mem_live_slabs() - slabs, held);
    size_t count = 0;
    const DTM_TREE_DATA_KEY *last = nullptr;
    // Walking the copy now would touch freed memory if it still shared entries with the original.
    check(copy.get(), count, last);
    EXPECT_EQ(count, 20000u);
    copy.reset();
    EXPECT_EQ(mem_live_slabs(), slabs);
}

/* The tree's pool serves every entry added to it, whatever made the tree:
 * a leaf's tree of n entries made each way the library makes one, then
 * n more added through the leaf, take a handful of slabs (they double up
 * to 2 MiB), one tracked block each, and give every slab back with the
 * leaf.  A duplicate with another value, reported on the way, leaves the
 * tree whole. */
TEST_F(DtmTreeData, EntriesAddedToATreeLieInItsPoolHoweverItWasMade)
{
    // The ids stay small: the largest i used is 5999, whose key is {6, 17}.
    const int n = 3000;
    ScratchDir dir;
    // Keys (i / 997, i % 997), in the order of i; an int leaf holds 3i, a
    // double leaf i / 2.
    auto leaf = [](bool floats) -> DTM_NODE * {
        if (floats)
            return DTM_NEW(DTM_FLOAT_TABLE_NODE)(true);
        return DTM_NEW(DTM_INTEGER_NODE)(true);
    };
    // shift moves the value without changing the key, which is how the cases below get differing
    // or mismatching entries.
    auto add = [](DTM_NODE *node, bool floats, int i, int shift = 0) {
        DTM_ENUM e = static_cast<DTM_ENUM>(i / 997);
        if (floats)
            return static_cast<DTM_FLOAT_TABLE_NODE *>(node)->add_float_table_node_delay(
                i * 0.5 + shift, e, static_cast<DTM_ENUM>(i % 997));
        return static_cast<DTM_INTEGER_NODE *>(node)->add_integer_node_delay(i * 3 + shift, e,
                                                                             i % 997);
    };
    // Ints come back as doubles, so one comparison serves both kinds of leaf.
    auto value = [](const DTM_NODE *node, bool floats, int i) {
        DTM_ENUM e = static_cast<DTM_ENUM>(i / 997);
        if (floats)
            return static_cast<const DTM_FLOAT_TABLE_NODE *>(node)->get_float_table_node_delay(
                e, static_cast<DTM_ENUM>(i % 997));
        return double(
            static_cast<const DTM_INTEGER_NODE *>(node)->get_integer_node_delay(e, i % 997));
    };
    // Keys from..to-1 added in a scattered order.
    auto add_range = [&](DTM_NODE *node, bool floats, int from, int to, int shift = 0) {
        // Multiplying by 7919 visits each key once, because 7919 is prime and larger than the
        // range lengths used here. With 3000 keys the offsets start 0, 1919, 838. A length that is
        // a multiple of 7919 would repeat keys instead.
        for (int j = 0; j < to - from; j++)
            if (!add(node, floats, from + j * 7919 % (to - from), shift))
                return false;
        return true;
    };
    // The leaf belongs to the caller and holds the keys from up to to - 1.
    auto built = [&](bool floats, int from, int to, int shift = 0) {
        DTM_NODE *node = leaf(floats);
        add_range(node, floats, from, to, shift);
        return node;
    };
    auto read_back = [&](DTM_NODE *node) {
        bool written = dtm_write_node(dir.file("leaf"), node);
        // The node is deleted before the file is read, so the result has nothing left to share
        // with it.
        delete node;
        EXPECT_TRUE(written);
        return dtm_read_node(dir.file("leaf"));
    };
    auto merged = [&](DTM_NODE *source, DTM_NODE *target) {
        // The source is deleted right after the merge, so entries in the target must not depend on
        // the source's pool staying with it.
        source->move_children(target);
        delete source;
        return target;
    };
    auto diffed = [&](bool floats) {
        // The source values are all 1 above those of the root, so every entry differs and the
        // target receives all n of them. The table of ways records this as a shift of 1.
        std::unique_ptr<DTM_NODE> root(built(floats, 0, n)), source(built(floats, 0, n, 1));
        DTM_NODE *target = leaf(floats);
        source->diff_clone_node_data(root.get(), source.get(), target);
        return target;
    };
    auto constructed = [&](bool floats) {
        // An entry made by the caller over copies of two trees.
        std::unique_ptr<DTM_NODE> left(built(floats, 0, n / 2)), right(built(floats, n / 2 + 1, n));
        // The middle key is i = 1500, that is {1, 503}. The left tree ends at 1499 and the right
        // one starts at 1501, so the order of keys holds around it.
        DTM_TREE_DATA_KEY k(2, DTM_ENUM_WRAPPER(static_cast<DTM_ENUM>(n / 2 / 997)),
                            DTM_ENUM_WRAPPER(n / 2 % 997));
        // left and right still own these trees and delete them on return, so the new entry has to
        // take copies.
        DTM_TREE_DATA *l = left->get_tree_data_root(), *r = right->get_tree_data_root();
        DTM_NODE *node = leaf(floats);
        if (floats)
            node->set_tree_data_root(DTM_NEW(DTM_TREE_FLOAT_DATA)(n / 2 * 0.5, &k, l, r, 0));
        else
            node->set_tree_data_root(DTM_NEW(DTM_TREE_INT_DATA)(n / 2 * 3, &k, l, r, 0));
        return node;
    };
    struct Way {
        const char *name;
        std::function<DTM_NODE *(bool)> make;
        int shift; // of the first n values
    } ways[] = {
        {"built", [&](bool f) { return built(f, 0, n); }, 0},
        {"read", [&](bool f) { return read_back(built(f, 0, n)); }, 0},
        {"cloned",
         [&](bool f) {
             // The temporary source dies at the end of the return statement, so only the clone is
             // left when the entries are added.
             return std::unique_ptr<DTM_NODE>(built(f, 0, n))->clone(nullptr, true, true);
         },
         0},
        {"read and cloned",
         [&](bool f) {
             return std::unique_ptr<DTM_NODE>(read_back(built(f, 0, n)))
                 ->clone(nullptr, true, true);
         },
         0},
        {"read merged into built",
         [&](bool f) { return merged(read_back(built(f, 0, n / 2)), built(f, n / 2, n)); }, 0},
        {"built merged into read",
         [&](bool f) { return merged(built(f, 0, n / 2), read_back(built(f, n / 2, n))); }, 0},
        {"read merged into read",
         [&](bool f) {
             return merged(read_back(built(f, 0, n / 2)), read_back(built(f, n / 2, n)));
         },
         0},
        {"diffed", diffed, 1},
        {"constructed", constructed, 0},
    };
    for (const Way &way : ways)
        for (bool floats : {false, true}) {
            std::string row = std::string(way.name) + (floats ? " doubles" : " ints");
            long long slabs = mem_live_slabs();
            std::unique_ptr<DTM_NODE> node(way.make(floats));
            ASSERT_NE(node, nullptr) << row;
            // Counted after the tree is made, so the bound below covers only the slabs for the n
            // entries that follow.
            long long made = mem_live_slabs();
            // The key exists with a shift of 0 or 1, so a shift of 2 mismatches in each row: for
            // ints 3002 against 3000 or 3001. The report must not damage the tree, which is used
            // further.
            EXPECT_EQ(reported([&] { add(node.get(), floats, n / 3, 2); }),
                      "Duplicate DMF lines contain mismatching delays")
                << row;
            long long blocks = mem_live_blocks(DTM_MODULE);
            // At about 90 bytes each, 3000 entries need 270,000 bytes. Slabs doubling from 256
            // bytes pass that with the eleventh, so 12 is a close bound; a slab per entry would
            // break it at once.
            ASSERT_TRUE(add_range(node.get(), floats, n, 2 * n)) << row;
            // n entries of about 90 bytes in slabs of 256 bytes to 2 MiB.
            EXPECT_LE(mem_live_slabs() - made, 12) << row;
            // At most n and not exactly n, because a root made by a caller's constructor gives up
            // blocks when the first addition replaces it.
            EXPECT_LE(mem_live_blocks(DTM_MODULE) - blocks, n) << row;
            // The sample covers old and new entries. In the diffed int leaf, i = 7 gives 21 + 1 =
            // 22, while i = 3003 was added later and gives 9009.
            for (int i = 0; i < 2 * n; i += 7)
                EXPECT_EQ(value(node.get(), floats, i),
                          (floats ? i * 0.5 : i * 3.0) + (i < n ? way.shift : 0))
                    << row << " " << i;
            // The leaf has to go before the count, which then must be back where this row started.
            node.reset();
            EXPECT_EQ(mem_live_slabs(), slabs) << row;
        }
}

TEST_F(DtmTreeData, CompareWithTolerances)
{
    Tree own, other;
    own.add({1}, 100);
    own.add({2}, 100);
    own.add({3}, 100);
    own.add({4}, 100); // missing in other
    other.add({1}, 120);
    other.add({2}, 105);
    other.add({3}, 100);
    // Each row lists one kind of result. At tolerance 1.1, 105 lies within 100 * 1.1 = 110 and
    // drops out while 120 stays; with values false, only the key absent from other is listed.
    struct {
        bool values, equal;
        float tolerance;
        const char *out;
    } rows[] = {
        {true, false, 1.0f, "120\t::\t100\tP\tTSU\t\n105\t::\t100\tP\tTH\t\n"},
        {true, false, 1.1f, "120\t::\t100\tP\tTSU\t\n"},
        {true, true, 1.0f, "100\t::\t100\tP\tTCO\t\n"},
        {false, false, 1.0f, "100\tP\tTPD\t\n"},
    };
    for (const auto &r : rows) {
        std::ostringstream os;
        own.root()->compare_all(other.root(), os, "P", r.values, r.equal, r.tolerance);
        EXPECT_EQ(os.str(), r.out) << r.values << r.equal << r.tolerance;
    }
    std::ostringstream all, none;
    // Without another tree every entry is missing, so the whole tree is listed; asked for values,
    // there is nothing to compare and the output is empty.
    own.root()->compare_all(nullptr, all, "P", false, false, 1.0f);
    EXPECT_EQ(all.str(), own.dump());
    own.root()->compare_all(nullptr, none, "P", true, false, 1.0f);
    EXPECT_EQ(none.str(), "");
}

TEST_F(DtmTreeData, Scale)
{
    // With a factor of 0.5, type 0 leaves 7 alone, type 1 multiplies to 3.5 and keeps 3, and type
    // 2 divides to 14.
    struct {
        int type;
        int result;
    } rows[] = {{0, 7}, {1, 3}, {2, 14}};
    for (const auto &r : rows) {
        Tree t;
        t.add({1}, 7);
        t.add({2}, 7);
        t.add({3}, -7);
        t.root()->scale(0.5f, static_cast<SCALE_TYPE>(r.type));
        EXPECT_EQ(t.root()->get_int_data(key({1}).get()), r.result) << r.type;
        // The fraction is cut towards zero: -3.5 becomes -3, where rounding down would give -4.
        EXPECT_EQ(t.root()->get_int_data(key({3}).get()), -r.result) << r.type;
    }
    Tree t;
    t.add({1}, 7);
    EXPECT_EQ(reported([&] { t.root()->scale(2.0f, static_cast<SCALE_TYPE>(3)); }),
              "Invalid scale type");
    t.root()->scale(0.0f, SCALE_DIVIDE); // held at the bound, not undefined
    EXPECT_EQ(t.root()->get_int_data(key({1}).get()), 2147483647);

    Tree f(true);
    f.add({1}, 7.0);
    // Doubles are left as they are, with a debug message and no error. The tree has a single
    // entry, and the test expects a single message.
    f.root()->scale(0.5f, SCALE_MULTIPLY);
    EXPECT_EQ(f.root()->get_float_data(key({1}).get()), 7.0);
    EXPECT_EQ(m_debug, std::vector<std::string>{"Scaling of float numbers not applicable"});

    std::unique_ptr<DTM_TREE_DATA> base(
        DTM_NEW(DTM_TREE_DATA)(key({1}).get(), nullptr, nullptr, 0));
    // An entry without a value cannot be scaled at all: it fails even with SCALE_NONE and a factor
    // of 1.
    EXPECT_EQ(reported([&] { base->scale(1.0f, SCALE_NONE); }), "Scaling impossible");
}

TEST_F(DtmTreeData, DiffCloneKeepsOnlyDifferingEntries)
{
    Tree source, root;
    for (int i = 1; i <= 7; i++) {
        source.add({i}, i);
        // Odd keys agree and even ones differ, such as 2 against 20. The difference holds 2, 4 and
        // 6 with the values of the source.
        root.add({i}, i % 2 ? i : 10 * i);
    }
    std::unique_ptr<DTM_TREE_DATA> diff(source.root()->diff_clone_data(root.root(), nullptr));
    ASSERT_NE(diff, nullptr);
    std::ostringstream os;
    diff->dump_all(os, "P");
    EXPECT_EQ(os.str(), "2\tP\tTH\t\n4\tP\tTPD\t\n6\tP\tTCLKL\t\n");
    // No difference gives null and not an empty tree, so callers have to test the result.
    EXPECT_EQ(root.root()->diff_clone_data(root.root(), nullptr), nullptr);

    Tree lacking;
    // The root must hold every key of the source. Keys 2 to 7 are absent here, and that is an
    // error, not a difference.
    lacking.add({1}, 1);
    EXPECT_EQ(reported([&] { source.root()->diff_clone_data(lacking.root(), nullptr); }),
              "root_delay != DTM_ILLEGAL_DELAY");

    Tree fs(true), fr(true);
    fs.add({1}, 1.5);
    fs.add({2}, 2.5);
    fr.add({1}, 1.5);
    fr.add({2}, 3.5);
    std::unique_ptr<DTM_TREE_DATA> fd(fs.root()->diff_clone_data(fr.root(), nullptr));
    ASSERT_NE(fd, nullptr);
    EXPECT_EQ(fd->get_float_data(key({2}).get()), 2.5);
    EXPECT_EQ(fd->get_float_data(key({1}).get()), DTM_ILLEGAL_FLOAT);
    Tree fl(true);
    fl.add({2}, 3.5);
    EXPECT_EQ(reported([&] { fs.root()->diff_clone_data(fl.root(), nullptr); }),
              "root_delay != DTM_ILLEGAL_FLOAT");
    Tree fbad(true);
    // The marker for a miss cannot serve as a stored value. fr does hold key 1, so it is the check
    // on the source that fails here.
    fbad.add({1}, DTM_ILLEGAL_FLOAT);
    EXPECT_EQ(reported([&] { fbad.root()->diff_clone_data(fr.root(), nullptr); }),
              "source_delay != DTM_ILLEGAL_FLOAT");
}

TEST_F(DtmTreeData, ResyncTakesTheRootValues)
{
    Tree source, root;
    for (int i = 1; i <= 5; i++) {
        source.add({i}, i);
        root.add({i}, 100 + i);
    }
    // A key that only the root has is not added: the dump of the source still ends at key 5.
    root.add({9}, 9);
    source.root()->resync_data(root.root());
    EXPECT_EQ(source.dump(), "101\tP\tTSU\t\n102\tP\tTH\t\n103\tP\tTCO\t\n104\tP\tTPD\t\n"
                             "105\tP\tTCLKH\t\n");
    // As with the difference, the root has to hold each key of the source; here 2 to 5 are
    // missing.
    Tree lacking;
    lacking.add({1}, 1);
    EXPECT_EQ(reported([&] { source.root()->resync_data(lacking.root()); }),
              "root_delay != DTM_ILLEGAL_DELAY");
    Tree bad;
    // root has key 1, so the failure comes from the stored marker in the source and not from a
    // missing key.
    bad.add({1}, DTM_ILLEGAL_DELAY);
    EXPECT_EQ(reported([&] { bad.root()->resync_data(root.root()); }),
              "source_delay != DTM_ILLEGAL_DELAY");
    Tree fs(true), fr(true);
    fs.add({1}, 1.0);
    fr.add({1}, 2.0);
    fs.root()->resync_data(fr.root());
    EXPECT_EQ(fs.root()->get_float_data(key({1}).get()), 2.0);
}

} // namespace
