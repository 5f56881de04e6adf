/*
 * dtm_gen: conversion of a checked DMF line list into the timing tree.
 * Description lines make nodes and describe them; every other line stores
 * the value of its first expression in the leaf of its kind, under the
 * path its parents name.
 */
#define DTM_SOURCE "ddb/dtm/dtm_gen"
#include "dtm_gen.h"
#include "dtm_leaf_nodes.h"
#include "dtm_p2p_node.h"
#include "dtm_string.h"

#include <string>

namespace {

/* Ten path conditions, DTM_NODE_NONE after the last parent. */
struct PATH {
    // Every slot gets a value because PATH_ARGS passes all ten each time, however few parents a
    // line has. A line with two parents sets p[0] and p[1] and leaves p[2] to p[9] at
    // DTM_NODE_NONE.
    DTM_NODE_ENUM p[10] = {DTM_NODE_NONE, DTM_NODE_NONE, DTM_NODE_NONE, DTM_NODE_NONE,
                           DTM_NODE_NONE, DTM_NODE_NONE, DTM_NODE_NONE, DTM_NODE_NONE,
                           DTM_NODE_NONE, DTM_NODE_NONE};
};

// The tree calls take their path as ten separate arguments, so the array is spread out here. The
// argument is expanded ten times, so pass a plain variable and not an expression with side
// effects.
#define PATH_ARGS(c) c.p[0], c.p[1], c.p[2], c.p[3], c.p[4], c.p[5], c.p[6], c.p[7], c.p[8], c.p[9]

// Turns the parent names of a line into path conditions, in the order the line lists them. The
// value handlers pass refuse_max as true, so a parent that maps to DTM_NODE_MAX_ENUM fails the
// check; add_description passes false and lets it through into the path.
PATH collect_path(const DTM_LINE_NODE *line, bool refuse_max)
{
    PATH c;
    for (short i = 0; i < line->get_num_parents(); i++) {
        DTM_NODE_ENUM e = DTM_STRING::get_dtm_node_enum(line->get_parent(i).c_str());
        if (refuse_max)
            DTM_CHECK(e != DTM_NODE_MAX_ENUM, "temp_enum != DTM_NODE_MAX_ENUM");
        // Must come before the store below: p has ten slots, so an eleventh parent (i = 10) would
        // write past the array.
        DTM_CHECK(i < 10, "too many parents at this line node");
        c.p[i] = e;
    }
    return c;
}

void check_args(const DTM_LINE_NODE *line_node, const DTM_NODE *node)
{
    DTM_CHECK(line_node != nullptr && node != nullptr, "(line_node != 0) && (node != 0)");
}

MEM_STL_STRING modifier(const DTM_LINE_NODE *line, short i)
{
    return line->get_modifier(i);
}

// Callers whose modifier is mandatory compare the result with DTM_NONE and refuse the line, so
// DTM_NONE cannot be given as a real key value there.
DTM_ENUM dtm_enum(const DTM_LINE_NODE *line, short i)
{
    return DTM_STRING::get_dtm_enum(modifier(line, i).c_str());
}

/* Amendment mode overwrites an existing entry first; the add stores a new
 * one (and refuses a mismatching duplicate in the delay tree). */
template <class SET, class ADD> void store(bool amendment, SET set, ADD add, const char *refusal)
{
    // Outside amendment mode the short circuit keeps set from being called at all. In amendment
    // mode a false result from set is not an error: it means there was nothing to overwrite, and
    // the value goes on to add. Only a failing add is reported.
    if (amendment && set())
        return;
    if (!add())
        DTM_REPORT(refusal);
}

/* The kind children a description can make. */
DTM_NODE *new_kind_node(DTM_NODE_ENUM kind)
{
    // Each node is made writable, since the lines that follow a description may still add values
    // to it and a leaf that is not writable refuses them. The caller owns the new node until a
    // parent accepts it.
    switch (kind) {
    case DTM_P2P:
        return DTM_NEW(DTM_P2P_NODE)(nullptr, nullptr, nullptr, nullptr, true);
    case DTM_TABLE:
        return DTM_NEW(DTM_TABLE_NODE)(true);
    case DTM_FLOAT_TABLE:
        return DTM_NEW(DTM_FLOAT_TABLE_NODE)(true);
    case DTM_MICRO:
        return DTM_NEW(DTM_MICRO_NODE)(true);
    case DTM_RC:
        return DTM_NEW(DTM_RC_NODE)(true);
    case DTM_RE:
        return DTM_NEW(DTM_RE_NODE)(true);
    case DTM_RE_TABLE:
        return DTM_NEW(DTM_RE_TABLE_NODE)(true);
    case DTM_FF:
        return DTM_NEW(DTM_FF_NODE)(true);
    case DTM_OUTPUT_PORT_RE:
        return DTM_NEW(DTM_OUTPUT_PORT_RE_NODE)(true);
    case DTM_RE_INPUT_PORT:
        return DTM_NEW(DTM_RE_INPUT_PORT_NODE)(true);
    case DTM_INTEGER:
        return DTM_NEW(DTM_INTEGER_NODE)(true);
    default:
        DTM_REPORT("unknown modifier name");
    }
}

} // namespace

// Walks the list once, front to back, and sends each line to the handler for its kind. Values are
// stored under the given node, or under a new DTM_TIMING_ROOT when node is null; either way that
// root is returned, and a newly made one then belongs to the caller.
DTM_NODE *DTM_FACTORY::convert(DTM_LINE_NODE *begin, DTM_NODE *node) const
{
    // The list has to be entered at its head, because the walk only follows get_next and would
    // silently skip any lines before begin.
    DTM_CHECK(begin != nullptr && begin->get_prev() == nullptr,
              "(begin != 0) && (begin->get_prev() == 0)");
    DTM_NODE *root = node ? node : DTM_NEW(DTM_NODE)(DTM_TIMING_ROOT, true);
    /* A report that unwinds (tests turn reports into exceptions) does not
     * leave a root of our own behind. */
    struct ROOT_GUARD {
        // Holds the root only when it was made here. For a node supplied by the caller it is null,
        // so an unwinding report leaves that node in place with whatever was stored before the
        // failure.
        DTM_NODE *made;
        ~ROOT_GUARD() { delete made; }
    } guard{node ? nullptr : root};
    // Maps the kind code of modifier 0 to its handler. The codes are compared with the result of
    // get_dtm_node_enum, so they have to stay equal to the values of that enum. The order of the
    // rows does not matter. A null member marks a kind that is recognised but stores nothing,
    // which keeps such a line from being reported as unknown.
    static const struct {
        int kind;
        void (DTM_FACTORY::*member)(DTM_LINE_NODE *, DTM_NODE *) const;
    } members[] = {
        {50, &DTM_FACTORY::add_p2p},
        {55, &DTM_FACTORY::add_io_standard},
        {56, &DTM_FACTORY::add_table},
        {57, &DTM_FACTORY::add_float_table},
        {58, &DTM_FACTORY::add_micro},
        {59, &DTM_FACTORY::add_rc},
        {63, &DTM_FACTORY::add_re},
        {64, &DTM_FACTORY::add_re_table},
        {65, &DTM_FACTORY::add_ff},
        {66, &DTM_FACTORY::add_output_port_re},
        {67, &DTM_FACTORY::add_re_input_port},
        {68, nullptr},
        {69, &DTM_FACTORY::add_integer},
    };
    for (DTM_LINE_NODE *line = begin; line; line = line->get_next()) {
        // Descriptions are taken out before modifier 0 is read, because they may have no modifiers
        // at all, while for other lines modifier 0 names the kind.
        if (line->is_description()) {
            add_description(line, root);
            continue;
        }
        MEM_STL_STRING kind_text = line->get_modifier(0);
        int kind = DTM_STRING::get_dtm_node_enum(kind_text.c_str());
        bool known = false;
        for (const auto &m : members) {
            if (m.kind != kind)
                continue;
            known = true;
            if (m.member)
                (this->*m.member)(line, root);
        }
        // Reached with known still false only when no row matches. If the report returns, the walk
        // goes on with the next line, so one bad line does not stop the rest from being converted.
        if (!known) {
            std::string text = "Bad DMF file: Line " + std::to_string(line->get_line_number()) +
                               " has an unknown timing node type: " + kind_text.c_str();
            DTM_REPORT(text.c_str());
        }
    }
    // Disarms the guard on the normal way out; without this the root would be deleted just as it
    // is returned.
    guard.made = nullptr;
    return root;
}

// Finds or creates the node a description refers to and sets its text. The parents give the path,
// and an optional single modifier picks a kind child below it. With neither, the text goes to the
// node passed in.
void DTM_FACTORY::add_description(DTM_LINE_NODE *line_node, DTM_NODE *node) const
{
    check_args(line_node, node);
    PATH c = collect_path(line_node, false);
    short mods = line_node->get_num_modifiers();
    DTM_CHECK(mods <= 1, "too many delay modifiers for a description");
    DTM_NODE_ENUM kind = DTM_NODE_NONE;
    if (mods == 1) {
        kind = DTM_STRING::get_dtm_node_enum(modifier(line_node, 0).c_str());
        DTM_CHECK(kind != DTM_NODE_MAX_ENUM, "modifier != DTM_NODE_MAX_ENUM");
    }
    // An empty path stands for the passed node itself, so no lookup is made. A null target
    // therefore implies at least one parent, which keeps the n - 1 index below from going
    // negative.
    DTM_NODE *target = c.p[0] == DTM_NODE_NONE ? node : node->get_node(PATH_ARGS(c));
    if (!target) {
        short n = line_node->get_num_parents();
        PATH above = c;
        // Cuts the last parent off the path, since that one becomes the new node and the rest say
        // where to hang it. With parents A, B, C, n is 3, above holds A, B, and a node of
        // condition C is added under them.
        above.p[n - 1] = DTM_NODE_NONE;
        DTM_NODE *temp_node = DTM_NEW(DTM_NODE)(c.p[n - 1], true);
        // A refused node was not taken over by the tree, so it is deleted here; once accepted it
        // belongs to the tree and must not be freed by this function.
        if (!node->add_node(temp_node, PATH_ARGS(above))) {
            delete temp_node;
            std::string text = "node->add_node(temp_node";
            // Lists the path arguments of the failed call, one fewer than there are parents. Three
            // parents give "node->add_node(temp_node, p0, p1)".
            for (short i = 0; i + 1 < n; i++)
                text += ", p" + std::to_string(i);
            DTM_REPORT((text + ")").c_str());
        }
        target = temp_node;
    }
    DTM_NODE *described = target;
    // With a modifier the text belongs to the kind child and not to the path node, so the child is
    // looked up first and made only if it is absent. This way a description can come before the
    // first value of its kind.
    if (kind != DTM_NODE_NONE) {
        described = target->get_node(kind);
        if (!described) {
            DTM_NODE *temp_mod_node = new_kind_node(kind);
            if (!target->add_node(temp_mod_node)) {
                delete temp_mod_node;
                DTM_REPORT("temp_node->add_node(temp_mod_node)");
            }
            described = temp_mod_node;
        }
    }
    // Runs for found and newly made nodes alike, so a later description of the same node is
    // applied to that node without making a second one.
    described->set_description(line_node->get_description());
}

/* The value of a line: the first expression of its first delay vector. */
#define LINE_LONG(line)                                                                            \
    [&] {                                                                                          \
        DTM_SHORT pos = 0;                                                                         \
        return extract_long(line, pos, 0);                                                         \
    }()
// A macro and not a function, so that the lambda expands inside the member that uses it and can
// call extract_float from there. The position is a fresh variable starting at 0 for each use, so
// no line continues from where another stopped.
#define LINE_FLOAT(line)                                                                           \
    [&] {                                                                                          \
        DTM_SHORT pos = 0;                                                                         \
        return extract_float(line, pos, 0);                                                        \
    }()

// The simplest value handler, and the pattern for the others: check the modifier count, translate
// and check the key modifiers, collect the path, extract the value, then store it. Everything is
// checked before the tree is touched. Modifier 0 is the kind already used by convert, so a count
// of 2 means one key modifier, at index 1.
void DTM_FACTORY::add_micro(DTM_LINE_NODE *line_node, DTM_NODE *node) const
{
    check_args(line_node, node);
    DTM_CHECK(line_node->get_num_modifiers() == 2,
              "line_node->get_num_modifiers() == (DTM_MICRO_INPUT_INDEXER + 1)");
    DTM_ENUM enum1 = dtm_enum(line_node, 1);
    DTM_CHECK(enum1 != DTM_NONE, "enum1 != DTM_NONE");
    PATH c = collect_path(line_node, true);
    int value = LINE_LONG(line_node);
    store(
        m_amendment, [&] { return node->set_micro_node_delay(value, enum1, PATH_ARGS(c)); },
        [&] { return node->add_micro_node_delay(value, enum1, PATH_ARGS(c)); },
        "Can't add micro delay to root timing node");
}

// Row and column are modifiers 1 and 2, and both are required. Their order is part of the key, so
// swapping them addresses a different entry.
void DTM_FACTORY::add_table(DTM_LINE_NODE *line_node, DTM_NODE *node) const
{
    check_args(line_node, node);
    DTM_CHECK(line_node->get_num_modifiers() == 3,
              "line_node->get_num_modifiers() == (DTM_TABLE_COL_INDEXER + 1)");
    DTM_ENUM enum1 = dtm_enum(line_node, 1), enum2 = dtm_enum(line_node, 2);
    DTM_CHECK(enum1 != DTM_NONE && enum2 != DTM_NONE, "(enum1 != DTM_NONE) && (enum2 != DTM_NONE)");
    PATH c = collect_path(line_node, true);
    int value = LINE_LONG(line_node);
    store(
        m_amendment, [&] { return node->set_table_node_delay(value, enum1, enum2, PATH_ARGS(c)); },
        [&] { return node->add_table_node_delay(value, enum1, enum2, PATH_ARGS(c)); },
        "Can't add table node delay to root timing node");
}

void DTM_FACTORY::add_io_standard(DTM_LINE_NODE *line_node, DTM_NODE *node) const
{
    check_args(line_node, node);
    DTM_CHECK(line_node->get_num_modifiers() == 3,
              "line_node->get_num_modifiers() == (DTM_IO_STANDARD_COL_INDEXER + 1)");
    // The first key comes from the I/O standard names and not from DTM_ENUM, so its invalid value
    // is 0 while the second key's is DTM_NONE. Each must be tested against its own marker.
    DEV_IO_STANDARD_ENUM enum1 = DTM_STRING::get_io_standard_enum(modifier(line_node, 1).c_str());
    DTM_ENUM enum2 = dtm_enum(line_node, 2);
    DTM_CHECK(enum1 != 0 && enum2 != DTM_NONE,
              "(enum1 != DEV_IO_STANDARD_INVALID) && (enum2 != DTM_NONE)");
    PATH c = collect_path(line_node, true);
    int value = LINE_LONG(line_node);
    store(
        m_amendment,
        [&] { return node->set_io_standard_node_delay(value, enum1, enum2, PATH_ARGS(c)); },
        [&] { return node->add_io_standard_node_delay(value, enum1, enum2, PATH_ARGS(c)); },
        "Can't add IO standard node delay to root timing node");
}

void DTM_FACTORY::add_float_table(DTM_LINE_NODE *line_node, DTM_NODE *node) const
{
    check_args(line_node, node);
    DTM_CHECK(line_node->get_num_modifiers() == 3,
              "line_node->get_num_modifiers() == (DTM_FLOAT_TABLE_COL_INDEXER + 1)");
    DTM_ENUM enum1 = dtm_enum(line_node, 1), enum2 = dtm_enum(line_node, 2);
    DTM_CHECK(enum1 != DTM_NONE && enum2 != DTM_NONE, "(enum1 != DTM_NONE) && (enum2 != DTM_NONE)");
    PATH c = collect_path(line_node, true);
    // Kept as a double from extraction to storage; going through the integer path of the other
    // tables would drop the fraction.
    double value = LINE_FLOAT(line_node);
    store(
        m_amendment,
        [&] { return node->set_float_table_node_delay(value, enum1, enum2, PATH_ARGS(c)); },
        [&] { return node->add_float_table_node_delay(value, enum1, enum2, PATH_ARGS(c)); },
        "Can't add float_table node delay to root timing node");
}

void DTM_FACTORY::add_ff(DTM_LINE_NODE *line_node, DTM_NODE *node) const
{
    check_args(line_node, node);
    DTM_CHECK(line_node->get_num_modifiers() == 3,
              "line_node->get_num_modifiers() == (DTM_FF_MICRO_INDEXER + 1)");
    // The buried port lookup signals failure with DB_MAX_BURIED_PORT_TYPE, the end marker of its
    // enum, so that is what the check below compares with.
    DB_BURIED_PORT_TYPE enum1 =
        DTM_STRING::get_db_buried_port_type_enum(modifier(line_node, 1).c_str());
    DTM_ENUM enum2 = dtm_enum(line_node, 2);
    DTM_CHECK(enum1 != DB_MAX_BURIED_PORT_TYPE && enum2 != DTM_NONE,
              "(enum1 != DB_MAX_BURIED_PORT_TYPE) && (enum2 != DTM_NONE)");
    PATH c = collect_path(line_node, true);
    int value = LINE_LONG(line_node);
    store(
        m_amendment, [&] { return node->set_ff_node_delay(value, enum1, enum2, PATH_ARGS(c)); },
        [&] { return node->add_ff_node_delay(value, enum1, enum2, PATH_ARGS(c)); },
        "Can't add ff node delay to root timing node");
}

void DTM_FACTORY::add_re(DTM_LINE_NODE *line_node, DTM_NODE *node) const
{
    check_args(line_node, node);
    DTM_CHECK(line_node->get_num_modifiers() == 2,
              "line_node->get_num_modifiers() == (DTM_RE_IC_INDEXER + 1)");
    // The single key is a CDB_RE_TYPE, whose failure value is CDB_RE_ILLEGAL_TYPE and not
    // DTM_NONE.
    CDB_RE_TYPE enum1 = DTM_STRING::get_cdb_re_type_enum(modifier(line_node, 1).c_str());
    DTM_CHECK(enum1 != CDB_RE_ILLEGAL_TYPE, "enum1 != CDB_RE_ILLEGAL_TYPE");
    PATH c = collect_path(line_node, true);
    int value = LINE_LONG(line_node);
    store(
        m_amendment, [&] { return node->set_re_node_delay(value, enum1, PATH_ARGS(c)); },
        [&] { return node->add_re_node_delay(value, enum1, PATH_ARGS(c)); },
        "Can't add re node delay to root timing node");
}

void DTM_FACTORY::add_re_table(DTM_LINE_NODE *line_node, DTM_NODE *node) const
{
    check_args(line_node, node);
    // Both lengths are valid: three modifiers give the kind and two types, and a fourth adds an
    // index.
    short n = line_node->get_num_modifiers();
    DTM_CHECK(n == 3 || n == 4,
              "line_node->get_num_modifiers() == (DTM_RE_TABLE_COL_INDEXER + 1) || "
              "line_node->get_num_modifiers() == (DTM_RE_TABLE_IDX_INDEXER + 1)");
    CDB_RE_TYPE enum1 = DTM_STRING::get_cdb_re_type_enum(modifier(line_node, 1).c_str());
    CDB_RE_TYPE enum2 = DTM_STRING::get_cdb_re_type_enum(modifier(line_node, 2).c_str());
    DTM_CHECK(enum1 != CDB_RE_ILLEGAL_TYPE && enum2 != CDB_RE_ILLEGAL_TYPE,
              "(enum1 != CDB_RE_ILLEGAL_TYPE) && (enum2 != CDB_RE_ILLEGAL_TYPE)");
    // The shorter form still needs a third key part, so DTM_NONE fills it. Code that reads such an
    // entry has to ask for DTM_NONE as well.
    DTM_ENUM enum3 = n == 4 ? dtm_enum(line_node, 3) : DTM_NONE;
    PATH c = collect_path(line_node, true);
    int value = LINE_LONG(line_node);
    store(
        m_amendment,
        [&] { return node->set_re_table_node_delay(value, enum1, enum2, enum3, PATH_ARGS(c)); },
        [&] { return node->add_re_table_node_delay(value, enum1, enum2, enum3, PATH_ARGS(c)); },
        "Can't add re table node delay to root timing node");
}

// The source is a CDB_RE_TYPE and the destination an input port. add_output_port_re takes its port
// first and its type second, so the two handlers read modifiers 1 and 2 through different lookups.
void DTM_FACTORY::add_re_input_port(DTM_LINE_NODE *line_node, DTM_NODE *node) const
{
    check_args(line_node, node);
    DTM_CHECK(line_node->get_num_modifiers() == 3,
              "line_node->get_num_modifiers() == (DTM_RE_INPUT_PORT_COL_INDEXER + 1)");
    CDB_RE_TYPE enum1 = DTM_STRING::get_cdb_re_type_enum(modifier(line_node, 1).c_str());
    DB_INPUT_PORT_TYPE enum2 =
        DTM_STRING::get_db_input_port_type_enum(modifier(line_node, 2).c_str());
    DTM_CHECK(enum1 != CDB_RE_ILLEGAL_TYPE && enum2 != DB_MAX_INPUT_PORT_TYPE,
              "(enum1 != CDB_RE_ILLEGAL_TYPE) && (enum2 != DB_MAX_INPUT_PORT_TYPE)");
    PATH c = collect_path(line_node, true);
    int value = LINE_LONG(line_node);
    store(
        m_amendment,
        [&] { return node->set_re_port_node_delay(value, enum1, enum2, PATH_ARGS(c)); },
        [&] { return node->add_re_port_node_delay(value, enum1, enum2, PATH_ARGS(c)); },
        "Can't add re->input port node delay to root timing node");
}

void DTM_FACTORY::add_output_port_re(DTM_LINE_NODE *line_node, DTM_NODE *node) const
{
    check_args(line_node, node);
    DTM_CHECK(line_node->get_num_modifiers() == 3,
              "line_node->get_num_modifiers() == (DTM_OUTPUT_PORT_RE_COL_INDEXER + 1)");
    DB_OUTPUT_PORT_TYPE enum1 =
        DTM_STRING::get_db_output_port_type_enum(modifier(line_node, 1).c_str());
    CDB_RE_TYPE enum2 = DTM_STRING::get_cdb_re_type_enum(modifier(line_node, 2).c_str());
    // The two keys come from different enums, so each is tested against the failure marker of its
    // own lookup.
    DTM_CHECK(enum1 != DB_MAX_OUTPUT_PORT_TYPE && enum2 != CDB_RE_ILLEGAL_TYPE,
              "(enum1 != DB_MAX_OUTPUT_PORT_TYPE) && (enum2 != CDB_RE_ILLEGAL_TYPE)");
    PATH c = collect_path(line_node, true);
    int value = LINE_LONG(line_node);
    store(
        m_amendment,
        [&] { return node->set_port_re_node_delay(value, enum1, enum2, PATH_ARGS(c)); },
        [&] { return node->add_port_re_node_delay(value, enum1, enum2, PATH_ARGS(c)); },
        "Can't add output port->re node delay to root timing node");
}

void DTM_FACTORY::add_rc(DTM_LINE_NODE *line_node, DTM_NODE *node) const
{
    check_args(line_node, node);
    short n = line_node->get_num_modifiers();
    DTM_CHECK(n == 4 || n == 3, "(line_node->get_num_modifiers() == (DTM_RC_INPUT_INDEXER + 2)) || "
                                "(line_node->get_num_modifiers() == (DTM_RC_INPUT_INDEXER + 1))");
    CDB_RE_TYPE enum1 = DTM_STRING::get_cdb_re_type_enum(modifier(line_node, 1).c_str());
    DTM_ENUM enum2 = dtm_enum(line_node, 2);
    DTM_CHECK(enum1 != CDB_RE_ILLEGAL_TYPE && enum2 != DTM_NONE,
              "(enum1 != CDB_RE_ILLEGAL_TYPE) && (enum2 != DTM_NONE)");
    // A line without the fourth modifier is stored as the typical case, so it shares its entry
    // with a line that spells out DTM_RC_TYPICAL.
    DTM_ENUM enum3 = n == 4 ? dtm_enum(line_node, 3) : DTM_RC_TYPICAL;
    PATH c = collect_path(line_node, true);
    double value = LINE_FLOAT(line_node);
    store(
        m_amendment, [&] { return node->set_rc_float(value, enum1, enum2, enum3, PATH_ARGS(c)); },
        [&] { return node->add_rc_float(value, enum1, enum2, enum3, PATH_ARGS(c)); },
        "Can't add rc node delay to root timing node");
}

// Stores a delay between two ports, each of which may belong to one of two enums. The enum that
// matched decides which overload of the tree call is used, giving four combinations of source and
// destination.
void DTM_FACTORY::add_p2p(DTM_LINE_NODE *line_node, DTM_NODE *node) const
{
    check_args(line_node, node);
    short n = line_node->get_num_modifiers();
    DTM_CHECK(n == 3 || n == 4, "(line_node->get_num_modifiers() == DTM_P2P_OUTPUT_INDEXER + 1) || "
                                "(line_node->get_num_modifiers() == DTM_P2P_IDX_INDEXER + 1)");
    MEM_STL_STRING from = modifier(line_node, 1), to = modifier(line_node, 2);
    /* Each port is read in its first family first: input (output), then
     * buried. */
    DB_INPUT_PORT_TYPE src1 = DTM_STRING::get_db_input_port_type_enum(from.c_str());
    DB_BURIED_PORT_TYPE src2 = DB_MAX_BURIED_PORT_TYPE;
    // The buried lookup is tried only when the input lookup fails, so a name known to both counts
    // as an input port. After the check below exactly one of src1 and src2 is valid.
    if (src1 == DB_MAX_INPUT_PORT_TYPE)
        src2 = DTM_STRING::get_db_buried_port_type_enum(from.c_str());
    DTM_CHECK(src1 != DB_MAX_INPUT_PORT_TYPE || src2 != DB_MAX_BURIED_PORT_TYPE,
              "(src1 != DB_MAX_INPUT_PORT_TYPE) || (src2 != DB_MAX_BURIED_PORT_TYPE)");
    DB_OUTPUT_PORT_TYPE dst1 = DTM_STRING::get_db_output_port_type_enum(to.c_str());
    DB_BURIED_PORT_TYPE dst2 = DB_MAX_BURIED_PORT_TYPE;
    if (dst1 == DB_MAX_OUTPUT_PORT_TYPE)
        dst2 = DTM_STRING::get_db_buried_port_type_enum(to.c_str());
    DTM_CHECK(dst1 != DB_MAX_OUTPUT_PORT_TYPE || dst2 != DB_MAX_BURIED_PORT_TYPE,
              "(dst1 != DB_MAX_OUTPUT_PORT_TYPE) || (dst2 != DB_MAX_BURIED_PORT_TYPE)");
    DTM_ENUM e = n == 4 ? dtm_enum(line_node, 3) : DTM_NONE;
    PATH c = collect_path(line_node, true);
    int value = LINE_LONG(line_node);
    // The two flags sum up which family matched. They have to lead to separate branches, because
    // the overload is chosen at compile time from the argument types. An input source with a
    // buried destination, for example, passes src1 and dst2.
    bool in = src1 != DB_MAX_INPUT_PORT_TYPE, out = dst1 != DB_MAX_OUTPUT_PORT_TYPE;
    if (in && out)
        store(
            m_amendment,
            [&] { return node->set_p2p_node_delay(value, src1, dst1, e, PATH_ARGS(c)); },
            [&] { return node->add_p2p_node_delay(value, src1, dst1, e, PATH_ARGS(c)); },
            "Can't add p2p in-out node delay to root timing node");
    else if (in)
        store(
            m_amendment,
            [&] { return node->set_p2p_node_delay(value, src1, dst2, e, PATH_ARGS(c)); },
            [&] { return node->add_p2p_node_delay(value, src1, dst2, e, PATH_ARGS(c)); },
            "Can't add p2p in-buried node delay to root timing node");
    else if (out)
        store(
            m_amendment,
            [&] { return node->set_p2p_node_delay(value, src2, dst1, e, PATH_ARGS(c)); },
            [&] { return node->add_p2p_node_delay(value, src2, dst1, e, PATH_ARGS(c)); },
            "Can't add p2p buried-out node delay to root timing node");
    else
        store(
            m_amendment,
            [&] { return node->set_p2p_node_delay(value, src2, dst2, e, PATH_ARGS(c)); },
            [&] { return node->add_p2p_node_delay(value, src2, dst2, e, PATH_ARGS(c)); },
            "Can't add p2p buried-buried node delay to root timing node");
}

// Accepts three layouts after the kind: a number; an enum and a number; or an enum, a number and
// two further node conditions that extend the path.
void DTM_FACTORY::add_integer(DTM_LINE_NODE *line_node, DTM_NODE *node) const
{
    check_args(line_node, node);
    short num_modifiers = line_node->get_num_modifiers();
    DTM_CHECK(num_modifiers == 2 || num_modifiers == 3 || num_modifiers == 5,
              "num_modifiers == 2 || num_modifiers==3 || num_modifiers == 5");
    PATH c = collect_path(line_node, true);
    int value = LINE_LONG(line_node);
    // DTM_ILLEGAL_DELAY is what the integer leaf returns when it has no data, so a stored value
    // equal to it could not be told from a missing one.
    DTM_CHECK(value != DTM_ILLEGAL_DELAY, "delay!=DTM_ILLEGAL_DELAY");
    DTM_ENUM e = DTM_NONE;
    int number;
    // The number moves with the layout: index 1 in the short form, index 2 once an enum precedes
    // it. In the short form e stays DTM_NONE, so a number of 7 is stored under the key (DTM_NONE,
    // 7).
    if (num_modifiers == 2) {
        number = dtm_token_to_int(modifier(line_node, 1).c_str());
    } else {
        e = dtm_enum(line_node, 1);
        number = dtm_token_to_int(modifier(line_node, 2).c_str());
    }
    if (num_modifiers == 5) {
        short n = line_node->get_num_parents();
        // Two conditions are about to be appended. With n = 7 they land in p[7] and p[8], which
        // leaves p[9] as the DTM_NODE_NONE that ends the path.
        DTM_CHECK(n <= 7, "Error in adding PWL waveform data to dmf - node has too many parents");
        // Appended directly after the last parent, since a gap of DTM_NODE_NONE would end the path
        // early. With two parents the conditions go to p[2] and p[3].
        c.p[n] = DTM_STRING::get_dtm_node_enum(modifier(line_node, 3).c_str());
        c.p[n + 1] = DTM_STRING::get_dtm_node_enum(modifier(line_node, 4).c_str());
    }
    store(
        m_amendment, [&] { return node->set_integer_node_delay(value, e, number, PATH_ARGS(c)); },
        [&] { return node->add_integer_node_delay(value, e, number, PATH_ARGS(c)); },
        "Can't add integer node delay to root timing node");
}

void DTM_FACTORY::add_general_param(DTM_LINE_NODE *line_node, DTM_NODE *node) const
{
    check_args(line_node, node);
    // Checks its arguments and the modifier count only; it neither reads a value nor changes the
    // tree.
    DTM_CHECK(line_node->get_num_modifiers() <= 5, "num_modifiers <= DTM_MAX_GEN_PARAMS");
}
