/*
 * From the token list to the data-flow graph: the declaration walk makes
 * one record per declared identifier, every record becomes a variable
 * node, and every expression statement of the form `name = expression;`
 * becomes a tree of operator and function nodes that drives the variable.
 */
#include "numconv.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

struct type_entry {
    const char *label;
    type_entry *next;
};

struct type_list {
    type_entry *head;
    type_entry *tail;
};

struct declaration_record {
    declaration_record *next;
    declaration_record *previous;
    declaration_record *block_link;
    const char *name;
    type_list *types;
    const char *qualifier;
    int32_t block_number;
    int32_t block_depth;
    int32_t in_use;
    int32_t complete;
    int32_t initial_value;
};

struct expression_item {
    std::string kind; /* "N", "C", "F", an operator character, or "" */
    char name[32];
    double value;
    int32_t node;
    int32_t line = 0;     /* of the token, for messages */
    std::string spelling; /* a literal as written */
    /* An integer literal: its magnitude, exact, and whether C gives it an
     * unsigned type, whose minus wraps around. */
    bool integer = false;
    uint64_t magnitude = 0;
    bool c_unsigned = false;
    const char *fault = nullptr; /* why C has no value for it */
};

declaration_record *first_record = nullptr;
declaration_record *current_record = nullptr;
int32_t block_number = 0;
int32_t block_depth = 0;
/* The token-list cursor shared by the walks. */
token_record *cursor = nullptr;

const int32_t max_items = 1000;

declaration_record *new_record()
{
    declaration_record *r = static_cast<declaration_record *>(nc_alloc(sizeof(declaration_record)));
    r->qualifier = "";
    return r;
}

bool is(const token_record *t, const char *text)
{
    return t && strcmp(t->text, text) == 0;
}

/* The list ends with an empty record; nothing past it is read. */
token_record *step(token_record *t)
{
    return t && t->next ? t->next : t;
}

bool at_end(const token_record *t)
{
    return !t || !t->next;
}

/* The whole token of a literal's record: the record's text keeps only 31
 * characters of it. */
const char *whole_text(const token_record *t)
{
    return t->word ? t->word : t->text;
}

/* An integer literal as C reads it: octal after a leading 0, decimal
 * otherwise, the suffix letters after the digits. */
struct c_integer {
    uint64_t value = 0; /* modulo 2^64 when it does not fit */
    bool c_unsigned = false;
    const char *fault = nullptr;
};

c_integer read_c_integer(const char *text)
{
    c_integer r;
    const bool octal = text[0] == '0';
    const uint64_t base = octal ? 8 : 10;
    bool fits = true, digits_ok = true;
    const char *p = text;
    for (; *p >= '0' && *p <= '9'; p++) {
        uint64_t d = (uint64_t)(*p - '0');
        digits_ok = digits_ok && d < base;
        fits = fits && r.value <= (UINT64_MAX - d) / base;
        r.value = r.value * base + d;
    }
    if (!digits_ok)
        r.fault = "has the digit 8 or 9, but its leading 0 makes it octal";
    else if (!fits)
        r.fault = "is beyond the 64 bits of C's widest integer type";
    /* C's type is the first of its list that holds the value: unsigned by
     * a u suffix, past the signed 64-bit range, and for an octal literal
     * without l or L past int but within unsigned int. */
    const bool u = strpbrk(p, "uU") != nullptr, l = strpbrk(p, "lL") != nullptr;
    r.c_unsigned = u || r.value > (uint64_t)INT64_MAX ||
                   (octal && !l && r.value > (uint64_t)INT32_MAX && r.value <= UINT32_MAX);
    return r;
}

bool is_type_label(const char *text)
{
    static const char *const labels[] = {"T:Type_Long",  "T:Type_Short",  "T:Type_Char",
                                         "T:Type_Float", "T:Type_Double", "T:Type_Int"};
    for (const char *l : labels)
        if (strcmp(text, l) == 0)
            return true;
    return false;
}

/* Evaluates an initialiser from the record after "T:start_expr" up to
 * "T:end_expr".  Returns true with the value when the items reduce to one
 * value; the value is only printed. */
bool evaluate_initializer(token_record *&t, int32_t &result)
{
    struct item {
        char op;
        int64_t value;
    };
    std::vector<item> items;
    while (!at_end(t) && !is(t, "T:end_expr")) {
        if (is(t, "OP:*"))
            items.push_back({'*', 0});
        else if (is(t, "OP:+"))
            items.push_back({'+', 0});
        else if (is(t, "OP:-"))
            items.push_back({'-', 0});
        else if (is(t, "T:INTEGER_CONSTANT") && !at_end(t->next)) {
            t = t->next;
            items.push_back({0, (int32_t)(uint32_t)read_c_integer(whole_text(t)).value});
        }
        t = step(t);
    }
    while (items.size() > 1) {
        bool changed = false;
        for (size_t i = 0; i + 2 < items.size(); i++) {
            if (items[i].op && !items[i + 1].op && !items[i + 2].op) {
                int64_t a = items[i + 1].value, b = items[i + 2].value, v;
                /* The list holds the right operand first. */
                if (items[i].op == '*')
                    v = a * b;
                else if (items[i].op == '+')
                    v = a + b;
                else
                    v = b - a;
                items[i] = {0, (int32_t)(uint32_t)(uint64_t)v};
                items.erase(items.begin() + (long)i + 1, items.begin() + (long)i + 3);
                changed = true;
            }
        }
        if (!changed)
            return false;
    }
    if (items.size() != 1 || items[0].op)
        return false;
    result = (int32_t)items[0].value;
    return true;
}

void process_declaration(token_record *&t)
{
    if (current_record->in_use) {
        declaration_record *r = new_record();
        current_record->next = r;
        r->previous = current_record;
        current_record = r;
    }
    current_record->in_use = 1;
    type_list *types = static_cast<type_list *>(nc_alloc(sizeof(type_list)));
    current_record->types = types;
    int identifiers = 0;
    t = step(t);
    while (!at_end(t) && !is(t, "S:END")) {
        if (is_type_label(t->text)) {
            type_entry *e = static_cast<type_entry *>(nc_alloc(sizeof(type_entry)));
            e->label = t->text;
            if (types->tail)
                types->tail->next = e;
            else
                types->head = e;
            types->tail = e;
        } else if (is(t, "T:Const") || is(t, "T:Volatile")) {
            if (current_record->qualifier[0])
                printf("type qualifier already exists");
            current_record->qualifier = t->text;
        } else if (is(t, "T:IDENTIFIER") && !at_end(t->next)) {
            if (++identifiers >= 2) {
                declaration_record *r = new_record();
                current_record->next = r;
                r->previous = current_record;
                r->types = types;
                r->in_use = 1;
                current_record = r;
            }
            t = t->next;
            current_record->name = t->text;
        } else if (is(t, "B:decl=init") && is(t->next, "T:start_expr")) {
            t = step(t->next);
            int32_t value = 0;
            if (evaluate_initializer(t, value)) {
                printf("Value : %d", (int)value);
                current_record->initial_value = value;
            }
        }
        t = step(t);
    }
    current_record->complete = 1;
}

/* Variable names to their nodes; the names are distinct, so this answers
 * as the lowest-index lookup of the graph store would, without its scan
 * over every slot. */
std::unordered_map<std::string, int32_t> variables_by_name;

void declare_variables()
{
    declaration_record *r = first_record;
    while (r) {
        declaration_record *last = r;
        for (; r; r = r->next) {
            last = r;
            if (!r->in_use || !r->name)
                continue;
            if (variables_by_name.count(r->name))
                numconv_refuse("DFG1: Variable %s declared more than once "
                               "(names agree in their first 31 characters)",
                               r->name);
            int32_t n = dfg_new_node(graph, r->name, 1, 1, DFG_VARIABLE);
            variables_by_name.emplace(r->name, n);
            const char *type = graph->nodes[n].attributes->type;
            for (type_entry *e = r->types ? r->types->head : nullptr; e; e = e->next) {
                if (strcmp(e->label, "T:Type_Double") == 0)
                    type = "Double";
                else if (strcmp(e->label, "T:Type_Float") == 0)
                    type = "Float";
                else if (strcmp(e->label, "T:Type_Long") == 0)
                    type = "Long";
            }
            graph->nodes[n].attributes->type = type;
            graph_variable_count = n + 1;
        }
        r = last->block_link;
    }
}

/* What the statements so far did with each variable.  A variable is one
 * node, so it can hold one value only: C's value at every read is that
 * node's only when a variable is assigned once and read after that. */
struct variable_use {
    bool assigned = false;
    bool read = false;
    bool literal = false; /* assigned a literal, which no bus carries */
};
std::vector<variable_use> uses;

/* The variable node of that name; a name that no declaration made is
 * refused rather than wired to an arbitrary node. */
int32_t variable_node(const char *name)
{
    auto it = variables_by_name.find(name);
    if (it == variables_by_name.end())
        numconv_refuse("DFG6: Undeclared variable %s", name);
    return it->second;
}

bool is_node(const expression_item &it)
{
    return it.kind == "N";
}

bool is_literal(const expression_item &it)
{
    return it.kind == "C";
}

/* Whether the target and every variable the items name are declared.
 * After syntax errors a name may be undeclared only because the parser
 * dropped its declaration: such a statement is left out, as the dropped
 * one is, where a run without errors refuses it. */
bool all_declared(const char *target_name, const std::vector<expression_item> &items)
{
    if (!variables_by_name.count(target_name))
        return false;
    for (const expression_item &it : items)
        if (is_node(it) && it.node < 0 && !variables_by_name.count(it.name))
            return false;
    return true;
}

int32_t item_node(expression_item &it)
{
    if (it.node < 0) {
        it.node = variable_node(it.name);
        variable_use &u = uses[(size_t)it.node];
        if (u.literal)
            numconv_refuse("DFG10: Variable %s is assigned only a literal and cannot be "
                           "read (line %d)",
                           it.name, (int)it.line);
        u.read = true;
    }
    return it.node;
}

/* Records the one assignment that a variable may have.  After syntax
 * errors the statements are what the parser's recovery kept, and the run
 * ends with status 1 whatever it builds: a later statement then drives its
 * target again, as the graph's own rule has it, so that the file and the
 * report are still written. */
void note_assignment(int32_t target, int32_t line, bool literal)
{
    variable_use &u = uses[(size_t)target];
    const char *name = graph->nodes[target].name;
    if (u.assigned && parse_error_count == 0)
        numconv_refuse("DFG8: Variable %s is assigned more than once (line %d)", name, (int)line);
    if (u.read && parse_error_count == 0)
        numconv_refuse("DFG9: Variable %s is read before it is assigned (line %d)", name,
                       (int)line);
    u.assigned = true;
    u.literal = literal;
}

/* A digit other than 0 before the exponent: a literal that C does not
 * read as zero, even where its value underflows to it. */
bool written_nonzero(const std::string &text)
{
    for (char c : text) {
        if (c == 'e' || c == 'E')
            break;
        if (c >= '1' && c <= '9')
            return true;
    }
    return false;
}

/* Outside the normal range of its format once rounded to it: the constant
 * layouts carry no infinity and no subnormal form (the cores flush one to
 * zero), so either would compute something else than the literal. */
template <typename Real> bool beyond_normal(Real rounded, const std::string &text)
{
    return rounded == 0 ? written_nonzero(text) : !std::isnormal(rounded);
}

/* A literal must keep its value in the form of the operation it feeds,
 * and a long operation works on 32-bit whole numbers.  Puts the value
 * into input `port` of node n, an integer literal rounded to the
 * operation's precision directly from its exact value, as C converts it
 * (through a double it could be rounded twice). */
void settle_literal(int32_t n, int32_t port, const expression_item &it)
{
    if (!is_literal(it))
        return;
    const char *type = graph->nodes[n].attributes->type;
    double v = it.value;
    const char *text = it.spelling.c_str();
    bool floating = strcmp(type, "Float") == 0 || strcmp(type, "Double") == 0;
    /* C's minus of an unsigned literal wraps around: a huge value in a
     * floating operation, but the same 32 bits as the 32-bit wrap in a
     * long one, which takes it (-4294967295u is 1). */
    if (floating && it.integer && it.c_unsigned && v < 0)
        numconv_refuse("DFG12: Literal %s on line %d is unsigned in C, where its minus wraps "
                       "around to a large positive value",
                       text, (int)it.line);
    if (it.integer && strcmp(type, "Float") == 0)
        v = std::copysign((double)(float)it.magnitude, v);
    const bool is_long = strcmp(type, "Long") == 0;
    if (is_long && it.integer && it.c_unsigned && v < 0)
        v = (double)(int32_t)(uint32_t)(0 - it.magnitude);
    graph->nodes[n].inputs[port].constant_value = v;
    if (is_long) {
        if (v != std::trunc(v))
            numconv_refuse("DFG12: Literal %s on line %d is not a whole number, as a long "
                           "operation needs",
                           text, (int)it.line);
        if (v < -2147483648.0 || v > 2147483647.0)
            numconv_refuse("DFG12: Literal %s on line %d is out of the 32-bit long range", text,
                           (int)it.line);
    } else if (strcmp(type, "Float") == 0) {
        /* Rounded to single precision as C converts it: up to halfway
         * between FLT_MAX and 2^128 the literal is FLT_MAX (3.4028235e+38
         * among them), from there on infinity. */
        const double single_overflow = 0x1.ffffffp+127;
        if (!(std::fabs(v) < single_overflow) || beyond_normal((float)v, it.spelling))
            numconv_refuse("DFG12: Literal %s on line %d is out of the single-precision range",
                           text, (int)it.line);
    } else if (strcmp(type, "Double") == 0) {
        if (!std::isfinite(v) || beyond_normal(v, it.spelling))
            numconv_refuse("DFG12: Literal %s on line %d is out of the double-precision range",
                           text, (int)it.line);
    }
}

/* Feeds input `port` of node n from the item: a literal becomes a constant
 * input, a node item a connection. */
void attach(int32_t n, int32_t port, expression_item &it, bool truncate)
{
    if (is_literal(it)) {
        dfg_input_port &in = graph->nodes[n].inputs[port];
        in.is_constant = 1;
        in.constant_kind = strcmp(it.name, "LONG") == 0 ? "LONG" : "FLOAT";
        in.constant_value = truncate ? std::trunc(it.value) : it.value;
    } else {
        int32_t src = item_node(it);
        dfg_set_source(graph, n, port, src, 0);
        dfg_add_edge(graph, src, n, port);
    }
}

const char *source_type(int32_t n, int32_t port)
{
    int32_t s = dfg_source_of(graph->nodes[n], port);
    return s < 0 ? "" : graph->nodes[s].attributes->type;
}

void apply_type_rule(int32_t n)
{
    dfg_node &node = graph->nodes[n];
    bool c0 = node.inputs[0].is_constant, c1 = node.inputs[1].is_constant;
    const char *type;
    if (c0) {
        type = c1 ? "" : source_type(n, 1);
    } else if (c1) {
        type = source_type(n, 0);
    } else {
        const char *t0 = source_type(n, 0), *t1 = source_type(n, 1);
        auto either = [&](const char *t) { return strcmp(t0, t) == 0 || strcmp(t1, t) == 0; };
        if (either("Double"))
            type = "Double";
        else if (either("Float"))
            type = "Float";
        else if (either("Long"))
            type = "Long";
        else
            numconv_refuse("DFG4: Invalid Type");
    }
    graph->nodes[n].attributes->type = shared_text(type);
}

bool one_input_function(const char *name)
{
    static const char *const names[] = {"sqrt", "invsqr", "inv", "exp", "log", "fabs", "negate"};
    for (const char *f : names)
        if (strcmp(name, f) == 0)
            return true;
    return false;
}

expression_item reduced_item(int32_t n)
{
    expression_item it;
    it.kind = "N";
    memset(it.name, 0, sizeof it.name);
    strcpy(it.name, "synth0000");
    it.value = 0;
    it.node = n;
    return it;
}

void connect_target(int32_t target, int32_t line, int32_t producer)
{
    note_assignment(target, line, false);
    dfg_set_source(graph, target, 0, producer, 0);
    dfg_add_edge(graph, producer, target, 0);
    graph->nodes[target].attributes->assigned = 1;
}

expression_item make_item(const char *kind, const char *name, double value, int32_t line = 0)
{
    expression_item it;
    it.kind = kind;
    memset(it.name, 0, sizeof it.name);
    memcpy(it.name, name, strnlen(name, sizeof it.name - 1));
    it.value = value;
    it.node = -1;
    it.line = line;
    return it;
}

/* The value comes from the whole literal, an integer one read as C reads
 * it; one that C gives no value is refused where it is used. */
expression_item literal_item(const char *kind, const token_record *t, bool negate)
{
    const char *text = whole_text(t);
    expression_item it = make_item("C", kind, 0, t->line);
    double value;
    if (strcmp(kind, "LONG") == 0) {
        c_integer c = read_c_integer(text);
        it.integer = true;
        it.magnitude = c.value;
        it.c_unsigned = c.c_unsigned;
        it.fault = c.fault;
        value = (double)c.value;
    } else {
        value = strtod(text, nullptr);
    }
    it.value = negate ? -value : value;
    it.spelling = std::string(negate ? "-" : "") + text;
    return it;
}

/* Classifies one record (and the records it owns) into an item. */
void classify(token_record *&t, bool negate, std::vector<expression_item> &items)
{
    if (is(t, "OP:*") || is(t, "OP:+") || is(t, "OP:-") || is(t, "OP:/")) {
        items.push_back(make_item(t->text + 3, "", 0));
    } else if (is(t, "B:function(args)") && is(t->next, "T:IDENTIFIER") && !at_end(t->next->next)) {
        t = t->next->next;
        items.push_back(make_item("F", t->text, 0));
    } else if (is(t, "T:IDENTIFIER") && !at_end(t->next)) {
        t = t->next;
        items.push_back(make_item("N", t->text, 0, t->line));
    } else if (is(t, "T:FLOAT_CONSTANT") && !at_end(t->next)) {
        t = t->next;
        items.push_back(literal_item("FLOAT", t, negate));
    } else if (is(t, "T:INTEGER_CONSTANT") && !at_end(t->next)) {
        t = t->next;
        items.push_back(literal_item("LONG", t, negate));
    } else {
        items.push_back(make_item("", "", 0));
    }
}

/* The items of the statement on `line` never reduce to one (a cast, `%`,
 * a comparison, unary plus, a chained assignment). */
[[noreturn]] void endless_loop(int32_t line)
{
    numconv_refuse("DFG5: endless loop in stack (line %d)", (int)line);
}

/* Builds one expression statement, starting at its "T:start_expr_stat";
 * leaves the cursor on its "T:end_expr_stat". */
void build_expression_graph(token_record *&t)
{
    token_record *start = t;
    t = step(t);
    while (!at_end(t) && !is(t, "T:IDENTIFIER") && !is(t, "T:end_expr_stat"))
        t = step(t);
    if (!is(t, "T:IDENTIFIER") || at_end(t->next))
        numconv_refuse("DFG2: Expression statement without a variable");
    (void)start;
    t = t->next;
    const char *target_name = t->text;
    const int32_t target_line = t->line;
    t = step(t);
    if (!is(t, "B:=expression"))
        numconv_refuse("DFG3: Error in Expression");
    t = step(t);
    if (!is(t, "T:="))
        numconv_refuse("DFG4: Error in Expression");
    /* After syntax errors the lookups wait for the statement's items. */
    int32_t target = parse_error_count == 0 ? variable_node(target_name) : -1;
    t = step(t);

    std::vector<expression_item> items;
    while (!at_end(t) && !is(t, "T:end_expr_stat")) {
        if (is(t, "OP:unaryoperator castexpression")) {
            t = step(t);
            continue;
        }
        if (is(t, "UOP:-") && !at_end(t->next)) {
            token_record *next = t->next;
            if (is(next, "T:FLOAT_CONSTANT") || is(next, "T:INTEGER_CONSTANT")) {
                t = next;
                classify(t, true, items);
            } else {
                items.push_back(make_item("F", "negate", 0));
                t = next;
                /* -(-x): the inner minus is read on the next round. */
                if (is(t, "OP:unaryoperator castexpression"))
                    continue;
                classify(t, false, items);
            }
        } else {
            classify(t, false, items);
        }
        if ((int32_t)items.size() > max_items)
            numconv_refuse("DFG7: Expression of more than %d items", (int)max_items);
        t = step(t);
    }
    if (parse_error_count != 0) {
        if (!all_declared(target_name, items))
            return;
        target = variable_node(target_name);
    }
    for (const expression_item &it : items)
        if (is_literal(it) && it.fault)
            numconv_refuse("DFG12: Literal %s on line %d %s", it.spelling.c_str(), (int)it.line,
                           it.fault);

    if (items.size() == 1) {
        expression_item &it = items[0];
        if (is_literal(it)) {
            note_assignment(target, target_line, true);
            dfg_input_port &in = graph->nodes[target].inputs[0];
            in.is_constant = 1;
            in.constant_kind = strcmp(it.name, "LONG") == 0 ? "LONG" : "FLOAT";
            in.constant_value = it.value;
            return;
        }
        if (!is_node(it))
            endless_loop(target_line);
        connect_target(target, target_line, item_node(it));
        return;
    }
    if (items.empty())
        endless_loop(target_line);

    /* The sweeps end when the items reduce to one, or with DFG5 after a
     * whole round of the list without a reduction: a fixed count of steps
     * also refused long sums, which take a round for each operator. */
    size_t p = 0, idle = 0;
    for (;;) {
        size_t n = items.size();
        expression_item &it = items[p];
        bool next1 = p + 1 < n && (is_node(items[p + 1]) || is_literal(items[p + 1]));
        bool next2 = p + 2 < n && (is_node(items[p + 2]) || is_literal(items[p + 2]));
        if (it.kind == "F" && one_input_function(it.name) && p + 1 < n &&
            (is_node(items[p + 1]) || is_literal(items[p + 1]))) {
            if (is_literal(items[p + 1]) && strcmp(it.name, "negate") == 0) {
                /* -(-2.5): the minus folds into the literal, as a single
                 * minus does. */
                expression_item &l = items[p + 1];
                l.value = -l.value;
                l.spelling = l.spelling[0] == '-' ? l.spelling.substr(1) : "-" + l.spelling;
                items.erase(items.begin() + (long)p);
            } else {
                if (is_literal(items[p + 1]))
                    numconv_refuse("Cannot process constant arguments for this function");
                int32_t arg = item_node(items[p + 1]);
                int32_t node = dfg_new_node(graph, shared_text(it.name), 1, 1, DFG_OPERATION);
                dfg_set_source(graph, node, 0, arg, 0);
                dfg_add_edge(graph, arg, node, 0);
                graph->nodes[node].attributes->type =
                    shared_text(graph->nodes[arg].attributes->type);
                items[p] = reduced_item(node);
                items.erase(items.begin() + (long)p + 1);
            }
        } else if (it.kind == "F" && next1 && next2) {
            if (is_literal(items[p + 1]))
                numconv_refuse("Constants not supported for this operand");
            bool ldexp = strcmp(it.name, "ldexp") == 0;
            if (ldexp) {
                /* The exponent port takes a whole number; converting a
                 * variable to one needs a core that does not exist. */
                const expression_item &e = items[p + 2];
                if (!is_literal(e))
                    numconv_refuse("DFG13: ldexp on line %d needs a literal exponent",
                                   (int)target_line);
                if (!(std::fabs(e.value) < 2147483648.0))
                    numconv_refuse("DFG12: Literal %s on line %d is out of the range of an "
                                   "ldexp exponent",
                                   e.spelling.c_str(), (int)e.line);
            }
            int32_t node = dfg_new_node(graph, shared_text(it.name), 2, 1, DFG_OPERATION);
            attach(node, 0, items[p + 2], true);
            attach(node, 1, items[p + 1], false);
            apply_type_rule(node);
            if (!ldexp) {
                settle_literal(node, 0, items[p + 2]);
                settle_literal(node, 1, items[p + 1]);
            }
            items[p] = reduced_item(node);
            items.erase(items.begin() + (long)p + 1, items.begin() + (long)p + 3);
        } else if (it.kind.size() == 1 && strchr("*+-/", it.kind[0]) && next1 && next2) {
            const expression_item &l = items[p + 2], &r = items[p + 1];
            /* No bus would carry such a result and no core has a type for
             * it; the constant is the user's to fold. */
            if (is_literal(l) && is_literal(r))
                numconv_refuse("DFG11: Operation %s on the two literals %s and %s on line %d "
                               "is not supported",
                               it.kind.c_str(), l.spelling.c_str(), r.spelling.c_str(),
                               (int)l.line);
            int32_t node = dfg_new_node(graph, shared_text(it.kind.c_str()), 2, 1, DFG_OPERATION);
            /* The right operand comes first in the list. */
            attach(node, 0, items[p + 2], false);
            attach(node, 1, items[p + 1], false);
            apply_type_rule(node);
            settle_literal(node, 0, items[p + 2]);
            settle_literal(node, 1, items[p + 1]);
            items[p] = reduced_item(node);
            items.erase(items.begin() + (long)p + 1, items.begin() + (long)p + 3);
        }
        p++;
        if (p >= items.size())
            p = 0;
        if (items.size() == 1) {
            if (!is_node(items[0]))
                endless_loop(target_line);
            connect_target(target, target_line, item_node(items[0]));
            return;
        }
        idle = items.size() < n ? 0 : idle + 1;
        if (idle > items.size())
            endless_loop(target_line);
    }
}

} // namespace

/* Variable nodes are made first, so their indexes are 0 .. count-1. */
int32_t graph_variable_count = 0;

void walk_declarations()
{
    first_record = current_record = new_record();
    for (token_record *t = token_head; !at_end(t); t = step(t)) {
        if (is(t, "{")) {
            block_number++;
            block_depth++;
            declaration_record *r = new_record();
            for (declaration_record *p = current_record; p; p = p->previous)
                p->block_link = r;
            r->block_number = block_number;
            r->block_depth = block_depth;
            current_record = r;
        } else if (is(t, "}")) {
            block_depth--;
        } else if (is(t, "S:Declaration")) {
            process_declaration(t);
        }
    }
}

void make_expressions()
{
    graph = dfg_create_graph();
    declare_variables();
    uses.assign((size_t)graph_variable_count, variable_use());
    printf("***MAKE EXPRESSIONS***\n");
    for (cursor = token_head; !at_end(cursor); cursor = step(cursor))
        if (is(cursor, "T:start_expr_stat"))
            build_expression_graph(cursor);
}
