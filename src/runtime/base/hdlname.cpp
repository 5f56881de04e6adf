/*
** HDL names: the keyword tables, identifier tests and the conversions
** between the VHDL and Verilog forms of a name.
*/
#include "hdlname.h"

#include <cstring>
#include <string>

#include "dstr.h"
#include "text.h"

/* ---- keyword tables ---- */

const char *const hdl_verilog_keywords[] = {
    "alias",
    "always",
    "always_comb",
    "always_ff",
    "always_latch",
    "and",
    "assert",
    "assign",
    "assume",
    "automatic",
    "before",
    "begin",
    "bind",
    "bins",
    "binsof",
    "break",
    "buf",
    "bufif0",
    "bufif1",
    "case",
    "casex",
    "casez",
    "cell",
    "class",
    "clocking",
    "cmos",
    "config",
    "const",
    "constraint",
    "context",
    "continue",
    "cover",
    "covergroup",
    "coverpoint",
    "cross",
    "deassign",
    "default",
    "defparam",
    "design",
    "disable",
    "dist",
    "do",
    "edge",
    "else",
    "end",
    "endcase",
    "endclass",
    "endclocking",
    "endconfig",
    "endfunction",
    "endgenerate",
    "endgroup",
    "endinterface",
    "endmodule",
    "endpackage",
    "endprimitive",
    "endprogram",
    "endproperty",
    "endsequence",
    "endspecify",
    "endtable",
    "endtask",
    "enum",
    "event",
    "expect",
    "export",
    "extends",
    "extern",
    "final",
    "first_match",
    "for",
    "force",
    "foreach",
    "forever",
    "fork",
    "forkjoin",
    "function",
    "generate",
    "genvar",
    "highz0",
    "highz1",
    "if",
    "iff",
    "ifnone",
    "ignore_bins",
    "illegal_bins",
    "import",
    "incdir",
    "include",
    "initial",
    "inout",
    "input",
    "inside",
    "instance",
    "interface",
    "intersect",
    "join",
    "join_any",
    "join_none",
    "large",
    "liblist",
    "library",
    "local",
    "localparam",
    "macromodule",
    "matches",
    "medium",
    "modport",
    "module",
    "nand",
    "negedge",
    "new",
    "nmos",
    "nor",
    "noshowcancelled",
    "not",
    "notif0",
    "notif1",
    "null",
    "or",
    "output",
    "package",
    "packed",
    "parameter",
    "pmos",
    "posedge",
    "primitive",
    "priority",
    "program",
    "property",
    "protected",
    "pull0",
    "pull1",
    "pulldown",
    "pullup",
    "pulsestyle_ondetect",
    "pulsestyle_onevent",
    "pure",
    "rand",
    "randc",
    "randcase",
    "randsequence",
    "rcmos",
    "ref",
    "release",
    "repeat",
    "return",
    "rnmos",
    "rpmos",
    "rtran",
    "rtranif0",
    "rtranif1",
    "scalared",
    "sequence",
    "showcancelled",
    "signed",
    "small",
    "solve",
    "specify",
    "specparam",
    "static",
    "strong0",
    "strong1",
    "struct",
    "super",
    "supply0",
    "supply1",
    "table",
    "tagged",
    "task",
    "this",
    "throughout",
    "timeprecision",
    "timeunit",
    "tran",
    "tranif0",
    "tranif1",
    "tri",
    "tri0",
    "tri1",
    "triand",
    "trior",
    "trireg",
    "type",
    "typedef",
    "union",
    "unique",
    "unsigned",
    "use",
    "uwire",
    "var",
    "vectored",
    "virtual",
    "void",
    "wait",
    "wait_order",
    "wand",
    "weak0",
    "weak1",
    "while",
    "wildcard",
    "wire",
    "with",
    "within",
    "wor",
    "xnor",
    "xor",
};
// The count is taken from the array itself, so a new word needs no second edit here. It must go in
// at its sorted place and in lower case, because in_table searches by halving.
const int hdl_verilog_keyword_count = sizeof hdl_verilog_keywords / sizeof hdl_verilog_keywords[0];

// Names of several words are single entries with one space between the words, so "int unsigned" is
// found but the same words with two spaces are not. The space sorts before letters, which is why
// "int unsigned" stands ahead of "integer".
const char *const hdl_sv_type_names[] = {
    "bit",
    "byte",
    "byte signed",
    "byte unsigned",
    "chandle",
    "int",
    "int signed",
    "int unsigned",
    "integer",
    "integer signed",
    "integer unsigned",
    "logic",
    "long int",
    "long int signed",
    "long int unsigned",
    "real",
    "realtime",
    "reg",
    "shortint",
    "shortint signed",
    "shortint unsigned",
    "shortreal",
    "string",
    "time",
};
const int hdl_sv_type_name_count = sizeof hdl_sv_type_names / sizeof hdl_sv_type_names[0];

const char *const hdl_vhdl_type_names[] = {
    "bit",
    "bit_vector",
    "boolean",
    "character",
    "integer",
    "natural",
    "positive",
    "real",
    "signed",
    "std_logic",
    "std_logic_vector",
    "std_logic_vector93",
    "std_ulogic",
    "std_ulogic_vector",
    "std_ulogic_vector93",
    "string",
    "time",
    "unresolved_signed",
    "unresolved_unsigned",
    "unsigned",
    "ux01",
    "ux01z",
    "vl_logic",
    "vl_logic_vector",
    "vl_ulogic",
    "vl_ulogic_vector",
    "x01",
    "x01z",
};
const int hdl_vhdl_type_name_count = sizeof hdl_vhdl_type_names / sizeof hdl_vhdl_type_names[0];

const char *const hdl_vhdl_reserved_words[] = {
    "abs",          "access",     "after",      "alias",     "all",       "and",
    "architecture", "array",      "assert",     "attribute", "begin",     "block",
    "body",         "buffer",     "bus",        "case",      "component", "configuration",
    "constant",     "disconnect", "downto",     "else",      "elsif",     "end",
    "entity",       "exit",       "file",       "for",       "function",  "generate",
    "generic",      "group",      "guarded",    "if",        "impure",    "in",
    "inertial",     "inout",      "is",         "label",     "library",   "linkage",
    "literal",      "loop",       "map",        "mod",       "nand",      "new",
    "next",         "nor",        "not",        "null",      "of",        "on",
    "open",         "or",         "others",     "out",       "package",   "port",
    "postponed",    "procedure",  "process",    "pure",      "range",     "record",
    "register",     "reject",     "rem",        "report",    "return",    "rol",
    "ror",          "select",     "severity",   "shared",    "signal",    "sla",
    "sll",          "sra",        "srl",        "subtype",   "then",      "to",
    "transport",    "type",       "unaffected", "units",     "until",     "use",
    "variable",     "wait",       "when",       "while",     "with",      "xnor",
    "xor",
};
const int hdl_vhdl_reserved_word_count =
    sizeof hdl_vhdl_reserved_words / sizeof hdl_vhdl_reserved_words[0];

// Only name is folded; entry is compared as it stands, so a table word with a capital could not be
// matched. The sign of the result steers the search in in_table and must agree with the byte order
// of the tables.
int hdl_keyword_compare(const char *name, const char *entry)
{
    for (;; name++, entry++) {
        int a = rt_char_fold(*name), b = (unsigned char)*entry;
        // Equal characters that are both the terminator end the loop with 0. If one text is a
        // prefix of the other, the terminator of the shorter one differs from a character and
        // makes it sort first.
        if (a != b || a == 0)
            return a - b;
    }
}

// Binary search, so each table must stay sorted by byte value: digits before '_', and '_' before
// lower-case letters. Looking for "reg" among the 24 type names probes index 11 ("logic"), moves
// lo to 12, and finds it at index 17. A misplaced word could be missed, and so could its
// neighbours.
static int in_table(const char *name, const char *const *table, int count)
{
    if (!name)
        return 0;
    int lo = 0, hi = count - 1;
    while (lo <= hi) {
        int mid = (lo + hi) / 2;
        int c = hdl_keyword_compare(name, table[mid]);
        if (c == 0)
            return 1;
        if (c < 0)
            hi = mid - 1;
        else
            lo = mid + 1;
    }
    return 0;
}

int hdl_is_verilog_keyword(const char *name)
{
    return in_table(name, hdl_verilog_keywords, hdl_verilog_keyword_count);
}

int hdl_is_sv_type_name(const char *name)
{
    return in_table(name, hdl_sv_type_names, hdl_sv_type_name_count);
}

int hdl_is_vhdl_type_name(const char *name)
{
    return in_table(name, hdl_vhdl_type_names, hdl_vhdl_type_name_count);
}

int hdl_is_vhdl_reserved_word(const char *name)
{
    return in_table(name, hdl_vhdl_reserved_words, hdl_vhdl_reserved_word_count);
}

// Keywords and built-in type names live in separate tables, and either kind needs an escape when
// used as a Verilog name, so the conversions ask for both here.
static int is_verilog_word(const char *name)
{
    return hdl_is_verilog_keyword(name) || hdl_is_sv_type_name(name);
}

/* A letter, then letters, digits and single underscores, not ending in
** one: the shape of a VHDL basic identifier. */
static bool basic_shape(const char *s, size_t n)
{
    if (n == 0 || !rt_char_is_letter(s[0]))
        return false;
    for (size_t i = 1; i < n; i++) {
        if (s[i] == '_') {
            // Rejects "a__b" at the second underscore and "a_" at the last character. Looking back
            // at i - 1 is within the text because the loop starts at 1.
            if (s[i - 1] == '_' || i + 1 == n)
                return false;
        } else if (!rt_char_is_alnum(s[i])) {
            return false;
        }
    }
    return true;
}

/* A letter or '_', then letters, digits, '_' and '$': a Verilog simple
** identifier. */
static bool verilog_shape(const char *s, size_t n)
{
    if (n == 0 || !(rt_char_is_letter(s[0]) || s[0] == '_'))
        return false;
    for (size_t i = 1; i < n; i++)
        if (!(rt_char_is_alnum(s[i]) || s[i] == '_' || s[i] == '$'))
            return false;
    return true;
}

/* The part of an escaped or extended name between its delimiters. */
static std::string inner_part(const char *name, bool *had_backslash)
{
    // name must not be null. A name without a leading '\' comes back whole, even if it ends in a
    // space.
    size_t n = strlen(name);
    bool had = name[0] == '\\';
    if (had_backslash)
        *had_backslash = had;
    if (!had)
        return std::string(name, n);
    size_t end = n;
    // One terminator is dropped, '\' for the extended form or a space for the escaped one, so "\a
    // b\" and "\a b " both give "a b". The test end > 1 keeps a lone "\" from losing its only
    // character, which would make end - 1 wrap around below.
    if (end > 1 && (name[end - 1] == '\\' || name[end - 1] == ' '))
        end--;
    return std::string(name + 1, end - 1);
}

int hdl_is_vhdl_basic_identifier(const char *name)
{
    // Reserved words have the right shape but are not usable as identifiers, so they are ruled out
    // first and in any letter case: "Signal" gives 0, "signal_1" gives 1.
    if (!name || in_table(name, hdl_vhdl_reserved_words, hdl_vhdl_reserved_word_count))
        return 0;
    return basic_shape(name, strlen(name));
}

// Looks from the first '\' onward and accepts three endings: a closing '\', a '\' just before a
// final ')', or a final parenthesized part that directly follows a '\'. So "lib(\a b\)" and "\a
// b\(rtl)" give 1, while "\a b " gives 0 because its last character is a space.
int hdlname_has_escaped_part(const char *name)
{
    const char *p = name ? strchr(name, '\\') : nullptr;
    if (!p)
        return 0;
    size_t n = strlen(p);
    if (n < 2)
        return 0;
    char last = p[n - 1];
    if (last == '\\')
        return 1;
    if (last != ')' || p[n - 2] == ' ')
        return 0;
    if (p[n - 2] == '\\')
        return 1;
    // A '(' is not enough by itself: the character before it must be the '\' that closes the name.
    // The test open > p keeps open[-1] inside the part that starts at the first '\'.
    const char *open = strrchr(p, '(');
    return open && open > p && open[-1] == '\\';
}

int hdlname_needs_escape(const char *name)
{
    // Tests the shape only. A keyword such as "wire" gives 0 here, and a null name gives 1.
    return !name || !verilog_shape(name, strlen(name));
}

int hdlname_has_upper(const char *name)
{
    for (; name && *name; name++)
        if (rt_char_is_upper(*name))
            return 1;
    return 0;
}

int hdlname_vhdl_extended_content(const char *name, int *had_backslash)
{
    bool had = false;
    std::string c = name ? inner_part(name, &had) : std::string();
    if (had_backslash)
        *had_backslash = had;
    // An opening '\' with nothing inside passes, although an empty text fails basic_shape. A null
    // or empty name has no '\' and so gives 0.
    if (had && c.empty())
        return 1;
    // 1 means the content could stand without its delimiters as far as shape goes: "\foo\" gives
    // 1, "\a b\" gives 0. Reserved words are not looked up, so callers that drop the delimiters
    // must do that themselves.
    return basic_shape(c.c_str(), c.size());
}

int hdlname_verilog_content(const char *name)
{
    bool had = false;
    std::string c = name ? inner_part(name, &had) : std::string();
    if (had && c.empty())
        return 1;
    // Wider than the VHDL test: "a$b", "_a" and "a__b" pass here and fail there.
    return verilog_shape(c.c_str(), c.size());
}

static bool ends_with(const char *name, size_t n, const char *suffix, size_t k)
{
    return n >= k && memcmp(name + n - k, suffix, k) == 0;
}

/* The suffix at the end, or (for a name that begins with '\') just before
** its terminator. */
static bool has_suffix(const char *name, const char *suffix)
{
    if (!name)
        return false;
    size_t n = strlen(name), k = strlen(suffix);
    if (ends_with(name, n, suffix, k))
        return true;
    // The k + 2 leaves room for the opening '\' and the terminator around the suffix. The last
    // character is skipped without looking at what it is.
    return name[0] == '\\' && n >= k + 2 && ends_with(name, n - 1, suffix, k);
}

int hdlname_has_vhdl_suffix(const char *name)
{
    return has_suffix(name, HDL_VHDL_SUFFIX);
}

int hdlname_has_sv_equiv_suffix(const char *name)
{
    return has_suffix(name, HDL_SV_EQUIV_SUFFIX);
}

int hdlname_has_unit_suffix(const char *name)
{
    if (!name)
        return 0;
    size_t n = strlen(name);
    // The numbers are the lengths of the two literals and must change with them. Unlike
    // has_suffix, this looks only at the very end, so a terminator after the suffix makes the
    // answer 0.
    return ends_with(name, n, "_v_unit", 7) || ends_with(name, n, "_sv_unit", 8);
}

int hdlname_needs_vhdl_extended(const char *name, int strict)
{
    if (!name)
        return 0;
    // A name that begins with '\' gives 1 even if it is already in extended form, so a caller that
    // adds delimiters has to handle that case first. With strict, a capital is reason enough,
    // since VHDL basic identifiers ignore case and only the extended form keeps "Foo" distinct
    // from "foo".
    return name[0] == '\\' || !hdl_is_vhdl_basic_identifier(name) ||
           (strict && hdlname_has_upper(name));
}

/* ---- conversions ---- */

/* Result into the caller's buffer, or into the routine's own one. */
static const char *deliver(StrBuf *buffer, StrBuf *own, bool *own_ready, const std::string &s)
{
    // The own buffer is set up on first use and then kept for reuse, so own and own_ready must
    // outlive the call.
    if (!buffer) {
        if (!*own_ready) {
            dstr_init(own, nullptr, nullptr, nullptr);
            *own_ready = true;
        }
        buffer = own;
    }
    return dstr_set(buffer, s.c_str());
}

// Each expansion has its own static buffer, so with a null buffer the text lasts until the next
// such call of the same routine; calls of other routines leave it alone. The macro returns from
// the enclosing function and must be its last step. The statics have no lock, so such calls belong
// on one thread.
#define OWN_BUFFER(buffer, s)                                                                      \
    do {                                                                                           \
        static StrBuf own_;                                                                        \
        static bool own_ready_;                                                                    \
        return deliver(buffer, &own_, &own_ready_, s);                                             \
    } while (0)

static std::string lower_basic(std::string s)
{
    // Text that begins with a quote or '\' is a character literal or a delimited name, where case
    // matters, and passes through unchanged.
    if (!s.empty() && s[0] != '\'' && s[0] != '\\')
        for (char &c : s)
            c = (char)rt_char_fold(c);
    return s;
}

// Traced: "\foo\" gives "foo", "\wire\" gives "\wire " because the bare word would be a keyword,
// "\a b\" gives "\a b ", and a plain "Foo" gives "foo". With never_escape the two word tests are
// skipped and "\wire\" gives "wire". The content of a delimited name keeps its case.
static std::string verilog_form(const std::string &name, bool never_escape)
{
    const char *n = name.c_str();
    if (n[0] == '\\') {
        std::string c = inner_part(n, nullptr);
        if (hdlname_vhdl_extended_content(n, nullptr)) {
            if (!never_escape && is_verilog_word(c.c_str()))
                return "\\" + c + " ";
            return c;
        }
        // Reached only by content that is not of the basic shape, such as "a$b" or "_a". No table
        // word looks like that and still passes the Verilog shape, so no word test is needed
        // before dropping the delimiters.
        if (hdlname_verilog_content(n))
            return c;
        // The last character is taken to be the terminator and is replaced by the space that ends
        // a Verilog escaped name. A name that already ends in a space comes out the same.
        return name.substr(0, name.size() - 1) + " ";
    }
    std::string low = lower_basic(name);
    if (!never_escape && is_verilog_word(n))
        return "\\" + low + " ";
    return low;
}

const char *hdlname_verilog_form(const char *name, StrBuf *buffer, int never_escape)
{
    // Null or empty input is handed back as the caller's own pointer and the buffer is left
    // untouched, so use the return value and not the buffer. The other converters with this test
    // do the same.
    if (!name || !*name)
        return name;
    std::string r = verilog_form(name, never_escape != 0);
    OWN_BUFFER(buffer, r);
}

/* Length of the name with the suffix (and, before a terminator, the
** terminator too) taken off, and whether it stood before a terminator. */
static size_t cut_suffix(const char *name, const char *suffix, bool *before_terminator)
{
    size_t n = strlen(name), k = strlen(suffix);
    *before_terminator = name[0] == '\\' && n >= k + 2 && ends_with(name, n - 1, suffix, k);
    // The length excludes both suffix and terminator, so the caller has to put a terminator back.
    // With a 3-character suffix, "\abc", the suffix and "\" make n = 8, and 8 - 3 - 1 = 4 keeps
    // "\abc".
    if (*before_terminator)
        return n - k - 1;
    return ends_with(name, n, suffix, k) ? n - k : n;
}

const char *hdlname_strip_vhdl_suffix(const char *name, StrBuf *buffer)
{
    if (!name || !*name)
        return name;
    bool escaped;
    std::string s(name, cut_suffix(name, HDL_VHDL_SUFFIX, &escaped));
    // Whatever terminator stood there, '\' is put back; verilog_form then settles the final form.
    // That conversion runs even when there was no suffix to remove, so a plain "Foo" still becomes
    // "foo".
    if (escaped)
        s += '\\';
    std::string r = verilog_form(s, false);
    OWN_BUFFER(buffer, r);
}

static std::string strip_sv_equiv(const char *name)
{
    bool escaped;
    size_t n = strlen(name);
    std::string s(name, cut_suffix(name, HDL_SV_EQUIV_SUFFIX, &escaped));
    if (escaped)
        return s + '\\';
    // A size change means a suffix was really cut. Capitals left in a plain name are then
    // protected by the extended form, since later steps could fold them: "Foo" plus the suffix
    // gives "\Foo\", "foo" plus the suffix gives "foo", and "Foo" without it stays as it is.
    if (s.size() != n && hdlname_has_upper(s.c_str()))
        return "\\" + s + "\\";
    return s;
}

const char *hdlname_strip_sv_equiv_suffix(const char *name, StrBuf *buffer)
{
    if (!name || !*name)
        return name;
    std::string r = strip_sv_equiv(name);
    OWN_BUFFER(buffer, r);
}

/* text with suffix put before the terminator term, or appended. */
static std::string add_before(std::string text, char term, const char *suffix)
{
    // Needs at least two characters so that a lone '\' is not taken for its own terminator. For
    // "\a b " with term ' ' the suffix lands after the b and the space stays last, which keeps the
    // suffix part of the name.
    if (text.size() >= 2 && text[0] == '\\' && text.back() == term)
        return text.insert(text.size() - 1, suffix);
    return text + suffix;
}

const char *hdlname_add_sv_equiv_suffix(const char *name, StrBuf *buffer)
{
    if (!name || !*name)
        return name;
    // The conversion comes first because it leaves an escaped result ending in a space, the
    // terminator add_before is told to look for.
    std::string r = add_before(verilog_form(name, false), ' ', HDL_SV_EQUIV_SUFFIX);
    OWN_BUFFER(buffer, r);
}

// Inside a VHDL extended identifier a backslash is written twice. Pass only the content without
// delimiters, and only once, as a second pass would double again.
static std::string doubled(const std::string &s)
{
    std::string out;
    for (char c : s) {
        out += c;
        if (c == '\\')
            out += c;
    }
    return out;
}

// name must not be empty. Traced: "\a b\" is returned as is, "\a\b " gives "\a\\b\", "wait" gives
// "\wait\" as a reserved word, and "Foo" gives "\Foo\" with strict but stays "Foo" without.
static std::string vhdl_form(const char *name, bool strict)
{
    std::string s = hdlname_has_sv_equiv_suffix(name) ? strip_sv_equiv(name) : std::string(name);
    if (s[0] == '\\') {
        if (s.size() >= 2 && s.back() == '\\')
            return s;
        // Here the name is in the escaped form, or is a lone '\'. Without a closing space there is
        // nothing to drop and the whole rest is content.
        size_t end = s.back() == ' ' ? s.size() - 1 : s.size();
        return "\\" + doubled(s.substr(1, end - 1)) + "\\";
    }
    if (hdlname_needs_vhdl_extended(s.c_str(), strict))
        return "\\" + doubled(s) + "\\";
    return s;
}

const char *hdlname_vhdl_form(const char *name, StrBuf *buffer, int strict)
{
    if (!name || !*name)
        return name;
    std::string r = vhdl_form(name, strict != 0);
    OWN_BUFFER(buffer, r);
}

const char *hdlname_vhdl_suffix_form(const char *name, StrBuf *buffer, int strict)
{
    if (!name || !*name)
        return name;
    // The terminator to look for is '\', since vhdl_form has already turned a name ending in a
    // space into the extended form.
    std::string r = add_before(vhdl_form(name, strict != 0), '\\', HDL_VHDL_SUFFIX);
    OWN_BUFFER(buffer, r);
}

// name must begin with '\'. The closing '\' is dropped, each doubled backslash inside becomes one,
// and a space ends the result: "\a\\b\" gives "\a\b ".
static std::string to_escaped(const char *name)
{
    size_t n = strlen(name);
    if (n > 1 && name[n - 1] == '\\')
        n--;
    std::string out = "\\";
    for (size_t i = 1; i < n; i++) {
        out += name[i];
        // The bound i + 1 < n keeps the pair within the content, so the closing '\' cannot be
        // taken for the second half of a pair.
        if (name[i] == '\\' && i + 1 < n && name[i + 1] == '\\')
            i++;
    }
    return out + " ";
}

// The reverse of to_escaped, again for a name that begins with '\': "\a\b " gives "\a\\b\".
static std::string to_extended(const char *name)
{
    size_t n = strlen(name);
    if (n > 1 && name[n - 1] == ' ')
        n--;
    return "\\" + doubled(std::string(name + 1, n - 1)) + "\\";
}

const char *hdlname_extended_to_escaped(const char *name)
{
    // A plain or null name comes back as the caller's own pointer. A converted one sits in this
    // routine's static buffer and must be copied if it is to outlast the next call.
    if (!name || name[0] != '\\')
        return name;
    std::string r = to_escaped(name);
    OWN_BUFFER(nullptr, r);
}

const char *hdlname_escaped_to_extended(const char *name)
{
    if (!name || name[0] != '\\')
        return name;
    std::string r = to_extended(name);
    OWN_BUFFER(nullptr, r);
}

void hdlname_double_inner_backslashes(StrBuf *buffer)
{
    std::string s(buffer->text, buffer->length);
    // The first and last characters are the delimiters, so below three characters there is nothing
    // between them to double.
    if (s.size() < 3)
        return;
    // The new text is complete before the buffer it was read from is set. "\a\b\" becomes
    // "\a\\b\"; calling this again would double the backslashes once more.
    std::string r = s[0] + doubled(s.substr(1, s.size() - 2)) + s.back();
    dstr_set(buffer, r.c_str());
}

static int compare_names(const char *a, const char *b, int exact)
{
    return exact ? strcmp(a, b) : hdl_name_compare(a, b);
}

int hdlname_compare(const char *a, const char *b, int exact)
{
    // Two nulls are equal, and a null sorts before a name.
    if (!a || !b)
        return (a != nullptr) - (b != nullptr);
    int r = compare_names(a, b, exact);
    if (r == 0 || a[0] != '\\')
        return r;
    size_t n = strlen(a);
    // The same name can be spelled in escaped or extended form, so a is turned into the other form
    // and compared again: "\a b " matches "\a b\". Only a is converted, and a nonzero result now
    // comes from its converted form. "\foo " and a plain "foo" still differ.
    std::string other = n > 1 && a[n - 1] == ' ' ? to_extended(a) : to_escaped(a);
    return compare_names(other.c_str(), b, exact);
}

const char *hdlname_display(const char *name, StrBuf *buffer)
{
    std::string r;
    // Unlike the converters, this yields printable text for a null name instead of handing the
    // null back.
    if (!name)
        r = "<NULL>";
    else if (name[0] == '\\' && strlen(name) > 1 && name[strlen(name) - 1] == ' ')
        r = to_extended(name);
    else
        r = name;
    OWN_BUFFER(buffer, r);
}

const char *hdlname_strip_escape(const char *name, StrBuf *buffer, int form)
{
    if (!name || !*name)
        return name;
    std::string s(name[0] == '\\' ? name + 1 : name);
    if (!s.empty()) {
        char last = s.back();
        // form 1 removes only a closing space, form 2 only a closing '\', and other values remove
        // either. So "\a b " gives "a b" with 1 and "a b " with 2. The closing character is
        // removed even if the name had no opening '\'.
        if ((last == ' ' && form != 2) || (last == '\\' && form != 1))
            s.pop_back();
    }
    OWN_BUFFER(buffer, s);
}

void hdlname_lower_basic(char *text)
{
    if (text && text[0] != '\'' && text[0] != '\\')
        text_lower_in_place(text);
}

static int bits_of(uint64_t u)
{
    // The built-in is undefined for 0, hence the test. Examples: 1 gives 1, 255 gives 8, 256 gives
    // 9.
    return u ? 64 - __builtin_clzll(u) : 0;
}

int int_bit_width(int64_t value, int is_signed)
{
    if (!is_signed)
        return bits_of((uint64_t)value);
    // Negating in unsigned arithmetic also works for the smallest int64_t, whose magnitude 2^63
    // does not fit the signed type.
    uint64_t mag = value < 0 ? 0 - (uint64_t)value : (uint64_t)value;
    int w = bits_of(mag);
    // In two's complement a negative power of two needs no bit beyond those of its magnitude: -8
    // has magnitude 8, four bits, and fits in 4. By contrast, -5 and 5 have three magnitude bits
    // and need 4 with the sign. Signed 0 gives 1, unsigned 0 gives 0.
    if (value < 0 && (mag & (mag - 1)) == 0)
        return w;
    return w + 1;
}

/* Extended identifiers and character literals keep their case. */
static bool keeps_case(const char *name)
{
    return name && (name[0] == '\\' || name[0] == '\'');
}

int hdl_name_equal_n(const char *a, const char *b, long n)
{
    // Two nulls are equal; a null and a name are not.
    if (!a || !b)
        return a == b;
    bool fold = !keeps_case(a) && !keeps_case(b);
    // A negative n means no limit. With a limit, the test for the terminator below still ends the
    // loop, so n may exceed the length of either text; n of 0 makes two names equal.
    for (long i = 0; n < 0 || i < n; i++) {
        int ca = (unsigned char)a[i], cb = (unsigned char)b[i];
        if (fold) {
            ca = rt_char_fold(ca);
            cb = rt_char_fold(cb);
        }
        if (ca != cb)
            return 0;
        if (ca == 0)
            return 1;
    }
    return 1;
}

int hdl_name_equal(const char *a, const char *b)
{
    return hdl_name_equal_n(a, b, -1);
}

int hdl_name_compare_n(const char *a, const char *b, long n)
{
    if (!a || !b)
        return a == b ? 0 : (a ? 1 : -1);
    // Folding is decided for each name separately, so a plain name is folded even against an
    // extended one.
    bool fa = !keeps_case(a), fb = !keeps_case(b);
    for (long i = 0; n < 0 || i < n; i++) {
        // Characters are compared as signed values, so in a name that keeps its case a byte of
        // 0x80 or above sorts before ASCII. strcmp, used by compare_names for exact comparison,
        // orders such bytes the other way; do not mix the two orders in one sorted list.
        signed char ca = (signed char)(fa ? rt_char_fold(a[i]) : a[i]);
        signed char cb = (signed char)(fb ? rt_char_fold(b[i]) : b[i]);
        if (ca != cb)
            return ca - cb;
        if (ca == 0)
            return 0;
    }
    return 0;
}

int hdl_name_compare(const char *a, const char *b)
{
    return hdl_name_compare_n(a, b, -1);
}
