/*
 * Trees of legal shape but great depth, built through the public API: a
 * chain of port-to-port composites (each added under the in-out sub-node
 * of the one before) and a chain of inner nodes.  Every walk over them
 * (freeing, cloning, linking, merging, scaling, the archive both ways,
 * tmvet, the comparison) runs without exhausting the stack; the dumps
 * refuse a tree deeper than they accept, and the comparison a difference
 * it would write that deep, before writing anything.  A
 * degenerate delay tree, which only a hand-made archive can hold, is
 * walked too, and so is a degenerate level of the enum-keyed base data,
 * linked by hand.
 */
#define DTM_SOURCE "tests/test_deep_tree"
#include "dtm_data_class.h"
#include "dtm_gen_test_util.h"
#include "dtm_p2p_node.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>

extern char **environ;

namespace {

class DtmDeepTree : public DtmTest {};

const int LEVELS = 100000;

/* Adds a chain of n composites under root: the first through root, each
 * further one through the in-out sub-node of the one before, each holding
 * the delay k (from 1) for its in-out pair. */
void add_composite_chain(DTM_NODE *root, int n)
{
    DTM_NODE *at = root;
    for (int k = 1; k <= n; k++) {
        ASSERT_TRUE(at->add_p2p_node_delay(k, DB_INPUT_DATAA, DB_OUTPUT_COMBOUT, DTM_NONE));
        DTM_P2P_NODE *p = dynamic_cast<DTM_P2P_NODE *>(at->get_node(DTM_P2P));
        ASSERT_NE(p, nullptr);
        at = p->get_p2p_in_out_node();
    }
}

/* The number of composites in such a chain; each one's delay must be its
 * place in the chain times factor. */
int composite_chain_length(const DTM_NODE *root, int factor)
{
    int n = 0;
    const DTM_NODE *at = root;
    for (;;) {
        const DTM_P2P_NODE *p = dynamic_cast<const DTM_P2P_NODE *>(at->get_node(DTM_P2P));
        if (!p)
            return n;
        n++;
        int delay = p->get_p2p_node_delay(DB_INPUT_DATAA, DB_OUTPUT_COMBOUT, DTM_NONE);
        if (delay != n * factor) {
            ADD_FAILURE() << "composite " << n << " holds " << delay;
            return -1;
        }
        at = p->get_p2p_in_out_node();
    }
}

/* A chain of n inner nodes below root with a micro leaf at its end. */
DTM_NODE *inner_chain(int n, int delay)
{
    DTM_NODE *root = DTM_NEW(DTM_NODE)(DTM_TIMING_ROOT, true);
    DTM_NODE *at = root;
    for (int i = 0; i < n; i++) {
        DTM_NODE *c = DTM_NEW(DTM_NODE)(i % 2 ? DTM_REGION_B : DTM_REGION_A, true);
        EXPECT_TRUE(at->add_node(c));
        at = c;
    }
    EXPECT_TRUE(at->add_micro_node_delay(delay, DTM_TSU));
    return root;
}

/* The end of such a chain (the node holding the micro leaf). */
DTM_NODE *chain_end(DTM_NODE *root)
{
    DTM_NODE *at = root;
    while (at->get_num_children() == 1 && at->get_child(0)->get_id() != DTM_MICRO)
        at = at->get_child(0);
    return at;
}

int chain_length(DTM_NODE *root)
{
    int n = 0;
    for (DTM_NODE *at = root;
         at->get_num_children() == 1 && at->get_child(0)->get_id() != DTM_MICRO;
         at = at->get_child(0))
        n++;
    return n;
}

/* Runs tmvet on path; gives its status (-1: killed) and standard output. */
std::pair<int, std::string> run_tmvet(const std::string &path, const ScratchDir &dir)
{
    std::string out = dir.file("tmvet.out");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::string program = DTM_TMVET;
    std::string arg = path;
    char *argv[] = {&program[0], &arg[0], nullptr};
    pid_t pid;
    int status = -1;
    if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ) == 0)
        waitpid(pid, &status, 0);
    posix_spawn_file_actions_destroy(&actions);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, read_file(out)};
}

TEST_F(DtmDeepTree, CompositeChainScalesRoundTripsAndPassesTmvet)
{
    ScratchDir dir;
    DTM_NODE *root = DTM_NEW(DTM_NODE)(DTM_TIMING_ROOT, true);
    DTM_NODE *device = DTM_NEW(DTM_NODE)(DTM_DEVICE, true);
    device->set_description(MEM_STL_STRING("deep device"));
    ASSERT_TRUE(root->add_node(device));
    ASSERT_TRUE(device->add_micro_node_delay(3, DTM_TSU));
    device->get_node(DTM_MICRO)->set_description(MEM_STL_STRING("deep micro"));
    add_composite_chain(root, LEVELS);
    ASSERT_EQ(composite_chain_length(root, 1), LEVELS);

    root->scale(2.0f, SCALE_MULTIPLY);
    EXPECT_EQ(composite_chain_length(root, 2), LEVELS);

    std::string base = dir.file("deep");
    ASSERT_TRUE(dtm_write_node(base, root));
    delete root;

    DTM_NODE *back = dtm_read_node(base);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(composite_chain_length(back, 2), LEVELS);
    EXPECT_EQ(back->get_micro_node_delay(DTM_TSU, DTM_DEVICE), 6);
    delete back;

    auto got = run_tmvet(base + ".ddb", dir);
    EXPECT_EQ(got.first, 0);
    EXPECT_EQ(got.second, "deep device\ndeep micro\n");
}

TEST_F(DtmDeepTree, InnerChainClonesLinksMergesAndScales)
{
    std::unique_ptr<DTM_NODE> root(inner_chain(LEVELS, 7));
    std::unique_ptr<DTM_NODE> copy(root->clone(nullptr, true, false));
    EXPECT_EQ(chain_length(copy.get()), LEVELS);
    DTM_NODE *copy_end = chain_end(copy.get());
    ASSERT_NE(copy_end->get_node(DTM_MICRO), nullptr);
    EXPECT_EQ(copy_end->get_micro_node_delay(DTM_TSU), DTM_ILLEGAL_DELAY) << "copied without data";

    EXPECT_TRUE(copy->link_clone(root.get()));
    EXPECT_EQ(copy_end->get_micro_node_delay(DTM_TSU), 7) << "answered by the linked original";

    // A copy with data merged back into its original: every level meets
    // its counterpart, down to the leaf, whose equal delay is dropped.
    std::unique_ptr<DTM_NODE> with_data(root->clone(nullptr, true, true));
    with_data->move_children(root.get());
    EXPECT_EQ(m_debug.size(), 1u);
    EXPECT_EQ(chain_length(root.get()), LEVELS);
    EXPECT_EQ(chain_end(root.get())->get_micro_node_delay(DTM_TSU), 7);
    // Into an empty node it arrives as one deep copy.
    std::unique_ptr<DTM_NODE> empty(DTM_NEW(DTM_NODE)(DTM_TIMING_ROOT, true));
    root->move_children(empty.get());
    EXPECT_EQ(chain_length(empty.get()), LEVELS);

    root->scale(3.0f, SCALE_MULTIPLY);
    EXPECT_EQ(chain_end(root.get())->get_micro_node_delay(DTM_TSU), 21);
}

/* A root with, when root_delay is not 0, a micro leaf of its own (its
 * first child), and below it, when n is not 0, a chain of n inner nodes
 * ending in a micro leaf, as inner_chain makes. */
DTM_NODE *rooted_chain(int n, int delay, int root_delay)
{
    DTM_NODE *root = DTM_NEW(DTM_NODE)(DTM_TIMING_ROOT, true);
    if (root_delay) {
        EXPECT_TRUE(root->add_micro_node_delay(root_delay, DTM_TH));
    }
    if (n) {
        std::unique_ptr<DTM_NODE> chain(inner_chain(n, delay));
        DTM_NODE *first = chain->get_child(0);
        EXPECT_TRUE(chain->remove_node(first->get_id()));
        EXPECT_TRUE(root->add_node(first));
    }
    return root;
}

/* The comparison of what writes nothing below 1000 levels: it finishes at
 * any depth and writes just what the same trees without their deep chain
 * give; a line due deeper is refused and nothing is written. */
TEST_F(DtmDeepTree, ComparisonWalksAnyDepthAndRefusesOnlyADeepDifference)
{
    const std::string refusal = "Tree deeper than 1000 levels: not dumped or compared";
    auto chain = [](int n, int delay, int root_delay = 0) {
        return std::shared_ptr<DTM_NODE>(rooted_chain(n, delay, root_delay));
    };
    auto composites = [] {
        std::shared_ptr<DTM_NODE> root(DTM_NEW(DTM_NODE)(DTM_TIMING_ROOT, true));
        add_composite_chain(root.get(), LEVELS);
        return root;
    };
    std::shared_ptr<DTM_NODE> bare(DTM_NEW(DTM_NODE)(DTM_TIMING_ROOT, true));
    /* What the two small trees give: the oracle for a deep pair that
     * differs only where they do. */
    auto small = [](int root_a, int root_b, bool values) {
        std::unique_ptr<DTM_NODE> a(rooted_chain(0, 0, root_a)), b(rooted_chain(0, 0, root_b));
        std::ostringstream os;
        a->compare_trees(b.get(), os, "P", values, false, 1.0f);
        return os.str();
    };
    auto plain = chain(LEVELS, 1), plain_again = chain(LEVELS, 1);
    auto with_5 = chain(LEVELS, 1, 5), with_6 = chain(LEVELS, 1, 6), deep_2 = chain(LEVELS, 2, 6);
    auto pairs = composites(), pairs_again = composites();
    struct {
        const char *what;
        std::shared_ptr<DTM_NODE> tree, other;
        bool compare_values;
        std::string report, output;
    } rows[] = {
        {"equal inner chains", plain, plain_again, true, "", ""},
        {"equal inner chains, missing entries", plain, plain_again, false, "", ""},
        {"equal composite chains", pairs, pairs_again, true, "", ""},
        {"equal composite chains, missing entries", pairs, pairs_again, false, "", ""},
        {"a value differs near the root", with_5, with_6, true, "", small(5, 6, true)},
        {"a leaf is missing near the root", with_5, plain, false, "", small(5, 0, false)},
        // The difference near the root comes first and is held back.
        {"a value differs deep down", with_5, deep_2, true, refusal, ""},
        {"the deep chain is missing", plain, bare, false, refusal, ""},
        {"the deep chain is missing, values compared", plain, bare, true, "", ""},
        {"a difference 1000 levels down", chain(999, 1), chain(999, 2), true, "", "differs"},
        {"a difference 1001 levels down", chain(1000, 1), chain(1000, 2), true, refusal, ""},
    };
    for (const auto &r : rows) {
        std::ostringstream os;
        EXPECT_EQ(reported([&] {
                      r.tree->compare_trees(r.other.get(), os, "P", r.compare_values, false, 1.0f);
                  }),
                  r.report)
            << r.what;
        if (r.output == "differs")
            EXPECT_NE(os.str(), "") << r.what;
        else
            EXPECT_EQ(os.str(), r.output) << r.what;
    }
    EXPECT_NE(small(5, 6, true), "");
    EXPECT_NE(small(5, 0, false), "");
}

TEST_F(DtmDeepTree, DumpsRefuseATooDeepTreeBeforeWriting)
{
    std::unique_ptr<DTM_NODE> composites(DTM_NEW(DTM_NODE)(DTM_TIMING_ROOT, true));
    add_composite_chain(composites.get(), LEVELS);
    std::unique_ptr<DTM_NODE> inner(inner_chain(LEVELS, 1));
    const std::string refusal = "Tree deeper than 1000 levels: not dumped or compared";
    for (const DTM_NODE *tree : {composites.get(), inner.get()}) {
        std::ostringstream os;
        EXPECT_EQ(reported([&] { tree->dump_tree(os, 0, 1, 1); }), refusal);
        EXPECT_EQ(reported([&] { tree->dump_tree(os, MEM_STL_STRING("P")); }), refusal);
        EXPECT_EQ(reported([&] { tree->compare_trees(nullptr, os, "P", false, false, 1.0f); }),
                  refusal);
        EXPECT_EQ(os.str(), "");
    }
    // A composite deep in the chain is refused as the start of a walk too.
    const DTM_NODE *p = composites->get_node(DTM_P2P);
    std::ostringstream os;
    EXPECT_EQ(reported([&] { p->dump_tree(os, 0, 1, 1); }), refusal);

    // 1000 levels below the start are the most a walk accepts: 999 inner
    // nodes and the leaf, or 500 composites with their sub-nodes.
    std::unique_ptr<DTM_NODE> most(inner_chain(999, 1));
    std::unique_ptr<DTM_NODE> over(inner_chain(1000, 1));
    std::unique_ptr<DTM_NODE> pairs(DTM_NEW(DTM_NODE)(DTM_TIMING_ROOT, true));
    add_composite_chain(pairs.get(), 500);
    std::unique_ptr<DTM_NODE> pairs_over(DTM_NEW(DTM_NODE)(DTM_TIMING_ROOT, true));
    add_composite_chain(pairs_over.get(), 501);
    for (const DTM_NODE *tree : {most.get(), pairs.get()}) {
        std::ostringstream listing, paths, diff;
        EXPECT_EQ(reported([&] { tree->dump_tree(listing, 0, 1, 1); }), "");
        EXPECT_EQ(reported([&] { tree->dump_tree(paths, MEM_STL_STRING("P")); }), "");
        EXPECT_EQ(reported([&] { tree->compare_trees(tree, diff, "P", true, false, 1.0f); }), "");
        EXPECT_NE(listing.str(), "");
        EXPECT_NE(paths.str(), "");
        EXPECT_EQ(diff.str(), "");
    }
    std::ostringstream listing;
    EXPECT_EQ(reported([&] { over->dump_tree(listing, 0, 1, 1); }), refusal);
    EXPECT_EQ(reported([&] { pairs_over->dump_tree(listing, 0, 1, 1); }), refusal);
}

/* ---- a degenerate delay tree, from a hand-made archive ---- */

void put32(std::string &out, uint32_t v)
{
    for (int k = 0; k < 4; k++)
        out.push_back(static_cast<char>(v >> (8 * k)));
}

void put_class(std::string &out, const PDB_CLASS_INFO *c)
{
    put32(out, static_cast<uint32_t>(std::strlen(c->name())));
    out += c->name();
    put32(out, c->body_hash());
}

/* An archive of n int entries keyed 1 .. n, each the right child of the
 * one before: a search tree of depth n, which insertion never makes. */
std::string degenerate_tree_archive(uint32_t n)
{
    const uint32_t NONE = 0xFFFFFFFFu;
    std::string file("DDBSEG\r\n", 8);
    put32(file, 1);
    put32(file, 2);
    put_class(file, DTM_TREE_INT_DATA::s_thunk.m_info);
    put_class(file, DTM_TREE_DATA_KEY::s_base_thunk.m_info);
    put32(file, 2 * n);
    for (uint32_t i = 0; i < n; i++) {
        put32(file, 0);
        put32(file, 18);
        put32(file, NONE);                     // m_left
        put32(file, i + 1 < n ? i + 1 : NONE); // m_right
        put32(file, n + i);                    // m_key
        file.append("\0\0", 2);                // m_balance_factor
        put32(file, i + 1);                    // m_int_data
    }
    for (uint32_t i = 0; i < n; i++) {
        put32(file, 1);
        put32(file, 14);
        put32(file, 1);                 // one wrapper
        put32(file, ENUM_TYPE_INTEGER); // of an int
        put32(file, i + 2);             // i + 1, stored plus one
        file.append("\1\0", 2);         // m_num_wrapper
    }
    put32(file, 4);
    put32(file, 0);
    uLong crc = crc32(0L, Z_NULL, 0);
    crc = crc32_z(crc, reinterpret_cast<const Bytef *>(file.data()), file.size());
    put32(file, static_cast<uint32_t>(crc));
    return file;
}

void transfer_tree(PDB_SEGMENT &s, void *&object)
{
    DTM_TREE_DATA *p = static_cast<DTM_TREE_DATA *>(object);
    pdb_xfr_ptr(s, p, DTM_TREE_DATA::s_base_thunk.m_family);
    object = p;
}

DTM_TREE_DATA *read_tree(const std::string &base)
{
    PDB_ARCHIVE archive(base.c_str());
    PDB_SEGMENT_READER r(archive, PDB_DDB_SEG_BASE::segment_info(), "", ".ddb");
    void *out = nullptr;
    return pdb_read_ptr(r, transfer_tree, out) ? static_cast<DTM_TREE_DATA *>(out) : nullptr;
}

TEST_F(DtmDeepTree, DegenerateDelayTreeIsWalkedWithoutRecursion)
{
    ScratchDir dir;
    const uint32_t n = LEVELS;
    write_file(dir.file("chain.ddb"), degenerate_tree_archive(n));
    std::unique_ptr<DTM_TREE_DATA> chain(read_tree(dir.file("chain")));
    ASSERT_NE(chain, nullptr);

    // The same keys as a balanced tree: lookups into it stay cheap.
    DTM_TREE_DATA *balanced = nullptr;
    for (uint32_t k = 1; k <= n; k++) {
        DTM_TREE_DATA_KEY key(1, DTM_ENUM_WRAPPER(static_cast<int>(k)));
        int v = static_cast<int>(k) + (k == n ? 1 : 0);
        balanced = balanced ? balanced->add_int_data(v, &key)
                            : DTM_NEW(DTM_TREE_INT_DATA)(v, &key, nullptr, nullptr, 0);
    }
    std::unique_ptr<DTM_TREE_DATA> other(balanced);

    std::ostringstream all;
    chain->dump_all(all, MEM_STL_STRING("P"));
    std::string text = all.str();
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), static_cast<long>(n));
    EXPECT_EQ(text.substr(0, 7), "1\tP\t1\t\n");

    std::unique_ptr<DTM_TREE_DATA> copy(chain->clone());
    int depth = 0;
    for (const DTM_TREE_DATA *t = copy.get(); t; t = t->get_right())
        depth++;
    EXPECT_EQ(depth, static_cast<int>(n)) << "the copy keeps the shape";

    std::ostringstream diff, missing;
    chain->compare_all(other.get(), diff, MEM_STL_STRING("P"), true, false, 1.0f);
    EXPECT_EQ(diff.str(), std::to_string(n + 1) + "\t::\t" + std::to_string(n) + "\tP\t" +
                              std::to_string(n) + "\t\n");
    chain->compare_all(nullptr, missing, MEM_STL_STRING("P"), false, false, 1.0f);
    EXPECT_EQ(missing.str(), text);

    std::unique_ptr<DTM_TREE_DATA> differing(chain->diff_clone_data(other.get(), nullptr));
    ASSERT_NE(differing, nullptr);
    EXPECT_EQ(differing->get_left(), nullptr);
    EXPECT_EQ(differing->get_right(), nullptr);

    copy->scale(2.0f, SCALE_MULTIPLY);
    const DTM_TREE_DATA *last = copy.get();
    while (last->get_right())
        last = last->get_right();
    EXPECT_EQ(static_cast<const DTM_TREE_INT_DATA *>(last)->get_value(), static_cast<int>(2 * n));
    copy->resync_data(other.get());
    EXPECT_EQ(static_cast<const DTM_TREE_INT_DATA *>(last)->get_value(), static_cast<int>(n + 1));
}

TEST_F(DtmDeepTree, DegenerateBaseDataLevelIsWalkedWithoutRecursion)
{
    // Keys 1 .. n down the right side, and a chain of n next levels.
    const int n = LEVELS;
    DTM_BASE_DATA *level = DTM_NEW(DTM_INT_DATA)(1, 1);
    DTM_BASE_DATA *at = level;
    for (int k = 2; k <= n; k++) {
        at->set_right(DTM_NEW(DTM_INT_DATA)(k, k));
        at = at->get_right();
    }
    DTM_BASE_DATA *links = DTM_NEW(DTM_PTR_DATA)(1, nullptr);
    at = links;
    for (int k = 2; k <= n; k++) {
        at->set_ptr(DTM_NEW(DTM_PTR_DATA)(k, nullptr));
        at = at->get_ptr();
    }
    std::unique_ptr<DTM_BASE_DATA> link_copy(links->clone());
    delete links;

    EXPECT_EQ(level->count_nodes(level), n);
    std::unique_ptr<DTM_BASE_DATA> copy(level->clone());
    std::ostringstream listed, copied;
    level->dump_data(listed, DTM_MICRO, "", 0, "?");
    copy->dump_data(copied, DTM_MICRO, "", 0, "?");
    std::string text = listed.str();
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), static_cast<long>(n));
    EXPECT_EQ(copied.str(), text);
    // Against the same keys in a level the inserts keep balanced (a key
    // is looked up in the other level for every entry).
    DTM_BASE_DATA *balanced = DTM_NEW(DTM_INT_DATA)(1, 1);
    for (int k = 2; k <= n; k++)
        balanced = balanced->add_int_data(k == n ? 0 : k, k);
    std::unique_ptr<DTM_BASE_DATA> other(balanced);
    std::ostringstream diff;
    level->compare_data(other.get(), DTM_MICRO, diff, "", true);
    EXPECT_EQ(diff.str(), std::to_string(n) + "\t::\t0\n");

    // An insertion below the whole side rotates every level on its way up.
    level = level->add_int_data(n + 1, n + 1);
    EXPECT_EQ(level->count_nodes(level), n + 1);
    EXPECT_EQ(level->get_int_data(n + 1), n + 1);
    EXPECT_EQ(level->get_int_data(1), 1);
    delete level;
}

} // namespace
