/*
 * dtm_io_standard_node: the DTM_IO_STANDARD_NODE leaf kind.
 */
#define DTM_SOURCE "ddb/dtm/dtm_io_standard_node"
#include "dtm_leaf_nodes.h"

// Keeps integer delays by I/O standard and a second enum, in that order, in a data tree that the
// first add brings into being. Before that, reads give DTM_ILLEGAL_DELAY and set returns false, so
// a caller can try set and then add. Both changes are refused on a node that is not writable, such
// as a default-constructed one.
DTM_IO_STANDARD_NODE::DTM_IO_STANDARD_NODE(bool writable) : DTM_NODE(DTM_IO_STANDARD, writable) {}
DTM_IO_STANDARD_NODE::DTM_IO_STANDARD_NODE() : DTM_NODE(DTM_IO_STANDARD, false) {}

DTM_NODE *DTM_IO_STANDARD_NODE::clone(MEM_SEGMENT *, bool, bool with_data) const
{
    return clone_leaf(DTM_NEW(DTM_IO_STANDARD_NODE)(true), with_data);
}

int DTM_IO_STANDARD_NODE::get_io_standard_node_delay(DEV_IO_STANDARD_ENUM io, DTM_ENUM e) const
{
    if (!m_data_root)
        return DTM_ILLEGAL_DELAY;
    return m_data_root->get_int_data(2, DTM_ENUM_WRAPPER(io), DTM_ENUM_WRAPPER(e));
}

bool DTM_IO_STANDARD_NODE::set_io_standard_node_delay(int value, DEV_IO_STANDARD_ENUM io,
                                                      DTM_ENUM e)
{
    if (!m_data_root || !m_writable)
        return false;
    // The key parts must be in the same order here as in the getter and in add, or the entry would
    // not be found.
    DTM_TREE_DATA_KEY key(2, DTM_ENUM_WRAPPER(io), DTM_ENUM_WRAPPER(e));
    return m_data_root->set_int_data(value, &key);
}

bool DTM_IO_STANDARD_NODE::add_io_standard_node_delay(int value, DEV_IO_STANDARD_ENUM io,
                                                      DTM_ENUM e)
{
    if (!is_writable())
        return false;
    DTM_TREE_DATA_KEY key(2, DTM_ENUM_WRAPPER(io), DTM_ENUM_WRAPPER(e));
    add_to_tree<DTM_TREE_INT_DATA>(value, key);
    return m_data_root != nullptr;
}
