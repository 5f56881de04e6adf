/*
 * wrenz: the timing enumerations and their keyword translator.
 *
 * The enumerations, their keywords and the resource-element name table
 * are generated from dtm_keywords.def.  A DBS_TRANSLATOR keeps no state:
 * callers make one on the stack for each use.
 */
#ifndef WRENZ_H
#define WRENZ_H

#include <cstdint>

#define DTM_KEYWORD(family, name, value, text) DTM_KEYWORD_##family(name, value)
#define DTM_KEYWORD_NODE(name, value)
#define DTM_KEYWORD_DTM(name, value)
#define DTM_KEYWORD_INPUT(name, value)
#define DTM_KEYWORD_OUTPUT(name, value)
#define DTM_KEYWORD_BURIED(name, value)
#define DTM_KEYWORD_RE(name, value)
#define DTM_KEYWORD_IOSTD(name, value)

#undef DTM_KEYWORD_NODE
#define DTM_KEYWORD_NODE(name, value) name = value,
enum DTM_NODE_ENUM : int32_t {
#include "dtm_keywords.def"
};
#undef DTM_KEYWORD_NODE
#define DTM_KEYWORD_NODE(name, value)

#undef DTM_KEYWORD_DTM
#define DTM_KEYWORD_DTM(name, value) name = value,
enum DTM_ENUM : int32_t {
#include "dtm_keywords.def"
};
#undef DTM_KEYWORD_DTM
#define DTM_KEYWORD_DTM(name, value)

#undef DTM_KEYWORD_INPUT
#define DTM_KEYWORD_INPUT(name, value) name = value,
enum DB_INPUT_PORT_TYPE : int32_t {
#include "dtm_keywords.def"
    DB_MAX_INPUT_PORT_TYPE = 9224
};
#undef DTM_KEYWORD_INPUT
#define DTM_KEYWORD_INPUT(name, value)

#undef DTM_KEYWORD_OUTPUT
#define DTM_KEYWORD_OUTPUT(name, value) name = value,
enum DB_OUTPUT_PORT_TYPE : int32_t {
#include "dtm_keywords.def"
    DB_MAX_OUTPUT_PORT_TYPE = 9983
};
#undef DTM_KEYWORD_OUTPUT
#define DTM_KEYWORD_OUTPUT(name, value)

#undef DTM_KEYWORD_BURIED
#define DTM_KEYWORD_BURIED(name, value) name = value,
enum DB_BURIED_PORT_TYPE : int32_t {
#include "dtm_keywords.def"
    DB_MAX_BURIED_PORT_TYPE = 287
};
#undef DTM_KEYWORD_BURIED
#define DTM_KEYWORD_BURIED(name, value)

#undef DTM_KEYWORD_RE
#define DTM_KEYWORD_RE(name, value) name = value,
enum CDB_RE_TYPE : int32_t {
#include "dtm_keywords.def"
    CDB_RE_ILLEGAL_TYPE = 1997
};
#undef DTM_KEYWORD_RE
#define DTM_KEYWORD_RE(name, value)

#undef DTM_KEYWORD
#undef DTM_KEYWORD_NODE
#undef DTM_KEYWORD_DTM
#undef DTM_KEYWORD_INPUT
#undef DTM_KEYWORD_OUTPUT
#undef DTM_KEYWORD_BURIED
#undef DTM_KEYWORD_RE
#undef DTM_KEYWORD_IOSTD

/* Entries of CDB_RE_TYPE_STRING: indices 0 to CDB_RE_ILLEGAL_TYPE.  Every
 * entry is non-null; a value without a keyword holds a text with a blank,
 * which no keyword can equal. */
const int CDB_RE_TYPE_STRING_COUNT = 1998;
extern const char *const (&CDB_RE_TYPE_STRING)[CDB_RE_TYPE_STRING_COUNT];

class DBS_TRANSLATOR {
public:
    bool exists_dtm_enum_by_string(const char *text) const;
    bool exists_dtm_node_enum_by_string(const char *text) const;
    bool exists_input_port_type_by_string(const char *text) const;
    bool exists_output_port_type_by_string(const char *text) const;
    bool exists_buried_port_type_by_string(const char *text) const;
    bool exists_re_type_by_string(const char *text) const;

    /* Only meaningful after the matching exists_ said true. */
    DTM_ENUM get_dtm_enum_by_string(const char *text) const;
    DTM_NODE_ENUM get_dtm_node_enum_by_string(const char *text) const;
    DB_INPUT_PORT_TYPE get_input_port_type_by_string(const char *text) const;
    DB_OUTPUT_PORT_TYPE get_output_port_type_by_string(const char *text) const;
    DB_BURIED_PORT_TYPE get_buried_port_type_by_string(const char *text) const;
    CDB_RE_TYPE get_re_type_by_string(const char *text) const;

    /* The keyword of a value; "" for a value without one. */
    const char *get_debug_string_name(DTM_ENUM value) const;
    const char *get_debug_string_name(DTM_NODE_ENUM value) const;
    const char *get_debug_string_name(DB_INPUT_PORT_TYPE value) const;
    const char *get_debug_string_name(DB_OUTPUT_PORT_TYPE value) const;
    const char *get_debug_string_name(DB_BURIED_PORT_TYPE value) const;
    const char *get_debug_string_name(CDB_RE_TYPE value) const;
};

#endif
