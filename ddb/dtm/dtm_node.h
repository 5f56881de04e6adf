/*
 * dtm_node: the node of the timing-model tree and the base of every node
 * kind.  A node has an identifier, an optional description, a version and
 * a bin, its children in insertion order (owned), the root of its delay
 * tree (owned) and an optional linked node in another tree (not owned),
 * which answers the delay queries that this node cannot.
 *
 * Children are found by a linear scan for the first with the identifier;
 * a path is up to ten identifiers and ends at its first DTM_NODE_NONE.
 */
#ifndef DTM_NODE_H
#define DTM_NODE_H

#include "dtm_tree_data.h"

#include <ostream>

/* The deepest subtree the two dumps accept, in levels below the node they
 * start at (a composite's sub-nodes lie one level below it).  Their lines
 * carry the whole path, so what they write grows with the square of the
 * depth; they refuse a deeper tree before writing anything.  The comparison
 * walks a tree of any depth and refuses, before writing anything, only a
 * difference it would write for a node deeper than this. */
constexpr int DTM_MAX_TEXT_WALK_DEPTH = 1000;

#define DTM_PATH_PARAMS                                                                            \
    DTM_NODE_ENUM p0 = DTM_NODE_NONE, DTM_NODE_ENUM p1 = DTM_NODE_NONE,                            \
                  DTM_NODE_ENUM p2 = DTM_NODE_NONE, DTM_NODE_ENUM p3 = DTM_NODE_NONE,              \
                  DTM_NODE_ENUM p4 = DTM_NODE_NONE, DTM_NODE_ENUM p5 = DTM_NODE_NONE,              \
                  DTM_NODE_ENUM p6 = DTM_NODE_NONE, DTM_NODE_ENUM p7 = DTM_NODE_NONE,              \
                  DTM_NODE_ENUM p8 = DTM_NODE_NONE, DTM_NODE_ENUM p9 = DTM_NODE_NONE

class DTM_NODE : public PDB_VIRTUAL_OBJECT<DTM_NODE> {
public:
    /* The archive's default: as DTM_NODE(DTM_NODE_NONE, false). */
    DTM_NODE();
    DTM_NODE(DTM_NODE_ENUM id, bool writable);
    ~DTM_NODE() override;
    DTM_NODE(const DTM_NODE &) = delete;
    DTM_NODE &operator=(const DTM_NODE &) = delete;

    PDB_CLASS_INFO *pdb_class_info() override;
    PDB_CLASS_INFO *pdb_class_info() const override;
    void serialize(PDB_SEGMENT &segment) override;
    bool is_auto_match_pdb_xfr(PDB_VIRTUAL_OBJECT_BASE *other, PDB_MATCH_DATA *data) const override;

    /* The node at the path below this one; null for an empty path or a
     * missing identifier. */
    virtual DTM_NODE *get_node(DTM_PATH_PARAMS) const;
    /* A copy with the identifier (and, when deep, copies of the children);
     * always writable.  The kinds copy more (their data with with_data). */
    virtual DTM_NODE *clone(MEM_SEGMENT *segment, bool deep, bool with_data) const;
    /* Links this copy, node by node, to the tree it was copied from. */
    virtual bool link_clone(DTM_NODE *original_node);
    virtual void scale(float factor, SCALE_TYPE type);
    /* The delay family: a query, an update and an insertion per kind, each
     * with the kind's keys and then a path to the node under which the
     * kind's leaf hangs.  A query falls back to the leaf's linked node
     * (one hop) on a miss; an insertion creates what is missing.
     *
     * The table, I/O-standard, float-table and integer leaves and the
     * port-to-port sub-nodes give same-named operations without a path,
     * which hide these on purpose (the walk reaches them by their class);
     * the hiding check is off for this family only. */
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Woverloaded-virtual"
    virtual int get_micro_node_delay(DTM_ENUM e, DTM_PATH_PARAMS) const;
    virtual int get_table_node_delay(DTM_ENUM e1, DTM_ENUM e2, DTM_PATH_PARAMS) const;
    virtual int get_io_standard_node_delay(DEV_IO_STANDARD_ENUM io, DTM_ENUM e,
                                           DTM_PATH_PARAMS) const;
    virtual double get_float_table_node_delay(DTM_ENUM e1, DTM_ENUM e2, DTM_PATH_PARAMS) const;
    virtual int get_ff_node_delay(DB_BURIED_PORT_TYPE port, DTM_ENUM e, DTM_PATH_PARAMS) const;
    virtual int get_re_node_delay(CDB_RE_TYPE re, DTM_PATH_PARAMS) const;
    virtual int get_re_table_node_delay(CDB_RE_TYPE re1, CDB_RE_TYPE re2, DTM_ENUM e,
                                        DTM_PATH_PARAMS) const;
    virtual int get_re_port_node_delay(CDB_RE_TYPE re, DB_INPUT_PORT_TYPE port,
                                       DTM_PATH_PARAMS) const;
    virtual int get_port_re_node_delay(DB_OUTPUT_PORT_TYPE port, CDB_RE_TYPE re,
                                       DTM_PATH_PARAMS) const;
    virtual int get_p2p_node_delay(DB_BURIED_PORT_TYPE from, DB_BURIED_PORT_TYPE to, DTM_ENUM e,
                                   DTM_PATH_PARAMS) const;
    virtual int get_p2p_node_delay(DB_BURIED_PORT_TYPE from, DB_OUTPUT_PORT_TYPE to, DTM_ENUM e,
                                   DTM_PATH_PARAMS) const;
    virtual int get_p2p_node_delay(DB_INPUT_PORT_TYPE from, DB_BURIED_PORT_TYPE to, DTM_ENUM e,
                                   DTM_PATH_PARAMS) const;
    virtual int get_p2p_node_delay(DB_INPUT_PORT_TYPE from, DB_OUTPUT_PORT_TYPE to, DTM_ENUM e,
                                   DTM_PATH_PARAMS) const;
    virtual double get_rc_float(CDB_RE_TYPE re, DTM_ENUM e1, DTM_ENUM e2, DTM_PATH_PARAMS) const;
    virtual int get_integer_node_delay(DTM_ENUM e, int number, DTM_PATH_PARAMS) const;
#pragma GCC diagnostic pop
    /* The delays with their node paths. */
    virtual void dump_tree(std::ostream &os, MEM_STL_STRING prefix) const;
    /* An indented listing of the subtree. */
    virtual void dump_tree(std::ostream &os, short depth, int, int) const;
    virtual void dump_tree_in_dmf_format(std::ostream &os, MEM_STL_STRING prefix) const;
    virtual bool is_writable() const;
    virtual void set_unwritable();
    virtual MEM_STL_STRING get_description() const;
    virtual void set_description(MEM_STL_STRING description);
    virtual DTM_SHORT get_version() const;
    virtual DTM_SHORT get_bin() const;
    virtual void set_version(DTM_SHORT version);
    virtual void set_bin(DTM_SHORT bin);
    /* Attaches node at the end of the path, creating missing (writable)
     * inner nodes; false, with nothing changed, when refused.  On true the
     * tree owns node. */
    virtual bool add_node(DTM_NODE *node, DTM_PATH_PARAMS);
    /* Detaches (does not destroy) the node at the path. */
    virtual bool remove_node(DTM_PATH_PARAMS);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Woverloaded-virtual"
    virtual bool set_micro_node_delay(int value, DTM_ENUM e, DTM_PATH_PARAMS);
    virtual bool set_table_node_delay(int value, DTM_ENUM e1, DTM_ENUM e2, DTM_PATH_PARAMS);
    virtual bool set_io_standard_node_delay(int value, DEV_IO_STANDARD_ENUM io, DTM_ENUM e,
                                            DTM_PATH_PARAMS);
    virtual bool set_float_table_node_delay(double value, DTM_ENUM e1, DTM_ENUM e2,
                                            DTM_PATH_PARAMS);
    virtual bool set_ff_node_delay(int value, DB_BURIED_PORT_TYPE port, DTM_ENUM e,
                                   DTM_PATH_PARAMS);
    virtual bool set_re_node_delay(int value, CDB_RE_TYPE re, DTM_PATH_PARAMS);
    virtual bool set_re_table_node_delay(int value, CDB_RE_TYPE re1, CDB_RE_TYPE re2, DTM_ENUM e,
                                         DTM_PATH_PARAMS);
    virtual bool set_re_port_node_delay(int value, CDB_RE_TYPE re, DB_INPUT_PORT_TYPE port,
                                        DTM_PATH_PARAMS);
    virtual bool set_port_re_node_delay(int value, DB_OUTPUT_PORT_TYPE port, CDB_RE_TYPE re,
                                        DTM_PATH_PARAMS);
    virtual bool set_p2p_node_delay(int value, DB_BURIED_PORT_TYPE from, DB_BURIED_PORT_TYPE to,
                                    DTM_ENUM e, DTM_PATH_PARAMS);
    virtual bool set_p2p_node_delay(int value, DB_BURIED_PORT_TYPE from, DB_OUTPUT_PORT_TYPE to,
                                    DTM_ENUM e, DTM_PATH_PARAMS);
    virtual bool set_p2p_node_delay(int value, DB_INPUT_PORT_TYPE from, DB_BURIED_PORT_TYPE to,
                                    DTM_ENUM e, DTM_PATH_PARAMS);
    virtual bool set_p2p_node_delay(int value, DB_INPUT_PORT_TYPE from, DB_OUTPUT_PORT_TYPE to,
                                    DTM_ENUM e, DTM_PATH_PARAMS);
    virtual bool set_p2p_node_delay(int value, DB_BURIED_PORT_TYPE from, DB_BURIED_PORT_TYPE to,
                                    DTM_PATH_PARAMS);
    virtual bool set_p2p_node_delay(int value, DB_BURIED_PORT_TYPE from, DB_OUTPUT_PORT_TYPE to,
                                    DTM_PATH_PARAMS);
    virtual bool set_p2p_node_delay(int value, DB_INPUT_PORT_TYPE from, DB_BURIED_PORT_TYPE to,
                                    DTM_PATH_PARAMS);
    virtual bool set_p2p_node_delay(int value, DB_INPUT_PORT_TYPE from, DB_OUTPUT_PORT_TYPE to,
                                    DTM_PATH_PARAMS);
    virtual bool set_rc_float(double value, CDB_RE_TYPE re, DTM_ENUM e1, DTM_ENUM e2,
                              DTM_PATH_PARAMS);
    virtual bool set_integer_node_delay(int value, DTM_ENUM e, int number, DTM_PATH_PARAMS);
    virtual bool add_micro_node_delay(int value, DTM_ENUM e, DTM_PATH_PARAMS);
    virtual bool add_table_node_delay(int value, DTM_ENUM e1, DTM_ENUM e2, DTM_PATH_PARAMS);
    virtual bool add_io_standard_node_delay(int value, DEV_IO_STANDARD_ENUM io, DTM_ENUM e,
                                            DTM_PATH_PARAMS);
    virtual bool add_float_table_node_delay(double value, DTM_ENUM e1, DTM_ENUM e2,
                                            DTM_PATH_PARAMS);
    virtual bool add_ff_node_delay(int value, DB_BURIED_PORT_TYPE port, DTM_ENUM e,
                                   DTM_PATH_PARAMS);
    virtual bool add_re_node_delay(int value, CDB_RE_TYPE re, DTM_PATH_PARAMS);
    virtual bool add_re_table_node_delay(int value, CDB_RE_TYPE re1, CDB_RE_TYPE re2, DTM_ENUM e,
                                         DTM_PATH_PARAMS);
    virtual bool add_re_port_node_delay(int value, CDB_RE_TYPE re, DB_INPUT_PORT_TYPE port,
                                        DTM_PATH_PARAMS);
    virtual bool add_port_re_node_delay(int value, DB_OUTPUT_PORT_TYPE port, CDB_RE_TYPE re,
                                        DTM_PATH_PARAMS);
    virtual bool add_p2p_node_delay(int value, DB_BURIED_PORT_TYPE from, DB_BURIED_PORT_TYPE to,
                                    DTM_ENUM e, DTM_PATH_PARAMS);
    virtual bool add_p2p_node_delay(int value, DB_BURIED_PORT_TYPE from, DB_OUTPUT_PORT_TYPE to,
                                    DTM_ENUM e, DTM_PATH_PARAMS);
    virtual bool add_p2p_node_delay(int value, DB_INPUT_PORT_TYPE from, DB_BURIED_PORT_TYPE to,
                                    DTM_ENUM e, DTM_PATH_PARAMS);
    virtual bool add_p2p_node_delay(int value, DB_INPUT_PORT_TYPE from, DB_OUTPUT_PORT_TYPE to,
                                    DTM_ENUM e, DTM_PATH_PARAMS);
    virtual bool add_rc_float(double value, CDB_RE_TYPE re, DTM_ENUM e1, DTM_ENUM e2,
                              DTM_PATH_PARAMS);
    virtual bool add_integer_node_delay(int value, DTM_ENUM e, int number, DTM_PATH_PARAMS);
    virtual bool set_add_p2p_node_delay(int value, DB_INPUT_PORT_TYPE from, DB_OUTPUT_PORT_TYPE to,
                                        DTM_ENUM e, DTM_PATH_PARAMS);
#pragma GCC diagnostic pop
    /* Writes what this subtree has and node's lacks or holds otherwise. */
    virtual void compare_trees(const DTM_NODE *node, std::ostream &os, MEM_STL_STRING prefix,
                               bool compare_values, bool list_equal, float tolerance) const;

    DTM_NODE_ENUM get_id() const
    {
        return m_id;
    }
    DTM_TREE_DATA *get_tree_data_root() const
    {
        return m_data_root;
    }
    /* Replaces (and destroys) the delay tree; handing in the tree already
     * held is reported. */
    bool set_tree_data_root(DTM_TREE_DATA *root);
    DTM_NODE *get_linked_node() const
    {
        return m_linked_node;
    }
    /* Makes this node the end of parent's link chain; a link that would
     * close a cycle is reported. */
    void append_node_to(DTM_NODE *parent);
    /* Merges this subtree into target; this node's delays move there. */
    void move_children(DTM_NODE *target);
    void diff_clone_node_data(DTM_NODE *root_node, DTM_NODE *source_node,
                              DTM_NODE *target_node) const;
    void resync_source_with_root(DTM_NODE *root_node, DTM_NODE *source_node) const;

    size_t get_num_children() const
    {
        return m_nodes.size();
    }
    DTM_NODE *get_child(size_t i) const
    {
        return m_nodes[i];
    }

    static DTM_ENUM get_dtm_enum_for_index(int index);
    static DTM_NODE_ENUM get_dtm_point_enum_for_index(int index);
    static DTM_ENUM get_io_standard_dtm_enum_from_dev_enum(DEV_IO_STANDARD_ENUM value);
    static DTM_ENUM get_current_strength_dtm_enum_from_dev_enum(DEV_CURRENT_STRENGTH_ENUM value);
    static DTM_ENUM get_oct_dtm_enum_from_dev_enum(DEV_OCT_IMPEDANCE_MATCHING_ENUM value);
    static DTM_NODE_ENUM get_io_phys_impl_dtm_node_enum_from_dev_enum(DEV_PHYS_IMPL_ENUM value);

    static const int M_CONDITION_ARRAY_SIZE = 3;
    static const DTM_NODE_ENUM m_condition[M_CONDITION_ARRAY_SIZE];
    static const int M_INPUT_OUTPUT_CONDITION_ARRAY_SIZE = 5;
    static const DTM_NODE_ENUM m_input_condition[M_INPUT_OUTPUT_CONDITION_ARRAY_SIZE];
    static const DTM_NODE_ENUM m_output_condition[M_INPUT_OUTPUT_CONDITION_ARRAY_SIZE];

    void operator<<(PDB_DDB_SEGMENT &segment);
    void operator<<(const PDB_SET_LAST_THIS_PTR &p);
    unsigned pdb_class_body_hash() const;
    static PDB_VIRTUAL_BASE_CLASS_THUNK<DTM_NODE> s_base_thunk;

protected:
    /* Hands the nodes this node owns to out and forgets them: its children
     * and, for a composite, its sub-nodes. */
    virtual void release_owned(MEM_STL_VECTOR<DTM_NODE *> &out);
    /* Frees the pending nodes and everything they own with a work list, so
     * that a tree of any depth is freed without recursion. */
    static void destroy_nodes(MEM_STL_VECTOR<DTM_NODE *> &pending);
    /* Held by the text walks while they run: the outermost one measures
     * its subtree first and refuses one deeper than
     * DTM_MAX_TEXT_WALK_DEPTH; the walks it makes on the way do not measure
     * again. */
    class TEXT_WALK {
    public:
        explicit TEXT_WALK(const DTM_NODE *start);
        ~TEXT_WALK();
        TEXT_WALK(const TEXT_WALK &) = delete;
        TEXT_WALK &operator=(const TEXT_WALK &) = delete;
    };
    /* The path listing of dump_tree(os, prefix) and the comparison, both
     * walked with a work list (see dtm_node.cpp). */
    class PATH_WALK;
    /* The first child with identifier wanted or, when wanted is none, with
     * identifier alternative. */
    DTM_NODE *get_sub_node(DTM_NODE_ENUM wanted, DTM_NODE_ENUM alternative) const;
    /* The generic walks of the delay family (see dtm_node.cpp). */
    template <class R, class VIA_PATH, class AT_LEAF>
    R query(DTM_NODE_ENUM kind, R miss, const char *link_text, const DTM_NODE_ENUM *path,
            VIA_PATH via_path, AT_LEAF at_leaf) const;
    template <class VIA_PATH, class AT_LEAF>
    bool update(DTM_NODE_ENUM kind, const DTM_NODE_ENUM *path, VIA_PATH via_path, AT_LEAF at_leaf);
    template <class DOWN, class VIA_PATH, class AT_LEAF>
    bool insert(DTM_NODE_ENUM kind, const DTM_NODE_ENUM *path, DOWN down, VIA_PATH via_path,
                AT_LEAF at_leaf);
    /* A new writable leaf of the kind (a composite with its four sub-nodes
     * for the port-to-port kind). */
    static DTM_NODE *new_leaf_of_kind(DTM_NODE_ENUM kind);
    /* Gives copy this node's bin, description and version and, with
     * with_data, a copy of its delays; returns copy. */
    DTM_NODE *clone_leaf(DTM_NODE *copy, bool with_data) const;
    /* Adds a value under key to the delay tree, making the tree if needed. */
    template <class TREE, class VALUE> void add_to_tree(VALUE value, const DTM_TREE_DATA_KEY &key)
    {
        if (!m_data_root) {
            m_data_root = new (dtm_site<TREE, __LINE__>(), "ddb/dtm/dtm_node")
                TREE(value, &key, nullptr, nullptr, 0);
            if (!m_data_root)
                MSG_INTERNAL_ERROR::report("m_data_root != 0", DTM_MODULE, "ddb/dtm/dtm_node",
                                           __LINE__);
            return;
        }
        DTM_TREE_DATA *root = insert_value(m_data_root, value, key);
        if (!root)
            MSG_INTERNAL_ERROR::report("m_data_root != 0", DTM_MODULE, "ddb/dtm/dtm_node",
                                       __LINE__);
        m_data_root = root;
    }
    static DTM_TREE_DATA *insert_value(DTM_TREE_DATA *t, int v, const DTM_TREE_DATA_KEY &k)
    {
        return t->add_int_data(v, &k);
    }
    static DTM_TREE_DATA *insert_value(DTM_TREE_DATA *t, double v, const DTM_TREE_DATA_KEY &k)
    {
        return t->add_float_data(v, &k);
    }

    /* The first child with the identifier (a null entry is reported). */
    DTM_NODE *find_child(DTM_NODE_ENUM id, const char *null_text) const;
    /* Copies the description, version and bin of another node. */
    void copy_attributes(const DTM_NODE &other);

    MEM_STL_VECTOR<DTM_NODE *> m_nodes;
    DTM_NODE_ENUM m_id;
    bool m_writable;
    MEM_STL_STRING m_description;
    DTM_SHORT m_version;
    DTM_SHORT m_bin;
    DTM_TREE_DATA *m_data_root;
    DTM_NODE *m_linked_node;
};

#endif
