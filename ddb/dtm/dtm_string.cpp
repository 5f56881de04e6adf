/*
 * dtm_string: keyword conversions.
 */
#define DTM_SOURCE "ddb/dtm/dtm_string"
#include "dtm_string.h"

#include "dtm_gen.h"
#include "dtm_node.h"
#include "tesk_gen.h"

// Translates between timing keywords and enumeration values, and answers delay and RC queries
// given as a vector of strings. In a query, string 0 names the kind, the next strings are its keys
// and the rest is a path of node keywords. get_delay and get_float turn these into enums with the
// conversions here, then call the typed getter on the node. Unknown keywords become a fixed miss
// value instead of an error, so a misspelt key travels on into the lookup.
const char *DTM_STRING::get_dtm_enum_string(DTM_ENUM value)
{
    DBS_TRANSLATOR t;
    return t.get_debug_string_name(value);
}

const char *DTM_STRING::get_dtm_enum_string(int value)
{
    // The cast does no range check; what an int outside the enumeration gives is left to the
    // translator.
    return get_dtm_enum_string(static_cast<DTM_ENUM>(value));
}

const char *DTM_STRING::get_dtm_node_enum_string(DTM_NODE_ENUM value)
{
    DBS_TRANSLATOR t;
    return t.get_debug_string_name(value);
}

const char *DTM_STRING::get_dtm_node_enum_string(int value)
{
    return get_dtm_node_enum_string(static_cast<DTM_NODE_ENUM>(value));
}

DTM_ENUM DTM_STRING::get_dtm_enum(const char *text)
{
    DBS_TRANSLATOR t;
    // The existence test comes first so that an unknown keyword gives DTM_NONE. As a key that
    // value also means "no enum", which selects the two-part form in the delay leaves.
    return t.exists_dtm_enum_by_string(text) ? t.get_dtm_enum_by_string(text) : DTM_NONE;
}

DTM_NODE_ENUM DTM_STRING::get_dtm_node_enum(const char *text)
{
    DBS_TRANSLATOR t;
    return t.exists_dtm_node_enum_by_string(text) ? t.get_dtm_node_enum_by_string(text)
                                                  : DTM_NODE_NONE;
}

DEV_IO_STANDARD_ENUM DTM_STRING::get_io_standard_enum(const char *text)
{
    // This family uses a shared translator instance, not a local one as the other conversions do.
    const DSTR_TRANSLATOR *t = DSTR_TRANSLATOR::get_instance();
    return t->exists_dev_io_standard_enum_by_string(text)
               ? t->get_dev_io_standard_enum_by_string(text)
               : static_cast<DEV_IO_STANDARD_ENUM>(0);
}

// The miss value is more than an error mark: get_delay compares against it to decide whether a
// name is an input port or must be a buried one.
DB_INPUT_PORT_TYPE DTM_STRING::get_db_input_port_type_enum(const char *text)
{
    DBS_TRANSLATOR t;
    return t.exists_input_port_type_by_string(text) ? t.get_input_port_type_by_string(text)
                                                    : DB_MAX_INPUT_PORT_TYPE;
}

DB_OUTPUT_PORT_TYPE DTM_STRING::get_db_output_port_type_enum(const char *text)
{
    DBS_TRANSLATOR t;
    return t.exists_output_port_type_by_string(text) ? t.get_output_port_type_by_string(text)
                                                     : DB_MAX_OUTPUT_PORT_TYPE;
}

DB_BURIED_PORT_TYPE DTM_STRING::get_db_buried_port_type_enum(const char *text)
{
    DBS_TRANSLATOR t;
    return t.exists_buried_port_type_by_string(text) ? t.get_buried_port_type_by_string(text)
                                                     : DB_MAX_BURIED_PORT_TYPE;
}

CDB_RE_TYPE DTM_STRING::get_cdb_re_type_enum(const char *text)
{
    if (!text)
        return CDB_RE_ILLEGAL_TYPE;
    // The bound is inclusive, so CDB_RE_TYPE_STRING must have an entry for CDB_RE_ILLEGAL_TYPE as
    // well. The scan is linear and the first equal name wins.
    for (int i = 0; i <= CDB_RE_ILLEGAL_TYPE; i++)
        if (gen_strcmp(CDB_RE_TYPE_STRING[i], text) == 0)
            return static_cast<CDB_RE_TYPE>(i);
    return CDB_RE_ILLEGAL_TYPE;
}

/* ---- queries named in strings ---- */

DTM_NODE *DTM_STRING::add_new_dmf_info(const char *file_name, DTM_NODE *root, DEV_FAMILY_ENUM)
{
    // Both pointers are required; the family argument has no influence on the build.
    DTM_CHECK(file_name != nullptr && root != nullptr, "(file_name != 0) && (root != 0)");
    DTM_FACTORY factory;
    DTM_NODE *result = factory.build_nodes(root, file_name, false, false, nullptr);
    DTM_CHECK(result != nullptr, "root != 0");
    return result;
}

bool DTM_STRING::add_delay(int, const DTM_STRING_VECTOR *, const DTM_NODE *, DTM_TCL_REPORT *)
{
    return false;
}

bool DTM_STRING::set_delay(int, const DTM_STRING_VECTOR *, const DTM_NODE *, DTM_TCL_REPORT *)
{
    return false;
}

namespace {

/* Key string i; a missing one throws std::out_of_range. */
const char *key(const DTM_STRING_VECTOR &v, size_t i)
{
    // at() is used instead of [] for its bounds check, which turns a query with too few keys into
    // an exception. A null pointer inside the vector is a separate case, handled by the check
    // below.
    const MEM_STL_STRING *s = v.at(i);
    DTM_CHECK(s != nullptr, "temp_str != 0");
    return s->c_str();
}

/* Ten path steps from string `from` on; steps past the tenth are not
 * read. */
struct STRING_PATH {
    DTM_NODE_ENUM p[10];
    STRING_PATH(const DTM_STRING_VECTOR &v, size_t from)
    {
        // Filling every slot first means a short path ends in DTM_NODE_NONE, the value the leaf
        // kinds check for as the end of a path.
        for (auto &e : p)
            e = DTM_NODE_NONE;
        // With five strings and from = 3, strings 3 and 4 go to p[0] and p[1], and p[2] to p[9]
        // stay DTM_NODE_NONE. A null string keeps its slot at DTM_NODE_NONE without moving later
        // steps forward. If from is at or past the end, the loop does not run and the path is
        // empty.
        for (size_t i = from, k = 0; i < v.size() && k < 10; i++, k++)
            if (v[i])
                p[k] = DTM_STRING::get_dtm_node_enum(v[i]->c_str());
    }
};

// Spreads the array over the ten separate path parameters of the node getters. The argument is
// evaluated ten times, so pass a plain variable.
#define STRING_PATH_ARGS(c)                                                                        \
    c.p[0], c.p[1], c.p[2], c.p[3], c.p[4], c.p[5], c.p[6], c.p[7], c.p[8], c.p[9]

} // namespace

int DTM_STRING::get_delay(const DTM_STRING_VECTOR *str_vector, const DTM_NODE *node,
                          DTM_TCL_REPORT *tcl_report)
{
    DTM_CHECK(str_vector != nullptr && node != nullptr && tcl_report != nullptr,
              "(str_vector != 0) && (node != 0) && (tcl_report != 0)");
    const DTM_STRING_VECTOR &v = *str_vector;
    // A missing kind is answered with DTM_ILLEGAL_DELAY, whereas a missing key further on throws
    // from key().
    if (v.empty() || !v[0])
        return DTM_ILLEGAL_DELAY;
    switch (get_dtm_node_enum(v[0]->c_str())) {
    case DTM_P2P: {
        const char *from = key(v, 1);
        const char *to = key(v, 2);
        STRING_PATH c(v, 3);
        DB_INPUT_PORT_TYPE in = get_db_input_port_type_enum(from);
        DB_OUTPUT_PORT_TYPE out = get_db_output_port_type_enum(to);
        // Each name is tried as an input or output port first, and the result picks one of four
        // overloads by argument type. If "from" is an input and "to" is not an output, the call
        // goes to the input-to-buried overload. A name in neither family arrives there as
        // DB_MAX_BURIED_PORT_TYPE.
        bool is_in = in != DB_MAX_INPUT_PORT_TYPE, is_out = out != DB_MAX_OUTPUT_PORT_TYPE;
        DB_BURIED_PORT_TYPE bfrom = get_db_buried_port_type_enum(from);
        DB_BURIED_PORT_TYPE bto = get_db_buried_port_type_enum(to);
        if (is_in && is_out)
            return node->get_p2p_node_delay(in, out, DTM_NONE, STRING_PATH_ARGS(c));
        if (is_in)
            return node->get_p2p_node_delay(in, bto, DTM_NONE, STRING_PATH_ARGS(c));
        if (is_out)
            return node->get_p2p_node_delay(bfrom, out, DTM_NONE, STRING_PATH_ARGS(c));
        // DTM_NONE is passed in all four calls, so a string query asks for the delay stored
        // without a DTM_ENUM.
        return node->get_p2p_node_delay(bfrom, bto, DTM_NONE, STRING_PATH_ARGS(c));
    }
    case DTM_TABLE: {
        DTM_ENUM e1 = get_dtm_enum(key(v, 1)), e2 = get_dtm_enum(key(v, 2));
        STRING_PATH c(v, 3);
        return node->get_table_node_delay(e1, e2, STRING_PATH_ARGS(c));
    }
    case DTM_MICRO: {
        // One key only, so the path starts at string 2 and not at 3.
        DTM_ENUM e = get_dtm_enum(key(v, 1));
        STRING_PATH c(v, 2);
        return node->get_micro_node_delay(e, STRING_PATH_ARGS(c));
    }
    case DTM_RE: {
        CDB_RE_TYPE re = get_cdb_re_type_enum(key(v, 1));
        STRING_PATH c(v, 2);
        return node->get_re_node_delay(re, STRING_PATH_ARGS(c));
    }
    case DTM_RE_TABLE: {
        CDB_RE_TYPE re1 = get_cdb_re_type_enum(key(v, 1)), re2 = get_cdb_re_type_enum(key(v, 2));
        // This key must be present even for a delay that has no enum: three strings alone make
        // key() throw. A word that is no timing keyword gives DTM_NONE and thus the two-part
        // lookup.
        DTM_ENUM e = get_dtm_enum(key(v, 3));
        // The path is read from the third key on, as for the two-key kinds.
        STRING_PATH c(v, 3);
        return node->get_re_table_node_delay(re1, re2, e, STRING_PATH_ARGS(c));
    }
    case DTM_FF: {
        DB_BURIED_PORT_TYPE port = get_db_buried_port_type_enum(key(v, 1));
        DTM_ENUM e = get_dtm_enum(key(v, 2));
        STRING_PATH c(v, 3);
        return node->get_ff_node_delay(port, e, STRING_PATH_ARGS(c));
    }
    case DTM_OUTPUT_PORT_RE: {
        // The port comes before the resource element here, and the other way round in the next
        // case; the strings follow the argument order of the getter.
        DB_OUTPUT_PORT_TYPE port = get_db_output_port_type_enum(key(v, 1));
        CDB_RE_TYPE re = get_cdb_re_type_enum(key(v, 2));
        STRING_PATH c(v, 3);
        return node->get_port_re_node_delay(port, re, STRING_PATH_ARGS(c));
    }
    case DTM_RE_INPUT_PORT: {
        CDB_RE_TYPE re = get_cdb_re_type_enum(key(v, 1));
        DB_INPUT_PORT_TYPE port = get_db_input_port_type_enum(key(v, 2));
        STRING_PATH c(v, 3);
        return node->get_re_port_node_delay(re, port, STRING_PATH_ARGS(c));
    }
    // Reached by unknown keywords, and by known node kinds that have no case above.
    default:
        DTM_REPORT("Unrecognized node type");
    }
}

double DTM_STRING::get_float(const DTM_STRING_VECTOR *str_vector, const DTM_NODE *node,
                             DTM_TCL_REPORT *tcl_report)
{
    DTM_CHECK(str_vector != nullptr && node != nullptr && tcl_report != nullptr,
              "(str_vector != 0) && (node != 0) && (tcl_report != 0)");
    const DTM_STRING_VECTOR &v = *str_vector;
    // The RC kind is named by the keyword the timing translator gives 59.
    if (v.empty() || !v[0] || get_dtm_enum(v[0]->c_str()) != DTM_RC_PARAM)
        return DTM_ILLEGAL_FLOAT;
    // Both keys are read before the node is looked up, so a query that is too short throws even
    // where there is no RC child.
    CDB_RE_TYPE re = get_cdb_re_type_enum(key(v, 1));
    DTM_ENUM e = get_dtm_enum(key(v, 2));
    const DTM_NODE *rc;
    // The comparison is exact. Any other fourth string is ignored and the RC child directly under
    // node is used.
    if (v.size() >= 4 && v[3] && *v[3] == "RC_FALL")
        rc = node->get_node(get_dtm_node_enum(v[3]->c_str()), DTM_RC);
    else
        rc = node->get_node(DTM_RC);
    // The third key part is fixed to DTM_RC_TYPICAL, so strings can reach no other variant. A
    // missing RC child gives the same DTM_ILLEGAL_FLOAT as an RC leaf without data.
    return rc ? rc->get_rc_float(re, e, DTM_RC_TYPICAL) : DTM_ILLEGAL_FLOAT;
}
