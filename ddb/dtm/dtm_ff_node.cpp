/*
 * dtm_ff_node: the DTM_FF_NODE leaf kind.
 */
#define DTM_SOURCE "ddb/dtm/dtm_ff_node"
#include "dtm_leaf_nodes.h"

// A leaf that keeps integer delays in the tree under m_data_root, keyed by port and then by a
// DTM_ENUM. Adding goes through add_to_tree and needs no tree beforehand, while setting and
// getting work only once one exists. Of the row of node enums, the first alone is looked at, and
// it must be DTM_NODE_NONE.
DTM_FF_NODE::DTM_FF_NODE(bool writable) : DTM_NODE(DTM_FF, writable) {}
DTM_FF_NODE::DTM_FF_NODE() : DTM_NODE(DTM_FF, false) {}

DTM_NODE *DTM_FF_NODE::clone(MEM_SEGMENT *, bool, bool with_data) const
{
    // The copy starts out writable even when this node is not; the segment and the first flag play
    // no part.
    return clone_leaf(DTM_NEW(DTM_FF_NODE)(true), with_data);
}

int DTM_FF_NODE::get_ff_node_delay(DB_BURIED_PORT_TYPE port, DTM_ENUM e, DTM_NODE_ENUM p0,
                                   DTM_NODE_ENUM, DTM_NODE_ENUM, DTM_NODE_ENUM, DTM_NODE_ENUM,
                                   DTM_NODE_ENUM, DTM_NODE_ENUM, DTM_NODE_ENUM, DTM_NODE_ENUM,
                                   DTM_NODE_ENUM) const
{
    DTM_CHECK(p0 == DTM_NODE_NONE, "enum1 == DTM_NODE_NONE");
    // A node without data answers with a marker value, so callers must compare against
    // DTM_ILLEGAL_DELAY before using the result.
    if (!m_data_root)
        return DTM_ILLEGAL_DELAY;
    return m_data_root->get_int_data(2, DTM_ENUM_WRAPPER(port), DTM_ENUM_WRAPPER(e));
}

bool DTM_FF_NODE::set_ff_node_delay(int value, DB_BURIED_PORT_TYPE port, DTM_ENUM e,
                                    DTM_NODE_ENUM p0, DTM_NODE_ENUM, DTM_NODE_ENUM, DTM_NODE_ENUM,
                                    DTM_NODE_ENUM, DTM_NODE_ENUM, DTM_NODE_ENUM, DTM_NODE_ENUM,
                                    DTM_NODE_ENUM, DTM_NODE_ENUM)
{
    DTM_CHECK(p0 == DTM_NODE_NONE, "enum1 == DTM_NODE_NONE");
    if (!m_data_root || !m_writable)
        return false;
    DTM_TREE_DATA_KEY key(2, DTM_ENUM_WRAPPER(port), DTM_ENUM_WRAPPER(e));
    return m_data_root->set_int_data(value, &key);
}

bool DTM_FF_NODE::add_ff_node_delay(int value, DB_BURIED_PORT_TYPE port, DTM_ENUM e,
                                    DTM_NODE_ENUM p0, DTM_NODE_ENUM, DTM_NODE_ENUM, DTM_NODE_ENUM,
                                    DTM_NODE_ENUM, DTM_NODE_ENUM, DTM_NODE_ENUM, DTM_NODE_ENUM,
                                    DTM_NODE_ENUM, DTM_NODE_ENUM)
{
    DTM_CHECK(p0 == DTM_NODE_NONE, "enum1 == DTM_NODE_NONE");
    if (!is_writable())
        return false;
    DTM_TREE_DATA_KEY key(2, DTM_ENUM_WRAPPER(port), DTM_ENUM_WRAPPER(e));
    // The key order, port before e, must stay the same in all three methods, or a stored delay is
    // looked up under another key.
    add_to_tree<DTM_TREE_INT_DATA>(value, key);
    return m_data_root != nullptr;
}
