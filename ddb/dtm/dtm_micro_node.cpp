/*
 * dtm_micro_node: the DTM_MICRO_NODE leaf kind.
 */
#define DTM_SOURCE "ddb/dtm/dtm_micro_node"
#include "dtm_leaf_nodes.h"

DTM_MICRO_NODE::DTM_MICRO_NODE(bool writable) : DTM_NODE(DTM_MICRO, writable) {}
DTM_MICRO_NODE::DTM_MICRO_NODE() : DTM_NODE(DTM_MICRO, false) {}

DTM_NODE *DTM_MICRO_NODE::clone(MEM_SEGMENT *, bool, bool with_data) const
{
    // The copy is built writable whatever this node is. A leaf ignores the segment and the deep
    // flag; with_data is passed on to clone_leaf().
    return clone_leaf(DTM_NEW(DTM_MICRO_NODE)(true), with_data);
}

int DTM_MICRO_NODE::get_micro_node_delay(DTM_ENUM e, DTM_NODE_ENUM p0, DTM_NODE_ENUM, DTM_NODE_ENUM,
                                         DTM_NODE_ENUM, DTM_NODE_ENUM, DTM_NODE_ENUM, DTM_NODE_ENUM,
                                         DTM_NODE_ENUM, DTM_NODE_ENUM, DTM_NODE_ENUM) const
{
    // This kind takes no path, so the first element must be DTM_NODE_NONE; the others are unnamed
    // and not looked at.
    DTM_CHECK(p0 == DTM_NODE_NONE, "enum1 == DTM_NODE_NONE");
    // A node without a tree answers with the illegal delay and does not fail.
    if (!m_data_root)
        return DTM_ILLEGAL_DELAY;
    // The 1 is the number of key parts that follow.
    return m_data_root->get_int_data(1, DTM_ENUM_WRAPPER(e));
}

bool DTM_MICRO_NODE::set_micro_node_delay(int value, DTM_ENUM e, DTM_NODE_ENUM p0, DTM_NODE_ENUM,
                                          DTM_NODE_ENUM, DTM_NODE_ENUM, DTM_NODE_ENUM,
                                          DTM_NODE_ENUM, DTM_NODE_ENUM, DTM_NODE_ENUM,
                                          DTM_NODE_ENUM, DTM_NODE_ENUM)
{
    DTM_CHECK(p0 == DTM_NODE_NONE, "enum1 == DTM_NODE_NONE");
    // Setting does not create a tree: without one it returns false, just as for a node that is not
    // writable.
    if (!m_data_root || !m_writable)
        return false;
    DTM_TREE_DATA_KEY key(1, DTM_ENUM_WRAPPER(e));
    return m_data_root->set_int_data(value, &key);
}

bool DTM_MICRO_NODE::add_micro_node_delay(int value, DTM_ENUM e, DTM_NODE_ENUM p0, DTM_NODE_ENUM,
                                          DTM_NODE_ENUM, DTM_NODE_ENUM, DTM_NODE_ENUM,
                                          DTM_NODE_ENUM, DTM_NODE_ENUM, DTM_NODE_ENUM,
                                          DTM_NODE_ENUM, DTM_NODE_ENUM)
{
    DTM_CHECK(p0 == DTM_NODE_NONE, "enum1 == DTM_NODE_NONE");
    if (!is_writable())
        return false;
    DTM_TREE_DATA_KEY key(1, DTM_ENUM_WRAPPER(e));
    // Unlike setting, adding does not require a tree beforehand. The result tells whether the node
    // has one afterwards.
    add_to_tree<DTM_TREE_INT_DATA>(value, key);
    return m_data_root != nullptr;
}
