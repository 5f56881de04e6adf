/*
 * dtm_re_input_port_node: the DTM_RE_INPUT_PORT_NODE leaf kind.
 */
#define DTM_SOURCE "ddb/dtm/dtm_re_input_port_node"
#include "dtm_leaf_nodes.h"

// A leaf kind for integer delays from a resource element to an input port, stored in the data tree
// under the two-part key (re, port). An add on a writable node can start the tree; set changes
// values only when both a tree and write permission are present, and get answers DTM_ILLEGAL_DELAY
// when there is no tree. The ten path parameters come from the common node interface and do not
// take part in the key.
DTM_RE_INPUT_PORT_NODE::DTM_RE_INPUT_PORT_NODE(bool writable)
    : DTM_NODE(DTM_RE_INPUT_PORT, writable)
{
}
DTM_RE_INPUT_PORT_NODE::DTM_RE_INPUT_PORT_NODE() : DTM_NODE(DTM_RE_INPUT_PORT, false) {}

DTM_NODE *DTM_RE_INPUT_PORT_NODE::clone(MEM_SEGMENT *, bool, bool with_data) const
{
    // The new node is writable even if this one is not, so a clone can serve as an editable copy
    // of a read-only leaf.
    return clone_leaf(DTM_NEW(DTM_RE_INPUT_PORT_NODE)(true), with_data);
}

int DTM_RE_INPUT_PORT_NODE::get_re_port_node_delay(CDB_RE_TYPE re, DB_INPUT_PORT_TYPE port,
                                                   DTM_NODE_ENUM, DTM_NODE_ENUM, DTM_NODE_ENUM,
                                                   DTM_NODE_ENUM, DTM_NODE_ENUM, DTM_NODE_ENUM,
                                                   DTM_NODE_ENUM, DTM_NODE_ENUM, DTM_NODE_ENUM,
                                                   DTM_NODE_ENUM) const
{
    if (!m_data_root)
        return DTM_ILLEGAL_DELAY;
    // The resource element comes first and the port second. Set and add build their keys in that
    // order too, and a change in one of the three would make stored delays unreachable from the
    // others.
    return m_data_root->get_int_data(2, DTM_ENUM_WRAPPER(re), DTM_ENUM_WRAPPER(port));
}

bool DTM_RE_INPUT_PORT_NODE::set_re_port_node_delay(int value, CDB_RE_TYPE re,
                                                    DB_INPUT_PORT_TYPE port, DTM_NODE_ENUM,
                                                    DTM_NODE_ENUM, DTM_NODE_ENUM, DTM_NODE_ENUM,
                                                    DTM_NODE_ENUM, DTM_NODE_ENUM, DTM_NODE_ENUM,
                                                    DTM_NODE_ENUM, DTM_NODE_ENUM, DTM_NODE_ENUM)
{
    // Either condition alone is enough to refuse, and nothing has been changed when false is
    // returned.
    if (!m_data_root || !m_writable)
        return false;
    DTM_TREE_DATA_KEY key(2, DTM_ENUM_WRAPPER(re), DTM_ENUM_WRAPPER(port));
    return m_data_root->set_int_data(value, &key);
}

bool DTM_RE_INPUT_PORT_NODE::add_re_port_node_delay(int value, CDB_RE_TYPE re,
                                                    DB_INPUT_PORT_TYPE port, DTM_NODE_ENUM p0,
                                                    DTM_NODE_ENUM, DTM_NODE_ENUM, DTM_NODE_ENUM,
                                                    DTM_NODE_ENUM, DTM_NODE_ENUM, DTM_NODE_ENUM,
                                                    DTM_NODE_ENUM, DTM_NODE_ENUM, DTM_NODE_ENUM)
{
    // Only the first path step is tested: DTM_NODE_NONE there means the path ends at this leaf.
    DTM_CHECK(p0 == DTM_NODE_NONE, "enum1 == DTM_NODE_NONE");
    if (!is_writable())
        return false;
    DTM_TREE_DATA_KEY key(2, DTM_ENUM_WRAPPER(re), DTM_ENUM_WRAPPER(port));
    add_to_tree<DTM_TREE_INT_DATA>(value, key);
    // A false from here means no tree could be found after the add, while the false above means
    // the node is read-only.
    return m_data_root != nullptr;
}
