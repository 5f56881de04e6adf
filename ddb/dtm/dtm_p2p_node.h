/*
 * dtm_p2p_node: the port-to-port composite.  It keeps its delays in four
 * sub-nodes, one per pair of port classes, which are not among its
 * children, and forwards each port-to-port operation to the sub-node of
 * its pair.
 */
#ifndef DTM_P2P_NODE_H
#define DTM_P2P_NODE_H

#include "dtm_leaf_nodes.h"

class DTM_P2P_NODE : public DTM_NODE {
public:
    /* Takes ownership of the four sub-nodes (any may be null). */
    DTM_P2P_NODE(DTM_P2P_IN_OUT_NODE *in_out, DTM_P2P_IN_BURIED_NODE *in_buried,
                 DTM_P2P_BURIED_OUT_NODE *buried_out, DTM_P2P_BURIED_BURIED_NODE *buried_buried,
                 bool writable);
    DTM_P2P_NODE();
    ~DTM_P2P_NODE() override;

    DTM_P2P_IN_OUT_NODE *get_p2p_in_out_node() const { return m_in_out_node; }
    DTM_P2P_IN_BURIED_NODE *get_p2p_in_buried_node() const { return m_in_buried_node; }
    DTM_P2P_BURIED_OUT_NODE *get_p2p_buried_out_node() const { return m_buried_out_node; }
    DTM_P2P_BURIED_BURIED_NODE *get_p2p_buried_buried_node() const { return m_buried_buried_node; }

    PDB_CLASS_INFO *pdb_class_info() override;
    PDB_CLASS_INFO *pdb_class_info() const override;
    void serialize(PDB_SEGMENT &segment) override;
    bool is_auto_match_pdb_xfr(PDB_VIRTUAL_OBJECT_BASE *other, PDB_MATCH_DATA *data) const override;
    unsigned pdb_class_body_hash() const;
    void operator<<(PDB_DDB_SEGMENT &segment);

    DTM_NODE *clone(MEM_SEGMENT *segment, bool deep, bool with_data) const override;
    // scale is DTM_NODE's, whose walk scales a composite's sub-nodes only.
    int get_p2p_node_delay(DB_BURIED_PORT_TYPE from, DB_BURIED_PORT_TYPE to, DTM_ENUM e,
                           DTM_PATH_PARAMS) const override;
    int get_p2p_node_delay(DB_BURIED_PORT_TYPE from, DB_OUTPUT_PORT_TYPE to, DTM_ENUM e,
                           DTM_PATH_PARAMS) const override;
    int get_p2p_node_delay(DB_INPUT_PORT_TYPE from, DB_BURIED_PORT_TYPE to, DTM_ENUM e,
                           DTM_PATH_PARAMS) const override;
    int get_p2p_node_delay(DB_INPUT_PORT_TYPE from, DB_OUTPUT_PORT_TYPE to, DTM_ENUM e,
                           DTM_PATH_PARAMS) const override;
    void dump_tree(std::ostream &os, MEM_STL_STRING prefix) const override;
    void dump_tree(std::ostream &os, short depth, int, int) const override;
    // The updates without a DTM_ENUM stay DTM_NODE's.
    using DTM_NODE::set_p2p_node_delay;
    bool set_p2p_node_delay(int value, DB_BURIED_PORT_TYPE from, DB_BURIED_PORT_TYPE to, DTM_ENUM e,
                            DTM_PATH_PARAMS) override;
    bool set_p2p_node_delay(int value, DB_BURIED_PORT_TYPE from, DB_OUTPUT_PORT_TYPE to, DTM_ENUM e,
                            DTM_PATH_PARAMS) override;
    bool set_p2p_node_delay(int value, DB_INPUT_PORT_TYPE from, DB_BURIED_PORT_TYPE to, DTM_ENUM e,
                            DTM_PATH_PARAMS) override;
    bool set_p2p_node_delay(int value, DB_INPUT_PORT_TYPE from, DB_OUTPUT_PORT_TYPE to, DTM_ENUM e,
                            DTM_PATH_PARAMS) override;
    bool add_p2p_node_delay(int value, DB_BURIED_PORT_TYPE from, DB_BURIED_PORT_TYPE to, DTM_ENUM e,
                            DTM_PATH_PARAMS) override;
    bool add_p2p_node_delay(int value, DB_BURIED_PORT_TYPE from, DB_OUTPUT_PORT_TYPE to, DTM_ENUM e,
                            DTM_PATH_PARAMS) override;
    bool add_p2p_node_delay(int value, DB_INPUT_PORT_TYPE from, DB_BURIED_PORT_TYPE to, DTM_ENUM e,
                            DTM_PATH_PARAMS) override;
    bool add_p2p_node_delay(int value, DB_INPUT_PORT_TYPE from, DB_OUTPUT_PORT_TYPE to, DTM_ENUM e,
                            DTM_PATH_PARAMS) override;
    void compare_trees(const DTM_NODE *node, std::ostream &os, MEM_STL_STRING prefix,
                       bool compare_values, bool list_equal, float tolerance) const override;

    static PDB_VIRTUAL_CLASS_THUNK<DTM_P2P_NODE, DTM_NODE> s_thunk;

protected:
    void release_owned(MEM_STL_VECTOR<DTM_NODE *> &out) override;

private:
    /* Hands the four sub-nodes to out (in-out last) and clears the fields. */
    void take_sub_nodes(MEM_STL_VECTOR<DTM_NODE *> &out);
    /* The sub-nodes in the order in-out, in-buried, buried-out, buried-buried. */
    DTM_NODE *sub_node(int i) const;

    DTM_P2P_IN_OUT_NODE *m_in_out_node;
    DTM_P2P_IN_BURIED_NODE *m_in_buried_node;
    DTM_P2P_BURIED_OUT_NODE *m_buried_out_node;
    DTM_P2P_BURIED_BURIED_NODE *m_buried_buried_node;
};

#endif
