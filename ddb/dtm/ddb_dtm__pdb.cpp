/*
 * Persistence of the timing-model classes: the member transfers of every
 * persisted class, their body hashes and their registration with the
 * archive.  The registrations run at static initialisation in this one
 * unit, in a fixed order (each base before the classes derived from it),
 * after the library's memory module is named.
 */
#define DTM_SOURCE "ddb/dtm/ddb_dtm__pdb"
#include "dtm_data_class.h"
#include "dtm_gen.h"
#include "dtm_node.h"
#include "dtm_p2p_node.h"
#include "dtm_tree_data.h"
#include "dtm_tree_data_key.h"

/* ---- body hashes ---- */

namespace {

// The multiplier of the 32-bit FNV hash. The products are unsigned, so they wrap modulo 2^32 by
// definition and need no overflow care.
const unsigned FNV_PRIME = 16777619u;

// One xor-then-multiply step in the order of FNV-1a, but on a whole code and not byte by byte.
// From h = 0, code 1 gives 16777619 and code 2 gives 33554438. The multiply after each xor makes
// the result depend on the order of the members as well as on their types.
unsigned mix_code(unsigned h, unsigned code)
{
    return (h ^ code) * FNV_PRIME;
}
unsigned mix_type(unsigned h, const std::type_info &t)
{
    return pdb_type_id_hash(h, t);
}
// The extra multiply sets a pointer to a type apart from the same type held by value, which
// mix_type folds in without it.
unsigned mix_pointer(unsigned h, const std::type_info &t)
{
    return pdb_type_id_hash(h, t) * FNV_PRIME;
}
// Equal to mix_pointer followed by mix_code with a marker of its own, so that a counted array of T
// does not hash as a single pointer to T.
unsigned mix_counted_array(unsigned h, const std::type_info &t)
{
    return ((pdb_type_id_hash(h, t) * FNV_PRIME) ^ 0x2E792BB2u) * FNV_PRIME;
}

// Codes of the built-in member types. They go into the body hashes, so changing a value changes
// the hash of each class that has such a member.
const unsigned CODE_BOOL = 1, CODE_SHORT = 2, CODE_INT = 4, CODE_DOUBLE = 21;

// Like the hash functions below, this starts from a seed of the class and mixes the members in the
// order in which operator<< transfers them. A member added, removed, retyped or moved there has to
// be followed here, or the hash no longer describes the body.
unsigned enum_wrapper_hash()
{
    unsigned h = 0x2095C91Au;
    h = mix_type(h, typeid(ENUM_TYPE));
    return mix_code(h, CODE_INT);
}

// The array of wrappers and its count are two steps, in that order, as the key transfers the array
// first and m_num_wrapper after it.
unsigned tree_data_key_hash()
{
    unsigned h = 0x3687E4ACu;
    h = mix_counted_array(h, typeid(DTM_ENUM_WRAPPER));
    return mix_code(h, CODE_SHORT);
}

// The left and right subtrees have the same type and are still mixed one after the other: each
// member contributes its own step, so dropping one would change the hash.
unsigned tree_data_hash()
{
    unsigned h = 0x52D95B4Eu;
    h = mix_pointer(h, typeid(DTM_TREE_DATA));
    h = mix_pointer(h, typeid(DTM_TREE_DATA));
    h = mix_pointer(h, typeid(DTM_TREE_DATA_KEY));
    return mix_code(h, CODE_SHORT);
}

unsigned node_hash()
{
    unsigned h = 0xEE715A2Bu;
    h = mix_type(h, typeid(MEM_STL_VECTOR<DTM_NODE *>));
    h = mix_type(h, typeid(DTM_NODE_ENUM));
    h = mix_code(h, CODE_BOOL);
    h = mix_type(h, typeid(MEM_STL_STRING));
    h = mix_code(h, CODE_SHORT);
    h = mix_code(h, CODE_SHORT);
    h = mix_pointer(h, typeid(DTM_TREE_DATA));
    return mix_pointer(h, typeid(DTM_NODE));
}

// Describes the texts as the string and token-list members that travel, not as the shared block
// that holds them in memory.
unsigned line_node_hash()
{
    unsigned h = 0x654F1850u;
    h = mix_code(h, CODE_INT);
    h = mix_code(h, CODE_BOOL);
    h = mix_code(h, CODE_BOOL);
    h = mix_type(h, typeid(MEM_STL_STRING));
    h = mix_type(h, typeid(MEM_STL_STRING));
    h = mix_type(h, typeid(DTM_TOKEN_LISTS));
    h = mix_type(h, typeid(DTM_TOKEN_LIST));
    h = mix_type(h, typeid(DTM_TOKEN_LIST));
    // Four steps for the scalers, offsets, bins and versions, which follow the modifiers in the
    // transfer.
    for (int i = 0; i < 4; i++)
        h = mix_type(h, typeid(DTM_TOKEN_LISTS));
    h = mix_pointer(h, typeid(DTM_LINE_NODE));
    return mix_pointer(h, typeid(DTM_LINE_NODE));
}

unsigned base_data_hash()
{
    unsigned h = 0x3515CA44u;
    h = mix_type(h, typeid(DTM_ENUM));
    h = mix_pointer(h, typeid(DTM_BASE_DATA));
    return mix_pointer(h, typeid(DTM_BASE_DATA));
}

// Covers the member this kind adds. The part inherited from DTM_BASE_DATA has its own hash,
// base_data_hash, and is not mixed in again.
unsigned int_data_hash()
{
    return mix_code(0x72E70A90u, CODE_INT);
}
unsigned float_data_hash()
{
    return mix_code(0x4727C325u, CODE_DOUBLE);
}
unsigned ptr_data_hash()
{
    return mix_pointer(0x4A7EDD51u, typeid(DTM_BASE_DATA));
}

/* Every leaf kind transfers the DTM_NODE body and nothing of its own. */
const unsigned LEAF_KIND_HASH = 0xE2417A1Du;

// DTM_P2P_NODE adds four pointers to the node body, so it cannot share LEAF_KIND_HASH. The
// pointed-to classes differ, and swapping two of them changes the result.
unsigned p2p_node_hash()
{
    unsigned h = 0x0C2A8F53u;
    h = mix_pointer(h, typeid(DTM_P2P_IN_OUT_NODE));
    h = mix_pointer(h, typeid(DTM_P2P_IN_BURIED_NODE));
    h = mix_pointer(h, typeid(DTM_P2P_BURIED_OUT_NODE));
    return mix_pointer(h, typeid(DTM_P2P_BURIED_BURIED_NODE));
}

// The same single step as int_data_hash from another seed. The xor and the multiply by an odd
// number are both reversible modulo 2^32, so two different seeds cannot end in the same hash here.
unsigned tree_int_data_hash()
{
    return mix_code(0xD5AB6F37u, CODE_INT);
}
unsigned tree_float_data_hash()
{
    return mix_code(0x4EE687CCu, CODE_DOUBLE);
}

/* Brackets one class body: the segment's context word, module and source
 * file are kept and restored, and the object is recorded as the class's
 * last transferred one. */
class BODY {
public:
    // The initialiser list reads the context, module and file while they are still those of the
    // enclosing body. Reading them after the calls below would save this body's own values, and
    // the destructor would then restore nothing.
    BODY(PDB_DDB_SEGMENT &s, PDB_CLASS_INFO *info, void *object)
        : m_s(s), m_info(info), m_object(object), m_context(s.context()), m_module(s.module()),
          m_file(s.file())
    {
        m_s.serialize_begin(info, object);
        m_s.set_module(DTM_MODULE);
        m_s.set_file(DTM_SOURCE);
    }
    // Runs whichever way the transfer function is left. Bodies nest: a derived class opens its
    // BODY, then the base opens and closes another inside it, so each restores what it found and
    // the outermost puts back the caller's values last.
    ~BODY()
    {
        m_s.set_context(m_context);
        // The object is recorded at the end of the body, after its members, so nested objects of
        // the same class transferred meanwhile are recorded first and this one replaces them.
        if (m_info)
            m_info->set_last_this(m_object);
        m_s.set_module(m_module);
        m_s.set_file(m_file);
        m_s.serialize_end();
    }
    // A copy would run the destructor a second time, restoring the segment and calling
    // serialize_end twice for one serialize_begin.
    BODY(const BODY &) = delete;
    BODY &operator=(const BODY &) = delete;
    /* Names the member about to be transferred. */
    void member(const char *name, const char *descriptor, int line)
    {
        // The segment takes the line before the descriptor, the reverse of the order used by the
        // callers of member.
        m_s.set_member(name, line, descriptor);
    }

private:
    // Held by reference: the segment must outlive the BODY, which holds for a local in a function
    // that was handed the segment.
    PDB_DDB_SEGMENT &m_s;
    PDB_CLASS_INFO *m_info;
    void *m_object;
    unsigned m_context;
    const char *m_module;
    const char *m_file;
};

// A downcast without a run-time test. Callers must pass a segment that really is a
// PDB_DDB_SEGMENT; the serialize members below rely on this when the archive hands them the
// general type.
PDB_DDB_SEGMENT &ddb(PDB_SEGMENT &s)
{
    return static_cast<PDB_DDB_SEGMENT &>(s);
}

} // namespace

/* ---- registration, in this order ---- */

static MEM_INITIALIZER s_mem_initializer(DTM_MODULE);

// Built first because the node kinds below pass its m_family to their own constructors. Static
// objects of one unit are initialised in the order of their definitions, so moving a derived thunk
// above this line would make it read m_family before it is set.
PDB_VIRTUAL_BASE_CLASS_THUNK<DTM_NODE> DTM_NODE::s_base_thunk(node_hash());
// A plain class with no kinds derived from it here, so it has no family to share; pointers to such
// classes are transferred with m_object_info instead.
PDB_BASE_CLASS_THUNK<DTM_ENUM_WRAPPER> DTM_ENUM_WRAPPER::s_base_thunk(enum_wrapper_hash());
PDB_BASE_CLASS_THUNK<DTM_LINE_NODE> DTM_LINE_NODE::s_base_thunk(line_node_hash());
// The hash passed at registration has to be the one that pdb_class_body_hash of the class returns.
// The leaf kinds use the one constant in both places.
PDB_VIRTUAL_CLASS_THUNK<DTM_FF_NODE, DTM_NODE> DTM_FF_NODE::s_thunk(DTM_NODE::s_base_thunk.m_family,
                                                                    LEAF_KIND_HASH);
PDB_VIRTUAL_CLASS_THUNK<DTM_RE_NODE, DTM_NODE> DTM_RE_NODE::s_thunk(DTM_NODE::s_base_thunk.m_family,
                                                                    LEAF_KIND_HASH);
PDB_VIRTUAL_CLASS_THUNK<DTM_RE_TABLE_NODE, DTM_NODE>
    DTM_RE_TABLE_NODE::s_thunk(DTM_NODE::s_base_thunk.m_family, LEAF_KIND_HASH);
PDB_VIRTUAL_CLASS_THUNK<DTM_RE_INPUT_PORT_NODE, DTM_NODE>
    DTM_RE_INPUT_PORT_NODE::s_thunk(DTM_NODE::s_base_thunk.m_family, LEAF_KIND_HASH);
PDB_VIRTUAL_CLASS_THUNK<DTM_OUTPUT_PORT_RE_NODE, DTM_NODE>
    DTM_OUTPUT_PORT_RE_NODE::s_thunk(DTM_NODE::s_base_thunk.m_family, LEAF_KIND_HASH);
PDB_VIRTUAL_CLASS_THUNK<DTM_TABLE_NODE, DTM_NODE>
    DTM_TABLE_NODE::s_thunk(DTM_NODE::s_base_thunk.m_family, LEAF_KIND_HASH);
PDB_VIRTUAL_CLASS_THUNK<DTM_IO_STANDARD_NODE, DTM_NODE>
    DTM_IO_STANDARD_NODE::s_thunk(DTM_NODE::s_base_thunk.m_family, LEAF_KIND_HASH);
PDB_VIRTUAL_CLASS_THUNK<DTM_FLOAT_TABLE_NODE, DTM_NODE>
    DTM_FLOAT_TABLE_NODE::s_thunk(DTM_NODE::s_base_thunk.m_family, LEAF_KIND_HASH);
PDB_VIRTUAL_CLASS_THUNK<DTM_INTEGER_NODE, DTM_NODE>
    DTM_INTEGER_NODE::s_thunk(DTM_NODE::s_base_thunk.m_family, LEAF_KIND_HASH);
PDB_VIRTUAL_CLASS_THUNK<DTM_RC_NODE, DTM_NODE> DTM_RC_NODE::s_thunk(DTM_NODE::s_base_thunk.m_family,
                                                                    LEAF_KIND_HASH);
PDB_VIRTUAL_CLASS_THUNK<DTM_MICRO_NODE, DTM_NODE>
    DTM_MICRO_NODE::s_thunk(DTM_NODE::s_base_thunk.m_family, LEAF_KIND_HASH);
// The one node kind registered with a computed hash, since it transfers members beyond those of
// DTM_NODE.
PDB_VIRTUAL_CLASS_THUNK<DTM_P2P_NODE, DTM_NODE>
    DTM_P2P_NODE::s_thunk(DTM_NODE::s_base_thunk.m_family, p2p_node_hash());
PDB_VIRTUAL_CLASS_THUNK<DTM_P2P_IN_OUT_NODE, DTM_NODE>
    DTM_P2P_IN_OUT_NODE::s_thunk(DTM_NODE::s_base_thunk.m_family, LEAF_KIND_HASH);
PDB_VIRTUAL_CLASS_THUNK<DTM_P2P_IN_BURIED_NODE, DTM_NODE>
    DTM_P2P_IN_BURIED_NODE::s_thunk(DTM_NODE::s_base_thunk.m_family, LEAF_KIND_HASH);
PDB_VIRTUAL_CLASS_THUNK<DTM_P2P_BURIED_OUT_NODE, DTM_NODE>
    DTM_P2P_BURIED_OUT_NODE::s_thunk(DTM_NODE::s_base_thunk.m_family, LEAF_KIND_HASH);
PDB_VIRTUAL_CLASS_THUNK<DTM_P2P_BURIED_BURIED_NODE, DTM_NODE>
    DTM_P2P_BURIED_BURIED_NODE::s_thunk(DTM_NODE::s_base_thunk.m_family, LEAF_KIND_HASH);
// Starts a second family, apart from that of the nodes: the integer, float and pointer kinds join
// this one.
PDB_VIRTUAL_BASE_CLASS_THUNK<DTM_BASE_DATA> DTM_BASE_DATA::s_base_thunk(base_data_hash());
PDB_VIRTUAL_CLASS_THUNK<DTM_INT_DATA, DTM_BASE_DATA>
    DTM_INT_DATA::s_thunk(DTM_BASE_DATA::s_base_thunk.m_family, int_data_hash());
PDB_VIRTUAL_CLASS_THUNK<DTM_FLOAT_DATA, DTM_BASE_DATA>
    DTM_FLOAT_DATA::s_thunk(DTM_BASE_DATA::s_base_thunk.m_family, float_data_hash());
PDB_VIRTUAL_CLASS_THUNK<DTM_PTR_DATA, DTM_BASE_DATA>
    DTM_PTR_DATA::s_thunk(DTM_BASE_DATA::s_base_thunk.m_family, ptr_data_hash());
// Registered on its own, outside a family, before the tree classes whose m_key points to it.
PDB_BASE_CLASS_THUNK<DTM_TREE_DATA_KEY> DTM_TREE_DATA_KEY::s_base_thunk(tree_data_key_hash());
// Starts the third family, which the two value-carrying tree kinds join just below.
PDB_VIRTUAL_BASE_CLASS_THUNK<DTM_TREE_DATA> DTM_TREE_DATA::s_base_thunk(tree_data_hash());
PDB_VIRTUAL_CLASS_THUNK<DTM_TREE_INT_DATA, DTM_TREE_DATA>
    DTM_TREE_INT_DATA::s_thunk(DTM_TREE_DATA::s_base_thunk.m_family, tree_int_data_hash());
PDB_VIRTUAL_CLASS_THUNK<DTM_TREE_FLOAT_DATA, DTM_TREE_DATA>
    DTM_TREE_FLOAT_DATA::s_thunk(DTM_TREE_DATA::s_base_thunk.m_family, tree_float_data_hash());

/* ---- DTM_NODE ---- */

PDB_CLASS_INFO *DTM_NODE::pdb_class_info()
{
    return s_base_thunk.m_info;
}
PDB_CLASS_INFO *DTM_NODE::pdb_class_info() const
{
    return s_base_thunk.m_info;
}
// Enters the archive's general call into the class's own transfer. The one operator<< serves both
// directions: the segment knows whether it is reading or writing.
void DTM_NODE::serialize(PDB_SEGMENT &s)
{
    *this << ddb(s);
}
// Recomputed from the same function that fed s_base_thunk, so the registered hash and the one
// reported here cannot drift apart.
unsigned DTM_NODE::pdb_class_body_hash() const
{
    return node_hash();
}

/* A child is a node with an identifier: what add_node (and so clone)
 * requires of every node below another. */
static bool is_child_node(const PDB_VIRTUAL_OBJECT_BASE *target)
{
    // The cast gives null for a null target as well as for an object that is not a node, so both
    // are refused as children.
    const DTM_NODE *n = dynamic_cast<const DTM_NODE *>(target);
    return n && n->get_id() != DTM_NODE_NONE;
}

// Transfers the node body for DTM_NODE itself and for the kinds derived from it. On reading, the
// values land in the same members they are written from, so the order of the steps is the format
// of the body and must stay that of node_hash.
void DTM_NODE::operator<<(PDB_DDB_SEGMENT &s)
{
    PDB_VIRTUAL_OBJECT_INFO *family = s_base_thunk.m_family;
    // Opened before the first member is named and closed when the function returns, also for a
    // derived kind: the object is then recorded with DTM_NODE's class information.
    BODY body(s, s_base_thunk.m_info, this);
    body.member("m_nodes", "MEM_STL_VECTOR<DTM_NODE*>", __LINE__);
    // The vector helper calls this for each element. The pointer is taken by reference so that a
    // pointer read from the archive lands in the vector, and is_child_node decides whether its
    // target may stand there.
    pdb_xfr_vector(s, m_nodes, [family](PDB_SEGMENT &seg, DTM_NODE *&n) {
        pdb_xfr_accepted_ptr(seg, n, family, &is_child_node);
    });
    body.member("m_id", "DTM_NODE_ENUM", __LINE__);
    // A node of a kind is built with its kind's identifier, which nothing
    // changes (clone makes a copy with it): a read one must have it too.
    DTM_NODE_ENUM kind = m_id;
    // The value comes back as the result and has to be assigned, unlike xfr_short and the string
    // helper, which work on the member itself. The old identifier was saved just above, because
    // this line overwrites it.
    m_id = static_cast<DTM_NODE_ENUM>(s.xfr_enum(m_id));
    // An object whose identifier was DTM_NODE_NONE before the read takes whichever one arrives.
    // One built with a kind's identifier fails the archive if another arrives, as it would
    // otherwise claim to be a kind that its class is not. Writing skips the test.
    if (s.is_reading() && kind != DTM_NODE_NONE && m_id != kind)
        s.fail();
    body.member("m_writable", "bool", __LINE__);
    m_writable = s.xfr_bool(m_writable);
    body.member("m_description", "MEM_STL_STRING", __LINE__);
    pdb_xfr_string(s, m_description);
    body.member("m_version", "DTM_SHORT", __LINE__);
    s.xfr_short(m_version);
    body.member("m_bin", "DTM_SHORT", __LINE__);
    s.xfr_short(m_bin);
    body.member("m_data_root", "DTM_TREE_DATA*", __LINE__);
    // The delay tree belongs to another family than the nodes, so the family captured above would
    // not do here.
    pdb_xfr_ptr(s, m_data_root, DTM_TREE_DATA::s_base_thunk.m_family);
    // A link points into another part of the tree; it owns nothing.
    body.member("m_linked_node", "DTM_NODE*", __LINE__);
    pdb_xfr_ptr(s, m_linked_node, family, false);
}

// Transfers nothing: it records the given pointer as the last object of the class, the same step
// that BODY takes at the end of a body.
void DTM_NODE::operator<<(const PDB_SET_LAST_THIS_PTR &p)
{
    s_base_thunk.m_info->set_last_this(p.m_ptr);
}

// Each node kind returns the information of its own s_thunk. Inheriting the DTM_NODE version would
// report the base class for a derived object.
PDB_CLASS_INFO *DTM_FF_NODE::pdb_class_info()
{
    return s_thunk.m_info;
}
PDB_CLASS_INFO *DTM_FF_NODE::pdb_class_info() const
{
    return s_thunk.m_info;
}
void DTM_FF_NODE::serialize(PDB_SEGMENT &s)
{
    // Uses the base transfer directly and opens no BODY of its own, as there is no further member
    // to bracket. The call during the transfer that records the object therefore goes to
    // DTM_NODE's class information, not to s_thunk.
    DTM_NODE::operator<<(ddb(s));
}
unsigned DTM_FF_NODE::pdb_class_body_hash() const
{
    return LEAF_KIND_HASH;
}

PDB_CLASS_INFO *DTM_RE_NODE::pdb_class_info()
{
    return s_thunk.m_info;
}
PDB_CLASS_INFO *DTM_RE_NODE::pdb_class_info() const
{
    return s_thunk.m_info;
}
void DTM_RE_NODE::serialize(PDB_SEGMENT &s)
{
    DTM_NODE::operator<<(ddb(s));
}
// A leaf kind that gains a persisted member needs more than a new hash: it also needs an
// operator<< that opens a BODY and calls the base first, as DTM_P2P_NODE has, and the same hash at
// its registration.
unsigned DTM_RE_NODE::pdb_class_body_hash() const
{
    return LEAF_KIND_HASH;
}

PDB_CLASS_INFO *DTM_RE_TABLE_NODE::pdb_class_info()
{
    return s_thunk.m_info;
}
PDB_CLASS_INFO *DTM_RE_TABLE_NODE::pdb_class_info() const
{
    return s_thunk.m_info;
}
void DTM_RE_TABLE_NODE::serialize(PDB_SEGMENT &s)
{
    DTM_NODE::operator<<(ddb(s));
}
unsigned DTM_RE_TABLE_NODE::pdb_class_body_hash() const
{
    return LEAF_KIND_HASH;
}

PDB_CLASS_INFO *DTM_RE_INPUT_PORT_NODE::pdb_class_info()
{
    return s_thunk.m_info;
}
PDB_CLASS_INFO *DTM_RE_INPUT_PORT_NODE::pdb_class_info() const
{
    return s_thunk.m_info;
}
void DTM_RE_INPUT_PORT_NODE::serialize(PDB_SEGMENT &s)
{
    // Which kind the object is does not come from this call: the bytes are those of a DTM_NODE
    // body, and the check on m_id there ties them to the kind.
    DTM_NODE::operator<<(ddb(s));
}
unsigned DTM_RE_INPUT_PORT_NODE::pdb_class_body_hash() const
{
    return LEAF_KIND_HASH;
}

PDB_CLASS_INFO *DTM_OUTPUT_PORT_RE_NODE::pdb_class_info()
{
    return s_thunk.m_info;
}
PDB_CLASS_INFO *DTM_OUTPUT_PORT_RE_NODE::pdb_class_info() const
{
    return s_thunk.m_info;
}
void DTM_OUTPUT_PORT_RE_NODE::serialize(PDB_SEGMENT &s)
{
    DTM_NODE::operator<<(ddb(s));
}
unsigned DTM_OUTPUT_PORT_RE_NODE::pdb_class_body_hash() const
{
    return LEAF_KIND_HASH;
}

PDB_CLASS_INFO *DTM_TABLE_NODE::pdb_class_info()
{
    return s_thunk.m_info;
}
PDB_CLASS_INFO *DTM_TABLE_NODE::pdb_class_info() const
{
    return s_thunk.m_info;
}
void DTM_TABLE_NODE::serialize(PDB_SEGMENT &s)
{
    DTM_NODE::operator<<(ddb(s));
}
unsigned DTM_TABLE_NODE::pdb_class_body_hash() const
{
    return LEAF_KIND_HASH;
}

PDB_CLASS_INFO *DTM_IO_STANDARD_NODE::pdb_class_info()
{
    return s_thunk.m_info;
}
PDB_CLASS_INFO *DTM_IO_STANDARD_NODE::pdb_class_info() const
{
    return s_thunk.m_info;
}
void DTM_IO_STANDARD_NODE::serialize(PDB_SEGMENT &s)
{
    // The children, description and delay tree of this kind are all members of DTM_NODE, so the
    // base transfer carries them.
    DTM_NODE::operator<<(ddb(s));
}
unsigned DTM_IO_STANDARD_NODE::pdb_class_body_hash() const
{
    return LEAF_KIND_HASH;
}

PDB_CLASS_INFO *DTM_FLOAT_TABLE_NODE::pdb_class_info()
{
    return s_thunk.m_info;
}
PDB_CLASS_INFO *DTM_FLOAT_TABLE_NODE::pdb_class_info() const
{
    return s_thunk.m_info;
}
void DTM_FLOAT_TABLE_NODE::serialize(PDB_SEGMENT &s)
{
    DTM_NODE::operator<<(ddb(s));
}
unsigned DTM_FLOAT_TABLE_NODE::pdb_class_body_hash() const
{
    return LEAF_KIND_HASH;
}

PDB_CLASS_INFO *DTM_INTEGER_NODE::pdb_class_info()
{
    return s_thunk.m_info;
}
PDB_CLASS_INFO *DTM_INTEGER_NODE::pdb_class_info() const
{
    return s_thunk.m_info;
}
void DTM_INTEGER_NODE::serialize(PDB_SEGMENT &s)
{
    DTM_NODE::operator<<(ddb(s));
}
unsigned DTM_INTEGER_NODE::pdb_class_body_hash() const
{
    return LEAF_KIND_HASH;
}

PDB_CLASS_INFO *DTM_RC_NODE::pdb_class_info()
{
    return s_thunk.m_info;
}
PDB_CLASS_INFO *DTM_RC_NODE::pdb_class_info() const
{
    return s_thunk.m_info;
}
void DTM_RC_NODE::serialize(PDB_SEGMENT &s)
{
    DTM_NODE::operator<<(ddb(s));
}
unsigned DTM_RC_NODE::pdb_class_body_hash() const
{
    return LEAF_KIND_HASH;
}

PDB_CLASS_INFO *DTM_MICRO_NODE::pdb_class_info()
{
    return s_thunk.m_info;
}
PDB_CLASS_INFO *DTM_MICRO_NODE::pdb_class_info() const
{
    return s_thunk.m_info;
}
void DTM_MICRO_NODE::serialize(PDB_SEGMENT &s)
{
    // As with the other leaf kinds, a change to the DTM_NODE body changes what is stored for this
    // class, while LEAF_KIND_HASH stays as it is; node_hash is the one that reflects it.
    DTM_NODE::operator<<(ddb(s));
}
unsigned DTM_MICRO_NODE::pdb_class_body_hash() const
{
    return LEAF_KIND_HASH;
}

PDB_CLASS_INFO *DTM_P2P_IN_OUT_NODE::pdb_class_info()
{
    return s_thunk.m_info;
}
PDB_CLASS_INFO *DTM_P2P_IN_OUT_NODE::pdb_class_info() const
{
    return s_thunk.m_info;
}
void DTM_P2P_IN_OUT_NODE::serialize(PDB_SEGMENT &s)
{
    // The four end-point combinations are leaf kinds like the rest. The pointers that tie them
    // together sit in DTM_P2P_NODE.
    DTM_NODE::operator<<(ddb(s));
}
unsigned DTM_P2P_IN_OUT_NODE::pdb_class_body_hash() const
{
    return LEAF_KIND_HASH;
}

PDB_CLASS_INFO *DTM_P2P_IN_BURIED_NODE::pdb_class_info()
{
    return s_thunk.m_info;
}
PDB_CLASS_INFO *DTM_P2P_IN_BURIED_NODE::pdb_class_info() const
{
    return s_thunk.m_info;
}
void DTM_P2P_IN_BURIED_NODE::serialize(PDB_SEGMENT &s)
{
    DTM_NODE::operator<<(ddb(s));
}
unsigned DTM_P2P_IN_BURIED_NODE::pdb_class_body_hash() const
{
    return LEAF_KIND_HASH;
}

PDB_CLASS_INFO *DTM_P2P_BURIED_OUT_NODE::pdb_class_info()
{
    return s_thunk.m_info;
}
PDB_CLASS_INFO *DTM_P2P_BURIED_OUT_NODE::pdb_class_info() const
{
    return s_thunk.m_info;
}
void DTM_P2P_BURIED_OUT_NODE::serialize(PDB_SEGMENT &s)
{
    DTM_NODE::operator<<(ddb(s));
}
unsigned DTM_P2P_BURIED_OUT_NODE::pdb_class_body_hash() const
{
    return LEAF_KIND_HASH;
}

PDB_CLASS_INFO *DTM_P2P_BURIED_BURIED_NODE::pdb_class_info()
{
    return s_thunk.m_info;
}
PDB_CLASS_INFO *DTM_P2P_BURIED_BURIED_NODE::pdb_class_info() const
{
    return s_thunk.m_info;
}
void DTM_P2P_BURIED_BURIED_NODE::serialize(PDB_SEGMENT &s)
{
    DTM_NODE::operator<<(ddb(s));
}
unsigned DTM_P2P_BURIED_BURIED_NODE::pdb_class_body_hash() const
{
    return LEAF_KIND_HASH;
}

PDB_CLASS_INFO *DTM_P2P_NODE::pdb_class_info()
{
    return s_thunk.m_info;
}
PDB_CLASS_INFO *DTM_P2P_NODE::pdb_class_info() const
{
    return s_thunk.m_info;
}
// Goes through the class's own operator<<, not that of DTM_NODE, since the four pointers would
// otherwise be left out.
void DTM_P2P_NODE::serialize(PDB_SEGMENT &s)
{
    *this << ddb(s);
}
unsigned DTM_P2P_NODE::pdb_class_body_hash() const
{
    return p2p_node_hash();
}

// Two bodies nest here: the outer one for DTM_P2P_NODE, the inner one for its DTM_NODE part. When
// the inner one closes it restores the outer context, and the four pointers follow under the outer
// body.
void DTM_P2P_NODE::operator<<(PDB_DDB_SEGMENT &s)
{
    // The four target classes are registered in the node family, so their pointers are transferred
    // with DTM_NODE's and not with one of their own.
    PDB_VIRTUAL_OBJECT_INFO *family = DTM_NODE::s_base_thunk.m_family;
    BODY body(s, s_thunk.m_info, this);
    // The base part goes first in both directions. Moving it below the pointers would change the
    // layout of the stored body.
    DTM_NODE::operator<<(s);
    body.member("m_in_out_node", "DTM_P2P_IN_OUT_NODE*", __LINE__);
    pdb_xfr_ptr(s, m_in_out_node, family);
    body.member("m_in_buried_node", "DTM_P2P_IN_BURIED_NODE*", __LINE__);
    pdb_xfr_ptr(s, m_in_buried_node, family);
    body.member("m_buried_out_node", "DTM_P2P_BURIED_OUT_NODE*", __LINE__);
    pdb_xfr_ptr(s, m_buried_out_node, family);
    body.member("m_buried_buried_node", "DTM_P2P_BURIED_BURIED_NODE*", __LINE__);
    pdb_xfr_ptr(s, m_buried_buried_node, family);
}

/* ---- DTM_ENUM_WRAPPER ---- */

void DTM_ENUM_WRAPPER::serialize(PDB_SEGMENT &s)
{
    *this << ddb(s);
}

// The type and the number together name one enumerator. DTM_TREE_DATA_KEY calls this operator
// directly for each element of its array, so a change here also changes the stored form of the
// keys.
void DTM_ENUM_WRAPPER::operator<<(PDB_DDB_SEGMENT &s)
{
    BODY body(s, s_base_thunk.m_info, this);
    body.member("m_enum_type", "ENUM_TYPE", __LINE__);
    m_enum_type = static_cast<ENUM_TYPE>(s.xfr_enum(m_enum_type));
    body.member("m_enum_id", "int", __LINE__);
    s.xfr_int(m_enum_id);
}

void DTM_ENUM_WRAPPER::operator<<(const PDB_SET_LAST_THIS_PTR &p)
{
    s_base_thunk.m_info->set_last_this(p.m_ptr);
}

PDB_CLASS_INFO *DTM_ENUM_WRAPPER::pdb_class_info()
{
    return s_base_thunk.m_info;
}
unsigned DTM_ENUM_WRAPPER::pdb_class_body_hash()
{
    return enum_wrapper_hash();
}

/* ---- DTM_BASE_DATA and its kinds ---- */

PDB_CLASS_INFO *DTM_BASE_DATA::pdb_class_info()
{
    return s_base_thunk.m_info;
}
PDB_CLASS_INFO *DTM_BASE_DATA::pdb_class_info() const
{
    return s_base_thunk.m_info;
}
void DTM_BASE_DATA::serialize(PDB_SEGMENT &s)
{
    *this << ddb(s);
}
unsigned DTM_BASE_DATA::pdb_class_body_hash() const
{
    return base_data_hash();
}

// Transfers the links of a binary tree: the subtrees go through the family, so a child may be of
// the integer, float or pointer kind.
void DTM_BASE_DATA::operator<<(PDB_DDB_SEGMENT &s)
{
    PDB_VIRTUAL_OBJECT_INFO *family = s_base_thunk.m_family;
    BODY body(s, s_base_thunk.m_info, this);
    body.member("m_enum", "DTM_ENUM", __LINE__);
    m_enum = s.xfr_enum(m_enum);
    body.member("m_left", "DTM_BASE_DATA*", __LINE__);
    pdb_xfr_ptr(s, m_left, family);
    body.member("m_right", "DTM_BASE_DATA*", __LINE__);
    pdb_xfr_ptr(s, m_right, family);
}

PDB_CLASS_INFO *DTM_INT_DATA::pdb_class_info()
{
    return s_thunk.m_info;
}
PDB_CLASS_INFO *DTM_INT_DATA::pdb_class_info() const
{
    return s_thunk.m_info;
}
void DTM_INT_DATA::serialize(PDB_SEGMENT &s)
{
    *this << ddb(s);
}
unsigned DTM_INT_DATA::pdb_class_body_hash() const
{
    return int_data_hash();
}

// The pattern of the data kinds: open the body of the derived class, transfer the base part with
// its links, then the one value the kind adds. The hash of the kind covers that value alone.
void DTM_INT_DATA::operator<<(PDB_DDB_SEGMENT &s)
{
    BODY body(s, s_thunk.m_info, this);
    DTM_BASE_DATA::operator<<(s);
    body.member("m_int_value", "int", __LINE__);
    s.xfr_int(m_int_value);
}

PDB_CLASS_INFO *DTM_FLOAT_DATA::pdb_class_info()
{
    return s_thunk.m_info;
}
PDB_CLASS_INFO *DTM_FLOAT_DATA::pdb_class_info() const
{
    return s_thunk.m_info;
}
void DTM_FLOAT_DATA::serialize(PDB_SEGMENT &s)
{
    *this << ddb(s);
}
unsigned DTM_FLOAT_DATA::pdb_class_body_hash() const
{
    return float_data_hash();
}

void DTM_FLOAT_DATA::operator<<(PDB_DDB_SEGMENT &s)
{
    BODY body(s, s_thunk.m_info, this);
    DTM_BASE_DATA::operator<<(s);
    body.member("m_float_value", "double", __LINE__);
    s.xfr_double(m_float_value);
}

PDB_CLASS_INFO *DTM_PTR_DATA::pdb_class_info()
{
    return s_thunk.m_info;
}
PDB_CLASS_INFO *DTM_PTR_DATA::pdb_class_info() const
{
    return s_thunk.m_info;
}
void DTM_PTR_DATA::serialize(PDB_SEGMENT &s)
{
    *this << ddb(s);
}
unsigned DTM_PTR_DATA::pdb_class_body_hash() const
{
    return ptr_data_hash();
}

void DTM_PTR_DATA::operator<<(PDB_DDB_SEGMENT &s)
{
    BODY body(s, s_thunk.m_info, this);
    DTM_BASE_DATA::operator<<(s);
    body.member("m_ptr", "DTM_BASE_DATA*", __LINE__);
    // Takes the base's family, as the target is declared as DTM_BASE_DATA and may be any kind
    // registered there.
    pdb_xfr_ptr(s, m_ptr, DTM_BASE_DATA::s_base_thunk.m_family);
}

/* ---- DTM_LINE_NODE ---- */

namespace {

// One list of strings, in either direction; the vector helper handles the length and this supplies
// the transfer of an element.
void xfr_tokens(PDB_SEGMENT &s, DTM_TOKEN_LIST &list)
{
    pdb_xfr_vector(s, list, [](PDB_SEGMENT &seg, MEM_STL_STRING &t) { pdb_xfr_string(seg, t); });
}

// Two levels of vectors. For {{"a", "b"}, {"c"}} the outer call visits two lists, and xfr_tokens
// then visits two strings for the first and one for the second.
void xfr_token_lists(PDB_SEGMENT &s, DTM_TOKEN_LISTS &lists)
{
    pdb_xfr_vector(s, lists, [](PDB_SEGMENT &seg, DTM_TOKEN_LIST &l) { xfr_tokens(seg, l); });
}

} // namespace

void DTM_LINE_NODE::serialize(PDB_SEGMENT &s)
{
    *this << ddb(s);
}

// The numbers and flags are transferred in place, but the texts pass through the local f: filled
// from the node before writing, and stored into the node after reading.
void DTM_LINE_NODE::operator<<(PDB_DDB_SEGMENT &s)
{
    // Line nodes have no family, so the links to the neighbours use the object information of this
    // one class.
    PDB_OBJECT_INFO *info = s_base_thunk.m_object_info;
    BODY body(s, s_base_thunk.m_info, this);
    // The texts travel as the lists they are; in memory they share a block.
    FIELDS f;
    // On reading f stays empty until the archive fills it; fetching the node's present texts would
    // be pointless, as they are about to be replaced.
    if (!s.is_reading())
        f = get_fields();
    body.member("m_line_number", "int", __LINE__);
    s.xfr_int(m_line_number);
    body.member("m_marked", "bool", __LINE__);
    m_marked = s.xfr_bool(m_marked);
    body.member("m_is_description", "bool", __LINE__);
    m_is_description = s.xfr_bool(m_is_description);
    body.member("m_description", "MEM_STL_STRING", __LINE__);
    pdb_xfr_string(s, f.description);
    body.member("m_id", "MEM_STL_STRING", __LINE__);
    pdb_xfr_string(s, f.id);
    body.member("m_delays", "DTM_TOKEN_LISTS", __LINE__);
    xfr_token_lists(s, f.delays);
    body.member("m_parents", "DTM_TOKEN_LIST", __LINE__);
    xfr_tokens(s, f.parents);
    body.member("m_modifiers", "DTM_TOKEN_LIST", __LINE__);
    xfr_tokens(s, f.modifiers);
    body.member("m_scalers", "DTM_TOKEN_LISTS", __LINE__);
    xfr_token_lists(s, f.scalers);
    body.member("m_offsets", "DTM_TOKEN_LISTS", __LINE__);
    xfr_token_lists(s, f.offsets);
    body.member("m_bins", "DTM_TOKEN_LISTS", __LINE__);
    xfr_token_lists(s, f.bins);
    body.member("m_versions", "DTM_TOKEN_LISTS", __LINE__);
    // The last text. The node can take f only from here on, because set_fields stores the whole
    // set at once. After an earlier failure the texts are not stored, though the line number and
    // flags have already been assigned.
    xfr_token_lists(s, f.versions);
    // A list longer than a line node holds, or a text with a NUL in it,
    // is refused with the archive.
    if (s.is_reading() && !s.failed() && !set_fields(f))
        s.fail();
    // The list is owned forward: each node by its predecessor.
    body.member("m_prev", "DTM_LINE_NODE*", __LINE__);
    // Passed as not owned. If both links owned their targets, each inner node of the list would
    // have two owners.
    pdb_xfr_object_ptr(s, m_prev, info, false);
    body.member("m_next", "DTM_LINE_NODE*", __LINE__);
    pdb_xfr_object_ptr(s, m_next, info, true);
}

void DTM_LINE_NODE::operator<<(const PDB_SET_LAST_THIS_PTR &p)
{
    s_base_thunk.m_info->set_last_this(p.m_ptr);
}

PDB_CLASS_INFO *DTM_LINE_NODE::pdb_class_info()
{
    return s_base_thunk.m_info;
}
unsigned DTM_LINE_NODE::pdb_class_body_hash()
{
    return line_node_hash();
}

/* ---- DTM_TREE_DATA_KEY ---- */

void DTM_TREE_DATA_KEY::serialize(PDB_SEGMENT &s)
{
    *this << ddb(s);
}

// The array goes before m_num_wrapper, so the size is sent separately ahead of the elements and
// compared with the member at the end.
void DTM_TREE_DATA_KEY::operator<<(PDB_DDB_SEGMENT &s)
{
    BODY body(s, s_base_thunk.m_info, this);
    body.member("m_id", "DTM_ENUM_WRAPPER*", __LINE__);
    // A negative count is taken as 0 before the conversion, since -2 as unsigned would be
    // 4294967294. When writing, this is the size sent; when reading, the result is the size found
    // in the archive.
    unsigned count =
        s.xfr_collection_size(static_cast<unsigned>(m_num_wrapper > 0 ? m_num_wrapper : 0));
    // Paired with stl_end below. There is no return between the two, so the pair stays matched
    // even when the read fails.
    s.stl_begin();
    if (s.is_reading()) {
        // An empty key gets a null array and no allocation. If the allocation fails, the archive
        // is marked failed and the loop is skipped, because its condition tests the array.
        DTM_ENUM_WRAPPER *array = count ? DTM_NEW_ARRAY(DTM_ENUM_WRAPPER, count) : nullptr;
        if (count && !array)
            s.fail();
        // Stops at the first failure, so a damaged element does not lead to reading the rest.
        for (unsigned i = 0; array && i < count && !s.failed(); i++) {
            s.set_element_index(static_cast<int>(i));
            array[i] << s;
        }
        // The old array is released before m_id is overwritten, or it would be lost. At this point
        // m_num_wrapper still holds the old count, as the new one is read later.
        release_array();
        // Stored even when a read failed part way, so that the key owns the new array and it is
        // not leaked.
        m_id = array;
    } else if (m_id) {
        for (unsigned i = 0; i < count; i++) {
            s.set_element_index(static_cast<int>(i));
            m_id[i] << s;
        }
    }
    // Puts the index outside the range of the elements again before m_num_wrapper is transferred,
    // which is not part of the array.
    s.set_element_index(-1);
    s.stl_end();
    body.member("m_num_wrapper", "short", __LINE__);
    // After reading, a size of 3 needs a count of 3 here. A negative count becomes 4294967295 in
    // the comparison, and a size above 32767 cannot be matched by a short, so both fail the
    // archive.
    s.xfr_short(m_num_wrapper);
    // The count and the array must agree, or every later use of the key
    // would read past its array.
    if (s.is_reading() && static_cast<unsigned>(m_num_wrapper < 0 ? -1 : m_num_wrapper) != count)
        s.fail();
}

void DTM_TREE_DATA_KEY::operator<<(const PDB_SET_LAST_THIS_PTR &p)
{
    s_base_thunk.m_info->set_last_this(p.m_ptr);
}

PDB_CLASS_INFO *DTM_TREE_DATA_KEY::pdb_class_info()
{
    return s_base_thunk.m_info;
}
// Stands for the class registered by s_base_thunk; it covers the array and count but not the
// members of the wrappers, which have enum_wrapper_hash.
unsigned DTM_TREE_DATA_KEY::pdb_class_body_hash()
{
    return tree_data_key_hash();
}

/* ---- the delay tree ---- */

PDB_CLASS_INFO *DTM_TREE_DATA::pdb_class_info()
{
    return s_base_thunk.m_info;
}
PDB_CLASS_INFO *DTM_TREE_DATA::pdb_class_info() const
{
    return s_base_thunk.m_info;
}
void DTM_TREE_DATA::serialize(PDB_SEGMENT &s)
{
    *this << ddb(s);
}
unsigned DTM_TREE_DATA::pdb_class_body_hash() const
{
    return tree_data_hash();
}

// The links and balance factor are stored as they are, so a tree read back has the shape it was
// written with and is not rebuilt by inserting keys.
void DTM_TREE_DATA::operator<<(PDB_DDB_SEGMENT &s)
{
    BODY body(s, s_base_thunk.m_info, this);
    body.member("m_left", "DTM_TREE_DATA*", __LINE__);
    // The family of the delay tree lets a subtree be an integer or float node, although the member
    // is declared as the base class.
    pdb_xfr_ptr(s, m_left, s_base_thunk.m_family);
    body.member("m_right", "DTM_TREE_DATA*", __LINE__);
    pdb_xfr_ptr(s, m_right, s_base_thunk.m_family);
    body.member("m_key", "DTM_TREE_DATA_KEY*", __LINE__);
    // The key is no member of a family, so it goes by its object information, unlike the subtrees.
    pdb_xfr_object_ptr(s, m_key, DTM_TREE_DATA_KEY::s_base_thunk.m_object_info);
    body.member("m_balance_factor", "short", __LINE__);
    s.xfr_short(m_balance_factor);
}

void DTM_TREE_DATA::operator<<(const PDB_SET_LAST_THIS_PTR &p)
{
    s_base_thunk.m_info->set_last_this(p.m_ptr);
}

PDB_CLASS_INFO *DTM_TREE_INT_DATA::pdb_class_info()
{
    return s_thunk.m_info;
}
PDB_CLASS_INFO *DTM_TREE_INT_DATA::pdb_class_info() const
{
    return s_thunk.m_info;
}
void DTM_TREE_INT_DATA::serialize(PDB_SEGMENT &s)
{
    *this << ddb(s);
}
// Differs from the hash of DTM_INT_DATA although both add one int, because the seeds differ.
unsigned DTM_TREE_INT_DATA::pdb_class_body_hash() const
{
    return tree_int_data_hash();
}

// The tree links, key and balance factor come first, in a nested body of DTM_TREE_DATA, and the
// value of the node after them.
void DTM_TREE_INT_DATA::operator<<(PDB_DDB_SEGMENT &s)
{
    BODY body(s, s_thunk.m_info, this);
    DTM_TREE_DATA::operator<<(s);
    body.member("m_int_data", "int", __LINE__);
    s.xfr_int(m_int_data);
}

PDB_CLASS_INFO *DTM_TREE_FLOAT_DATA::pdb_class_info()
{
    return s_thunk.m_info;
}
PDB_CLASS_INFO *DTM_TREE_FLOAT_DATA::pdb_class_info() const
{
    return s_thunk.m_info;
}
void DTM_TREE_FLOAT_DATA::serialize(PDB_SEGMENT &s)
{
    *this << ddb(s);
}
unsigned DTM_TREE_FLOAT_DATA::pdb_class_body_hash() const
{
    return tree_float_data_hash();
}

// Same layout as the integer kind with a double as the value. The two kinds have different hashes,
// so their bodies are told apart by more than the value's width.
void DTM_TREE_FLOAT_DATA::operator<<(PDB_DDB_SEGMENT &s)
{
    BODY body(s, s_thunk.m_info, this);
    DTM_TREE_DATA::operator<<(s);
    body.member("m_float_data", "double", __LINE__);
    s.xfr_double(m_float_data);
}
