/*
 * dtm_re_table_node: the DTM_RE_TABLE_NODE leaf kind.
 */
#define DTM_SOURCE "ddb/dtm/dtm_re_table_node"
#include "dtm_leaf_nodes.h"

// A leaf kind for integer delays between two resource elements, optionally told apart by a
// DTM_ENUM. The key into the data tree has two parts when that enum is DTM_NONE and three
// otherwise, and get, set and add all apply this rule, so a value is found again only with the
// same form of key. An add on a writable node can start the tree, while set needs one in place.
DTM_RE_TABLE_NODE::DTM_RE_TABLE_NODE(bool writable) : DTM_NODE(DTM_RE_TABLE, writable) {}
DTM_RE_TABLE_NODE::DTM_RE_TABLE_NODE() : DTM_NODE(DTM_RE_TABLE, false) {}

DTM_NODE *DTM_RE_TABLE_NODE::clone(MEM_SEGMENT *, bool, bool with_data) const
{
    return clone_leaf(DTM_NEW(DTM_RE_TABLE_NODE)(true), with_data);
}

// The pair is ordered: re1 is the first key part and re2 the second, so the delay for (re2, re1)
// is a separate entry.
int DTM_RE_TABLE_NODE::get_re_table_node_delay(CDB_RE_TYPE re1, CDB_RE_TYPE re2, DTM_ENUM e,
                                               DTM_NODE_ENUM, DTM_NODE_ENUM, DTM_NODE_ENUM,
                                               DTM_NODE_ENUM, DTM_NODE_ENUM, DTM_NODE_ENUM,
                                               DTM_NODE_ENUM, DTM_NODE_ENUM, DTM_NODE_ENUM,
                                               DTM_NODE_ENUM) const
{
    if (!m_data_root)
        return DTM_ILLEGAL_DELAY;
    // For example, (re1, re2, DTM_NONE) is looked up with count 2, and e, though still passed, is
    // not counted as a key. Any other e raises the count to 3.
    return m_data_root->get_int_data(static_cast<short>(e == DTM_NONE ? 2 : 3),
                                     DTM_ENUM_WRAPPER(re1), DTM_ENUM_WRAPPER(re2),
                                     DTM_ENUM_WRAPPER(e));
}

bool DTM_RE_TABLE_NODE::set_re_table_node_delay(int value, CDB_RE_TYPE re1, CDB_RE_TYPE re2,
                                                DTM_ENUM e, DTM_NODE_ENUM, DTM_NODE_ENUM,
                                                DTM_NODE_ENUM, DTM_NODE_ENUM, DTM_NODE_ENUM,
                                                DTM_NODE_ENUM, DTM_NODE_ENUM, DTM_NODE_ENUM,
                                                DTM_NODE_ENUM, DTM_NODE_ENUM)
{
    // The tree test also guards the call through m_data_root below.
    if (!m_data_root || !m_writable)
        return false;
    DTM_TREE_DATA_KEY key(static_cast<short>(e == DTM_NONE ? 2 : 3), DTM_ENUM_WRAPPER(re1),
                          DTM_ENUM_WRAPPER(re2), DTM_ENUM_WRAPPER(e));
    return m_data_root->set_int_data(value, &key);
}

bool DTM_RE_TABLE_NODE::add_re_table_node_delay(int value, CDB_RE_TYPE re1, CDB_RE_TYPE re2,
                                                DTM_ENUM e, DTM_NODE_ENUM p0, DTM_NODE_ENUM,
                                                DTM_NODE_ENUM, DTM_NODE_ENUM, DTM_NODE_ENUM,
                                                DTM_NODE_ENUM, DTM_NODE_ENUM, DTM_NODE_ENUM,
                                                DTM_NODE_ENUM, DTM_NODE_ENUM)
{
    DTM_CHECK(p0 == DTM_NODE_NONE, "enum1 == DTM_NODE_NONE");
    // Comes before the key and the tree are touched, so a refused add leaves the node as it was.
    if (!is_writable())
        return false;
    DTM_TREE_DATA_KEY key(static_cast<short>(e == DTM_NONE ? 2 : 3), DTM_ENUM_WRAPPER(re1),
                          DTM_ENUM_WRAPPER(re2), DTM_ENUM_WRAPPER(e));
    add_to_tree<DTM_TREE_INT_DATA>(value, key);
    return m_data_root != nullptr;
}
