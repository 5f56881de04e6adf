/*
 * dtm_integer_node: the DTM_INTEGER_NODE leaf kind.
 */
#define DTM_SOURCE "ddb/dtm/dtm_integer_node"
#include "dtm_leaf_nodes.h"

// Keeps integer delays in a data tree under a two-part key, an enum followed by a number. The tree
// comes into being with the first add; until then reads give DTM_ILLEGAL_DELAY and set returns
// false, which lets a caller fall back to add. Changes need a writable node, and the default
// constructor makes one that is not.
DTM_INTEGER_NODE::DTM_INTEGER_NODE(bool writable) : DTM_NODE(DTM_INTEGER, writable) {}
DTM_INTEGER_NODE::DTM_INTEGER_NODE() : DTM_NODE(DTM_INTEGER, false) {}

DTM_NODE *DTM_INTEGER_NODE::clone(MEM_SEGMENT *, bool, bool with_data) const
{
    // The copy is writable even if this node is not, and the segment argument is unused.
    return clone_leaf(DTM_NEW(DTM_INTEGER_NODE)(true), with_data);
}

int DTM_INTEGER_NODE::get_integer_node_delay(DTM_ENUM e, int number) const
{
    if (!m_data_root)
        return DTM_ILLEGAL_DELAY;
    return m_data_root->get_int_data(2, DTM_ENUM_WRAPPER(e), DTM_ENUM_WRAPPER(number));
}

bool DTM_INTEGER_NODE::set_integer_node_delay(int value, DTM_ENUM e, int number, DTM_NODE_ENUM p0,
                                              DTM_NODE_ENUM, DTM_NODE_ENUM, DTM_NODE_ENUM,
                                              DTM_NODE_ENUM, DTM_NODE_ENUM, DTM_NODE_ENUM,
                                              DTM_NODE_ENUM, DTM_NODE_ENUM, DTM_NODE_ENUM)
{
    // A leaf ends the path, so no condition may be left over by the time the call gets here.
    DTM_CHECK(p0 == DTM_NODE_NONE, "enum1 == DTM_NODE_NONE");
    if (!m_data_root || !m_writable)
        return false;
    DTM_TREE_DATA_KEY key(2, DTM_ENUM_WRAPPER(e), DTM_ENUM_WRAPPER(number));
    return m_data_root->set_int_data(value, &key);
}

bool DTM_INTEGER_NODE::add_integer_node_delay(int value, DTM_ENUM e, int number)
{
    if (!is_writable())
        return false;
    DTM_TREE_DATA_KEY key(2, DTM_ENUM_WRAPPER(e), DTM_ENUM_WRAPPER(number));
    add_to_tree<DTM_TREE_INT_DATA>(value, key);
    return m_data_root != nullptr;
}
