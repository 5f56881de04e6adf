/*
 * dtm_data_class: a small container of timing values keyed by one to
 * three enumeration values: one search tree per key level, whose nodes
 * hold a value (DTM_INT_DATA, DTM_FLOAT_DATA) or the root of the next
 * level (DTM_PTR_DATA).  A node owns its subtrees and its next level.
 *
 * The add operations are called on a level's root and return the root
 * after the change, which replaces the caller's.
 */
#ifndef DTM_DATA_CLASS_H
#define DTM_DATA_CLASS_H

#include "dtm_defs.h"

#include <ostream>

class DTM_BASE_DATA : public PDB_VIRTUAL_OBJECT<DTM_BASE_DATA> {
public:
    explicit DTM_BASE_DATA(int key = 0);
    ~DTM_BASE_DATA() override;
    DTM_BASE_DATA(const DTM_BASE_DATA &) = delete;
    DTM_BASE_DATA &operator=(const DTM_BASE_DATA &) = delete;

    PDB_CLASS_INFO *pdb_class_info() override;
    PDB_CLASS_INFO *pdb_class_info() const override;
    void serialize(PDB_SEGMENT &segment) override;
    bool is_auto_match_pdb_xfr(PDB_VIRTUAL_OBJECT_BASE *other, PDB_MATCH_DATA *data) const override;

    virtual DTM_BASE_DATA *add_float_data(double value, int enum1, int enum2 = 0, int enum3 = 0);
    virtual DTM_BASE_DATA *add_int_data(int value, int enum1, int enum2 = 0, int enum3 = 0);
    /* Takes new_node into this level unless its key is there already
     * (then the caller keeps it); returns the level's root. */
    virtual DTM_BASE_DATA *insert_node(DTM_BASE_DATA *new_node);
    virtual int get_int_value() const;
    virtual int get_int_data(int enum1, int enum2 = 0, int enum3 = 0) const;
    virtual bool set_int_value(int value);
    virtual bool set_int_data(int value, int enum1, int enum2 = 0, int enum3 = 0);
    virtual double get_float_value() const;
    virtual double get_float_data(int enum1, int enum2 = 0, int enum3 = 0) const;
    virtual bool set_float_value(double value);
    virtual bool set_float_data(double value, int enum1, int enum2 = 0, int enum3 = 0);
    virtual DTM_BASE_DATA *clone() const;
    /* Every value, one line each ("<value><prefix><key names>"). */
    virtual void dump_data(std::ostream &os, DTM_NODE_ENUM id, MEM_STL_STRING prefix, int pass_on,
                           MEM_STL_STRING unnamed) const;
    virtual int get_enum() const { return m_enum; }
    virtual bool set_enum(int key)
    {
        m_enum = key;
        return true;
    }
    virtual DTM_BASE_DATA *get_left() const { return m_left; }
    virtual DTM_BASE_DATA *get_right() const { return m_right; }
    /* Store without releasing the old child. */
    virtual bool set_left(DTM_BASE_DATA *p);
    virtual bool set_right(DTM_BASE_DATA *p);
    virtual DTM_BASE_DATA *find_node(int enum1, int enum2 = 0, int enum3 = 0) const;
    virtual DTM_BASE_DATA *get_ptr() const { return nullptr; }
    virtual bool set_ptr(DTM_BASE_DATA *) { return false; }
    /* Changed values of common keys (compare_values), or the entries that
     * node's tree lacks. */
    virtual void compare_data(const DTM_BASE_DATA *node, DTM_NODE_ENUM id, std::ostream &os,
                              MEM_STL_STRING prefix, bool compare_values) const;
    virtual int count_nodes(const DTM_BASE_DATA *node) const;
    virtual DTM_BASE_DATA *make_float_chain(double value, int enum1, int enum2, int enum3) const;
    virtual DTM_BASE_DATA *make_int_chain(int value, int enum1, int enum2, int enum3) const;

    void operator<<(PDB_DDB_SEGMENT &segment);
    unsigned pdb_class_body_hash() const;
    static PDB_VIRTUAL_BASE_CLASS_THUNK<DTM_BASE_DATA> s_base_thunk;

protected:
    /* The name of this node's key in the listings. */
    MEM_STL_STRING key_name(DTM_NODE_ENUM id, const MEM_STL_STRING &unnamed, bool dumping) const;
    /* A copy of the tree from this node, next levels included. */
    DTM_BASE_DATA *clone_tree() const;
    /* Deletes the trees in pending, next levels included, without
     * recursion. */
    static void destroy(MEM_STL_VECTOR<DTM_BASE_DATA *> &pending);

    int m_enum;
    DTM_BASE_DATA *m_left;
    DTM_BASE_DATA *m_right;

private:
    /* The size of the subtree at n, from the kept counts where they hold. */
    static int level_size(const DTM_BASE_DATA *n);

    /* The size of this node's subtree, kept by insert_node so that an
     * insertion does not count the whole level again; it holds while
     * m_counted_at is the current shape version (below). */
    mutable int m_count;
    mutable uint64_t m_counted_at;
    /* Changed by every change to the shape of a level that insert_node
     * does not make itself (set_left, set_right, an archive read), which
     * makes every kept count void. */
    static uint64_t s_shape_version;
};

class DTM_INT_DATA : public DTM_BASE_DATA {
public:
    explicit DTM_INT_DATA(int key = 0, int value = DTM_ILLEGAL_DELAY);
    PDB_CLASS_INFO *pdb_class_info() override;
    PDB_CLASS_INFO *pdb_class_info() const override;
    void serialize(PDB_SEGMENT &segment) override;
    bool is_auto_match_pdb_xfr(PDB_VIRTUAL_OBJECT_BASE *other, PDB_MATCH_DATA *data) const override;
    DTM_BASE_DATA *add_int_data(int value, int enum1, int enum2 = 0, int enum3 = 0) override;
    int get_int_value() const override { return m_int_value; }
    bool set_int_value(int value) override
    {
        m_int_value = value;
        return true;
    }
    DTM_BASE_DATA *clone() const override;
    void operator<<(PDB_DDB_SEGMENT &segment);
    unsigned pdb_class_body_hash() const;
    static PDB_VIRTUAL_CLASS_THUNK<DTM_INT_DATA, DTM_BASE_DATA> s_thunk;

private:
    int m_int_value;
};

class DTM_FLOAT_DATA : public DTM_BASE_DATA {
public:
    explicit DTM_FLOAT_DATA(int key = 0, double value = DTM_ILLEGAL_FLOAT);
    PDB_CLASS_INFO *pdb_class_info() override;
    PDB_CLASS_INFO *pdb_class_info() const override;
    void serialize(PDB_SEGMENT &segment) override;
    bool is_auto_match_pdb_xfr(PDB_VIRTUAL_OBJECT_BASE *other, PDB_MATCH_DATA *data) const override;
    DTM_BASE_DATA *add_float_data(double value, int enum1, int enum2 = 0, int enum3 = 0) override;
    double get_float_value() const override { return m_float_value; }
    bool set_float_value(double value) override
    {
        m_float_value = value;
        return true;
    }
    DTM_BASE_DATA *clone() const override;
    void operator<<(PDB_DDB_SEGMENT &segment);
    unsigned pdb_class_body_hash() const;
    static PDB_VIRTUAL_CLASS_THUNK<DTM_FLOAT_DATA, DTM_BASE_DATA> s_thunk;

private:
    double m_float_value;
};

class DTM_PTR_DATA : public DTM_BASE_DATA {
public:
    explicit DTM_PTR_DATA(int key = 0, DTM_BASE_DATA *next = nullptr);
    ~DTM_PTR_DATA() override;
    PDB_CLASS_INFO *pdb_class_info() override;
    PDB_CLASS_INFO *pdb_class_info() const override;
    void serialize(PDB_SEGMENT &segment) override;
    bool is_auto_match_pdb_xfr(PDB_VIRTUAL_OBJECT_BASE *other, PDB_MATCH_DATA *data) const override;
    DTM_BASE_DATA *get_ptr() const override { return m_ptr; }
    bool set_ptr(DTM_BASE_DATA *p) override
    {
        m_ptr = p;
        return true;
    }
    DTM_BASE_DATA *clone() const override;
    void operator<<(PDB_DDB_SEGMENT &segment);
    unsigned pdb_class_body_hash() const;
    static PDB_VIRTUAL_CLASS_THUNK<DTM_PTR_DATA, DTM_BASE_DATA> s_thunk;

private:
    DTM_BASE_DATA *m_ptr;
};

#endif
