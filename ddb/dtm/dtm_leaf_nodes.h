/*
 * The leaf node kinds: each keeps one family of delays in its delay tree,
 * keyed by a fixed tuple of enumeration values.
 */
#ifndef DTM_LEAF_NODES_H
#define DTM_LEAF_NODES_H

#include "dtm_node.h"

/* What every kind has: construction (writable, or the archive's default,
 * which is not), its registration and persistence members, and clone. */
#define DTM_LEAF_KIND_MEMBERS(CLASS)                                                               \
    explicit CLASS(bool writable);                                                                 \
    CLASS();                                                                                       \
    PDB_CLASS_INFO *pdb_class_info() override;                                                     \
    PDB_CLASS_INFO *pdb_class_info() const override;                                               \
    void serialize(PDB_SEGMENT &segment) override;                                                 \
    bool is_auto_match_pdb_xfr(PDB_VIRTUAL_OBJECT_BASE *other, PDB_MATCH_DATA *data)               \
        const override;                                                                            \
    unsigned pdb_class_body_hash() const;                                                          \
    DTM_NODE *clone(MEM_SEGMENT *segment, bool deep, bool with_data) const override;               \
    static PDB_VIRTUAL_CLASS_THUNK<CLASS, DTM_NODE> s_thunk;

// The table, I/O-standard, float-table and integer kinds and the
// port-to-port sub-nodes give their operations without a path; those hide
// the path forms of DTM_NODE on purpose (DTM_NODE reaches them by class).

class DTM_MICRO_NODE : public DTM_NODE {
public:
    // The macro has to stand under public, because what it declares takes the access level in
    // force there, and it ends with its own semicolon. It declares without defining: a new kind
    // also needs bodies for these members and a definition of the static s_thunk in a source file.
    DTM_LEAF_KIND_MEMBERS(DTM_MICRO_NODE)
    int get_micro_node_delay(DTM_ENUM e, DTM_PATH_PARAMS) const override;
    // In setters and adders the value comes first, then the key in the getter's order, then the
    // path. Setting returns false while the node has no delay tree, so a first delay has to go in
    // through add_micro_node_delay.
    bool set_micro_node_delay(int value, DTM_ENUM e, DTM_PATH_PARAMS) override;
    bool add_micro_node_delay(int value, DTM_ENUM e, DTM_PATH_PARAMS) override;
};

// The key is the ordered pair e1, e2. Both have the same type, so the compiler accepts a call that
// swaps them.
class DTM_TABLE_NODE : public DTM_NODE {
public:
    DTM_LEAF_KIND_MEMBERS(DTM_TABLE_NODE)
    virtual int get_table_node_delay(DTM_ENUM e1, DTM_ENUM e2) const;
    // These are new virtual functions and not overrides: a call made with a path through a
    // DTM_NODE reference is not dispatched here, so the caller must hold the concrete class.
    virtual bool set_table_node_delay(int value, DTM_ENUM e1, DTM_ENUM e2);
    virtual bool add_table_node_delay(int value, DTM_ENUM e1, DTM_ENUM e2);
};

// The key mixes two enumerations, the I/O standard first and the DTM_ENUM second, with no path.
class DTM_IO_STANDARD_NODE : public DTM_NODE {
public:
    DTM_LEAF_KIND_MEMBERS(DTM_IO_STANDARD_NODE)
    virtual int get_io_standard_node_delay(DEV_IO_STANDARD_ENUM io, DTM_ENUM e) const;
    virtual bool set_io_standard_node_delay(int value, DEV_IO_STANDARD_ENUM io, DTM_ENUM e);
    virtual bool add_io_standard_node_delay(int value, DEV_IO_STANDARD_ENUM io, DTM_ENUM e);
};

// Same key shape as DTM_TABLE_NODE, but the delays are doubles. The two must not be mixed up: a
// value of 2.7 passed to the integer table's setter would silently become 2.
class DTM_FLOAT_TABLE_NODE : public DTM_NODE {
public:
    DTM_LEAF_KIND_MEMBERS(DTM_FLOAT_TABLE_NODE)
    virtual double get_float_table_node_delay(DTM_ENUM e1, DTM_ENUM e2) const;
    virtual bool set_float_table_node_delay(double value, DTM_ENUM e1, DTM_ENUM e2);
    virtual bool add_float_table_node_delay(double value, DTM_ENUM e1, DTM_ENUM e2);
};

// Keyed by a buried port and a DTM_ENUM. The operations carry a path and override those of
// DTM_NODE, so they can be called through the base class.
class DTM_FF_NODE : public DTM_NODE {
public:
    DTM_LEAF_KIND_MEMBERS(DTM_FF_NODE)
    int get_ff_node_delay(DB_BURIED_PORT_TYPE port, DTM_ENUM e, DTM_PATH_PARAMS) const override;
    bool set_ff_node_delay(int value, DB_BURIED_PORT_TYPE port, DTM_ENUM e,
                           DTM_PATH_PARAMS) override;
    bool add_ff_node_delay(int value, DB_BURIED_PORT_TYPE port, DTM_ENUM e,
                           DTM_PATH_PARAMS) override;
};

// The key is a single CDB_RE_TYPE; no DTM_ENUM takes part in it.
class DTM_RE_NODE : public DTM_NODE {
public:
    DTM_LEAF_KIND_MEMBERS(DTM_RE_NODE)
    int get_re_node_delay(CDB_RE_TYPE re, DTM_PATH_PARAMS) const override;
    bool set_re_node_delay(int value, CDB_RE_TYPE re, DTM_PATH_PARAMS) override;
    bool add_re_node_delay(int value, CDB_RE_TYPE re, DTM_PATH_PARAMS) override;
};

// The key has three parts: two CDB_RE_TYPE values and a DTM_ENUM. As re1 and re2 share a type,
// their order is up to the caller and is not checked at compile time.
class DTM_RE_TABLE_NODE : public DTM_NODE {
public:
    DTM_LEAF_KIND_MEMBERS(DTM_RE_TABLE_NODE)
    int get_re_table_node_delay(CDB_RE_TYPE re1, CDB_RE_TYPE re2, DTM_ENUM e,
                                DTM_PATH_PARAMS) const override;
    bool set_re_table_node_delay(int value, CDB_RE_TYPE re1, CDB_RE_TYPE re2, DTM_ENUM e,
                                 DTM_PATH_PARAMS) override;
    bool add_re_table_node_delay(int value, CDB_RE_TYPE re1, CDB_RE_TYPE re2, DTM_ENUM e,
                                 DTM_PATH_PARAMS) override;
};

// Keyed by the re value first and the input port second. The methods say re_port, without "input",
// so the kind of port shows in the parameter type alone.
class DTM_RE_INPUT_PORT_NODE : public DTM_NODE {
public:
    DTM_LEAF_KIND_MEMBERS(DTM_RE_INPUT_PORT_NODE)
    int get_re_port_node_delay(CDB_RE_TYPE re, DB_INPUT_PORT_TYPE port,
                               DTM_PATH_PARAMS) const override;
    bool set_re_port_node_delay(int value, CDB_RE_TYPE re, DB_INPUT_PORT_TYPE port,
                                DTM_PATH_PARAMS) override;
    bool add_re_port_node_delay(int value, CDB_RE_TYPE re, DB_INPUT_PORT_TYPE port,
                                DTM_PATH_PARAMS) override;
};

// The mirror of DTM_RE_INPUT_PORT_NODE: here the port, an output port, comes before the re value,
// and the method names follow that order (port_re against re_port).
class DTM_OUTPUT_PORT_RE_NODE : public DTM_NODE {
public:
    DTM_LEAF_KIND_MEMBERS(DTM_OUTPUT_PORT_RE_NODE)
    int get_port_re_node_delay(DB_OUTPUT_PORT_TYPE port, CDB_RE_TYPE re,
                               DTM_PATH_PARAMS) const override;
    bool set_port_re_node_delay(int value, DB_OUTPUT_PORT_TYPE port, CDB_RE_TYPE re,
                                DTM_PATH_PARAMS) override;
    bool add_port_re_node_delay(int value, DB_OUTPUT_PORT_TYPE port, CDB_RE_TYPE re,
                                DTM_PATH_PARAMS) override;
};

// Holds doubles under a three-part key. Its operations are named rc_float and not node_delay,
// unlike those of the neighbouring kinds, and they override the path forms of the base.
class DTM_RC_NODE : public DTM_NODE {
public:
    DTM_LEAF_KIND_MEMBERS(DTM_RC_NODE)
    double get_rc_float(CDB_RE_TYPE re, DTM_ENUM e1, DTM_ENUM e2, DTM_PATH_PARAMS) const override;
    bool set_rc_float(double value, CDB_RE_TYPE re, DTM_ENUM e1, DTM_ENUM e2,
                      DTM_PATH_PARAMS) override;
    bool add_rc_float(double value, CDB_RE_TYPE re, DTM_ENUM e1, DTM_ENUM e2,
                      DTM_PATH_PARAMS) override;
};

// The second part of the key is a plain int, not an enumeration value, so the type puts no bound
// on it.
class DTM_INTEGER_NODE : public DTM_NODE {
public:
    DTM_LEAF_KIND_MEMBERS(DTM_INTEGER_NODE)
    virtual int get_integer_node_delay(DTM_ENUM e, int number) const;
    // Adding and reading take no path and need the concrete class, while setting takes one and
    // overrides the base's form. In both writers value and number are ints: swapping them
    // compiles.
    virtual bool add_integer_node_delay(int value, DTM_ENUM e, int number);
    bool set_integer_node_delay(int value, DTM_ENUM e, int number, DTM_PATH_PARAMS) override;
};

// The four port-to-port kinds differ in the port types of from and to. Their operations are not
// virtual, so the static type of the pointer decides which class's version runs.
class DTM_P2P_IN_OUT_NODE : public DTM_NODE {
public:
    DTM_LEAF_KIND_MEMBERS(DTM_P2P_IN_OUT_NODE)
    int get_p2p_node_delay(DB_INPUT_PORT_TYPE from, DB_OUTPUT_PORT_TYPE to, DTM_ENUM e) const;
    bool set_p2p_node_delay(int value, DB_INPUT_PORT_TYPE from, DB_OUTPUT_PORT_TYPE to, DTM_ENUM e);
    bool add_p2p_node_delay(int value, DB_INPUT_PORT_TYPE from, DB_OUTPUT_PORT_TYPE to, DTM_ENUM e);
};

class DTM_P2P_IN_BURIED_NODE : public DTM_NODE {
public:
    DTM_LEAF_KIND_MEMBERS(DTM_P2P_IN_BURIED_NODE)
    int get_p2p_node_delay(DB_INPUT_PORT_TYPE from, DB_BURIED_PORT_TYPE to, DTM_ENUM e) const;
    bool set_p2p_node_delay(int value, DB_INPUT_PORT_TYPE from, DB_BURIED_PORT_TYPE to, DTM_ENUM e);
    bool add_p2p_node_delay(int value, DB_INPUT_PORT_TYPE from, DB_BURIED_PORT_TYPE to, DTM_ENUM e);
};

// The same operations with a buried port as the start and an output port as the end.
class DTM_P2P_BURIED_OUT_NODE : public DTM_NODE {
public:
    DTM_LEAF_KIND_MEMBERS(DTM_P2P_BURIED_OUT_NODE)
    int get_p2p_node_delay(DB_BURIED_PORT_TYPE from, DB_OUTPUT_PORT_TYPE to, DTM_ENUM e) const;
    bool set_p2p_node_delay(int value, DB_BURIED_PORT_TYPE from, DB_OUTPUT_PORT_TYPE to,
                            DTM_ENUM e);
    bool add_p2p_node_delay(int value, DB_BURIED_PORT_TYPE from, DB_OUTPUT_PORT_TYPE to,
                            DTM_ENUM e);
};

// With both ends of type DB_BURIED_PORT_TYPE, a call that reverses from and to compiles without
// complaint, which is not so for the three kinds above.
class DTM_P2P_BURIED_BURIED_NODE : public DTM_NODE {
public:
    DTM_LEAF_KIND_MEMBERS(DTM_P2P_BURIED_BURIED_NODE)
    int get_p2p_node_delay(DB_BURIED_PORT_TYPE from, DB_BURIED_PORT_TYPE to, DTM_ENUM e) const;
    bool set_p2p_node_delay(int value, DB_BURIED_PORT_TYPE from, DB_BURIED_PORT_TYPE to,
                            DTM_ENUM e);
    bool add_p2p_node_delay(int value, DB_BURIED_PORT_TYPE from, DB_BURIED_PORT_TYPE to,
                            DTM_ENUM e);
};

#endif
