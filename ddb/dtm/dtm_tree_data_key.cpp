/*
 * dtm_tree_data_key: enum wrappers and tree-data keys.
 */
#define DTM_SOURCE "ddb/dtm/dtm_tree_data_key"
#include "dtm_tree_data_key.h"

#include "tesk_gen.h"

/* The stored form of families 2 to 7: value + 1, narrowed to 32 bits
 * (the largest int wraps instead of overflowing). */
static int stored(int value)
{
    // Widening to 64 bits keeps the addition exact, and the cast to unsigned drops the high bits.
    // 12 is stored as 13 and -1 as 0, while 2147483647 comes out as -2147483648. Only -2 lands on
    // -1, the id that is_invalid() tests for.
    return static_cast<int>(static_cast<uint32_t>(static_cast<int64_t>(value) + 1));
}

DTM_ENUM_WRAPPER::DTM_ENUM_WRAPPER() : m_enum_type(ENUM_TYPE_NONE), m_enum_id(-1) {}
// Timing values are stored unshifted, so DTM value 13 and the int 12 share id 13; compare_enum
// then tells them apart by family.
DTM_ENUM_WRAPPER::DTM_ENUM_WRAPPER(DTM_ENUM v) : m_enum_type(ENUM_TYPE_DTM), m_enum_id(v) {}
DTM_ENUM_WRAPPER::DTM_ENUM_WRAPPER(DB_BURIED_PORT_TYPE v)
    : m_enum_type(ENUM_TYPE_BURIED_PORT), m_enum_id(stored(v))
{
}
DTM_ENUM_WRAPPER::DTM_ENUM_WRAPPER(DB_INPUT_PORT_TYPE v)
    : m_enum_type(ENUM_TYPE_INPUT_PORT), m_enum_id(stored(v))
{
}
DTM_ENUM_WRAPPER::DTM_ENUM_WRAPPER(DB_OUTPUT_PORT_TYPE v)
    : m_enum_type(ENUM_TYPE_OUTPUT_PORT), m_enum_id(stored(v))
{
}
DTM_ENUM_WRAPPER::DTM_ENUM_WRAPPER(CDB_RE_TYPE v) : m_enum_type(ENUM_TYPE_RE), m_enum_id(stored(v))
{
}
DTM_ENUM_WRAPPER::DTM_ENUM_WRAPPER(DEV_IO_STANDARD_ENUM v)
    : m_enum_type(ENUM_TYPE_IO_STANDARD), m_enum_id(stored(v))
{
}
DTM_ENUM_WRAPPER::DTM_ENUM_WRAPPER(int v) : m_enum_type(ENUM_TYPE_INTEGER), m_enum_id(stored(v)) {}

// The members start as the "no match" result, and a successful lookup overwrites both of them
// through a temporary wrapper, so the shift of families 2 to 6 is applied in one place.
DTM_ENUM_WRAPPER::DTM_ENUM_WRAPPER(const char *text)
    : m_enum_type(ENUM_TYPE_UNRECOGNISED), m_enum_id(-1)
{
    DBS_TRANSLATOR t;
    // The order is part of the result: a keyword known to several families gets the first one
    // asked.
    if (t.exists_dtm_enum_by_string(text))
        *this = DTM_ENUM_WRAPPER(t.get_dtm_enum_by_string(text));
    else if (t.exists_input_port_type_by_string(text))
        *this = DTM_ENUM_WRAPPER(t.get_input_port_type_by_string(text));
    else if (t.exists_buried_port_type_by_string(text))
        *this = DTM_ENUM_WRAPPER(t.get_buried_port_type_by_string(text));
    else if (t.exists_output_port_type_by_string(text))
        *this = DTM_ENUM_WRAPPER(t.get_output_port_type_by_string(text));
    else if (t.exists_re_type_by_string(text))
        *this = DTM_ENUM_WRAPPER(t.get_re_type_by_string(text));
    else if (dstr_exists_dev_io_standard_enum_by_string(text))
        *this = DTM_ENUM_WRAPPER(dstr_get_dev_io_standard_enum_by_string(text));
}

// The id is taken as the stored form, with no shift: a caller that passes one of families 2 to 7
// must already have added 1.
void DTM_ENUM_WRAPPER::initialize(ENUM_TYPE type, int id)
{
    m_enum_type = type;
    m_enum_id = id;
}

DTM_ENUM_WRAPPER &DTM_ENUM_WRAPPER::operator=(const DTM_ENUM_WRAPPER &other)
{
    m_enum_type = other.m_enum_type;
    m_enum_id = other.m_enum_id;
    return *this;
}

int DTM_ENUM_WRAPPER::get_value() const
{
    if (m_enum_type == ENUM_TYPE_DTM)
        return m_enum_id;
    // Undoes stored(): 13 gives 12, and -2147483648 gives 2147483647 again.
    return static_cast<int>(static_cast<uint32_t>(static_cast<int64_t>(m_enum_id) - 1));
}

const char *DTM_ENUM_WRAPPER::get_string() const
{
    DBS_TRANSLATOR t;
    // Integers fall into the default case with the families that have no keyword; the key's
    // get_string() writes their digits itself.
    switch (m_enum_type) {
    case ENUM_TYPE_DTM:
        return t.get_debug_string_name(static_cast<DTM_ENUM>(m_enum_id));
    case ENUM_TYPE_BURIED_PORT:
        return t.get_debug_string_name(static_cast<DB_BURIED_PORT_TYPE>(get_value()));
    case ENUM_TYPE_INPUT_PORT:
        return t.get_debug_string_name(static_cast<DB_INPUT_PORT_TYPE>(get_value()));
    case ENUM_TYPE_OUTPUT_PORT:
        return t.get_debug_string_name(static_cast<DB_OUTPUT_PORT_TYPE>(get_value()));
    case ENUM_TYPE_RE:
        return t.get_debug_string_name(static_cast<CDB_RE_TYPE>(get_value()));
    case ENUM_TYPE_IO_STANDARD:
        return dstr_get_debug_string(static_cast<DEV_IO_STANDARD_ENUM>(get_value()));
    default:
        return "";
    }
}

// Asks the same six lookups as the text constructor, so it is true exactly when that constructor
// finds a family. A family added to one must be added to the other.
bool DTM_ENUM_WRAPPER::recognize_enum_type_by_string(const char *text)
{
    DBS_TRANSLATOR t;
    return t.exists_dtm_enum_by_string(text) || t.exists_input_port_type_by_string(text) ||
           t.exists_buried_port_type_by_string(text) || t.exists_output_port_type_by_string(text) ||
           t.exists_re_type_by_string(text) || dstr_exists_dev_io_standard_enum_by_string(text);
}

DTM_TREE_DATA_KEY::DTM_TREE_DATA_KEY(short num, DTM_ENUM_WRAPPER w1, DTM_ENUM_WRAPPER w2,
                                     DTM_ENUM_WRAPPER w3, DTM_ENUM_WRAPPER w4, DTM_ENUM_WRAPPER w5)
    : m_id(nullptr), m_num_wrapper(num)
{
    // The count is checked before it sizes the array and indexes given, which has five slots.
    // Wrappers passed beyond num are ignored.
    DTM_CHECK(num >= 1 && num <= 5, "Number of enum_wrapper out of range");
    m_id = DTM_NEW_ARRAY(DTM_ENUM_WRAPPER, num);
    DTM_CHECK(m_id != nullptr, "m_id != 0");
    const DTM_ENUM_WRAPPER *given[5] = {&w1, &w2, &w3, &w4, &w5};
    for (short i = 0; i < num; i++)
        m_id[i] = *given[i];
}

DTM_TREE_DATA_KEY::DTM_TREE_DATA_KEY() : m_id(nullptr), m_num_wrapper(0) {}

DTM_TREE_DATA_KEY::~DTM_TREE_DATA_KEY()
{
    release_array();
}

void DTM_TREE_DATA_KEY::release_array()
{
    // Wrappers made by copy_into lie inside a larger block, so their address was never returned by
    // an array new and must not go to delete[].
    if (!m_in_block)
        delete[] m_id;
    m_id = nullptr;
    m_in_block = false;
}

size_t DTM_TREE_DATA_KEY::block_size(const DTM_TREE_DATA_KEY &from)
{
    // A key without an array counts as having no wrappers, the same test that copy_into makes, so
    // size and contents agree.
    short n = from.m_id && from.m_num_wrapper > 0 ? from.m_num_wrapper : 0;
    return sizeof(DTM_TREE_DATA_KEY) + static_cast<size_t>(n) * sizeof(DTM_ENUM_WRAPPER);
}

DTM_TREE_DATA_KEY *DTM_TREE_DATA_KEY::copy_into(void *storage, const DTM_TREE_DATA_KEY &from)
{
    // The wrappers start sizeof(DTM_TREE_DATA_KEY) bytes into storage. With that size a multiple
    // of their alignment, aligning storage for the key aligns them too.
    static_assert(sizeof(DTM_TREE_DATA_KEY) % alignof(DTM_ENUM_WRAPPER) == 0,
                  "the wrappers behind a key stay aligned");
    DTM_TREE_DATA_KEY *k = ::new (storage) DTM_TREE_DATA_KEY();
    // Set before m_id points into the block, so that the destructor can't try to free the
    // wrappers.
    k->m_in_block = true;
    if (from.m_id && from.m_num_wrapper > 0) {
        DTM_ENUM_WRAPPER *w = reinterpret_cast<DTM_ENUM_WRAPPER *>(k + 1);
        // The memory behind the key is raw, so each wrapper is constructed in place instead of
        // assigned.
        for (short i = 0; i < from.m_num_wrapper; i++)
            ::new (w + i) DTM_ENUM_WRAPPER(from.m_id[i]);
        k->m_id = w;
        k->m_num_wrapper = from.m_num_wrapper;
    }
    return k;
}

// The copy gets an array of its own even when this key lies in a block, so it can outlive that
// block and is released with a plain delete.
DTM_TREE_DATA_KEY *DTM_TREE_DATA_KEY::clone() const
{
    DTM_TREE_DATA_KEY *k = DTM_NEW(DTM_TREE_DATA_KEY)();
    DTM_CHECK(k != nullptr, "key != 0");
    if (m_id && m_num_wrapper > 0) {
        k->m_id = DTM_NEW_ARRAY(DTM_ENUM_WRAPPER, m_num_wrapper);
        if (!k->m_id) {
            delete k;
            DTM_REPORT("m_id != 0");
        }
        for (short i = 0; i < m_num_wrapper; i++)
            k->m_id[i] = m_id[i];
        k->m_num_wrapper = m_num_wrapper;
    }
    return k;
}

MEM_STL_STRING DTM_TREE_DATA_KEY::get_string() const
{
    MEM_STL_STRING s;
    for (short i = 0; m_id && i < m_num_wrapper; i++) {
        if (m_id[i].get_enum_type() == ENUM_TYPE_INTEGER) {
            // Ample for a 32-bit int in base 10, which needs at most 12 bytes with its sign and
            // the closing NUL.
            char digits[40];
            s += gen_itoa(m_id[i].get_value(), digits, 10);
        } else {
            s += m_id[i].get_string();
        }
        s += '\t';
    }
    return s;
}
