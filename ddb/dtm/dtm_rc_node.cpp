/*
 * dtm_rc_node: the DTM_RC_NODE leaf kind.
 */
#define DTM_SOURCE "ddb/dtm/dtm_rc_node"
#include "dtm_leaf_nodes.h"

// A leaf kind for floating-point RC values, each stored in the data tree under a key of exactly
// three parts: a resource element and two DTM_ENUMs. Reading needs only a tree, setting needs a
// tree and a writable node, and adding needs a writable node but can start the tree. All three
// accept the long path of the common node interface, yet require its first step to be
// DTM_NODE_NONE, because the path must already have ended when a leaf is reached.
DTM_RC_NODE::DTM_RC_NODE(bool writable) : DTM_NODE(DTM_RC, writable) {}
DTM_RC_NODE::DTM_RC_NODE() : DTM_NODE(DTM_RC, false) {}

DTM_NODE *DTM_RC_NODE::clone(MEM_SEGMENT *, bool, bool with_data) const
{
    return clone_leaf(DTM_NEW(DTM_RC_NODE)(true), with_data);
}

double DTM_RC_NODE::get_rc_float(CDB_RE_TYPE re, DTM_ENUM e1, DTM_ENUM e2, DTM_NODE_ENUM p0,
                                 DTM_NODE_ENUM, DTM_NODE_ENUM, DTM_NODE_ENUM, DTM_NODE_ENUM,
                                 DTM_NODE_ENUM, DTM_NODE_ENUM, DTM_NODE_ENUM, DTM_NODE_ENUM,
                                 DTM_NODE_ENUM) const
{
    // Checked ahead of the tree test, so a path that goes on past this leaf is caught even when
    // the node holds no data.
    DTM_CHECK(p0 == DTM_NODE_NONE, "enum1 == DTM_NODE_NONE");
    if (!m_data_root)
        return DTM_ILLEGAL_FLOAT;
    // The count is a constant 3, unlike the delay kinds that shorten the key for DTM_NONE; here
    // DTM_NONE in e1 or e2 is still a key part.
    return m_data_root->get_float_data(3, DTM_ENUM_WRAPPER(re), DTM_ENUM_WRAPPER(e1),
                                       DTM_ENUM_WRAPPER(e2));
}

bool DTM_RC_NODE::set_rc_float(double value, CDB_RE_TYPE re, DTM_ENUM e1, DTM_ENUM e2,
                               DTM_NODE_ENUM p0, DTM_NODE_ENUM, DTM_NODE_ENUM, DTM_NODE_ENUM,
                               DTM_NODE_ENUM, DTM_NODE_ENUM, DTM_NODE_ENUM, DTM_NODE_ENUM,
                               DTM_NODE_ENUM, DTM_NODE_ENUM)
{
    DTM_CHECK(p0 == DTM_NODE_NONE, "enum1 == DTM_NODE_NONE");
    // A read-only node and a node without data give the same false, so the caller cannot tell the
    // two apart.
    if (!m_data_root || !m_writable)
        return false;
    DTM_TREE_DATA_KEY key(3, DTM_ENUM_WRAPPER(re), DTM_ENUM_WRAPPER(e1), DTM_ENUM_WRAPPER(e2));
    return m_data_root->set_float_data(value, &key);
}

bool DTM_RC_NODE::add_rc_float(double value, CDB_RE_TYPE re, DTM_ENUM e1, DTM_ENUM e2,
                               DTM_NODE_ENUM p0, DTM_NODE_ENUM, DTM_NODE_ENUM, DTM_NODE_ENUM,
                               DTM_NODE_ENUM, DTM_NODE_ENUM, DTM_NODE_ENUM, DTM_NODE_ENUM,
                               DTM_NODE_ENUM, DTM_NODE_ENUM)
{
    DTM_CHECK(p0 == DTM_NODE_NONE, "enum1 == DTM_NODE_NONE");
    // Refusing here keeps a read-only node from gaining a tree through add_to_tree.
    if (!is_writable())
        return false;
    DTM_TREE_DATA_KEY key(3, DTM_ENUM_WRAPPER(re), DTM_ENUM_WRAPPER(e1), DTM_ENUM_WRAPPER(e2));
    add_to_tree<DTM_TREE_FLOAT_DATA>(value, key);
    return m_data_root != nullptr;
}
