/*
 * dtm_string: the timing model in plain text.  Conversions between
 * keywords and enumeration values, through the translators.
 */
#ifndef DTM_STRING_H
#define DTM_STRING_H

#include "dtm_defs.h"

class DTM_STRING {
public:
    static const char* get_dtm_enum_string(DTM_ENUM value);
    static const char* get_dtm_enum_string(int value);
    static const char* get_dtm_node_enum_string(DTM_NODE_ENUM value);
    static const char* get_dtm_node_enum_string(int value);

    /* Each gives the value of the keyword, or its family's fixed miss:
     * DTM_NONE, DTM_NODE_NONE, I/O standard 0, DB_MAX_INPUT_PORT_TYPE,
     * DB_MAX_OUTPUT_PORT_TYPE, DB_MAX_BURIED_PORT_TYPE, CDB_RE_ILLEGAL_TYPE. */
    static DTM_ENUM get_dtm_enum(const char* text);
    static DTM_NODE_ENUM get_dtm_node_enum(const char* text);
    static DEV_IO_STANDARD_ENUM get_io_standard_enum(const char* text);
    static DB_INPUT_PORT_TYPE get_db_input_port_type_enum(const char* text);
    static DB_OUTPUT_PORT_TYPE get_db_output_port_type_enum(const char* text);
    static DB_BURIED_PORT_TYPE get_db_buried_port_type_enum(const char* text);
    static CDB_RE_TYPE get_cdb_re_type_enum(const char* text);
};

#endif
