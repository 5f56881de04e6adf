/*
 * dtm_output_port_re_node: the DTM_OUTPUT_PORT_RE_NODE leaf kind.
 */
#define DTM_SOURCE "ddb/dtm/dtm_output_port_re_node"
#include "dtm_leaf_nodes.h"

// Keeps integer delays under a two-part key, output port type first and RE type second, in the
// delay tree inherited from DTM_NODE. Queries and updates work only on a tree that already exists,
// while an insertion creates it on first use. The path arguments go unused, except that an
// insertion checks that the first one is DTM_NODE_NONE.
DTM_OUTPUT_PORT_RE_NODE::DTM_OUTPUT_PORT_RE_NODE(bool writable)
    : DTM_NODE(DTM_OUTPUT_PORT_RE, writable)
{
}
DTM_OUTPUT_PORT_RE_NODE::DTM_OUTPUT_PORT_RE_NODE() : DTM_NODE(DTM_OUTPUT_PORT_RE, false) {}

DTM_NODE *DTM_OUTPUT_PORT_RE_NODE::clone(MEM_SEGMENT *, bool, bool with_data) const
{
    // The copy is writable even if this node is not; the segment and deep arguments have no
    // effect.
    return clone_leaf(DTM_NEW(DTM_OUTPUT_PORT_RE_NODE)(true), with_data);
}

int DTM_OUTPUT_PORT_RE_NODE::get_port_re_node_delay(DB_OUTPUT_PORT_TYPE port, CDB_RE_TYPE re,
                                                    DTM_NODE_ENUM, DTM_NODE_ENUM, DTM_NODE_ENUM,
                                                    DTM_NODE_ENUM, DTM_NODE_ENUM, DTM_NODE_ENUM,
                                                    DTM_NODE_ENUM, DTM_NODE_ENUM, DTM_NODE_ENUM,
                                                    DTM_NODE_ENUM) const
{
    // The tree stays null until a first delay is added, so an empty leaf answers as a miss.
    if (!m_data_root)
        return DTM_ILLEGAL_DELAY;
    return m_data_root->get_int_data(2, DTM_ENUM_WRAPPER(port), DTM_ENUM_WRAPPER(re));
}

bool DTM_OUTPUT_PORT_RE_NODE::set_port_re_node_delay(int value, DB_OUTPUT_PORT_TYPE port,
                                                     CDB_RE_TYPE re, DTM_NODE_ENUM, DTM_NODE_ENUM,
                                                     DTM_NODE_ENUM, DTM_NODE_ENUM, DTM_NODE_ENUM,
                                                     DTM_NODE_ENUM, DTM_NODE_ENUM, DTM_NODE_ENUM,
                                                     DTM_NODE_ENUM, DTM_NODE_ENUM)
{
    if (!m_data_root || !m_writable)
        return false;
    // The port must come before the RE type, as in the query and the insertion, or the lookup
    // would use a different key.
    DTM_TREE_DATA_KEY key(2, DTM_ENUM_WRAPPER(port), DTM_ENUM_WRAPPER(re));
    return m_data_root->set_int_data(value, &key);
}

bool DTM_OUTPUT_PORT_RE_NODE::add_port_re_node_delay(int value, DB_OUTPUT_PORT_TYPE port,
                                                     CDB_RE_TYPE re, DTM_NODE_ENUM p0,
                                                     DTM_NODE_ENUM, DTM_NODE_ENUM, DTM_NODE_ENUM,
                                                     DTM_NODE_ENUM, DTM_NODE_ENUM, DTM_NODE_ENUM,
                                                     DTM_NODE_ENUM, DTM_NODE_ENUM, DTM_NODE_ENUM)
{
    DTM_CHECK(p0 == DTM_NODE_NONE, "enum1 == DTM_NODE_NONE");
    if (!is_writable())
        return false;
    DTM_TREE_DATA_KEY key(2, DTM_ENUM_WRAPPER(port), DTM_ENUM_WRAPPER(re));
    // Insertion may hand back a different root, which add_to_tree stores, so a root pointer read
    // earlier must not be reused.
    add_to_tree<DTM_TREE_INT_DATA>(value, key);
    return m_data_root != nullptr;
}
