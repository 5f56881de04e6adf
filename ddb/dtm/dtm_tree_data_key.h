/*
 * dtm_tree_data_key: the enum wrapper, which tags one value of any of the
 * timing, port, resource-element and I/O-standard enumerations (or a plain
 * int) with its family, and the tree-data key, an ordered sequence of one
 * to five wrappers that keys an entry of a delay tree.
 */
#ifndef DTM_TREE_DATA_KEY_H
#define DTM_TREE_DATA_KEY_H

#include "dtm_defs.h"

enum ENUM_TYPE : int32_t {
    ENUM_TYPE_NONE = 0,
    ENUM_TYPE_DTM = 1,
    ENUM_TYPE_BURIED_PORT = 2,
    ENUM_TYPE_INPUT_PORT = 3,
    ENUM_TYPE_OUTPUT_PORT = 4,
    ENUM_TYPE_RE = 5,
    ENUM_TYPE_IO_STANDARD = 6,
    ENUM_TYPE_INTEGER = 7,
    ENUM_TYPE_UNRECOGNISED = 8
};

/* Families 2 to 7 store their value + 1, so that a wrapper made from a
 * keyword equals the one made from the enumerator; -1 means invalid. */
class DTM_ENUM_WRAPPER : public MEM_OBJECT {
public:
    DTM_ENUM_WRAPPER();
    DTM_ENUM_WRAPPER(DTM_ENUM value);
    DTM_ENUM_WRAPPER(DB_BURIED_PORT_TYPE value);
    DTM_ENUM_WRAPPER(DB_INPUT_PORT_TYPE value);
    DTM_ENUM_WRAPPER(DB_OUTPUT_PORT_TYPE value);
    DTM_ENUM_WRAPPER(CDB_RE_TYPE value);
    DTM_ENUM_WRAPPER(DEV_IO_STANDARD_ENUM value);
    DTM_ENUM_WRAPPER(int value);
    /* The first family whose translator knows the text, asked in the order
     * timing, input port, buried port, output port, resource element, I/O
     * standard; type 8 and id -1 when none does. */
    explicit DTM_ENUM_WRAPPER(const char *text);

    void initialize(ENUM_TYPE type, int id);
    ENUM_TYPE get_enum_type() const { return m_enum_type; }
    int get_enum_id() const { return m_enum_id; }
    bool is_invalid() const { return m_enum_id == -1; }

    DTM_ENUM_WRAPPER &operator=(const DTM_ENUM_WRAPPER &other);
    DTM_ENUM_WRAPPER(const DTM_ENUM_WRAPPER &other) = default;

    /* Negative, 0 or positive: by id first, then by family. */
    int compare_enum(const DTM_ENUM_WRAPPER &other) const
    {
        // Only the sign matters; comparing keeps extreme ids from overflowing.
        if (m_enum_id != other.m_enum_id)
            return m_enum_id < other.m_enum_id ? -1 : 1;
        if (m_enum_type != other.m_enum_type)
            return m_enum_type < other.m_enum_type ? -1 : 1;
        return 0;
    }
    bool operator>(const DTM_ENUM_WRAPPER &o) const { return compare_enum(o) > 0; }
    bool operator<(const DTM_ENUM_WRAPPER &o) const { return compare_enum(o) < 0; }
    bool operator>=(const DTM_ENUM_WRAPPER &o) const { return compare_enum(o) >= 0; }
    bool operator<=(const DTM_ENUM_WRAPPER &o) const { return compare_enum(o) <= 0; }
    bool operator==(const DTM_ENUM_WRAPPER &o) const { return compare_enum(o) == 0; }

    /* The keyword of the value; "" for types 0, 7 and 8. */
    const char *get_string() const;

    static bool recognize_enum_type_by_string(const char *text);

    /* Persistence. */
    void serialize(PDB_SEGMENT &segment);
    void operator<<(PDB_DDB_SEGMENT &segment);
    void operator<<(const PDB_SET_LAST_THIS_PTR &p);
    static PDB_CLASS_INFO *pdb_class_info();
    static unsigned pdb_class_body_hash();
    bool is_auto_match_pdb_xfr(DTM_ENUM_WRAPPER *other, PDB_MATCH_DATA *data) const;
    static PDB_BASE_CLASS_THUNK<DTM_ENUM_WRAPPER> s_base_thunk;

    /* The enumerator of a stored id of families 2 to 7 (id - 1, computed
     * without overflow). */
    int get_value() const;

private:
    ENUM_TYPE m_enum_type;
    int m_enum_id;
};

class DTM_TREE_DATA_KEY : public MEM_OBJECT {
public:
    /* The first num wrappers (1 to 5; another count is reported). */
    DTM_TREE_DATA_KEY(short num, DTM_ENUM_WRAPPER w1 = DTM_ENUM_WRAPPER(),
                      DTM_ENUM_WRAPPER w2 = DTM_ENUM_WRAPPER(),
                      DTM_ENUM_WRAPPER w3 = DTM_ENUM_WRAPPER(),
                      DTM_ENUM_WRAPPER w4 = DTM_ENUM_WRAPPER(),
                      DTM_ENUM_WRAPPER w5 = DTM_ENUM_WRAPPER());
    /* The archive's default: no array, count 0. */
    DTM_TREE_DATA_KEY();
    ~DTM_TREE_DATA_KEY();
    DTM_TREE_DATA_KEY(const DTM_TREE_DATA_KEY &) = delete;
    DTM_TREE_DATA_KEY &operator=(const DTM_TREE_DATA_KEY &) = delete;

    DTM_TREE_DATA_KEY *clone() const;
    /* A copy of from, built in storage with its wrappers right behind it
     * (block_size(from's count) bytes, aligned for a key): the key of a
     * delay-tree entry made in one block with its key.  Its destructor
     * releases nothing; the block goes with the entry. */
    static DTM_TREE_DATA_KEY *copy_into(void *storage, const DTM_TREE_DATA_KEY &from);
    static size_t block_size(const DTM_TREE_DATA_KEY &from);
    bool in_block() const { return m_in_block; }
    /* Wrapper by wrapper; when one key is a prefix of the other, the longer
     * is greater. */
    int compare_key(const DTM_TREE_DATA_KEY &other) const
    {
        short na = m_id ? m_num_wrapper : 0;
        short nb = other.m_id ? other.m_num_wrapper : 0;
        for (short i = 0; i < na && i < nb; i++) {
            int c = m_id[i].compare_enum(other.m_id[i]);
            if (c)
                return c;
        }
        if (na == nb)
            return 0;
        return na > nb ? 1 : -1;
    }
    /* Each wrapper's text followed by a tab (an int wrapper as its digits). */
    MEM_STL_STRING get_string() const;

    short get_num_wrapper() const { return m_num_wrapper; }
    const DTM_ENUM_WRAPPER &get_wrapper(int i) const { return m_id[i]; }

    /* Persistence. */
    void serialize(PDB_SEGMENT &segment);
    void operator<<(PDB_DDB_SEGMENT &segment);
    void operator<<(const PDB_SET_LAST_THIS_PTR &p);
    static PDB_CLASS_INFO *pdb_class_info();
    static unsigned pdb_class_body_hash();
    static PDB_BASE_CLASS_THUNK<DTM_TREE_DATA_KEY> s_base_thunk;

private:
    /* Releases m_id unless it lies in the key's own block. */
    void release_array();

    DTM_ENUM_WRAPPER *m_id;
    short m_num_wrapper;
    /* The key and its wrappers lie in a block that its owner releases
     * (copy_into); not persisted. */
    bool m_in_block = false;
};

#endif
