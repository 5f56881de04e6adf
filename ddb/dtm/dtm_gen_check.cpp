/*
 * dtm_gen: delay expressions of DMF lines and the legality pass that runs
 * over a whole line list before it becomes a timing tree.
 */
#define DTM_SOURCE "ddb/dtm/dtm_gen"
#include "dtm_gen.h"
#include "dtm_string.h"

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Callers rely on this never returning: they have no return or fallback value after it, so
// DTM_REPORT must leave by some other way than a normal return. If it came back, control would run
// off the end of a noreturn function, which is undefined behaviour.
[[noreturn]] void report(const std::string &text)
{
    DTM_REPORT(text.c_str());
}

// The caller's text follows the line number directly, so it has to bring its own leading space.
std::string line_text(const DTM_LINE_NODE *n, const char *what)
{
    return "Bad DMF file: Line " + std::to_string(n->get_line_number()) + what;
}

[[noreturn]] void illegal_expression(const DTM_LINE_NODE *n)
{
    report(line_text(n, " has an illegal expression"));
}

[[noreturn]] void illegal_if(const DTM_LINE_NODE *n)
{
    report(line_text(n, " has an illegal if-then-else expression"));
}

/* The checks every evaluation of a position begins with. */
void check_position(const DTM_LINE_NODE *node, DTM_SHORT pos, DTM_SHORT vec_index)
{
    // The order matters: the vector index is checked before it is used to ask for that vector's
    // delay count.
    DTM_CHECK(node != nullptr, "node != 0");
    DTM_SHORT count = node->get_num_delay_vectors();
    if (!(vec_index < count))
        report(line_text(node, " does not meet version/bin requirements; ") +
               std::to_string(vec_index) + " is not in range 0 -> " + std::to_string(count));
    if (!(pos < node->get_num_delays(vec_index)))
        illegal_expression(node);
}

/* The token an operand starts with, refused when the line is being
 * evaluated further up (a cycle) or names itself. */
const char *operand_token(const DTM_LINE_NODE *node, DTM_SHORT pos, DTM_SHORT vec_index)
{
    const char *t = node->get_delay(pos, vec_index);
    // The mark is set on a line while a reference made from it is being evaluated. With A naming B
    // and B naming A, A is marked, then B, and the second visit to A stops here. The line's own
    // name needs the extra test because find_reference never returns the asking line, so the name
    // would otherwise be converted as if it were a number.
    if (node->get_mark() || std::strcmp(t, node->get_id()) == 0)
        report(line_text(node, " has an illegal expression.  A cyclical dependency was found."));
    return t;
}

/* The token at pos, or an empty one where the vector has ended: a keyword,
 * operator or bracket that is missing then gets the message a wrong token
 * in its place gets, not the accessor's range report. */
const char *token_at(const DTM_LINE_NODE *node, DTM_SHORT pos, DTM_SHORT vec_index)
{
    if (pos >= node->get_num_delays(vec_index))
        return "";
    return node->get_delay(pos, vec_index);
}

bool same_text(const char *a, const char *b)
{
    return std::strcmp(a, b) == 0;
}

// Only compares; the caller steps past the word itself. if_message picks the wording: "then" and
// "else" get the if-then-else message, a closing bracket the general one.
void expect(const DTM_LINE_NODE *node, DTM_SHORT pos, DTM_SHORT vec_index, const char *word,
            bool if_message)
{
    if (!same_text(token_at(node, pos, vec_index), word)) {
        if (if_message)
            illegal_if(node);
        illegal_expression(node);
    }
}

/* 32-bit two's complement of a 64-bit result. */
int narrow(long long v)
{
    // Keeps the low 32 bits, so results wrap. 2147483647 + 1 becomes -2147483648, and 100000 *
    // 100000 becomes 1410065408. The product of two ints always fits in 64 bits, so nothing
    // overflows before this point.
    return static_cast<int>(static_cast<uint32_t>(v & 0xFFFFFFFFll));
}

/* Restores the mark and the depth when an evaluation ends, however. */
struct REFERENCE_SCOPE {
    DTM_LINE_NODE *node;
    // Refers to the factory's own counter, so nested evaluations all count in the same place.
    int &depth;
    REFERENCE_SCOPE(DTM_LINE_NODE *n, int &d) : node(n), depth(d)
    {
        node->set_mark(true);
        depth++;
    }
    ~REFERENCE_SCOPE()
    {
        // Clearing outright is enough: operand_token refuses a marked line, so the mark was not
        // set when this scope began.
        node->set_mark(false);
        depth--;
    }
};

} // namespace

// Must run when lines change or go away. Kept values are found by line pointer and vector index
// and are returned without looking at the tokens again, so a stale entry would hide the change.
// With the flag cleared, find_reference goes back to walking the list.
void DTM_FACTORY::clear_expression_cache() const
{
    m_reference_values.clear();
    m_identifiers.lines.clear();
    m_identifiers.starts.reset();
    m_identifiers_indexed = false;
}

// Builds the table that lets find_reference skip the walk. It starts by dropping the previous
// table and the kept values, which may belong to another list. The table stores plain line
// pointers, so the list must stay as it is while the index is in use.
void DTM_FACTORY::index_identifiers(DTM_LINE_NODE *head) const
{
    clear_expression_cache();
    // Collected first, so that the table is sized once, not grown.
    MEM_STL_VECTOR<DTM_LINE_NODE *> identified;
    for (DTM_LINE_NODE *n = head; n; n = n->get_next())
        if (*n->get_id())
            identified.push_back(n);
    m_identifiers.lines.reserve(identified.size());
    for (DTM_LINE_NODE *n : identified) {
        DTM_ID_TEXT id = DTM_ID_TEXT::of(n->get_id());
        // Records which first characters occur at all, as a cheap test ahead of the hash lookup.
        m_identifiers.starts.set(static_cast<unsigned char>(id.text[0]));
        bool made;
        const DTM_LINE_NODE *&line = m_identifiers.lines.insert(id, &made);
        // A null entry means the identifier is repeated. A third line with it also finds made
        // false and leaves the null in place. find_reference then falls back to the walk, whose
        // answer depends on where the asking line stands.
        line = made ? n : nullptr;
    }
    // Set last, once the table is complete, because find_reference trusts a miss in the table as
    // final.
    m_identifiers_indexed = true;
}

// Returns the line an operand names, or null when it names none and is to be read as a number.
DTM_LINE_NODE *DTM_FACTORY::find_reference(DTM_LINE_NODE *node, const char *t) const
{
    if (m_identifiers_indexed) {
        // An operand such as 3.5 usually ends here, without hashing, when no identifier starts
        // with its first character.
        if (!m_identifiers.starts.test(static_cast<unsigned char>(t[0])))
            return nullptr;
        const DTM_LINE_NODE *const *line = m_identifiers.lines.find(DTM_ID_TEXT::of(t));
        if (!line)
            return nullptr;
        // The one line with the identifier is the one the walk finds, in
        // whichever direction it lies; the walk never meets node itself.
        // The index holds the lines of the list being evaluated.
        if (*line)
            return *line == node ? nullptr : const_cast<DTM_LINE_NODE *>(*line);
    }
    for (DTM_LINE_NODE *n = node->get_next(); n; n = n->get_next())
        if (same_text(n->get_id(), t))
            return n;
    for (DTM_LINE_NODE *n = node->get_prev(); n; n = n->get_prev())
        if (same_text(n->get_id(), t))
            return n;
    return nullptr;
}

// Evaluates target on behalf of node and keeps the result, so a line named by many others is
// worked out once per vector. The same vec_index is used for the target, which therefore needs a
// delay vector at that index or check_position reports it.
double DTM_FACTORY::reference_value(DTM_LINE_NODE *node, DTM_LINE_NODE *target,
                                    DTM_SHORT vec_index) const
{
    // The vector is part of the key because one line can hold a different expression in each of
    // its vectors.
    DTM_LINE_VECTOR key;
    key.line = target;
    key.vec = vec_index;
    if (const double *kept = m_reference_values.find(key))
        return *kept;
    // Bounds the recursion for long chains that are not cycles. The test follows the lookup, so a
    // value already kept is returned at any depth.
    if (m_reference_depth >= DTM_MAX_REFERENCE_DEPTH)
        report(line_text(node,
                         " has an illegal expression.  The chain of references is deeper than ") +
               std::to_string(DTM_MAX_REFERENCE_DEPTH) + ".");
    double value;
    {
        // Marks the referring line, not the target; the target gets its own mark if it refers
        // onward. The inner block ends the scope as soon as the value is known, so in ( B + C )
        // the line is unmarked again before C is looked at.
        REFERENCE_SCOPE scope(node, m_reference_depth);
        DTM_SHORT start = 0;
        value = extract_float(target, start, vec_index);
    }
    bool made;
    // Stored only after the evaluation has completed, so a half-evaluated line in a cycle is never
    // answered from here.
    m_reference_values.insert(key, &made) = value;
    return value;
}

// Recursive descent over the tokens of one vector. pos enters at the first token of an operand and
// leaves just past its last. For ( 2 * 3 ) starting at 0, the operands are read at 1 and 3, the
// operator at 2 and the bracket at 4, giving 6 with pos at 5. There is no precedence: each
// operation needs its own brackets, so ( 1 + 2 + 3 ) is refused at the second +.
double DTM_FACTORY::extract_float(DTM_LINE_NODE *node, DTM_SHORT &pos, DTM_SHORT vec_index) const
{
    check_position(node, pos, vec_index);
    const char *t = operand_token(node, pos, vec_index);
    DTM_SHORT q = static_cast<DTM_SHORT>(pos + 1);
    double value;
    if (t[0] == '(') {
        if (same_text(token_at(node, q, vec_index), "if")) {
            q++;
            // In ( if ( 1 < 2 ) then 5 else 6 ) the condition starts at token 2 and leaves q at 7,
            // on "then". The branches are read at 8 and 10, and q ends at 12 with the value 5.
            bool c = extract_bool(node, q, false, vec_index);
            expect(node, q, vec_index, "then", true);
            q++;
            double a = extract_float(node, q, vec_index);
            expect(node, q, vec_index, "else", true);
            q++;
            double b = extract_float(node, q, vec_index);
            expect(node, q, vec_index, ")", false);
            q++;
            // Both branches have been evaluated by now, since that is how q gets past them. An
            // error in the branch not chosen, such as a division by zero, is therefore still
            // reported.
            value = c ? a : b;
        } else {
            double a = extract_float(node, q, vec_index);
            const char *op = token_at(node, q, vec_index);
            q++;
            double b = extract_float(node, q, vec_index);
            expect(node, q, vec_index, ")", false);
            q++;
            if (same_text(op, "+"))
                value = a + b;
            else if (same_text(op, "-"))
                value = a - b;
            else if (same_text(op, "*"))
                value = a * b;
            else if (same_text(op, "/")) {
                // Tested by hand because floating-point division would otherwise yield an infinity
                // or a NaN and carry on. Negative zero compares equal and is caught too.
                if (b == 0.0)
                    DTM_REPORT("Can't divide by zero");
                value = a / b;
            } else
                illegal_expression(node);
        }
    } else {
        // Names are tried before numbers, so an identifier that looked like a number would take
        // its place. check_identifier refuses a leading digit for that reason to hold off such
        // clashes.
        DTM_LINE_NODE *target = find_reference(node, t);
        value = target ? reference_value(node, target, vec_index) : dtm_token_to_double(t);
    }
    pos = q;
    return value;
}

// Integer counterpart of extract_float, with the same grammar and the same movement of pos.
// Division drops the fraction: ( 7 / 2 ) gives 3 here and 3.5 there. A plain operand is converted
// directly and is not looked up as the name of another line.
int DTM_FACTORY::extract_long(DTM_LINE_NODE *node, DTM_SHORT &pos, DTM_SHORT vec_index) const
{
    check_position(node, pos, vec_index);
    const char *t = operand_token(node, pos, vec_index);
    DTM_SHORT q = static_cast<DTM_SHORT>(pos + 1);
    int value;
    if (t[0] == '(') {
        if (same_text(token_at(node, q, vec_index), "if")) {
            q++;
            // Passing true makes the condition's operands integers as well, so a division inside
            // it truncates like the rest of the expression.
            bool c = extract_bool(node, q, true, vec_index);
            expect(node, q, vec_index, "then", true);
            q++;
            int a = extract_long(node, q, vec_index);
            expect(node, q, vec_index, "else", true);
            q++;
            int b = extract_long(node, q, vec_index);
            expect(node, q, vec_index, ")", false);
            q++;
            value = c ? a : b;
        } else {
            // Held in 64 bits so that the sum, difference or product is exact before narrow cuts
            // it down.
            long long a = extract_long(node, q, vec_index);
            const char *op = token_at(node, q, vec_index);
            q++;
            long long b = extract_long(node, q, vec_index);
            expect(node, q, vec_index, ")", false);
            q++;
            if (same_text(op, "+"))
                value = narrow(a + b);
            else if (same_text(op, "-"))
                value = narrow(a - b);
            else if (same_text(op, "*"))
                value = narrow(a * b);
            else if (same_text(op, "/")) {
                if (b == 0)
                    DTM_REPORT("Can't divide by zero");
                /* Computed in 64 bits, the most negative value divided
                 * by -1 comes back as itself instead of trapping. */
                value = narrow(a / b);
            } else
                illegal_expression(node);
        }
    } else {
        value = dtm_token_to_int(t);
    }
    pos = q;
    return value;
}

// Reads one bracketed comparison and leaves pos on the token after its closing bracket, where the
// callers look for "then". is_int selects the evaluator for both sides. There is no "and", "or" or
// nesting of conditions.
bool DTM_FACTORY::extract_bool(DTM_LINE_NODE *node, DTM_SHORT &pos, bool is_int,
                               DTM_SHORT vec_index) const
{
    check_position(node, pos, vec_index);
    if (token_at(node, pos, vec_index)[0] != '(')
        illegal_if(node);
    DTM_SHORT q = static_cast<DTM_SHORT>(pos + 1);
    // Holding integers in a double loses nothing, since every 32-bit value is represented exactly;
    // one set of comparisons then serves both kinds.
    double a = is_int ? extract_long(node, q, vec_index) : extract_float(node, q, vec_index);
    const char *rel = token_at(node, q, vec_index);
    q++;
    double b = is_int ? extract_long(node, q, vec_index) : extract_float(node, q, vec_index);
    expect(node, q, vec_index, ")", false);
    q++;
    bool result;
    if (same_text(rel, "<"))
        result = a < b;
    else if (same_text(rel, "<="))
        result = a <= b;
    else if (same_text(rel, "=="))
        result = a == b;
    else if (same_text(rel, ">="))
        result = a >= b;
    else if (same_text(rel, ">"))
        result = a > b;
    else
        illegal_if(node);
    pos = q;
    return result;
}

/* ---- legality ---- */

bool DTM_FACTORY::check_identifier(const DTM_LINE_NODE *line, const DTM_LINE_NODE *same) const
{
    if (same)
        report("Bad DMF file: Two DMF lines have the same identifiers (lines " +
               std::to_string(same->get_line_number()) + ", " +
               std::to_string(line->get_line_number()) + ")");
    // extract_float looks an operand up as an identifier before converting it, so a line called 12
    // would capture the number 12 in other lines' expressions.
    char c = line->get_id()[0];
    if (c >= '0' && c <= '9')
        report("Bad DMF file: One DMF line has an illegal identifier (line " +
               std::to_string(line->get_line_number()) + ")");
    return true;
}

// Tests one line's identifier against the rest of its list, in both directions, so begin may stand
// anywhere in it. A line without an identifier passes, as nothing can refer to it by name.
bool DTM_FACTORY::check_exp_legality(const DTM_LINE_NODE *begin) const
{
    DTM_CHECK(begin != nullptr, "begin != 0");
    const char *id = begin->get_id();
    if (!*id)
        return true;
    const DTM_LINE_NODE *same = nullptr;
    for (const DTM_LINE_NODE *n = begin->get_next(); n && !same; n = n->get_next())
        if (same_text(n->get_id(), id))
            same = n;
    for (const DTM_LINE_NODE *n = begin->get_prev(); n && !same; n = n->get_prev())
        if (same_text(n->get_id(), id))
            same = n;
    return check_identifier(begin, same);
}

// Each pair of delay vectors must differ in its bins or its versions, as nothing else tells them
// apart. A line with one vector has no pair and passes.
bool DTM_FACTORY::check_delay_info_legality(const DTM_LINE_NODE *node) const
{
    DTM_CHECK(node != nullptr, "node != 0");
    short n = node->get_num_delay_vectors();
    // A vector index past the last bin vector gives an empty list instead of an access out of
    // range. Two delay vectors that both lack bins thus count as equal in bins and must differ in
    // versions.
    auto bins = [&](short v) {
        DTM_TOKEN_LIST l;
        if (v < node->get_num_bin_vectors())
            for (short i = 0; i < node->get_num_bins(v); i++)
                l.push_back(node->get_bin(i, v));
        return l;
    };
    auto versions = [&](short v) {
        DTM_TOKEN_LIST l;
        if (v < node->get_num_version_vectors())
            for (short i = 0; i < node->get_num_versions(v); i++)
                l.push_back(node->get_version(i, v));
        return l;
    };
    for (short i = 0; i < n; i++)
        for (short j = static_cast<short>(i + 1); j < n; j++)
            if (bins(i) == bins(j) && versions(i) == versions(j))
                report("Bad DMF file: Conflicting delay information found.  (line " +
                       std::to_string(node->get_line_number()) +
                       ")  Need to use bin/version differentiation");
    return true;
}

namespace {

enum KEY_FAMILY { KEY_ANY, KEY_DTM, KEY_RE, KEY_IO, KEY_BURIED, KEY_INPUT, KEY_OUTPUT, KEY_NODE };

// The lookups do not share one "not found" value, so each family compares with its own. A new
// family needs its case here; without one it falls through to false and refuses every name.
bool names_value(KEY_FAMILY f, const MEM_STL_STRING &s)
{
    const char *t = s.c_str();
    switch (f) {
    case KEY_ANY:
        return true;
    case KEY_DTM:
        return DTM_STRING::get_dtm_enum(t) != DTM_NONE;
    case KEY_RE:
        return DTM_STRING::get_cdb_re_type_enum(t) != CDB_RE_ILLEGAL_TYPE;
    case KEY_IO:
        return DTM_STRING::get_io_standard_enum(t) != 0;
    case KEY_BURIED:
        return DTM_STRING::get_db_buried_port_type_enum(t) != DB_MAX_BURIED_PORT_TYPE;
    case KEY_INPUT:
        return DTM_STRING::get_db_input_port_type_enum(t) != DB_MAX_INPUT_PORT_TYPE;
    case KEY_OUTPUT:
        return DTM_STRING::get_db_output_port_type_enum(t) != DB_MAX_OUTPUT_PORT_TYPE;
    case KEY_NODE:
        return DTM_STRING::get_dtm_node_enum(t) != DTM_NODE_NONE;
    }
    return false;
}

/* One kind's rule: the allowed modifier counts, the family each of
 * modifiers 1 to 3 must name, and its message. */
struct KIND_RULE {
    // Counts include modifier 0, which selects the kind, so 2 means the kind and one key. The
    // maximum may not exceed 4, because check_kind has families for three further modifiers only.
    short min_count, max_count;
    KEY_FAMILY m1, m2, m3;
    const char *text;
    short named; /* modifiers named after ")"; a fourth present one is
                    named as well when m3 is examined */
};

const KIND_RULE MICRO_RULE = {
    2, 2, KEY_DTM, KEY_ANY, KEY_ANY, "Bad DMF file: One DMF line is an invalid micro-type (line ",
    1};
const KIND_RULE RE_RULE = {
    2, 2, KEY_RE, KEY_ANY, KEY_ANY, "Bad DMF file: One DMF line is an invalid re-type (line ", 1};
// With exactly three modifiers allowed, m3 is never consulted; KEY_ANY just fills the place. The
// same goes for the other rules with a count of 3, 3.
const KIND_RULE TABLE_RULE = {
    3, 3, KEY_DTM, KEY_DTM, KEY_ANY, "Bad DMF file: One DMF line is an invalid table-type (line ",
    2};
const KIND_RULE FLOAT_TABLE_RULE = {
    3,       3,       KEY_DTM,
    KEY_DTM, KEY_ANY, "Bad DMF file: One DMF line is an invalid float_table-type (line ",
    2};
const KIND_RULE IO_STANDARD_RULE = {
    3,       3,       KEY_IO,
    KEY_DTM, KEY_ANY, "Bad DMF file: One DMF line is an invalid io_standard-type (line ",
    2};
const KIND_RULE FF_RULE = {
    3, 3, KEY_BURIED, KEY_DTM, KEY_ANY, "Bad DMF file: One DMF line is an invalid ff-type (line ",
    2};
const KIND_RULE OUTPUT_PORT_RE_RULE = {
    3,      3,       KEY_OUTPUT,
    KEY_RE, KEY_ANY, "Bad DMF file: One DMF line is an invalid outputport->re type (line ",
    2};
const KIND_RULE RE_INPUT_PORT_RULE = {
    3,         3,       KEY_RE,
    KEY_INPUT, KEY_ANY, "Bad DMF file: One DMF line is an invalid re->inputport type (line ",
    2};
// A fourth modifier may be present, but it is not examined, and the message does not name it
// either.
const KIND_RULE RE_TABLE_RULE = {
    3, 4, KEY_RE, KEY_RE, KEY_ANY, "Bad DMF file: One DMF line is an invalid re_table-type (line ",
    2};
// The one rule here that examines its optional fourth modifier.
const KIND_RULE RC_RULE = {
    3, 4, KEY_RE, KEY_DTM, KEY_DTM, "Bad DMF file: One DMF line is an invalid rc-type (line ", 2};

bool check_kind(const DTM_LINE_NODE *temp, const KIND_RULE &r)
{
    DTM_CHECK(temp != nullptr, "temp != 0");
    short n = temp->get_num_modifiers();
    // A wrong count also skips the loop below, which keeps i - 1 inside the three families.
    bool ok = n >= r.min_count && n <= r.max_count;
    const KEY_FAMILY families[3] = {r.m1, r.m2, r.m3};
    for (short i = 1; ok && i < n; i++)
        ok = names_value(families[i - 1], temp->get_modifier(i));
    if (ok)
        return true;
    std::string text = r.text + std::to_string(temp->get_line_number()) + ")";
    // For an RC line with keys a, b and c, all three are named when one is bad. With only key a
    // present the count fails and just a is named.
    short named = r.named;
    if (n == 4 && r.m3 != KEY_ANY)
        named = 3;
    // A line short of modifiers names those it has.
    for (short i = 1; i <= named && i < n; i++)
        text += (i > 1 ? ", " : "") + std::string(temp->get_modifier(i).c_str());
    report(text);
}

bool integer_key_ok(const MEM_STL_STRING &s)
{
    // Both ends are allowed: 1024 passes and 1025 does not.
    int v = dtm_token_to_int(s.c_str());
    return v >= -1024 && v <= 1024;
}

} // namespace

// This and the following methods, through check_rc_legality, only pick a rule. Counts, families
// and message text are changed in the rule tables above, not here.
bool DTM_FACTORY::check_micro_legality(const DTM_LINE_NODE *temp) const
{
    return check_kind(temp, MICRO_RULE);
}
bool DTM_FACTORY::check_re_legality(const DTM_LINE_NODE *temp) const
{
    return check_kind(temp, RE_RULE);
}
bool DTM_FACTORY::check_table_legality(const DTM_LINE_NODE *temp) const
{
    return check_kind(temp, TABLE_RULE);
}
bool DTM_FACTORY::check_float_table_legality(const DTM_LINE_NODE *temp) const
{
    return check_kind(temp, FLOAT_TABLE_RULE);
}
bool DTM_FACTORY::check_io_standard_legality(const DTM_LINE_NODE *temp) const
{
    return check_kind(temp, IO_STANDARD_RULE);
}
bool DTM_FACTORY::check_ff_legality(const DTM_LINE_NODE *temp) const
{
    return check_kind(temp, FF_RULE);
}
bool DTM_FACTORY::check_output_port_re_legality(const DTM_LINE_NODE *temp) const
{
    return check_kind(temp, OUTPUT_PORT_RE_RULE);
}
bool DTM_FACTORY::check_re_input_port_legality(const DTM_LINE_NODE *temp) const
{
    return check_kind(temp, RE_INPUT_PORT_RULE);
}
bool DTM_FACTORY::check_re_table_legality(const DTM_LINE_NODE *temp) const
{
    return check_kind(temp, RE_TABLE_RULE);
}
bool DTM_FACTORY::check_rc_legality(const DTM_LINE_NODE *temp) const
{
    return check_kind(temp, RC_RULE);
}

// Written out instead of using a KIND_RULE because modifiers 1 and 2 may each come from either of
// two families, while a rule holds one family per modifier.
bool DTM_FACTORY::check_p2p_legality(const DTM_LINE_NODE *temp) const
{
    DTM_CHECK(temp != nullptr, "temp != 0");
    std::string head = "Bad DMF file: Line " + std::to_string(temp->get_line_number());
    short n = temp->get_num_modifiers();
    // Comes first so that modifiers 1 and 2 are known to exist when they are read below.
    if (n != 3 && n != 4)
        report(head + " has wrong number of P2P inputs");
    MEM_STL_STRING in = temp->get_modifier(1);
    if (!names_value(KEY_INPUT, in) && !names_value(KEY_BURIED, in))
        report(head + " has an illegal P2P input: " + in.c_str());
    MEM_STL_STRING out = temp->get_modifier(2);
    if (!names_value(KEY_OUTPUT, out) && !names_value(KEY_BURIED, out))
        report(head + " has an illegal P2P output: " + out.c_str());
    if (n == 4) {
        MEM_STL_STRING index = temp->get_modifier(3);
        if (DTM_STRING::get_dtm_enum(index.c_str()) == 1075)
            report(head + " had an illegal P2P index: " + index.c_str());
    }
    return true;
}

bool DTM_FACTORY::check_integer_legality(const DTM_LINE_NODE *temp) const
{
    DTM_CHECK(temp != nullptr, "temp != 0");
    short n = temp->get_num_modifiers();
    bool ok = false;
    // Three shapes pass: the kind and an integer; the kind, a DTM name and an integer; or the
    // latter followed by two node names. Any other count, 4 included, leaves ok false.
    if (n == 2)
        ok = integer_key_ok(temp->get_modifier(1));
    else if (n == 3 || n == 5)
        ok = names_value(KEY_DTM, temp->get_modifier(1)) && integer_key_ok(temp->get_modifier(2)) &&
             (n == 3 || (names_value(KEY_NODE, temp->get_modifier(3)) &&
                         names_value(KEY_NODE, temp->get_modifier(4))));
    // Modifier 1 is added only if it exists, since a count of 1 also ends up here.
    if (!ok)
        report("Bad DMF file: One DMF line is an invalid integer-type (line " +
               std::to_string(temp->get_line_number()) + ")" +
               (n > 1 ? temp->get_modifier(1).c_str() : ""));
    return true;
}

// For callers that want only the verdict; the identifier table built on the way is dropped.
bool DTM_FACTORY::check_legality(const DTM_LINE_NODE *begin) const
{
    DTM_ID_INDEX ids;
    return check_lines(begin, ids);
}

// Checks the whole list and fills ids as it goes. Faults go through report, which does not return,
// so the first one found ends the pass and a normal return always gives true.
bool DTM_FACTORY::check_lines(const DTM_LINE_NODE *begin, DTM_ID_INDEX &ids) const
{
    // The passes below only go forward from begin, so starting past the head would leave earlier
    // lines unchecked and their identifiers out of ids.
    DTM_CHECK(begin != nullptr && begin->get_prev() == nullptr,
              "(begin != 0) && (begin->get_prev() == 0)");
    /* For each line, the next one with the same identifier: a hash pass
     * in place of a scan of the whole list per line.  The pass visits the
     * lines from the head, so a duplicate is met first at its earlier
     * line, paired with the nearest later one, as the scan would. */
    MEM_STL_VECTOR<const DTM_LINE_NODE *> lines;
    size_t identified = 0;
    for (const DTM_LINE_NODE *n = begin; n; n = n->get_next()) {
        lines.push_back(n);
        identified += *n->get_id() ? 1 : 0;
    }
    MEM_STL_VECTOR<const DTM_LINE_NODE *> same_after(lines.size(), nullptr);
    ids.lines.clear();
    ids.starts.reset();
    ids.lines.reserve(identified);
    for (size_t i = lines.size(); i-- > 0;) {
        const char *text = lines[i]->get_id();
        if (!*text)
            continue;
        DTM_ID_TEXT id = DTM_ID_TEXT::of(text);
        ids.starts.set(static_cast<unsigned char>(id.text[0]));
        bool made;
        const DTM_LINE_NODE *&nearest = ids.lines.insert(id, &made);
        if (!made)
            same_after[i] = nearest;
        // Overwritten after the old entry was read, so ids ends up with the first line of each
        // identifier. Repeats are not stored as null as in index_identifiers; the table is
        // unambiguous only once the pass below has accepted the list.
        nearest = lines[i];
    }
    for (size_t i = 0; i < lines.size(); i++) {
        const DTM_LINE_NODE *line = lines[i];
        std::string number = std::to_string(line->get_line_number());
        if (*line->get_id())
            check_identifier(line, same_after[i]);
        check_delay_info_legality(line);
        // Ten parents are accepted, eleven are not.
        if (line->get_num_parents() > 10)
            report("Bad DMF file: One DMF line has too many map types (line " + number + ")");
        int kind_parents = 0;
        for (short p = 0; p < line->get_num_parents(); p++) {
            MEM_STL_STRING parent = line->get_parent(p);
            int v = DTM_STRING::get_dtm_node_enum(parent.c_str());
            if (v == DTM_NODE_NONE)
                report("Bad DMF file: One DMF line contains invalid map types (line " + number +
                       ") \"" + parent.c_str() + "\"");
            // A parent name can be known and still be refused, when its value is one of these. The
            // refusal waits until the loop is done, so an unknown name later in the same line is
            // reported first, with its text.
            switch (v) {
            case 50:
            case 56:
            case 57:
            case 58:
            case 59:
            case 63:
            case 64:
            case 65:
            case 66:
            case 67:
            case 68:
            case 69:
            case 399:
                kind_parents++;
                break;
            default:
                break;
            }
        }
        if (kind_parents != 0)
            report("Bad DMF file: One DMF line contains invalid map types (line " + number + ")");
        // Description lines may lack both modifiers and delay vectors; other lines need at least
        // one of each.
        if (!line->is_description() && line->get_num_modifiers() == 0)
            report("Bad DMF file: One DMF line does not contains delay-storage descriptors (line " +
                   number + ")");
        if (!line->is_description() && line->get_num_delay_vectors() == 0)
            report("Bad DMF file: DMF line should contain at least one delay descriptor (line " +
                   number + ")");
        // Descriptions stop here even if they have modifiers, so their modifiers are not checked
        // against a kind. Past this point modifier 0 exists.
        if (line->get_num_modifiers() == 0 || line->is_description())
            continue;
        // Modifier 0 is looked up with the same function as the parents, and its value selects the
        // check for the remaining modifiers.
        switch (DTM_STRING::get_dtm_node_enum(line->get_modifier(0).c_str())) {
        case 50:
            check_p2p_legality(line);
            break;
        case 55:
            check_io_standard_legality(line);
            break;
        case 56:
            check_table_legality(line);
            break;
        case 57:
            check_float_table_legality(line);
            break;
        case 58:
            check_micro_legality(line);
            break;
        case 59:
            check_rc_legality(line);
            break;
        case 63:
            check_re_legality(line);
            break;
        case 64:
            check_re_table_legality(line);
            break;
        case 65:
            check_ff_legality(line);
            break;
        case 66:
            check_output_port_re_legality(line);
            break;
        case 67:
            check_re_input_port_legality(line);
            break;
        case 68:
            // This kind takes no keys: the kind itself is the only modifier.
            DTM_CHECK(line->get_num_modifiers() == 1, "temp->get_num_modifiers() == 1");
            break;
        case 69:
            check_integer_legality(line);
            break;
        default:
            report("Bad DMF file: One DMF line has no delay-type specified (line " + number + ")");
        }
    }
    return true;
}
