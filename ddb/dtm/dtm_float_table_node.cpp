/*
 * dtm_float_table_node: the DTM_FLOAT_TABLE_NODE leaf kind.
 */
#define DTM_SOURCE "ddb/dtm/dtm_float_table_node"
#include "dtm_leaf_nodes.h"

// A leaf that keeps floating delays under m_data_root, keyed by two enums in the order given:
// adding needs only a writable node, while setting also needs a tree that is already there.
DTM_FLOAT_TABLE_NODE::DTM_FLOAT_TABLE_NODE(bool writable) : DTM_NODE(DTM_FLOAT_TABLE, writable) {}
DTM_FLOAT_TABLE_NODE::DTM_FLOAT_TABLE_NODE() : DTM_NODE(DTM_FLOAT_TABLE, false) {}

DTM_NODE *DTM_FLOAT_TABLE_NODE::clone(MEM_SEGMENT *, bool, bool with_data) const
{
    return clone_leaf(DTM_NEW(DTM_FLOAT_TABLE_NODE)(true), with_data);
}

double DTM_FLOAT_TABLE_NODE::get_float_table_node_delay(DTM_ENUM e1, DTM_ENUM e2) const
{
    // Without data the result is -2147483647.0, a value callers must tell apart from a real delay.
    if (!m_data_root)
        return -2147483647.0;
    return m_data_root->get_float_data(2, DTM_ENUM_WRAPPER(e1), DTM_ENUM_WRAPPER(e2));
}

bool DTM_FLOAT_TABLE_NODE::set_float_table_node_delay(double value, DTM_ENUM e1, DTM_ENUM e2)
{
    if (!m_data_root || !m_writable)
        return false;
    // The order e1, e2 matters: it must match the one used when the value was added.
    DTM_TREE_DATA_KEY key(2, DTM_ENUM_WRAPPER(e1), DTM_ENUM_WRAPPER(e2));
    return m_data_root->set_float_data(value, &key);
}

bool DTM_FLOAT_TABLE_NODE::add_float_table_node_delay(double value, DTM_ENUM e1, DTM_ENUM e2)
{
    if (!is_writable())
        return false;
    DTM_TREE_DATA_KEY key(2, DTM_ENUM_WRAPPER(e1), DTM_ENUM_WRAPPER(e2));
    add_to_tree<DTM_TREE_FLOAT_DATA>(value, key);
    return m_data_root != nullptr;
}
