/*
 * The node core: paths, adding and removing, cloning and linking, merging,
 * dumps, comparison, the static tables, and a node tree through the
 * archive.
 */
#define DTM_SOURCE "tests/test_node"
#include "dtm_node.h"
#include "dtm_test_util.h"

#include <memory>
#include <sstream>

namespace {

// Tests that compare m_debug do so as a whole vector, so one more debug message anywhere in such a
// test fails it.
class DtmNode : public DtmTest {};

const DTM_NODE_ENUM A = DTM_REGION_A, B = DTM_REGION_B, C = DTM_REGION_C, D = DTM_REGION_D;

// The caller owns the returned node until add_node accepts it; from then on it belongs to its
// parent. A refused or removed node is the test's to delete.
DTM_NODE *node(DTM_NODE_ENUM id, bool writable = true)
{
    return DTM_NEW(DTM_NODE)(id, writable);
}

/* A delay tree of int entries keyed by single DTM_ENUM wrappers. */
DTM_TREE_DATA *delays(std::vector<std::pair<int, int>> entries)
{
    // An empty list gives null. The first entry has to come from the constructor because there is
    // no tree yet to add to; later ones go through add_int_data.
    DTM_TREE_DATA *root = nullptr;
    for (auto &e : entries) {
        // The key dies at the end of each turn while the entry stays, so the entries must hold
        // keys of their own.
        DTM_TREE_DATA_KEY k(1, DTM_ENUM_WRAPPER(static_cast<DTM_ENUM>(e.first)));
        // Adding can rebalance the tree and put another entry on top, so the returned root
        // replaces the old one each time.
        root = root ? root->add_int_data(e.second, &k)
                    : DTM_NEW(DTM_TREE_INT_DATA)(e.second, &k, nullptr, nullptr, 0);
    }
    return root;
}

std::string listing(const DTM_NODE &n)
{
    // This overload of dump_tree gives the indented form, with a heading line for a node even when
    // it has no delays.
    std::ostringstream os;
    n.dump_tree(os, 0, 0, 0);
    return os.str();
}

std::string paths(const DTM_NODE &n, const char *prefix = "")
{
    // This overload writes one line per delay with the full path of its node, so a node without
    // delays leaves no trace.
    std::ostringstream os;
    n.dump_tree(os, MEM_STL_STRING(prefix));
    return os.str();
}

TEST_F(DtmNode, PathsAddAndRemove)
{
    std::unique_ptr<DTM_NODE> root(node(DTM_TIMING_ROOT));
    EXPECT_EQ(root->get_node(), nullptr) << "an empty path names no node";
    DTM_NODE *micro = node(DTM_MICRO);
    // Neither A nor B exists yet; add_node creates both on the way to micro, and the checks below
    // expect them to be writable.
    ASSERT_TRUE(root->add_node(micro, A, B));
    DTM_NODE *a = root->get_node(A);
    ASSERT_NE(a, nullptr);
    EXPECT_TRUE(a->is_writable());
    EXPECT_TRUE(root->get_node(A, B)->is_writable());
    EXPECT_EQ(root->get_node(A, B, DTM_MICRO), micro);
    EXPECT_EQ(root->get_node(A, DTM_NODE_NONE, C), a) << "the path ends at its first none";
    EXPECT_EQ(root->get_node(A, C), nullptr);
    EXPECT_EQ(root->get_node(B), nullptr);

    // A second child with the same identifier stays behind the first.
    DTM_NODE *a2 = node(A);
    ASSERT_TRUE(root->add_node(a2));
    EXPECT_EQ(root->get_num_children(), 2u);
    EXPECT_EQ(root->get_node(A), a);
    EXPECT_EQ(root->get_child(1), a2);

    // A node without an identifier cannot be attached, as no path could name it. The refused node
    // stays with the test, hence the unique_ptr.
    std::unique_ptr<DTM_NODE> unnamed(node(DTM_NODE_NONE));
    EXPECT_FALSE(root->add_node(unnamed.get()));
    EXPECT_FALSE(root->add_node(nullptr));

    // Unwritable nodes refuse; nothing is created on the way.
    root->get_node(A, B)->set_unwritable();
    // Both adds below must fail, so extra keeps its owner here. The second would have to create C
    // under the unwritable B first, and the lookup after it shows that C was not left behind.
    std::unique_ptr<DTM_NODE> extra(node(DTM_RC));
    EXPECT_FALSE(root->add_node(extra.get(), A, B));
    EXPECT_FALSE(root->add_node(extra.get(), A, B, C));
    EXPECT_EQ(root->get_node(A, B, C), nullptr);
    // The direct parent decides: B refuses although root and A are both writable. Marking B has
    // not spread upwards to A either.
    EXPECT_FALSE(root->remove_node(A, B, DTM_MICRO));
    EXPECT_TRUE(root->get_node(A)->is_writable());

    // Removing detaches; later children keep their order.
    DTM_NODE *c = node(C);
    root->add_node(c);
    // The children were a, a2, c. Removal takes the first match for A, which leaves a2 at index 0
    // and c at index 1.
    ASSERT_TRUE(root->remove_node(A));
    EXPECT_EQ(root->get_num_children(), 2u);
    EXPECT_EQ(root->get_child(0), a2);
    EXPECT_EQ(root->get_child(1), c);
    // The detached subtree stays whole below a, including the unwritable B, and deleting a frees
    // it.
    EXPECT_EQ(a->get_node(B, DTM_MICRO), micro);
    delete a;
    // An empty path and a path without a match both answer false. C, in contrast, does exist at
    // the end and is refused only because root has become unwritable.
    EXPECT_FALSE(root->remove_node());
    EXPECT_FALSE(root->remove_node(D));
    root->set_unwritable();
    EXPECT_FALSE(root->remove_node(C));
}

TEST_F(DtmNode, CloneCopiesIdentifiersAndChildrenOnly)
{
    std::unique_ptr<DTM_NODE> w(node(DTM_TIMING_ROOT));
    DTM_NODE *a = node(A);
    // Description, version and bin get values that differ from those of a new node, so a clone
    // that carried them over would show.
    a->set_description(MEM_STL_STRING("inner text"));
    a->set_version(3);
    a->set_bin(4);
    a->add_node(node(B));
    w->add_node(a);
    // The nodes are locked only after the children are in, since an unwritable node refuses
    // add_node. The clone must come out writable at both levels.
    a->set_unwritable();
    w->set_unwritable();
    std::unique_ptr<DTM_NODE> copy(w->clone(MEM_MANAGER::get_default_segment(), true, true));
    ASSERT_NE(copy->get_node(A, B), nullptr);
    EXPECT_TRUE(copy->is_writable());
    EXPECT_TRUE(copy->get_node(A)->is_writable());
    EXPECT_EQ(copy->get_node(A)->get_description(), "");
    EXPECT_EQ(copy->get_node(A)->get_version(), 0);
    EXPECT_EQ(copy->get_node(A)->get_bin(), 0);
    // The second argument decides about children: true gave A and B above, false gives the bare
    // node.
    std::unique_ptr<DTM_NODE> shallow(w->clone(MEM_MANAGER::get_default_segment(), false, false));
    EXPECT_EQ(shallow->get_num_children(), 0u);
}

TEST_F(DtmNode, LinkCloneAndLinkChains)
{
    std::unique_ptr<DTM_NODE> original(node(DTM_TIMING_ROOT));
    DTM_NODE *leaf = node(DTM_MICRO);
    // Only the leaf gets delays. That is why its copy is linked to it below while the copy of A,
    // which has none, stays unlinked.
    leaf->set_tree_data_root(delays({{1, 10}}));
    original->add_node(leaf, A);
    original->add_node(node(C));
    std::unique_ptr<DTM_NODE> copy(original->clone(nullptr, true, false));
    // The copy may lack children of the original.
    DTM_NODE *c = copy->get_node(C);
    // remove_node only detaches, so c was fetched first and is deleted by hand.
    copy->remove_node(C);
    delete c;
    EXPECT_TRUE(copy->link_clone(original.get()));
    EXPECT_EQ(copy->get_node(A, DTM_MICRO)->get_linked_node(), leaf);
    EXPECT_EQ(copy->get_node(A)->get_linked_node(), nullptr) << "no data, no link";

    // A child that the original lacks is an error.
    std::unique_ptr<DTM_NODE> other(original->clone(nullptr, true, false));
    other->add_node(node(D));
    // reported gives the text of the failure, and the comparison is exact. Changing the wording or
    // spacing of a check in the library, such as "parent!=0" further down, means changing it here
    // too.
    EXPECT_EQ(reported([&] { other->link_clone(original.get()); }), "original_node != 0");
    EXPECT_EQ(reported([&] { other->link_clone(nullptr); }), "original_node != 0");

    // Chains: appending walks to the end; closing a cycle is refused.
    std::unique_ptr<DTM_NODE> x(node(A)), y(node(B)), z(node(C));
    y->append_node_to(x.get());
    // z is appended to x, but x already links to y, so the walk ends at y and the chain becomes x,
    // y, z.
    z->append_node_to(x.get());
    EXPECT_EQ(x->get_linked_node(), y.get());
    EXPECT_EQ(y->get_linked_node(), z.get());
    // The three refused calls are the end linking back to the start, a member being appended
    // again, and a node linked to itself. None may alter the chain, so z still ends it afterwards.
    EXPECT_EQ(reported([&] { x->append_node_to(z.get()); }),
              "append_node_to would close a link cycle");
    EXPECT_EQ(reported([&] { y->append_node_to(x.get()); }),
              "append_node_to would close a link cycle");
    EXPECT_EQ(reported([&] { x->append_node_to(x.get()); }),
              "append_node_to would close a link cycle");
    EXPECT_EQ(reported([&] { x->append_node_to(nullptr); }), "parent!=0");
    EXPECT_EQ(z->get_linked_node(), nullptr);
}

TEST_F(DtmNode, MoveChildrenMergesSubtreesAndDelays)
{
    std::unique_ptr<DTM_NODE> source(node(DTM_TIMING_ROOT));
    std::unique_ptr<DTM_NODE> target(node(DTM_TIMING_ROOT));
    DTM_NODE *sa = node(A);
    // Key 2 has the value 20 on both sides. The merge therefore holds keys 1 to 4 once each, with
    // exactly one duplicate warning.
    sa->set_tree_data_root(delays({{1, 10}, {2, 20}, {3, 30}}));
    source->add_node(sa);
    // B goes below the A of the source, so the merge has to descend into A and create B in the
    // target, whose A has no children.
    source->add_node(node(B), A);
    source->add_node(node(C));
    DTM_NODE *ta = node(A);
    ta->set_tree_data_root(delays({{2, 20}, {4, 40}}));
    target->add_node(ta);
    source->move_children(target.get());
    EXPECT_EQ(sa->get_tree_data_root(), nullptr) << "the entries now belong to the target";
    std::ostringstream os;
    ta->get_tree_data_root()->dump_all(os, "P");
    EXPECT_EQ(os.str(), "10\tP\tTSU\t\n20\tP\tTH\t\n30\tP\tTCO\t\n40\tP\tTPD\t\n");
    EXPECT_NE(target->get_node(A, B), nullptr);
    EXPECT_NE(target->get_node(C), nullptr);
    // The source keeps its own C, so each root can free its own children.
    EXPECT_NE(source->get_node(C), target->get_node(C)) << "a copy is attached";
    EXPECT_EQ(m_debug, std::vector<std::string>{
                           "Debug Warning: There is a duplicate line in the DMF file!"});

    // A node without a tree takes the source's tree whole.
    std::unique_ptr<DTM_NODE> s2(node(A)), t2(node(A));
    // Both nodes are owned by unique_ptr, so s2 must let go of the tree when t2 takes it, or it
    // would be deleted twice.
    DTM_TREE_DATA *tree = delays({{1, 1}});
    s2->set_tree_data_root(tree);
    s2->move_children(t2.get());
    EXPECT_EQ(t2->get_tree_data_root(), tree);
    // Setting the tree that the node already holds is refused, and the node keeps it.
    EXPECT_EQ(reported([&] { t2->set_tree_data_root(tree); }), "root != m_data_root");
    EXPECT_EQ(t2->get_tree_data_root(), tree);
}

TEST_F(DtmNode, DiffAndResyncOfDelays)
{
    std::unique_ptr<DTM_NODE> root(node(DTM_MICRO)), source(node(DTM_MICRO)),
        target(node(DTM_MICRO));
    // Key 1 agrees and key 2 differs, 20 against 25. The target therefore gets key 2 alone, with
    // the value of the source, and a lookup of key 1 answers DTM_ILLEGAL_DELAY.
    root->set_tree_data_root(delays({{1, 10}, {2, 20}}));
    source->set_tree_data_root(delays({{1, 10}, {2, 25}}));
    source->diff_clone_node_data(root.get(), source.get(), target.get());
    ASSERT_NE(target->get_tree_data_root(), nullptr);
    EXPECT_EQ(target->get_tree_data_root()->get_int_data(1, DTM_TH), 25);
    EXPECT_EQ(target->get_tree_data_root()->get_int_data(1, DTM_TSU), DTM_ILLEGAL_DELAY);
    // The target must have no tree before the call; the first call has given it one, so a repeat
    // fails.
    EXPECT_EQ(
        reported([&] { source->diff_clone_node_data(root.get(), source.get(), target.get()); }),
        "target_data == 0");
    // The target still holds its tree here, so this message also shows that the check for two
    // distinct nodes comes before the check on the target.
    EXPECT_EQ(reported([&] { source->diff_clone_node_data(root.get(), root.get(), target.get()); }),
              "root_node != source_node");
    // Resync works in the other direction: it overwrites the 25 in the source with the 20 of the
    // root, in place.
    source->resync_source_with_root(root.get(), source.get());
    EXPECT_EQ(source->get_tree_data_root()->get_int_data(1, DTM_TH), 20);
    std::unique_ptr<DTM_NODE> bare(node(DTM_MICRO));
    EXPECT_EQ(reported([&] { source->resync_source_with_root(bare.get(), source.get()); }),
              "root_data != 0");
}

/* root { A "first" { MICRO with delays }, B } with root delays. */
std::unique_ptr<DTM_NODE> sample()
{
    std::unique_ptr<DTM_NODE> root(node(DTM_TIMING_ROOT));
    DTM_NODE *a = node(A);
    a->set_description(MEM_STL_STRING("first"));
    DTM_NODE *micro = node(DTM_MICRO);
    // Key 3 goes in before key 1, so the dumps can show that they follow key order and not
    // insertion order.
    micro->set_tree_data_root(delays({{3, 30}, {1, 10}}));
    a->add_node(micro);
    root->add_node(a);
    root->add_node(node(B));
    root->set_tree_data_root(delays({{2, 5}}));
    return root;
}

TEST_F(DtmNode, Dumps)
{
    auto root = sample();
    // A node's children are listed before its own delays, which puts the root's 5 on the last
    // line. Each level adds one "|-  ".
    EXPECT_EQ(listing(*root), "TIMING_ROOT\n"
                              "|-  REGION_A\n"
                              "|-  Description:  first\n"
                              "|-  |-  MICRO\n"
                              "10\t|-  |-  MICRO\tTSU\t\n"
                              "30\t|-  |-  MICRO\tTCO\t\n"
                              "|-  REGION_B\n"
                              "5\tTIMING_ROOT\tTH\t\n");
    // REGION_B has no delays and so gets no line in this form.
    EXPECT_EQ(paths(*root, "X"), "10\tX\t|-- TIMING_ROOT\t|-- REGION_A\t|-- MICRO\tTSU\t\n"
                                 "30\tX\t|-- TIMING_ROOT\t|-- REGION_A\t|-- MICRO\tTCO\t\n"
                                 "5\tX\t|-- TIMING_ROOT\tTH\t\n");
    std::ostringstream dmf;
    root->dump_tree_in_dmf_format(dmf, MEM_STL_STRING("x"));
    EXPECT_EQ(dmf.str(), "");
}

TEST_F(DtmNode, CompareTrees)
{
    auto own = sample();
    auto other = sample();
    // The two trees now differ twice: the value of DTM_TCO is 99 against 30, and B is absent. The
    // temporary key lives until the end of the whole statement, so it outlasts the call.
    other->get_node(A, DTM_MICRO)
        ->get_tree_data_root()
        ->set_int_data(
            99, std::unique_ptr<DTM_TREE_DATA_KEY>(DTM_NEW(DTM_TREE_DATA_KEY)(1, DTM_TCO)).get());
    DTM_NODE *b = other->get_node(B);
    other->remove_node(B);
    delete b;
    std::ostringstream missing, values, none_values, none;
    // With the first flag false, only delays that the other tree lacks are listed; with true, only
    // those whose values differ, the other tree's value first.
    own->compare_trees(other.get(), missing, MEM_STL_STRING("P"), false, false, 1.0f);
    EXPECT_EQ(missing.str(), "") << "a child without delays lists nothing";
    own->compare_trees(other.get(), values, MEM_STL_STRING("P"), true, false, 1.0f);
    EXPECT_EQ(values.str(), "99\t::\t30\tP\t|-- REGION_A\t|-- MICRO\tTCO\t\n");
    own->compare_trees(nullptr, none, MEM_STL_STRING("P"), false, false, 1.0f);
    EXPECT_EQ(none.str(), paths(*own, "P"));
    own->compare_trees(nullptr, none_values, MEM_STL_STRING("P"), true, false, 1.0f);
    EXPECT_EQ(none_values.str(), paths(*own, "P")) << "a missing tree is listed either way";
    // Comparison starts from two nodes with the same identifier; TIMING_ROOT against MICRO is an
    // error and not a difference.
    std::unique_ptr<DTM_NODE> wrong(node(DTM_MICRO));
    EXPECT_EQ(reported([&] { own->compare_trees(wrong.get(), none, "P", false, false, 1.0f); }),
              "m_id == node->get_id()");
}

TEST_F(DtmNode, ScaleReachesEveryDelay)
{
    // One delay lies on the root and one two levels down, so 5 to 10 and 30 to 60 show that the
    // scaling covers both.
    auto root = sample();
    root->scale(2.0f, SCALE_MULTIPLY);
    EXPECT_EQ(root->get_tree_data_root()->get_int_data(1, DTM_TH), 10);
    EXPECT_EQ(root->get_node(A, DTM_MICRO)->get_tree_data_root()->get_int_data(1, DTM_TCO), 60);
}

TEST_F(DtmNode, StaticTables)
{
    // The rows sit on the table ends: -1 and 73 fall outside and give 0. The point table already
    // stops after index 9, so index 10 gives 405 in the first table but 0 in the second.
    struct {
        int index, dtm, point;
    } rows[] = {{-1, 0, 0}, {0, 395, 388}, {9, 404, 397}, {10, 405, 0}, {72, 467, 0}, {73, 0, 0}};
    for (const auto &r : rows) {
        EXPECT_EQ(DTM_NODE::get_dtm_enum_for_index(r.index), r.dtm) << r.index;
        EXPECT_EQ(DTM_NODE::get_dtm_point_enum_for_index(r.index), r.point) << r.index;
    }
    // Value 1 is a known standard that maps to 0, unlike the values in the loop below, which are
    // reported as unknown.
    struct {
        int dev, dtm;
    } io[] = {{1, 0}, {3, 299}, {54, 1013}, {93, 991}, {71, 815}};
    for (const auto &r : io)
        EXPECT_EQ(DTM_NODE::get_io_standard_dtm_enum_from_dev_enum(
                      static_cast<DEV_IO_STANDARD_ENUM>(r.dev)),
                  r.dtm);
    for (int dev : {0, 2, 5, 94, -1})
        EXPECT_EQ(reported([&] {
                      DTM_NODE::get_io_standard_dtm_enum_from_dev_enum(
                          static_cast<DEV_IO_STANDARD_ENUM>(dev));
                  }),
                  "unknown IO standard")
            << dev;
    EXPECT_EQ(DTM_NODE::get_current_strength_dtm_enum_from_dev_enum(
                  static_cast<DEV_CURRENT_STRENGTH_ENUM>(7)),
              250);
    // A current strength without a counterpart gives 0 and no report; the termination lookup below
    // does the same for 1.
    EXPECT_EQ(DTM_NODE::get_current_strength_dtm_enum_from_dev_enum(
                  static_cast<DEV_CURRENT_STRENGTH_ENUM>(3)),
              0);
    EXPECT_EQ(
        DTM_NODE::get_oct_dtm_enum_from_dev_enum(static_cast<DEV_OCT_IMPEDANCE_MATCHING_ENUM>(19)),
        553);
    EXPECT_EQ(
        DTM_NODE::get_oct_dtm_enum_from_dev_enum(static_cast<DEV_OCT_IMPEDANCE_MATCHING_ENUM>(26)),
        554);
    EXPECT_EQ(
        DTM_NODE::get_oct_dtm_enum_from_dev_enum(static_cast<DEV_OCT_IMPEDANCE_MATCHING_ENUM>(1)),
        0);
    // The values are pairs on both sides of each change: 56 and 57, 80 and 81, 92 and 93, 144 and
    // 145, 156 and 157. A range that is off by one in the library fails on one of them.
    struct {
        int dev, node;
    } phys[] = {{56, 43}, {57, 44},  {80, 44},  {81, 43},  {92, 43},
                {93, 42}, {144, 42}, {145, 44}, {156, 44}, {157, 43}};
    for (const auto &r : phys)
        EXPECT_EQ(DTM_NODE::get_io_phys_impl_dtm_node_enum_from_dev_enum(
                      static_cast<DEV_PHYS_IMPL_ENUM>(r.dev)),
                  r.node)
            << r.dev;
    EXPECT_EQ(DTM_NODE::m_condition[1], 61);
    EXPECT_EQ(DTM_NODE::m_input_condition[3], 60);
    EXPECT_EQ(DTM_NODE::m_output_condition[3], 61);
}

TEST_F(DtmNode, TreeWithLinksRoundTripsThroughTheArchive)
{
    ScratchDir dir;
    std::string base = dir.file("nodes");
    auto root = sample();
    root->get_node(A)->set_unwritable();
    // The clone is writable although A is not, so the archive has to keep one node of each kind
    // apart.
    DTM_NODE *copy = root->get_node(A)->clone(nullptr, true, false);
    // sample() has no C, so add_node creates it and the copy of A lies below it.
    root->add_node(copy, C);
    copy->link_clone(root->get_node(A));
    ASSERT_TRUE(dtm_write_node(base, root.get()));
    std::unique_ptr<DTM_NODE> back(dtm_read_node(base));
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(listing(*back), listing(*root));
    EXPECT_FALSE(back->get_node(A)->is_writable());
    EXPECT_TRUE(back->get_node(C, A)->is_writable());
    // The link must lead to the MICRO of the tree just read and not to the one in memory that was
    // written.
    EXPECT_EQ(back->get_node(C, A, DTM_MICRO)->get_linked_node(), back->get_node(A, DTM_MICRO));
    std::ostringstream both;
    // A missing delay shows only from the side that has it, so the comparison runs both ways. With
    // the keys known to match, one pass over the values is enough.
    back->compare_trees(root.get(), both, "P", false, false, 1.0f);
    root->compare_trees(back.get(), both, "P", false, false, 1.0f);
    back->compare_trees(root.get(), both, "P", true, false, 1.0f);
    EXPECT_EQ(both.str(), "");
}

} // namespace
