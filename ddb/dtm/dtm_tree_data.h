/*
 * dtm_tree_data: the AVL delay tree that every leaf node of the timing
 * model keeps its delays in.  One entry per key; DTM_TREE_INT_DATA entries
 * hold int delays, DTM_TREE_FLOAT_DATA entries doubles.
 *
 * Every operation is called on a tree's root.  Insertion can rotate the
 * tree, and an addition replaces a root entry that was not carved from the
 * tree's pool by a copy that was, so the operations that insert return the
 * new root, which replaces the caller's.  A tree owns its keys and subtrees.
 */
#ifndef DTM_TREE_DATA_H
#define DTM_TREE_DATA_H

#include "dtm_tree_data_key.h"

#include <ostream>

template <class ENTRY> struct DTM_TREE_ENTRY_OPS;

class DTM_TREE_DATA : public PDB_VIRTUAL_OBJECT<DTM_TREE_DATA> {
public:
    /* The archive's default: no key, no children, balance 0. */
    DTM_TREE_DATA();
    /* Keeps deep copies of key and subtrees; the caller keeps its own. */
    DTM_TREE_DATA(const DTM_TREE_DATA_KEY *key, const DTM_TREE_DATA *left,
                  const DTM_TREE_DATA *right, short balance);
    ~DTM_TREE_DATA() override;
    DTM_TREE_DATA(const DTM_TREE_DATA &) = delete;
    DTM_TREE_DATA &operator=(const DTM_TREE_DATA &) = delete;

    PDB_CLASS_INFO *pdb_class_info() override;
    PDB_CLASS_INFO *pdb_class_info() const override;
    void serialize(PDB_SEGMENT &segment) override;
    bool is_auto_match_pdb_xfr(PDB_VIRTUAL_OBJECT_BASE *other, PDB_MATCH_DATA *data) const override;

    virtual DTM_TREE_DATA *add_int_data(int value, const DTM_TREE_DATA_KEY *key);
    virtual int get_int_data(const DTM_TREE_DATA_KEY *key) const;
    virtual int get_int_data(short num, DTM_ENUM_WRAPPER w1,
                             DTM_ENUM_WRAPPER w2 = DTM_ENUM_WRAPPER(),
                             DTM_ENUM_WRAPPER w3 = DTM_ENUM_WRAPPER(),
                             DTM_ENUM_WRAPPER w4 = DTM_ENUM_WRAPPER(),
                             DTM_ENUM_WRAPPER w5 = DTM_ENUM_WRAPPER()) const;
    virtual bool set_int_data(int value, const DTM_TREE_DATA_KEY *key);
    virtual DTM_TREE_DATA *add_float_data(double value, const DTM_TREE_DATA_KEY *key);
    virtual double get_float_data(const DTM_TREE_DATA_KEY *key) const;
    virtual double get_float_data(short num, DTM_ENUM_WRAPPER w1,
                                  DTM_ENUM_WRAPPER w2 = DTM_ENUM_WRAPPER(),
                                  DTM_ENUM_WRAPPER w3 = DTM_ENUM_WRAPPER(),
                                  DTM_ENUM_WRAPPER w4 = DTM_ENUM_WRAPPER(),
                                  DTM_ENUM_WRAPPER w5 = DTM_ENUM_WRAPPER()) const;
    virtual bool set_float_data(double value, const DTM_TREE_DATA_KEY *key);
    /* One line for this entry. */
    virtual void dump(std::ostream &os, MEM_STL_STRING prefix) const;
    /* Writes this entry when it differs from (or, with list_equal, equals)
     * the same key's entry of other_root. */
    virtual void compare(const DTM_TREE_DATA *other_root, std::ostream &os, MEM_STL_STRING prefix,
                         bool compare_values, bool list_equal, float tolerance) const;
    /* A deep copy of the tree from this entry down. */
    virtual DTM_TREE_DATA *clone() const;
    virtual void scale(float factor, SCALE_TYPE type);
    /* Adds to target (null: a new tree) every entry whose value differs from
     * the same key's value in root_tree; returns target's root. */
    virtual DTM_TREE_DATA *diff_clone_data(const DTM_TREE_DATA *root_tree,
                                           DTM_TREE_DATA *target) const;
    /* Gives every entry the value of the same key in root_tree. */
    virtual void resync_data(const DTM_TREE_DATA *root_tree);

    /* Inserts an entry made by the caller, which the tree then owns (a
     * duplicate of an existing key is deleted); returns the new root. */
    DTM_TREE_DATA *insert(DTM_TREE_DATA *node);
    const DTM_TREE_DATA *find(const DTM_TREE_DATA_KEY *key) const;
    DTM_TREE_DATA *find(const DTM_TREE_DATA_KEY *key);
    const DTM_TREE_DATA *find_by_wrappers(short num, const DTM_ENUM_WRAPPER *w1,
                                          const DTM_ENUM_WRAPPER *w2, const DTM_ENUM_WRAPPER *w3,
                                          const DTM_ENUM_WRAPPER *w4,
                                          const DTM_ENUM_WRAPPER *w5) const;
    /* Every entry in ascending key order. */
    void dump_all(std::ostream &os, MEM_STL_STRING prefix) const;
    void compare_all(const DTM_TREE_DATA *other_root, std::ostream &os, MEM_STL_STRING prefix,
                     bool compare_values, bool list_equal, float tolerance) const;

    const DTM_TREE_DATA *get_left() const { return m_left; }
    const DTM_TREE_DATA *get_right() const { return m_right; }
    const DTM_TREE_DATA_KEY *get_key() const { return m_key; }
    short get_balance_factor() const { return m_balance_factor; }

    /* Detaches both subtrees (the caller takes them) and clears the balance. */
    void detach_children();

    void operator<<(PDB_DDB_SEGMENT &segment);
    void operator<<(const PDB_SET_LAST_THIS_PTR &p);
    unsigned pdb_class_body_hash() const;
    static PDB_VIRTUAL_BASE_CLASS_THUNK<DTM_TREE_DATA> s_base_thunk;

protected:
    /* A new entry of this one's kind with copies of its key, balance and
     * value, without subtrees (clone hangs the copies of those below it),
     * made beside the entry given (as new_entry). */
    virtual DTM_TREE_DATA *clone_entry(const DTM_TREE_DATA *beside) const;
    /* A new entry of kind E holding value and a copy of key (none for a
     * null key), no subtrees, balance 0, made in one tracked block with
     * its key and the key's wrappers, in the pool beside was carved from
     * (a new pool when beside is null or was not carved); null when no
     * storage is had. */
    template <class E, class V>
    static E *new_entry(V value, const DTM_TREE_DATA_KEY *key, const DTM_TREE_DATA *beside);
    /* Adds an entry of kind E to the tree this entry is the root of; the
     * new root (this entry may have been replaced by a copy and freed). */
    template <class E, class V> DTM_TREE_DATA *add_entry(V value, const DTM_TREE_DATA_KEY *key);
    template <class E, class V>
    DTM_TREE_DATA *add_below_copy(V value, const DTM_TREE_DATA_KEY *key);
    /* Releases m_key, whether it has a block of its own or lies in the
     * entry's. */
    void release_key();
    /* Gives copy this entry's balance and a copy of its key. */
    void copy_entry_to(DTM_TREE_DATA &copy) const;

    DTM_TREE_DATA *m_left;
    DTM_TREE_DATA *m_right;
    DTM_TREE_DATA_KEY *m_key;
    short m_balance_factor;
};

class DTM_TREE_INT_DATA : public DTM_TREE_DATA {
public:
    DTM_TREE_INT_DATA();
    DTM_TREE_INT_DATA(int value, const DTM_TREE_DATA_KEY *key, const DTM_TREE_DATA *left,
                      const DTM_TREE_DATA *right, short balance);

    PDB_CLASS_INFO *pdb_class_info() override;
    PDB_CLASS_INFO *pdb_class_info() const override;
    void serialize(PDB_SEGMENT &segment) override;
    bool is_auto_match_pdb_xfr(PDB_VIRTUAL_OBJECT_BASE *other, PDB_MATCH_DATA *data) const override;

    using DTM_TREE_DATA::get_float_data;
    DTM_TREE_DATA *add_int_data(int value, const DTM_TREE_DATA_KEY *key) override;
    int get_int_data(const DTM_TREE_DATA_KEY *key) const override;
    int get_int_data(short num, DTM_ENUM_WRAPPER w1, DTM_ENUM_WRAPPER w2 = DTM_ENUM_WRAPPER(),
                     DTM_ENUM_WRAPPER w3 = DTM_ENUM_WRAPPER(),
                     DTM_ENUM_WRAPPER w4 = DTM_ENUM_WRAPPER(),
                     DTM_ENUM_WRAPPER w5 = DTM_ENUM_WRAPPER()) const override;
    bool set_int_data(int value, const DTM_TREE_DATA_KEY *key) override;
    void dump(std::ostream &os, MEM_STL_STRING prefix) const override;
    void compare(const DTM_TREE_DATA *other_root, std::ostream &os, MEM_STL_STRING prefix,
                 bool compare_values, bool list_equal, float tolerance) const override;
    void scale(float factor, SCALE_TYPE type) override;
    DTM_TREE_DATA *diff_clone_data(const DTM_TREE_DATA *root_tree,
                                   DTM_TREE_DATA *target) const override;
    void resync_data(const DTM_TREE_DATA *root_tree) override;

    int get_value() const { return m_int_data; }

    void operator<<(PDB_DDB_SEGMENT &segment);
    unsigned pdb_class_body_hash() const;
    static PDB_VIRTUAL_CLASS_THUNK<DTM_TREE_INT_DATA, DTM_TREE_DATA> s_thunk;

protected:
    DTM_TREE_DATA *clone_entry(const DTM_TREE_DATA *beside) const override;

private:
    friend struct DTM_TREE_ENTRY_OPS<DTM_TREE_INT_DATA>;
    int m_int_data;
};

class DTM_TREE_FLOAT_DATA : public DTM_TREE_DATA {
public:
    DTM_TREE_FLOAT_DATA();
    DTM_TREE_FLOAT_DATA(double value, const DTM_TREE_DATA_KEY *key, const DTM_TREE_DATA *left,
                        const DTM_TREE_DATA *right, short balance);

    PDB_CLASS_INFO *pdb_class_info() override;
    PDB_CLASS_INFO *pdb_class_info() const override;
    void serialize(PDB_SEGMENT &segment) override;
    bool is_auto_match_pdb_xfr(PDB_VIRTUAL_OBJECT_BASE *other, PDB_MATCH_DATA *data) const override;

    using DTM_TREE_DATA::get_int_data;
    DTM_TREE_DATA *add_float_data(double value, const DTM_TREE_DATA_KEY *key) override;
    double get_float_data(const DTM_TREE_DATA_KEY *key) const override;
    double get_float_data(short num, DTM_ENUM_WRAPPER w1, DTM_ENUM_WRAPPER w2 = DTM_ENUM_WRAPPER(),
                          DTM_ENUM_WRAPPER w3 = DTM_ENUM_WRAPPER(),
                          DTM_ENUM_WRAPPER w4 = DTM_ENUM_WRAPPER(),
                          DTM_ENUM_WRAPPER w5 = DTM_ENUM_WRAPPER()) const override;
    bool set_float_data(double value, const DTM_TREE_DATA_KEY *key) override;
    void dump(std::ostream &os, MEM_STL_STRING prefix) const override;
    void compare(const DTM_TREE_DATA *other_root, std::ostream &os, MEM_STL_STRING prefix,
                 bool compare_values, bool list_equal, float tolerance) const override;
    void scale(float factor, SCALE_TYPE type) override;
    DTM_TREE_DATA *diff_clone_data(const DTM_TREE_DATA *root_tree,
                                   DTM_TREE_DATA *target) const override;
    void resync_data(const DTM_TREE_DATA *root_tree) override;

    double get_value() const { return m_float_data; }

    void operator<<(PDB_DDB_SEGMENT &segment);
    unsigned pdb_class_body_hash() const;
    static PDB_VIRTUAL_CLASS_THUNK<DTM_TREE_FLOAT_DATA, DTM_TREE_DATA> s_thunk;

protected:
    DTM_TREE_DATA *clone_entry(const DTM_TREE_DATA *beside) const override;

private:
    friend struct DTM_TREE_ENTRY_OPS<DTM_TREE_FLOAT_DATA>;
    double m_float_data;
};

#endif
