/*
 * dtm_p2p_node: the port-to-port composite, which forwards each
 * port-to-port operation to the sub-node of its pair.
 */
#define DTM_SOURCE "ddb/dtm/dtm_p2p_node"
#include "dtm_p2p_node.h"
#include "dtm_string.h"

#include <memory>

// Groups up to four owned sub-nodes, one for each pairing of an input or buried source with an
// output or buried destination. The port types of a call select the overload, and with it the
// sub-node that does the work; an absent sub-node is a null pointer, and the first insertion for
// its pair creates it. Cloning copies the sub-nodes one by one, while destruction hands them to
// the work list shared with DTM_NODE. The indented dump visits them here, but the path listing and
// the comparison are left to the base class walk.
DTM_P2P_NODE::DTM_P2P_NODE(DTM_P2P_IN_OUT_NODE *in_out, DTM_P2P_IN_BURIED_NODE *in_buried,
                           DTM_P2P_BURIED_OUT_NODE *buried_out,
                           DTM_P2P_BURIED_BURIED_NODE *buried_buried, bool writable)
    : DTM_NODE(DTM_P2P, writable), m_in_out_node(in_out), m_in_buried_node(in_buried),
      m_buried_out_node(buried_out), m_buried_buried_node(buried_buried)
{
}

DTM_P2P_NODE::DTM_P2P_NODE() : DTM_P2P_NODE(nullptr, nullptr, nullptr, nullptr, false) {}

DTM_P2P_NODE::~DTM_P2P_NODE()
{
    // A sub-node may hold a composite, which may hold another: the whole
    // chain is freed by the work list, not by each destructor in turn.
    MEM_STL_VECTOR<DTM_NODE *> pending;
    // This has to happen in this destructor: once the base destructor runs, a virtual call no
    // longer reaches this class's release_owned, and the sub-nodes would be missed.
    take_sub_nodes(pending);
    destroy_nodes(pending);
}

// Moves all four pointers to the list, absent ones as null, so whatever consumes the list must
// accept null entries.
void DTM_P2P_NODE::take_sub_nodes(MEM_STL_VECTOR<DTM_NODE *> &out)
{
    // Taken last-first from the list: in-out goes first.
    out.push_back(m_buried_buried_node);
    out.push_back(m_buried_out_node);
    out.push_back(m_in_buried_node);
    out.push_back(m_in_out_node);
    // Clearing the fields keeps ownership in one place: when this node is destroyed after
    // release_owned has run, its destructor finds only nulls and frees nothing twice.
    m_in_out_node = nullptr;
    m_in_buried_node = nullptr;
    m_buried_out_node = nullptr;
    m_buried_buried_node = nullptr;
}

void DTM_P2P_NODE::release_owned(MEM_STL_VECTOR<DTM_NODE *> &out)
{
    DTM_NODE::release_owned(out);
    take_sub_nodes(out);
}

// Indexes 0 to 3 follow the order of pair_text in the indented dump, so both must change together;
// any other index yields the buried-to-buried node.
DTM_NODE *DTM_P2P_NODE::sub_node(int i) const
{
    switch (i) {
    case 0:
        return m_in_out_node;
    case 1:
        return m_in_buried_node;
    case 2:
        return m_buried_out_node;
    default:
        return m_buried_buried_node;
    }
}

// The cast is unchecked and relies on each sub-node's clone returning its own class. An absent
// sub-node stays absent in the copy.
template <class T>
static T *clone_sub(const T *sub, MEM_SEGMENT *segment, bool deep, bool with_data)
{
    return sub ? static_cast<T *>(sub->clone(segment, deep, with_data)) : nullptr;
}

DTM_NODE *DTM_P2P_NODE::clone(MEM_SEGMENT *segment, bool deep, bool with_data) const
{
    // Each copy is held by a unique_ptr until the composite exists, so an exception from a later
    // clone frees the ones already made.
    std::unique_ptr<DTM_P2P_IN_OUT_NODE> io(clone_sub(m_in_out_node, segment, deep, with_data));
    std::unique_ptr<DTM_P2P_IN_BURIED_NODE> ib(
        clone_sub(m_in_buried_node, segment, deep, with_data));
    std::unique_ptr<DTM_P2P_BURIED_OUT_NODE> bo(
        clone_sub(m_buried_out_node, segment, deep, with_data));
    std::unique_ptr<DTM_P2P_BURIED_BURIED_NODE> bb(
        clone_sub(m_buried_buried_node, segment, deep, with_data));
    DTM_P2P_NODE *copy = DTM_NEW(DTM_P2P_NODE)(io.get(), ib.get(), bo.get(), bb.get(), true);
    DTM_CHECK(copy != nullptr, "node != 0");
    // Ownership passes to the composite only now. Releasing earlier could leak the copies if
    // construction failed; not releasing would destroy sub-nodes that the returned composite still
    // points to.
    io.release();
    ib.release();
    bo.release();
    bb.release();
    return copy;
}

// Ten unnamed parameters mirror DTM_PATH_PARAMS, because the signatures must match the base's
// exactly to override it.
#define DTM_P2P_PATH_UNUSED                                                                        \
    DTM_NODE_ENUM, DTM_NODE_ENUM, DTM_NODE_ENUM, DTM_NODE_ENUM, DTM_NODE_ENUM, DTM_NODE_ENUM,      \
        DTM_NODE_ENUM, DTM_NODE_ENUM, DTM_NODE_ENUM, DTM_NODE_ENUM

/* The composite's three operations for one port pair and its sub-node. */
#define DTM_P2P_PAIR(FROM, TO, FIELD, SUBCLASS)                                                    \
    int DTM_P2P_NODE::get_p2p_node_delay(FROM from, TO to, DTM_ENUM e, DTM_P2P_PATH_UNUSED) const  \
    {                                                                                              \
        return FIELD ? FIELD->get_p2p_node_delay(from, to, e) : DTM_ILLEGAL_DELAY;                 \
    }                                                                                              \
    bool DTM_P2P_NODE::set_p2p_node_delay(int value, FROM from, TO to, DTM_ENUM e,                 \
                                          DTM_P2P_PATH_UNUSED)                                     \
    {                                                                                              \
        if (!m_writable || !FIELD)                                                                 \
            return false;                                                                          \
        return FIELD->set_p2p_node_delay(value, from, to, e);                                      \
    }                                                                                              \
    bool DTM_P2P_NODE::add_p2p_node_delay(int value, FROM from, TO to, DTM_ENUM e,                 \
                                          DTM_P2P_PATH_UNUSED)                                     \
    {                                                                                              \
        if (!m_writable)                                                                           \
            return false;                                                                          \
        if (!FIELD) {                                                                              \
            FIELD = DTM_NEW(SUBCLASS)(false);                                                      \
            DTM_CHECK(FIELD != nullptr, "node != 0");                                              \
        }                                                                                          \
        return FIELD->add_p2p_node_delay(value, from, to, e);                                      \
    }

// Take a writable composite whose m_in_out_node is null: an input-to-output query returns
// DTM_ILLEGAL_DELAY, an update returns false, and an insertion creates a DTM_P2P_IN_OUT_NODE
// before forwarding to it. On an unwritable composite both updates and insertions are refused
// before the sub-node is touched.
DTM_P2P_PAIR(DB_BURIED_PORT_TYPE, DB_BURIED_PORT_TYPE, m_buried_buried_node,
             DTM_P2P_BURIED_BURIED_NODE)
DTM_P2P_PAIR(DB_BURIED_PORT_TYPE, DB_OUTPUT_PORT_TYPE, m_buried_out_node, DTM_P2P_BURIED_OUT_NODE)
DTM_P2P_PAIR(DB_INPUT_PORT_TYPE, DB_BURIED_PORT_TYPE, m_in_buried_node, DTM_P2P_IN_BURIED_NODE)
DTM_P2P_PAIR(DB_INPUT_PORT_TYPE, DB_OUTPUT_PORT_TYPE, m_in_out_node, DTM_P2P_IN_OUT_NODE)

void DTM_P2P_NODE::dump_tree(std::ostream &os, MEM_STL_STRING prefix) const
{
    // DTM_NODE's walk lists a composite's sub-nodes under the same prefix.
    DTM_NODE::dump_tree(os, prefix);
}

void DTM_P2P_NODE::dump_tree(std::ostream &os, short depth, int a, int b) const
{
    static const char *const pair_text[4] = {"(INPUT-->OUTPUT)\n", "(INPUT-->BURIED)\n",
                                             "(BURIED-->OUTPUT)\n", "(BURIED-->BURIED)\n"};
    // Must precede the first write to os and stay in scope during the sub-node dumps, which would
    // otherwise measure their own subtrees again.
    TEXT_WALK walk(this);
    MEM_STL_STRING indent;
    // One marker per level: depth 2 gives "|-  |-  ", and zero or less gives no indent.
    for (short i = 0; i < depth; i++)
        indent += "|-  ";
    MEM_STL_STRING line = indent + DTM_STRING::get_dtm_node_enum_string(m_id);
    os << line << "\n";
    if (!m_description.empty())
        os << indent << "Description:  " << m_description << "\n";
    // Depth stops growing at 32767, the largest value of a 16-bit short; one more would turn
    // negative on narrowing and the indent would vanish.
    short next = depth < 32767 ? static_cast<short>(depth + 1) : depth;
    for (int i = 0; i < 4; i++)
        if (sub_node(i)) {
            // The composite's own line is repeated with the pair's label before each sub-node that
            // is present, whose listing then follows one level deeper.
            os << line << pair_text[i];
            sub_node(i)->dump_tree(os, next, a, b);
        }
}

void DTM_P2P_NODE::compare_trees(const DTM_NODE *node, std::ostream &os, MEM_STL_STRING prefix,
                                 bool compare_values, bool list_equal, float tolerance) const
{
    // A null node is allowed and passed on to the base walk; only a node that is present must
    // carry the same identifier.
    if (node)
        DTM_CHECK(m_id == node->get_id(), "m_id == node->get_id()");
    // DTM_NODE's walk compares a composite's children and sub-nodes in the
    // composite's way, at any depth.
    DTM_NODE::compare_trees(node, os, prefix, compare_values, list_equal, tolerance);
}
