/*
 * dtm_data_class: the enum-keyed value trees.
 */
#define DTM_SOURCE "ddb/dtm/dtm_data_class"
#include "dtm_data_class.h"

DTM_BASE_DATA::DTM_BASE_DATA(int key) : m_enum(key), m_left(nullptr), m_right(nullptr) {}

DTM_BASE_DATA::~DTM_BASE_DATA()
{
    delete m_left;
    m_left = nullptr;
    delete m_right;
    m_right = nullptr;
}

DTM_INT_DATA::DTM_INT_DATA(int key, int value) : DTM_BASE_DATA(key), m_int_value(value) {}

DTM_FLOAT_DATA::DTM_FLOAT_DATA(int key, double value) : DTM_BASE_DATA(key), m_float_value(value) {}

DTM_PTR_DATA::DTM_PTR_DATA(int key, DTM_BASE_DATA *next) : DTM_BASE_DATA(key), m_ptr(next) {}

DTM_PTR_DATA::~DTM_PTR_DATA()
{
    // The next level goes first, then the subtrees (the base destructor).
    delete m_ptr;
    m_ptr = nullptr;
}

DTM_BASE_DATA *DTM_BASE_DATA::find_node(int enum1, int enum2, int enum3) const
{
    if (enum1 == 0)
        return nullptr;
    const DTM_BASE_DATA *n = this;
    while (n && n->m_enum != enum1)
        n = enum1 < n->m_enum ? n->m_left : n->m_right;
    if (!n)
        return nullptr;
    if (n->get_ptr() && enum2 != 0)
        return n->get_ptr()->find_node(enum2, enum3, 0);
    return const_cast<DTM_BASE_DATA *>(n);
}

int DTM_BASE_DATA::count_nodes(const DTM_BASE_DATA *node) const
{
    // Counted in 32 bits: a 16-bit count wraps past 32767 and would
    // misguide the rotations.
    if (!node)
        return 0;
    return count_nodes(node->m_left) + count_nodes(node->m_right) + 1;
}

DTM_BASE_DATA *DTM_BASE_DATA::insert_node(DTM_BASE_DATA *new_node)
{
    DTM_CHECK(new_node != nullptr, "new_node != 0");
    int k = new_node->get_enum();
    if (k > m_enum)
        m_right = m_right ? m_right->insert_node(new_node) : new_node;
    else if (k < m_enum)
        m_left = m_left ? m_left->insert_node(new_node) : new_node;
    else
        return this;
    int d = count_nodes(m_left) - count_nodes(m_right);
    if (d > 1) {
        DTM_BASE_DATA *p = m_left;
        m_left = p->m_right;
        p->m_right = this;
        return p;
    }
    if (d < -1) {
        DTM_BASE_DATA *p = m_right;
        m_right = p->m_left;
        p->m_left = this;
        return p;
    }
    return this;
}

DTM_BASE_DATA *DTM_BASE_DATA::make_int_chain(int value, int enum1, int enum2, int enum3) const
{
    if (enum1 == 0)
        return nullptr;
    DTM_BASE_DATA *sub = make_int_chain(value, enum2, enum3, 0);
    if (!sub)
        return DTM_NEW(DTM_INT_DATA)(enum1, value);
    return DTM_NEW(DTM_PTR_DATA)(enum1, sub);
}

DTM_BASE_DATA *DTM_BASE_DATA::make_float_chain(double value, int enum1, int enum2, int enum3) const
{
    if (enum1 == 0)
        return nullptr;
    DTM_BASE_DATA *sub = make_float_chain(value, enum2, enum3, 0);
    if (!sub)
        return DTM_NEW(DTM_FLOAT_DATA)(enum1, value);
    return DTM_NEW(DTM_PTR_DATA)(enum1, sub);
}

DTM_BASE_DATA *DTM_BASE_DATA::add_int_data(int value, int enum1, int enum2, int enum3)
{
    if (enum1 == 0)
        return this;
    DTM_BASE_DATA *n = find_node(enum1, 0, 0);
    if (n) {
        if (n->get_ptr())
            n->set_ptr(n->get_ptr()->add_int_data(value, enum2, enum3, 0));
        return this;
    }
    return insert_node(make_int_chain(value, enum1, enum2, enum3));
}

DTM_BASE_DATA *DTM_BASE_DATA::add_float_data(double value, int enum1, int enum2, int enum3)
{
    if (enum1 == 0)
        return this;
    DTM_BASE_DATA *n = find_node(enum1, 0, 0);
    if (n) {
        if (n->get_ptr())
            n->set_ptr(n->get_ptr()->add_float_data(value, enum2, enum3, 0));
        return this;
    }
    return insert_node(make_float_chain(value, enum1, enum2, enum3));
}

DTM_BASE_DATA *DTM_INT_DATA::add_int_data(int value, int enum1, int, int enum3)
{
    DTM_CHECK(enum3 == 0, "enum3==DTM_NONE");
    if (enum1 == 0 || find_node(enum1, 0, 0))
        return this;
    return insert_node(DTM_NEW(DTM_INT_DATA)(enum1, value));
}

DTM_BASE_DATA *DTM_FLOAT_DATA::add_float_data(double value, int enum1, int enum2, int enum3)
{
    DTM_CHECK(enum2 == 0, "enum2==DTM_NONE");
    DTM_CHECK(enum3 == 0, "enum3==DTM_NONE");
    if (enum1 == 0 || find_node(enum1, 0, 0))
        return this;
    return insert_node(DTM_NEW(DTM_FLOAT_DATA)(enum1, value));
}

int DTM_BASE_DATA::get_int_value() const
{
    return DTM_ILLEGAL_DELAY;
}
double DTM_BASE_DATA::get_float_value() const
{
    return DTM_ILLEGAL_FLOAT;
}
bool DTM_BASE_DATA::set_int_value(int)
{
    return false;
}
bool DTM_BASE_DATA::set_float_value(double)
{
    return false;
}

int DTM_BASE_DATA::get_int_data(int enum1, int enum2, int enum3) const
{
    const DTM_BASE_DATA *n = enum1 ? find_node(enum1, enum2, enum3) : nullptr;
    return n ? n->get_int_value() : DTM_ILLEGAL_DELAY;
}

double DTM_BASE_DATA::get_float_data(int enum1, int enum2, int enum3) const
{
    const DTM_BASE_DATA *n = enum1 ? find_node(enum1, enum2, enum3) : nullptr;
    return n ? n->get_float_value() : DTM_ILLEGAL_FLOAT;
}

bool DTM_BASE_DATA::set_int_data(int value, int enum1, int enum2, int enum3)
{
    DTM_BASE_DATA *n = enum1 ? find_node(enum1, enum2, enum3) : nullptr;
    return n ? n->set_int_value(value) : false;
}

bool DTM_BASE_DATA::set_float_data(double value, int enum1, int enum2, int enum3)
{
    DTM_BASE_DATA *n = enum1 ? find_node(enum1, enum2, enum3) : nullptr;
    return n ? n->set_float_value(value) : false;
}

void DTM_BASE_DATA::clone_children_into(DTM_BASE_DATA *copy) const
{
    copy->set_left(m_left ? m_left->clone() : nullptr);
    copy->set_right(m_right ? m_right->clone() : nullptr);
}

DTM_BASE_DATA *DTM_BASE_DATA::clone() const
{
    DTM_BASE_DATA *c = DTM_NEW(DTM_BASE_DATA)(m_enum);
    clone_children_into(c);
    return c;
}

DTM_BASE_DATA *DTM_INT_DATA::clone() const
{
    DTM_BASE_DATA *c = DTM_NEW(DTM_INT_DATA)(m_enum, m_int_value);
    clone_children_into(c);
    return c;
}

DTM_BASE_DATA *DTM_FLOAT_DATA::clone() const
{
    DTM_BASE_DATA *c = DTM_NEW(DTM_FLOAT_DATA)(m_enum, m_float_value);
    clone_children_into(c);
    return c;
}

DTM_BASE_DATA *DTM_PTR_DATA::clone() const
{
    DTM_PTR_DATA *c = DTM_NEW(DTM_PTR_DATA)(m_enum, nullptr);
    if (m_ptr)
        c->set_ptr(m_ptr->clone());
    clone_children_into(c);
    return c;
}

/* ---- listings ---- */

namespace {

enum KEY_KIND { KEY_UNNAMED, KEY_DTM, KEY_INPUT, KEY_OUTPUT, KEY_BURIED, KEY_RE, KEY_ERROR };

/* What a key is named as, by node kind, for a leaf and for the upper of
 * two levels. */
void key_kinds(int id, KEY_KIND &leaf, KEY_KIND &upper)
{
    leaf = KEY_UNNAMED;
    upper = KEY_ERROR;
    switch (id) {
    case 51:
        leaf = KEY_BURIED;
        upper = KEY_INPUT;
        break;
    case 52:
        leaf = KEY_OUTPUT;
        upper = KEY_INPUT;
        break;
    case 53:
        leaf = KEY_OUTPUT;
        upper = KEY_BURIED;
        break;
    case 54:
        leaf = KEY_BURIED;
        upper = KEY_BURIED;
        break;
    case 56:
        leaf = KEY_DTM;
        upper = KEY_DTM;
        break;
    case 58:
        leaf = KEY_DTM;
        break;
    case 59:
        leaf = KEY_DTM;
        upper = KEY_DTM;
        break;
    case 63:
        leaf = KEY_RE;
        break;
    case 64:
        leaf = KEY_RE;
        upper = KEY_RE;
        break;
    case 65:
        leaf = KEY_DTM;
        upper = KEY_BURIED;
        break;
    case 66:
        leaf = KEY_RE;
        upper = KEY_OUTPUT;
        break;
    case 67:
        leaf = KEY_INPUT;
        upper = KEY_RE;
        break;
    default:
        break;
    }
}

MEM_STL_STRING name_of(KEY_KIND kind, int stored, const MEM_STL_STRING &unnamed)
{
    DBS_TRANSLATOR t;
    const char *s = nullptr;
    switch (kind) {
    case KEY_DTM:
        s = t.get_debug_string_name(static_cast<DTM_ENUM>(stored));
        break;
    case KEY_INPUT:
        s = t.get_debug_string_name(static_cast<DB_INPUT_PORT_TYPE>(stored - 1));
        break;
    case KEY_OUTPUT:
        s = t.get_debug_string_name(static_cast<DB_OUTPUT_PORT_TYPE>(stored - 1));
        break;
    case KEY_BURIED:
        s = t.get_debug_string_name(static_cast<DB_BURIED_PORT_TYPE>(stored - 1));
        break;
    case KEY_RE:
        // The index comes from the tree: checked before the table is read.
        if (stored - 1 >= 0 && stored - 1 < CDB_RE_TYPE_STRING_COUNT)
            s = CDB_RE_TYPE_STRING[stored - 1];
        break;
    default:
        return unnamed;
    }
    return s ? MEM_STL_STRING(s) : unnamed;
}

} // namespace

MEM_STL_STRING DTM_BASE_DATA::key_name(DTM_NODE_ENUM id, const MEM_STL_STRING &unnamed,
                                       bool dumping) const
{
    KEY_KIND leaf, upper;
    key_kinds(id, leaf, upper);
    const DTM_BASE_DATA *next = get_ptr();
    if (!next)
        return name_of(leaf, m_enum, unnamed);
    if (!next->get_ptr()) {
        DTM_CHECK(upper != KEY_ERROR, "Invalid DTM_NODE_ENUM for 2 level nodes");
        return name_of(upper, m_enum, unnamed);
    }
    if (dumping)
        DTM_CHECK(id == DTM_RC || id == DTM_RE_TABLE, "Incorrect depth of the DMF tree.");
    else
        DTM_CHECK(id == DTM_RC || id == DTM_RE_TABLE, "id == DTM_RC || id == DTM_RE_TABLE");
    return name_of(KEY_RE, m_enum, unnamed);
}

static void value_lines(std::ostream &os, const DTM_BASE_DATA *n, const MEM_STL_STRING &path)
{
    if (n->get_float_value() != DTM_ILLEGAL_FLOAT)
        os << n->get_float_value() << path << "\n";
    if (n->get_int_value() != DTM_ILLEGAL_DELAY)
        os << n->get_int_value() << path << "\n";
}

void DTM_BASE_DATA::dump_data(std::ostream &os, DTM_NODE_ENUM id, MEM_STL_STRING prefix,
                              int pass_on, MEM_STL_STRING unnamed) const
{
    if (m_enum != 0) {
        MEM_STL_STRING path = prefix + key_name(id, unnamed, true);
        if (get_ptr())
            get_ptr()->dump_data(os, id, path, pass_on, unnamed);
        value_lines(os, this, path);
    }
    if (m_left)
        m_left->dump_data(os, id, prefix, pass_on, unnamed);
    if (m_right)
        m_right->dump_data(os, id, prefix, pass_on, unnamed);
}

void DTM_BASE_DATA::compare_data(const DTM_BASE_DATA *node, DTM_NODE_ENUM id, std::ostream &os,
                                 MEM_STL_STRING prefix, bool compare_values) const
{
    DTM_CHECK(node != nullptr, "node!=0");
    if (m_left)
        m_left->compare_data(node, id, os, prefix, compare_values);
    if (m_right)
        m_right->compare_data(node, id, os, prefix, compare_values);
    if (m_enum == 0)
        return;
    MEM_STL_STRING path = prefix + key_name(id, "\t|-- ", false);
    const DTM_BASE_DATA *other = node->find_node(m_enum, 0, 0);
    if (other) {
        if (get_ptr())
            get_ptr()->compare_data(other->get_ptr(), id, os, path, compare_values);
        if (!compare_values)
            return;
        if (get_float_value() != DTM_ILLEGAL_FLOAT && get_float_value() != other->get_float_value())
            os << get_float_value() << "\t::\t" << other->get_float_value() << path << "\n";
        if (get_int_value() != DTM_ILLEGAL_DELAY && get_int_value() != other->get_int_value())
            os << get_int_value() << "\t::\t" << other->get_int_value() << path << "\n";
    } else if (!compare_values) {
        if (get_ptr())
            get_ptr()->dump_data(os, id, path, 1, "\t|-- ");
        value_lines(os, this, path);
    }
}
