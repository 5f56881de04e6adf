/*
 * dtm_string: the timing model in plain text.  Conversions between
 * keywords and enumeration values, through the translators.
 */
#ifndef DTM_STRING_H
#define DTM_STRING_H

#include "dtm_defs.h"

class DTM_NODE;

typedef int32_t TCL_STATUS;

/* The status and message a scripting caller passes along with a query. */
class DTM_TCL_REPORT : public MEM_OBJECT {
public:
    DTM_TCL_REPORT() : m_status(0) {}
    virtual ~DTM_TCL_REPORT() {}
    void reset()
    {
        m_status = 0;
        m_msg.clear();
    }
    TCL_STATUS get_status() const { return m_status; }
    void set_status(TCL_STATUS status) { m_status = status; }
    const MEM_STL_STRING *get_msg() const { return &m_msg; }
    void set_msg(MEM_STL_STRING msg) { m_msg = msg; }

private:
    MEM_STL_STRING m_msg;
    TCL_STATUS m_status;
};

/* A query named in strings: the node kind, its keys, then the path. */
typedef MEM_STL_VECTOR<MEM_STL_STRING *> DTM_STRING_VECTOR;

class DTM_STRING {
public:
    static const char *get_dtm_enum_string(DTM_ENUM value);
    static const char *get_dtm_enum_string(int value);
    static const char *get_dtm_node_enum_string(DTM_NODE_ENUM value);
    static const char *get_dtm_node_enum_string(int value);

    /* Each gives the value of the keyword, or its family's fixed miss:
     * DTM_NONE, DTM_NODE_NONE, I/O standard 0, DB_MAX_INPUT_PORT_TYPE,
     * DB_MAX_OUTPUT_PORT_TYPE, DB_MAX_BURIED_PORT_TYPE, CDB_RE_ILLEGAL_TYPE. */
    static DTM_ENUM get_dtm_enum(const char *text);
    static DTM_NODE_ENUM get_dtm_node_enum(const char *text);
    static DEV_IO_STANDARD_ENUM get_io_standard_enum(const char *text);
    static DB_INPUT_PORT_TYPE get_db_input_port_type_enum(const char *text);
    static DB_OUTPUT_PORT_TYPE get_db_output_port_type_enum(const char *text);
    static DB_BURIED_PORT_TYPE get_db_buried_port_type_enum(const char *text);
    static CDB_RE_TYPE get_cdb_re_type_enum(const char *text);

    /* Builds the DMF file into root and returns it; every error of the
     * file ends the run. */
    static DTM_NODE *add_new_dmf_info(const char *file_name, DTM_NODE *root,
                                      DEV_FAMILY_ENUM family);
    /* Change nothing; always false. */
    static bool add_delay(int value, const DTM_STRING_VECTOR *str_vector, const DTM_NODE *node,
                          DTM_TCL_REPORT *tcl_report);
    static bool set_delay(int value, const DTM_STRING_VECTOR *str_vector, const DTM_NODE *node,
                          DTM_TCL_REPORT *tcl_report);
    /* The delay of the kind named by string 0, with its keys and path; a
     * vector shorter than the kind's keys throws std::out_of_range. */
    static int get_delay(const DTM_STRING_VECTOR *str_vector, const DTM_NODE *node,
                         DTM_TCL_REPORT *tcl_report);
    /* An RC value: strings RC kind, resource element, parameter and, when
     * it is "RC_FALL", the node the RC child hangs under. */
    static double get_float(const DTM_STRING_VECTOR *str_vector, const DTM_NODE *node,
                            DTM_TCL_REPORT *tcl_report);
};

#endif
