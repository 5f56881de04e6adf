/*
 * The node kinds and the delay API: one table over the twelve kinds for
 * insertion, query, update and misses along paths; the linked-node
 * fallback; the leaf rules (miss without a tree, writability, leftover path
 * conditions); the port-to-port composite; and a tree of every kind
 * through the archive.
 */
#define DTM_SOURCE "tests/test_kinds"
#include "dtm_p2p_node.h"
#include "dtm_test_util.h"

#include <functional>
#include <memory>
#include <sstream>

namespace {

// Runs twelve node kinds through the same insertion, lookup, update and archive checks, driven by
// a table that hides their different key types behind common functions. A path of node enums leads
// from a root to a leaf of the wanted kind; insertion creates what is missing on the way, while
// lookups and updates do not. The remaining tests cover rules outside that pattern: links between
// leaves, keys with an optional last part, and the port-to-port composite, which spreads its
// entries over sub-nodes. Writability is checked where a change happens, so an unwritable node can
// still answer and can still have writable nodes below it.
class DtmKinds : public DtmTest {};

// A and B serve as inner path steps, and N ends a path early.
const DTM_NODE_ENUM A = DTM_REGION_A, B = DTM_REGION_B, N = DTM_NODE_NONE;

/* One kind through the generic API of DTM_NODE: key 0 is stored, key 1 is
 * another key of the same shape. */
struct KIND {
    const char *name;
    DTM_NODE_ENUM id;
    bool leaf_answers_path; // the leaf overrides the path form (else: keys only)
    double miss;            // a leaf without the key
    double absent;          // no leaf, or no tree
    std::function<DTM_NODE *()> make;
    // The arguments are the node, the value, the key number 0 or 1, and two path steps.
    std::function<bool(DTM_NODE *, double, int, DTM_NODE_ENUM, DTM_NODE_ENUM)> add;
    // The lookup has one more path step than add and set, so that a path can pass A and B and
    // still name the leaf's own kind.
    std::function<double(const DTM_NODE *, int, DTM_NODE_ENUM, DTM_NODE_ENUM, DTM_NODE_ENUM)> get;
    std::function<bool(DTM_NODE *, double, int, DTM_NODE_ENUM, DTM_NODE_ENUM)> set;
};

template <class T> DTM_NODE *make_leaf()
{
    return DTM_NEW(T)(true);
}
// The composite's constructor takes four sub-nodes before the writable flag, so the general form
// does not fit it. Null for them gives a composite without sub-nodes, the counterpart of a leaf
// without a tree.
template <> DTM_NODE *make_leaf<DTM_P2P_NODE>()
{
    return DTM_NEW(DTM_P2P_NODE)(nullptr, nullptr, nullptr, nullptr, true);
}

// Keys are passed in parentheses so that their commas do not split the macro's arguments. UNPACK
// (DTM_TSU, DTM_TH) removes the parentheses again and leaves two call arguments.
#define UNPACK(...) __VA_ARGS__
// SUFFIX is pasted behind add_, get_ and set_, so one name selects the three methods of a kind.
// Results are cast to double so that integer and floating kinds share one function type. A new
// kind needs methods with this naming and with the path as the last arguments.
#define KIND_ROW(NAME, ID, SAME, MISS, ABSENT, CLASS, SUFFIX, K0, K1)                              \
    KIND                                                                                           \
    {                                                                                              \
        NAME, ID, SAME, MISS, ABSENT, [] { return make_leaf<CLASS>(); },                           \
            [](DTM_NODE *n, double v, int k, DTM_NODE_ENUM p0, DTM_NODE_ENUM p1) {                 \
                return k ? n->add_##SUFFIX(v, UNPACK K1, p0, p1)                                   \
                         : n->add_##SUFFIX(v, UNPACK K0, p0, p1);                                  \
            },                                                                                     \
            [](const DTM_NODE *n, int k, DTM_NODE_ENUM p0, DTM_NODE_ENUM p1, DTM_NODE_ENUM p2) {   \
                return static_cast<double>(k ? n->get_##SUFFIX(UNPACK K1, p0, p1, p2)              \
                                             : n->get_##SUFFIX(UNPACK K0, p0, p1, p2));            \
            },                                                                                     \
            [](DTM_NODE *n, double v, int k, DTM_NODE_ENUM p0, DTM_NODE_ENUM p1) {                 \
                return k ? n->set_##SUFFIX(v, UNPACK K1, p0, p1)                                   \
                         : n->set_##SUFFIX(v, UNPACK K0, p0, p1);                                  \
            }                                                                                      \
    }

const double MISS_INT = DTM_ILLEGAL_DELAY;
// The float table has two different answers: DTM_ILLEGAL_FLOAT when a filled leaf lacks the key,
// and this value when there is no leaf or the leaf has no tree.
const double MISS_TABLE = -2147483647.0;

// Key 1 must differ from key 0 but have the same argument types. In the table row it is key 0 with
// its parts exchanged, so a leaf that ignored their order would find the wrong entry and fail the
// miss check.
std::vector<KIND> kinds()
{
    return {
        KIND_ROW("micro", DTM_MICRO, true, MISS_INT, MISS_INT, DTM_MICRO_NODE, micro_node_delay,
                 (DTM_TSU), (DTM_TH)),
        KIND_ROW("table", DTM_TABLE, false, MISS_INT, MISS_INT, DTM_TABLE_NODE, table_node_delay,
                 (DTM_TSU, DTM_TH), (DTM_TH, DTM_TSU)),
        KIND_ROW("io_standard", DTM_IO_STANDARD, false, MISS_INT, MISS_INT, DTM_IO_STANDARD_NODE,
                 io_standard_node_delay, (DEV_IO_LVDS, DTM_TSU), (DEV_IO_LVTTL, DTM_TSU)),
        KIND_ROW("float_table", DTM_FLOAT_TABLE, false, DTM_ILLEGAL_FLOAT, MISS_TABLE,
                 DTM_FLOAT_TABLE_NODE, float_table_node_delay, (DTM_TSU, DTM_TH), (DTM_TH, DTM_TH)),
        KIND_ROW("ff", DTM_FF, true, MISS_INT, MISS_INT, DTM_FF_NODE, ff_node_delay,
                 (DB_BURIED_REG_Q, DTM_TSU), (DB_BURIED_REG_D, DTM_TSU)),
        KIND_ROW("re", DTM_RE, true, MISS_INT, MISS_INT, DTM_RE_NODE, re_node_delay, (CDB_RE_LCELL),
                 (CDB_RE_IOCELL)),
        KIND_ROW("re_table", DTM_RE_TABLE, true, MISS_INT, MISS_INT, DTM_RE_TABLE_NODE,
                 re_table_node_delay, (CDB_RE_LCELL, CDB_RE_IOCELL, DTM_TSU),
                 (CDB_RE_LCELL, CDB_RE_IOCELL, DTM_NONE)),
        KIND_ROW("re_port", DTM_RE_INPUT_PORT, true, MISS_INT, MISS_INT, DTM_RE_INPUT_PORT_NODE,
                 re_port_node_delay, (CDB_RE_LCELL, DB_INPUT_DATAA),
                 (CDB_RE_LCELL, DB_INPUT_DATAB)),
        KIND_ROW("port_re", DTM_OUTPUT_PORT_RE, true, MISS_INT, MISS_INT, DTM_OUTPUT_PORT_RE_NODE,
                 port_re_node_delay, (DB_OUTPUT_COMBOUT, CDB_RE_LCELL),
                 (DB_OUTPUT_REGOUT, CDB_RE_LCELL)),
        KIND_ROW("p2p", DTM_P2P, true, MISS_INT, MISS_INT, DTM_P2P_NODE, p2p_node_delay,
                 (DB_INPUT_DATAA, DB_OUTPUT_COMBOUT, DTM_TSU),
                 (DB_INPUT_DATAA, DB_OUTPUT_COMBOUT, DTM_TH)),
        KIND_ROW("rc", DTM_RC, true, DTM_ILLEGAL_FLOAT, DTM_ILLEGAL_FLOAT, DTM_RC_NODE, rc_float,
                 (CDB_RE_LCELL, DTM_TSU, DTM_TH), (CDB_RE_LCELL, DTM_TSU, DTM_TCO)),
        KIND_ROW("integer", DTM_INTEGER, false, MISS_INT, MISS_INT, DTM_INTEGER_NODE,
                 integer_node_delay, (DTM_TSU, 7), (DTM_TSU, 8)),
    };
}

TEST_F(DtmKinds, InsertQueryUpdateAndMissAlongPaths)
{
    for (const KIND &k : kinds()) {
        SCOPED_TRACE(k.name);
        std::unique_ptr<DTM_NODE> root(DTM_NEW(DTM_NODE)(DTM_TIMING_ROOT, true));
        EXPECT_EQ(k.get(root.get(), 0, N, N, N), k.absent) << "no leaf of the kind";
        EXPECT_FALSE(k.set(root.get(), 1, 0, N, N)) << "an update creates nothing";
        EXPECT_EQ(root->get_num_children(), 0u);
        // One insertion builds the whole path: node A, node B below it, and the leaf below B.
        ASSERT_TRUE(k.add(root.get(), 11, 0, A, B));
        DTM_NODE *leaf = root->get_node(A, B, k.id);
        ASSERT_NE(leaf, nullptr);
        EXPECT_TRUE(root->get_node(A)->is_writable());
        EXPECT_TRUE(leaf->is_writable());
        EXPECT_EQ(k.get(root.get(), 0, A, B, N), 11);
        EXPECT_EQ(k.get(root.get(), 0, A, N, B), k.absent) << "the path ends at its first none";
        // Here the leaf exists and only the key is missing, so the answer is the kind's miss
        // value. One step less, at A alone, there is no leaf and the answer is the absent value.
        EXPECT_EQ(k.get(root.get(), 1, A, B, N), k.miss);
        EXPECT_EQ(k.get(root.get(), 0, A, N, N), k.absent);
        EXPECT_TRUE(k.set(root.get(), 12, 0, A, B));
        EXPECT_FALSE(k.set(root.get(), 13, 1, A, B)) << "no entry for the other key";
        EXPECT_EQ(k.get(root.get(), 0, A, B, N), 12);
        // A second insertion reuses the path.
        ASSERT_TRUE(k.add(root.get(), 21, 1, A, B));
        EXPECT_EQ(root->get_num_children(), 1u);
        EXPECT_EQ(root->get_node(A)->get_num_children(), 1u);
        EXPECT_EQ(k.get(root.get(), 1, A, B, N), 21);
        // A path that ends on the leaf itself: answered only by kinds whose
        // leaf overrides the path form.
        EXPECT_EQ(k.get(root.get(), 0, A, B, k.id), k.leaf_answers_path ? 12 : k.absent);
        // Unwritable leaf: no new values, old ones still answer.
        leaf->set_unwritable();
        EXPECT_FALSE(k.add(root.get(), 31, 0, A, B));
        EXPECT_FALSE(k.set(root.get(), 31, 0, A, B));
        EXPECT_EQ(k.get(root.get(), 0, A, B, N), 12);
        // Unwritable inner node: a missing leaf cannot be attached; an
        // existing writable one below still takes values.
        std::unique_ptr<DTM_NODE> other(DTM_NEW(DTM_NODE)(DTM_TIMING_ROOT, true));
        ASSERT_TRUE(k.add(other.get(), 1, 0, A, N));
        other->get_node(A)->set_unwritable();
        // The leaf below A exists and is writable, and nothing new has to be attached to A, so A's
        // own flag does not matter.
        EXPECT_TRUE(k.add(other.get(), 2, 1, A, N));
        // This path needs a new node B below the unwritable A. It must fail without leaving part
        // of the path behind, which the following lookup of B confirms.
        EXPECT_FALSE(k.add(other.get(), 3, 0, A, B));
        EXPECT_EQ(other->get_node(A, B), nullptr);
        other->set_unwritable();
        EXPECT_FALSE(k.add(other.get(), 3, 0, B, N));
        EXPECT_EQ(other->get_node(B), nullptr);
        // A leaf without a tree.
        std::unique_ptr<DTM_NODE> bare(DTM_NEW(DTM_NODE)(DTM_TIMING_ROOT, true));
        // The leaf is attached as constructed, before a delay was added, so it has no tree. A
        // lookup then gives the absent value and not the miss value.
        bare->add_node(k.make());
        EXPECT_EQ(k.get(bare.get(), 0, N, N, N), k.absent);
        EXPECT_FALSE(k.set(bare.get(), 1, 0, N, N));
    }
}

TEST_F(DtmKinds, LinkedNodeAnswersOneHopOnly)
{
    std::unique_ptr<DTM_NODE> r1(DTM_NEW(DTM_NODE)(DTM_TIMING_ROOT, true));
    std::unique_ptr<DTM_NODE> r2(DTM_NEW(DTM_NODE)(DTM_TIMING_ROOT, true));
    std::unique_ptr<DTM_NODE> r3(DTM_NEW(DTM_NODE)(DTM_TIMING_ROOT, true));
    r1->add_micro_node_delay(1, DTM_TSU);
    r2->add_micro_node_delay(2, DTM_TH);
    r3->add_micro_node_delay(3, DTM_TCO);
    r2->get_node(DTM_MICRO)->append_node_to(r1->get_node(DTM_MICRO));
    // Both leaves are appended to the first one, so this one lands behind the leaf of r2. The
    // first leaf's link leads to r2, which answers DTM_TH with 2, and DTM_TCO in r3 is one hop too
    // far.
    r3->get_node(DTM_MICRO)->append_node_to(r1->get_node(DTM_MICRO));
    EXPECT_EQ(r1->get_micro_node_delay(DTM_TSU), 1);
    EXPECT_EQ(r1->get_micro_node_delay(DTM_TH), 2);
    EXPECT_EQ(r1->get_micro_node_delay(DTM_TCO), DTM_ILLEGAL_DELAY) << "the chain is not followed";
    EXPECT_FALSE(r1->set_micro_node_delay(5, DTM_TH)) << "updates do not use links";

    // The float table defers only when it holds no delays at all.
    std::unique_ptr<DTM_NODE> f1(DTM_NEW(DTM_NODE)(DTM_TIMING_ROOT, true));
    std::unique_ptr<DTM_NODE> f2(DTM_NEW(DTM_NODE)(DTM_TIMING_ROOT, true));
    f1->add_node(DTM_NEW(DTM_FLOAT_TABLE_NODE)(true));
    f2->add_float_table_node_delay(2.5, DTM_TSU, DTM_TH);
    f2->get_node(DTM_FLOAT_TABLE)->append_node_to(f1->get_node(DTM_FLOAT_TABLE));
    EXPECT_EQ(f1->get_float_table_node_delay(DTM_TSU, DTM_TH), 2.5);
    // One delay of its own is enough to end the use of the link, even under another key. The
    // lookup that gave 2.5 before now misses.
    f1->add_float_table_node_delay(1.5, DTM_TCO, DTM_TCO);
    EXPECT_EQ(f1->get_float_table_node_delay(DTM_TSU, DTM_TH), DTM_ILLEGAL_FLOAT);

    // A linked node of another kind is an error.
    std::unique_ptr<DTM_NODE> m(DTM_NEW(DTM_NODE)(DTM_TIMING_ROOT, true));
    m->add_micro_node_delay(1, DTM_TSU);
    std::unique_ptr<DTM_NODE> wrong(DTM_NEW(DTM_RE_NODE)(true));
    wrong->append_node_to(m->get_node(DTM_MICRO));
    // The key is not in the micro leaf itself, so the lookup turns to the linked node, and its
    // kind is checked there. Linking the wrong kind is thus noticed at the lookup and not when the
    // link is made.
    EXPECT_EQ(reported([&] { m->get_micro_node_delay(DTM_TH); }),
              "micro_node->m_linked_node->get_id() == DTM_MICRO");
}

TEST_F(DtmKinds, LeftoverPathConditionsAtTheLeaf)
{
    std::unique_ptr<DTM_NODE> micro(DTM_NEW(DTM_MICRO_NODE)(true));
    std::unique_ptr<DTM_NODE> ff(DTM_NEW(DTM_FF_NODE)(true));
    std::unique_ptr<DTM_NODE> rc(DTM_NEW(DTM_RC_NODE)(true));
    std::unique_ptr<DTM_NODE> re(DTM_NEW(DTM_RE_NODE)(true));
    std::unique_ptr<DTM_NODE> integer(DTM_NEW(DTM_INTEGER_NODE)(true));
    const char *text = "enum1 == DTM_NODE_NONE";
    // The calls go straight to a leaf, where the path should already be used up, so a remaining
    // step A is reported. The shared text shows that the first step is the one tested.
    EXPECT_EQ(reported([&] { micro->get_micro_node_delay(DTM_TSU, A); }), text);
    EXPECT_EQ(reported([&] { micro->set_micro_node_delay(1, DTM_TSU, A); }), text);
    EXPECT_EQ(reported([&] { micro->add_micro_node_delay(1, DTM_TSU, A); }), text);
    EXPECT_EQ(reported([&] { ff->get_ff_node_delay(DB_BURIED_REG_Q, DTM_TSU, A); }), text);
    EXPECT_EQ(reported([&] { rc->add_rc_float(1.0, CDB_RE_LCELL, DTM_TSU, DTM_TH, A); }), text);
    EXPECT_EQ(reported([&] { re->add_re_node_delay(1, CDB_RE_LCELL, A); }), text);
    EXPECT_EQ(reported([&] { integer->set_integer_node_delay(1, DTM_TSU, 3, A); }), text);
    // The gets and sets of the resource-element kinds ignore it.
    EXPECT_EQ(reported([&] { re->get_re_node_delay(CDB_RE_LCELL, A); }), "");
    EXPECT_EQ(reported([&] { re->set_re_node_delay(1, CDB_RE_LCELL, A); }), "");
}

TEST_F(DtmKinds, KeysOfTwoAndThreeWrappers)
{
    std::unique_ptr<DTM_NODE> root(DTM_NEW(DTM_NODE)(DTM_TIMING_ROOT, true));
    // DTM_NONE as the last part is left out of the stored key, which then has two wrappers and not
    // three. The dump shows this as a row with two names, ahead of the longer key because a prefix
    // sorts first.
    root->add_re_table_node_delay(1, CDB_RE_LCELL, CDB_RE_IOCELL, DTM_NONE);
    root->add_re_table_node_delay(2, CDB_RE_LCELL, CDB_RE_IOCELL, DTM_TSU);
    // The two ports choose the sub-node: buried to output goes to P2P_BURIED_OUT, and the prefix
    // dump names that sub-node and not the composite above it.
    root->add_p2p_node_delay(3, DB_BURIED_REG_Q, DB_OUTPUT_COMBOUT, DTM_NONE);
    root->add_p2p_node_delay(4, DB_BURIED_REG_Q, DB_OUTPUT_COMBOUT, DTM_TH);
    std::ostringstream os;
    root->dump_tree(os, MEM_STL_STRING("R"));
    EXPECT_EQ(os.str(), "1\tR\t|-- TIMING_ROOT\t|-- RE_TABLE\tLCELL\tIOCELL\t\n"
                        "2\tR\t|-- TIMING_ROOT\t|-- RE_TABLE\tLCELL\tIOCELL\tTSU\t\n"
                        "3\tR\t|-- TIMING_ROOT\t|-- P2P_BURIED_OUT\tREG_Q\tCOMBOUT\t\n"
                        "4\tR\t|-- TIMING_ROOT\t|-- P2P_BURIED_OUT\tREG_Q\tCOMBOUT\tTH\t\n");
}

TEST_F(DtmKinds, PortToPortComposite)
{
    std::unique_ptr<DTM_P2P_NODE> p(DTM_NEW(DTM_P2P_NODE)());
    EXPECT_EQ(p->get_p2p_node_delay(DB_INPUT_DATAA, DB_OUTPUT_COMBOUT, DTM_TSU), DTM_ILLEGAL_DELAY);
    EXPECT_FALSE(p->add_p2p_node_delay(1, DB_INPUT_DATAA, DB_OUTPUT_COMBOUT, DTM_TSU))
        << "a default composite is not writable";
    std::unique_ptr<DTM_P2P_NODE> w(
        DTM_NEW(DTM_P2P_NODE)(nullptr, nullptr, nullptr, nullptr, true));
    ASSERT_TRUE(w->add_p2p_node_delay(5, DB_INPUT_DATAA, DB_OUTPUT_COMBOUT, DTM_TSU));
    ASSERT_NE(w->get_p2p_in_out_node(), nullptr);
    // An insertion made directly on the composite creates just the sub-node it needs, and creates
    // it unwritable. The update below still succeeds because it goes through the composite, whose
    // own flag decides; once that is cleared, both updates and insertions fail.
    EXPECT_FALSE(w->get_p2p_in_out_node()->is_writable());
    EXPECT_EQ(w->get_p2p_buried_out_node(), nullptr);
    EXPECT_EQ(w->get_p2p_node_delay(DB_INPUT_DATAA, DB_OUTPUT_COMBOUT, DTM_TSU), 5);
    EXPECT_EQ(w->get_p2p_node_delay(DB_INPUT_DATAA, DB_BURIED_REG_D, DTM_TSU), DTM_ILLEGAL_DELAY);
    EXPECT_TRUE(w->set_p2p_node_delay(6, DB_INPUT_DATAA, DB_OUTPUT_COMBOUT, DTM_TSU));
    EXPECT_EQ(w->get_p2p_node_delay(DB_INPUT_DATAA, DB_OUTPUT_COMBOUT, DTM_TSU), 6);
    w->set_unwritable();
    EXPECT_FALSE(w->set_p2p_node_delay(7, DB_INPUT_DATAA, DB_OUTPUT_COMBOUT, DTM_TSU));
    EXPECT_FALSE(w->add_p2p_node_delay(7, DB_INPUT_DATAA, DB_OUTPUT_COMBOUT, DTM_TH));

    // Depth-2 listing with a description and only the buried-to-output pair.
    std::unique_ptr<DTM_P2P_NODE> d(
        DTM_NEW(DTM_P2P_NODE)(nullptr, nullptr, nullptr, nullptr, true));
    d->set_description(MEM_STL_STRING("pairs"));
    d->add_p2p_node_delay(9, DB_BURIED_REG_Q, DB_OUTPUT_COMBOUT, DTM_NONE);
    std::ostringstream os;
    d->dump_tree(os, 2, 0, 0);
    EXPECT_EQ(os.str(), "|-  |-  P2P\n"
                        "|-  |-  Description:  pairs\n"
                        "|-  |-  P2P(BURIED-->OUTPUT)\n"
                        "|-  |-  |-  P2P_BURIED_OUT\n"
                        "9\t|-  |-  |-  P2P_BURIED_OUT\tREG_Q\tCOMBOUT\t\n");
    std::ostringstream against_null, prefix;
    // Comparing with no other tree lists this tree's entries in the same form as the prefix dump,
    // since nothing can match them.
    d->compare_trees(nullptr, against_null, MEM_STL_STRING("X"), false, false, 1.0f);
    d->dump_tree(prefix, MEM_STL_STRING("X"));
    EXPECT_EQ(against_null.str(), prefix.str());
    EXPECT_EQ(prefix.str(), "9\tX\t|-- P2P_BURIED_OUT\tREG_Q\tCOMBOUT\t\n");
    std::unique_ptr<DTM_NODE> copy(d->clone(nullptr, true, true));
    // A cloned composite loses its description, unlike a cloned leaf, although its data and
    // writability are there.
    EXPECT_EQ(copy->get_description(), "");
    EXPECT_TRUE(copy->is_writable());
    EXPECT_EQ(copy->get_p2p_node_delay(DB_BURIED_REG_Q, DB_OUTPUT_COMBOUT, DTM_NONE), 9);
}

TEST_F(DtmKinds, PortToPortUpdatesWithoutAParameter)
{
    std::unique_ptr<DTM_NODE> root(DTM_NEW(DTM_NODE)(DTM_TIMING_ROOT, true));
    root->add_p2p_node_delay(1, DB_INPUT_DATAA, DB_OUTPUT_COMBOUT, DTM_NONE, A);
    root->add_p2p_node_delay(2, DB_INPUT_DATAA, DB_OUTPUT_COMBOUT, DTM_TSU, A);
    ASSERT_NE(root->get_node(A, DTM_P2P), nullptr);
    // No parameter is given, so A is the path and the entry meant is the one under DTM_NONE. It
    // changes from 1 to 10, while the DTM_TSU entry beside it keeps 2.
    EXPECT_TRUE(root->set_p2p_node_delay(10, DB_INPUT_DATAA, DB_OUTPUT_COMBOUT, A));
    EXPECT_EQ(root->get_p2p_node_delay(DB_INPUT_DATAA, DB_OUTPUT_COMBOUT, DTM_NONE, A), 10);
    EXPECT_EQ(root->get_p2p_node_delay(DB_INPUT_DATAA, DB_OUTPUT_COMBOUT, DTM_TSU, A), 2);
    // set_add: the DTM_NONE entry when there is one, else an insertion under the key.
    EXPECT_TRUE(root->set_add_p2p_node_delay(11, DB_INPUT_DATAA, DB_OUTPUT_COMBOUT, DTM_TH, A));
    EXPECT_EQ(root->get_p2p_node_delay(DB_INPUT_DATAA, DB_OUTPUT_COMBOUT, DTM_NONE, A), 11);
    EXPECT_EQ(root->get_p2p_node_delay(DB_INPUT_DATAA, DB_OUTPUT_COMBOUT, DTM_TH, A),
              DTM_ILLEGAL_DELAY);
    EXPECT_TRUE(root->set_add_p2p_node_delay(12, DB_INPUT_DATAA, DB_OUTPUT_COMBOUT, DTM_TH, B));
    EXPECT_EQ(root->get_p2p_node_delay(DB_INPUT_DATAA, DB_OUTPUT_COMBOUT, DTM_TH, B), 12);
    // The insertion made a whole composite with four writable sub-nodes.
    const DTM_P2P_NODE *p = dynamic_cast<const DTM_P2P_NODE *>(root->get_node(B, DTM_P2P));
    // Reached through a path, insertion builds all four sub-nodes at once and makes them writable.
    // Insertion straight into a composite built with null sub-nodes adds one unwritable sub-node
    // instead.
    ASSERT_NE(p, nullptr);
    EXPECT_NE(p->get_p2p_buried_buried_node(), nullptr);
    EXPECT_TRUE(p->get_p2p_buried_out_node()->is_writable());
    EXPECT_EQ(root->get_integer_node_delay(DTM_TSU, 1), DTM_ILLEGAL_DELAY);
    root->add_integer_node_delay(4, DTM_TSU, 1);
    EXPECT_EQ(root->get_integer_node_delay(DTM_TSU, 2), DTM_ILLEGAL_DELAY);
    EXPECT_EQ(root->get_integer_node_delay(DTM_TSU, 1), 4);
}

TEST_F(DtmKinds, CompositesLinkDiffAndResyncPerSubNode)
{
    std::unique_ptr<DTM_NODE> original(DTM_NEW(DTM_NODE)(DTM_TIMING_ROOT, true));
    original->add_p2p_node_delay(5, DB_INPUT_DATAA, DB_OUTPUT_COMBOUT, DTM_TSU, A);
    original->add_p2p_node_delay(6, DB_BURIED_REG_Q, DB_BURIED_REG_D, DTM_TSU, A);
    // The clone without data has the same nodes but no delays, so the 5 found below can come only
    // from the linked original.
    std::unique_ptr<DTM_NODE> copy(original->clone(nullptr, true, false));
    ASSERT_TRUE(copy->link_clone(original.get()));
    DTM_NODE *composite = copy->get_node(A, DTM_P2P);
    EXPECT_EQ(composite->get_linked_node(), original->get_node(A, DTM_P2P));
    EXPECT_EQ(copy->get_p2p_node_delay(DB_INPUT_DATAA, DB_OUTPUT_COMBOUT, DTM_TSU, A), 5)
        << "the copy answers through its link";

    std::unique_ptr<DTM_NODE> changed(original->clone(nullptr, true, true));
    changed->set_p2p_node_delay(9, DB_BURIED_REG_Q, DB_BURIED_REG_D, DTM_TSU, A);
    std::unique_ptr<DTM_NODE> target(original->clone(nullptr, true, false));
    DTM_NODE *r = original->get_node(A, DTM_P2P);
    DTM_NODE *s = changed->get_node(A, DTM_P2P);
    DTM_NODE *t = target->get_node(A, DTM_P2P);
    // Copies into t what differs between r and s. Only the buried-to-buried entry was changed,
    // from 6 to 9, so t receives 9 and still has nothing for the input-to-output pair.
    s->diff_clone_node_data(r, s, t);
    EXPECT_EQ(t->get_p2p_node_delay(DB_BURIED_REG_Q, DB_BURIED_REG_D, DTM_TSU), 9);
    EXPECT_EQ(t->get_p2p_node_delay(DB_INPUT_DATAA, DB_OUTPUT_COMBOUT, DTM_TSU), DTM_ILLEGAL_DELAY);
    // Sets the differing entries of s back to those of r, so 9 becomes 6 again. It has to come
    // after the diff, which would otherwise find no difference to record.
    s->resync_source_with_root(r, s);
    EXPECT_EQ(s->get_p2p_node_delay(DB_BURIED_REG_Q, DB_BURIED_REG_D, DTM_TSU), 6);

    std::unique_ptr<DTM_NODE> with_child(original->clone(nullptr, true, false));
    DTM_NODE *p = with_child->get_node(A, DTM_P2P);
    // Linking expects a composite to have no ordinary child nodes, and one child is enough to be
    // reported.
    ASSERT_TRUE(p->add_node(DTM_NEW(DTM_NODE)(B, true)));
    EXPECT_EQ(reported([&] { with_child->link_clone(original.get()); }),
              "m_nodes.begin() == m_nodes.end()");
}

TEST_F(DtmKinds, LeafCloneCopiesAttributesAndOptionallyData)
{
    std::unique_ptr<DTM_NODE> root(DTM_NEW(DTM_NODE)(DTM_TIMING_ROOT, true));
    root->add_ff_node_delay(3, DB_BURIED_REG_Q, DTM_TSU);
    DTM_NODE *ff = root->get_node(DTM_FF);
    ff->set_description(MEM_STL_STRING("ff text"));
    ff->set_version(2);
    ff->set_bin(5);
    ff->set_unwritable();
    // The second argument makes the clone writable although its source is not, and the third
    // decides whether the data comes along. Without it the tree root is null, while the
    // description, version and bin are still copied.
    std::unique_ptr<DTM_NODE> bare(ff->clone(nullptr, true, false));
    EXPECT_EQ(typeid(*bare), typeid(DTM_FF_NODE));
    EXPECT_TRUE(bare->is_writable());
    EXPECT_EQ(bare->get_description(), "ff text");
    EXPECT_EQ(bare->get_version(), 2);
    EXPECT_EQ(bare->get_bin(), 5);
    EXPECT_EQ(bare->get_tree_data_root(), nullptr);
    std::unique_ptr<DTM_NODE> full(ff->clone(nullptr, true, true));
    EXPECT_EQ(full->get_ff_node_delay(DB_BURIED_REG_Q, DTM_TSU), 3);
}

TEST_F(DtmKinds, EveryKindRoundTripsThroughTheArchive)
{
    std::unique_ptr<DTM_NODE> root(DTM_NEW(DTM_NODE)(DTM_TIMING_ROOT, true));
    // Values run from 1 to 24, two for each kind in table order, so an entry that came back under
    // the wrong kind or key would show the wrong number. The loop after the archive restarts at 1
    // and must walk the kinds in the same order.
    int v = 1;
    for (const KIND &k : kinds()) {
        k.add(root.get(), v++, 0, A, N);
        k.add(root.get(), v++, 1, B, A);
    }
    // Cleared only after the insertions, which had to attach leaves below A. The flag must survive
    // the archive as well as the values.
    root->get_node(A)->set_unwritable();
    ScratchDir dir;
    std::string base = dir.file("kinds");
    ASSERT_TRUE(dtm_write_node(base, root.get()));
    std::unique_ptr<DTM_NODE> back(dtm_read_node(base));
    ASSERT_NE(back, nullptr);
    std::ostringstream a, b;
    root->dump_tree(a, 0, 0, 0);
    back->dump_tree(b, 0, 0, 0);
    EXPECT_EQ(b.str(), a.str());
    EXPECT_FALSE(back->get_node(A)->is_writable());
    v = 1;
    for (const KIND &k : kinds()) {
        SCOPED_TRACE(k.name);
        // Equal dumps do not prove equal classes, so the exact type of the node read back is
        // compared too.
        EXPECT_EQ(typeid(*back->get_node(A, k.id)), typeid(*root->get_node(A, k.id)));
        EXPECT_EQ(k.get(back.get(), 0, A, N, N), v++);
        EXPECT_EQ(k.get(back.get(), 1, B, A, N), v++);
    }
}

} // namespace

namespace {

TEST_F(DtmKinds, BodyHashesFollowTheMemberRule)
{
    for (const KIND &k : kinds()) {
        std::unique_ptr<DTM_NODE> leaf(k.make());
        // The composite is not held to the hash the other leaf kinds share; one of its sub-node
        // classes is checked after the loop.
        if (k.id == DTM_P2P)
            continue;
        EXPECT_EQ(leaf->pdb_class_info()->body_hash(), 0xE2417A1Du) << k.name;
    }
    EXPECT_EQ(DTM_P2P_IN_OUT_NODE(true).pdb_class_body_hash(), 0xE2417A1Du);
    // The type id of the enum member enters the hash, which is then combined with 4 and
    // multiplied. The arithmetic is unsigned, so the product wraps and does not overflow. A change
    // of the member's type changes the hash.
    unsigned h = (pdb_type_id_hash(0x2095C91Au, typeid(ENUM_TYPE)) ^ 4u) * 16777619u;
    EXPECT_EQ(DTM_ENUM_WRAPPER::pdb_class_body_hash(), h);
    EXPECT_EQ(DTM_ENUM_WRAPPER::pdb_class_info()->body_hash(), h);
    // The tree data class follows the same last step, from a fixed start value and with no type id
    // in it.
    unsigned t = (0xD5AB6F37u ^ 4u) * 16777619u;
    EXPECT_EQ(DTM_TREE_INT_DATA::s_thunk.m_info->body_hash(), t);
}

} // namespace
