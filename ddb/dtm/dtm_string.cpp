/*
 * dtm_string: keyword conversions.
 */
#define DTM_SOURCE "ddb/dtm/dtm_string"
#include "dtm_string.h"

#include "tesk_gen.h"

const char* DTM_STRING::get_dtm_enum_string(DTM_ENUM value)
{
    DBS_TRANSLATOR t;
    return t.get_debug_string_name(value);
}

const char* DTM_STRING::get_dtm_enum_string(int value)
{
    return get_dtm_enum_string(static_cast<DTM_ENUM>(value));
}

const char* DTM_STRING::get_dtm_node_enum_string(DTM_NODE_ENUM value)
{
    DBS_TRANSLATOR t;
    return t.get_debug_string_name(value);
}

const char* DTM_STRING::get_dtm_node_enum_string(int value)
{
    return get_dtm_node_enum_string(static_cast<DTM_NODE_ENUM>(value));
}

DTM_ENUM DTM_STRING::get_dtm_enum(const char* text)
{
    DBS_TRANSLATOR t;
    return t.exists_dtm_enum_by_string(text) ? t.get_dtm_enum_by_string(text) : DTM_NONE;
}

DTM_NODE_ENUM DTM_STRING::get_dtm_node_enum(const char* text)
{
    DBS_TRANSLATOR t;
    return t.exists_dtm_node_enum_by_string(text) ? t.get_dtm_node_enum_by_string(text)
                                                  : DTM_NODE_NONE;
}

DEV_IO_STANDARD_ENUM DTM_STRING::get_io_standard_enum(const char* text)
{
    const DSTR_TRANSLATOR* t = DSTR_TRANSLATOR::get_instance();
    return t->exists_dev_io_standard_enum_by_string(text)
               ? t->get_dev_io_standard_enum_by_string(text)
               : static_cast<DEV_IO_STANDARD_ENUM>(0);
}

DB_INPUT_PORT_TYPE DTM_STRING::get_db_input_port_type_enum(const char* text)
{
    DBS_TRANSLATOR t;
    return t.exists_input_port_type_by_string(text) ? t.get_input_port_type_by_string(text)
                                                    : DB_MAX_INPUT_PORT_TYPE;
}

DB_OUTPUT_PORT_TYPE DTM_STRING::get_db_output_port_type_enum(const char* text)
{
    DBS_TRANSLATOR t;
    return t.exists_output_port_type_by_string(text) ? t.get_output_port_type_by_string(text)
                                                     : DB_MAX_OUTPUT_PORT_TYPE;
}

DB_BURIED_PORT_TYPE DTM_STRING::get_db_buried_port_type_enum(const char* text)
{
    DBS_TRANSLATOR t;
    return t.exists_buried_port_type_by_string(text) ? t.get_buried_port_type_by_string(text)
                                                     : DB_MAX_BURIED_PORT_TYPE;
}

CDB_RE_TYPE DTM_STRING::get_cdb_re_type_enum(const char* text)
{
    if (!text)
        return CDB_RE_ILLEGAL_TYPE;
    for (int i = 0; i <= CDB_RE_ILLEGAL_TYPE; i++)
        if (gen_strcmp(CDB_RE_TYPE_STRING[i], text) == 0)
            return static_cast<CDB_RE_TYPE>(i);
    return CDB_RE_ILLEGAL_TYPE;
}
