/*
 * dtm_p2p_node: the port-to-port composite and its four sub-nodes.
 */
#define DTM_SOURCE "ddb/dtm/dtm_p2p_node"
#include "dtm_leaf_nodes.h"
#include "dtm_p2p_node.h"
#include "dtm_string.h"

// Four leaf kinds hold integer port-to-port delays, one kind for each pairing of a source class
// (input or buried) with a destination class (output or buried). They share one scheme: the two
// ports, plus the DTM_ENUM when it is not DTM_NONE, form a key into the data tree at m_data_root.
// An add can start that tree, while get and set work only on one that already exists, so the first
// delay has to come in through an add. DTM_P2P_NODE owns one node of each kind and forwards to it
// by the port types of the call.
DTM_P2P_IN_OUT_NODE::DTM_P2P_IN_OUT_NODE(bool writable) : DTM_NODE(DTM_P2P_IN_OUT, writable) {}
DTM_P2P_IN_OUT_NODE::DTM_P2P_IN_OUT_NODE() : DTM_NODE(DTM_P2P_IN_OUT, false) {}

DTM_NODE *DTM_P2P_IN_OUT_NODE::clone(MEM_SEGMENT *, bool, bool with_data) const
{
    // The copy is built writable whatever this node is, and clone_leaf then fills it according to
    // with_data. The segment and deep arguments play no part, since a leaf has no children to
    // descend into.
    return clone_leaf(DTM_NEW(DTM_P2P_IN_OUT_NODE)(true), with_data);
}

// Looks the delay up by key in the data tree; with no tree the answer is DTM_ILLEGAL_DELAY, so
// callers must test for that value before doing arithmetic with it.
int DTM_P2P_IN_OUT_NODE::get_p2p_node_delay(DB_INPUT_PORT_TYPE from, DB_OUTPUT_PORT_TYPE to,
                                            DTM_ENUM e) const
{
    if (!m_data_root)
        return DTM_ILLEGAL_DELAY;
    // The first argument says how many of the wrappers count as keys. With e == DTM_NONE it is 2
    // and only from and to select the value; with any other e it is 3 and e selects as well. The
    // cast is there because the conditional yields an int.
    return m_data_root->get_int_data(static_cast<short>(e == DTM_NONE ? 2 : 3),
                                     DTM_ENUM_WRAPPER(from), DTM_ENUM_WRAPPER(to),
                                     DTM_ENUM_WRAPPER(e));
}

// Changes a delay in an existing tree and never starts one: without a tree it returns false,
// otherwise the result is whatever set_int_data reports.
bool DTM_P2P_IN_OUT_NODE::set_p2p_node_delay(int value, DB_INPUT_PORT_TYPE from,
                                             DB_OUTPUT_PORT_TYPE to, DTM_ENUM e)
{
    if (!m_data_root)
        return false;
    // The key length must follow the same rule as in get and add. A delay added with e == DTM_NONE
    // sits under a two-part key, so setting it with a three-part key would address a different
    // entry.
    DTM_TREE_DATA_KEY key(static_cast<short>(e == DTM_NONE ? 2 : 3), DTM_ENUM_WRAPPER(from),
                          DTM_ENUM_WRAPPER(to), DTM_ENUM_WRAPPER(e));
    return m_data_root->set_int_data(value, &key);
}

// Unlike set, this needs no tree beforehand, which makes it the way to enter the first delay.
bool DTM_P2P_IN_OUT_NODE::add_p2p_node_delay(int value, DB_INPUT_PORT_TYPE from,
                                             DB_OUTPUT_PORT_TYPE to, DTM_ENUM e)
{
    DTM_TREE_DATA_KEY key(static_cast<short>(e == DTM_NONE ? 2 : 3), DTM_ENUM_WRAPPER(from),
                          DTM_ENUM_WRAPPER(to), DTM_ENUM_WRAPPER(e));
    add_to_tree<DTM_TREE_INT_DATA>(value, key);
    // The result tells only that a tree exists after the call, not whether this particular value
    // was new to it.
    return m_data_root != nullptr;
}

DTM_P2P_IN_BURIED_NODE::DTM_P2P_IN_BURIED_NODE(bool writable)
    : DTM_NODE(DTM_P2P_IN_BURIED, writable)
{
}
// The default constructor leaves the node read-only, whereas clone passes true to the other one.
DTM_P2P_IN_BURIED_NODE::DTM_P2P_IN_BURIED_NODE() : DTM_NODE(DTM_P2P_IN_BURIED, false) {}

DTM_NODE *DTM_P2P_IN_BURIED_NODE::clone(MEM_SEGMENT *, bool, bool with_data) const
{
    return clone_leaf(DTM_NEW(DTM_P2P_IN_BURIED_NODE)(true), with_data);
}

// Same lookup as the input-to-output kind, but the destination is a buried port. The parameter
// types are what keep the kinds apart, as the wrapped key itself is built in the same way for
// each.
int DTM_P2P_IN_BURIED_NODE::get_p2p_node_delay(DB_INPUT_PORT_TYPE from, DB_BURIED_PORT_TYPE to,
                                               DTM_ENUM e) const
{
    if (!m_data_root)
        return DTM_ILLEGAL_DELAY;
    return m_data_root->get_int_data(static_cast<short>(e == DTM_NONE ? 2 : 3),
                                     DTM_ENUM_WRAPPER(from), DTM_ENUM_WRAPPER(to),
                                     DTM_ENUM_WRAPPER(e));
}

bool DTM_P2P_IN_BURIED_NODE::set_p2p_node_delay(int value, DB_INPUT_PORT_TYPE from,
                                                DB_BURIED_PORT_TYPE to, DTM_ENUM e)
{
    if (!m_data_root)
        return false;
    // Two parts without e, three with it, matching the key that add_p2p_node_delay below stores
    // under.
    DTM_TREE_DATA_KEY key(static_cast<short>(e == DTM_NONE ? 2 : 3), DTM_ENUM_WRAPPER(from),
                          DTM_ENUM_WRAPPER(to), DTM_ENUM_WRAPPER(e));
    return m_data_root->set_int_data(value, &key);
}

bool DTM_P2P_IN_BURIED_NODE::add_p2p_node_delay(int value, DB_INPUT_PORT_TYPE from,
                                                DB_BURIED_PORT_TYPE to, DTM_ENUM e)
{
    DTM_TREE_DATA_KEY key(static_cast<short>(e == DTM_NONE ? 2 : 3), DTM_ENUM_WRAPPER(from),
                          DTM_ENUM_WRAPPER(to), DTM_ENUM_WRAPPER(e));
    // The template argument fixes the stored type as int, which is what get_int_data and
    // set_int_data expect to find.
    add_to_tree<DTM_TREE_INT_DATA>(value, key);
    return m_data_root != nullptr;
}

DTM_P2P_BURIED_OUT_NODE::DTM_P2P_BURIED_OUT_NODE(bool writable)
    : DTM_NODE(DTM_P2P_BURIED_OUT, writable)
{
}
DTM_P2P_BURIED_OUT_NODE::DTM_P2P_BURIED_OUT_NODE() : DTM_NODE(DTM_P2P_BURIED_OUT, false) {}

DTM_NODE *DTM_P2P_BURIED_OUT_NODE::clone(MEM_SEGMENT *, bool, bool with_data) const
{
    return clone_leaf(DTM_NEW(DTM_P2P_BURIED_OUT_NODE)(true), with_data);
}

// The source is a buried port here and the destination an output port; from stays the first key
// and to the second, an order that get, set and add must share.
int DTM_P2P_BURIED_OUT_NODE::get_p2p_node_delay(DB_BURIED_PORT_TYPE from, DB_OUTPUT_PORT_TYPE to,
                                                DTM_ENUM e) const
{
    if (!m_data_root)
        return DTM_ILLEGAL_DELAY;
    return m_data_root->get_int_data(static_cast<short>(e == DTM_NONE ? 2 : 3),
                                     DTM_ENUM_WRAPPER(from), DTM_ENUM_WRAPPER(to),
                                     DTM_ENUM_WRAPPER(e));
}

bool DTM_P2P_BURIED_OUT_NODE::set_p2p_node_delay(int value, DB_BURIED_PORT_TYPE from,
                                                 DB_OUTPUT_PORT_TYPE to, DTM_ENUM e)
{
    // Tested before the key is built, because set_int_data is called through this pointer.
    if (!m_data_root)
        return false;
    DTM_TREE_DATA_KEY key(static_cast<short>(e == DTM_NONE ? 2 : 3), DTM_ENUM_WRAPPER(from),
                          DTM_ENUM_WRAPPER(to), DTM_ENUM_WRAPPER(e));
    return m_data_root->set_int_data(value, &key);
}

bool DTM_P2P_BURIED_OUT_NODE::add_p2p_node_delay(int value, DB_BURIED_PORT_TYPE from,
                                                 DB_OUTPUT_PORT_TYPE to, DTM_ENUM e)
{
    DTM_TREE_DATA_KEY key(static_cast<short>(e == DTM_NONE ? 2 : 3), DTM_ENUM_WRAPPER(from),
                          DTM_ENUM_WRAPPER(to), DTM_ENUM_WRAPPER(e));
    add_to_tree<DTM_TREE_INT_DATA>(value, key);
    return m_data_root != nullptr;
}

DTM_P2P_BURIED_BURIED_NODE::DTM_P2P_BURIED_BURIED_NODE(bool writable)
    : DTM_NODE(DTM_P2P_BURIED_BURIED, writable)
{
}
DTM_P2P_BURIED_BURIED_NODE::DTM_P2P_BURIED_BURIED_NODE() : DTM_NODE(DTM_P2P_BURIED_BURIED, false) {}

DTM_NODE *DTM_P2P_BURIED_BURIED_NODE::clone(MEM_SEGMENT *, bool, bool with_data) const
{
    return clone_leaf(DTM_NEW(DTM_P2P_BURIED_BURIED_NODE)(true), with_data);
}

// Both ports have the same type in this kind, so the compiler cannot catch swapped arguments: (a,
// b) and (b, a) are two different keys.
int DTM_P2P_BURIED_BURIED_NODE::get_p2p_node_delay(DB_BURIED_PORT_TYPE from, DB_BURIED_PORT_TYPE to,
                                                   DTM_ENUM e) const
{
    if (!m_data_root)
        return DTM_ILLEGAL_DELAY;
    return m_data_root->get_int_data(static_cast<short>(e == DTM_NONE ? 2 : 3),
                                     DTM_ENUM_WRAPPER(from), DTM_ENUM_WRAPPER(to),
                                     DTM_ENUM_WRAPPER(e));
}

bool DTM_P2P_BURIED_BURIED_NODE::set_p2p_node_delay(int value, DB_BURIED_PORT_TYPE from,
                                                    DB_BURIED_PORT_TYPE to, DTM_ENUM e)
{
    if (!m_data_root)
        return false;
    DTM_TREE_DATA_KEY key(static_cast<short>(e == DTM_NONE ? 2 : 3), DTM_ENUM_WRAPPER(from),
                          DTM_ENUM_WRAPPER(to), DTM_ENUM_WRAPPER(e));
    return m_data_root->set_int_data(value, &key);
}

// Stores one direction only; a delay for the reverse direction needs its own call with from and to
// exchanged.
bool DTM_P2P_BURIED_BURIED_NODE::add_p2p_node_delay(int value, DB_BURIED_PORT_TYPE from,
                                                    DB_BURIED_PORT_TYPE to, DTM_ENUM e)
{
    DTM_TREE_DATA_KEY key(static_cast<short>(e == DTM_NONE ? 2 : 3), DTM_ENUM_WRAPPER(from),
                          DTM_ENUM_WRAPPER(to), DTM_ENUM_WRAPPER(e));
    add_to_tree<DTM_TREE_INT_DATA>(value, key);
    return m_data_root != nullptr;
}
