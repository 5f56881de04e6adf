/*
 * wrenz: the keyword translator of the timing enumerations and the
 * resource-element name table.
 */
#include "wrenz.h"

#include "keyword_table.h"

#include <array>
#include <utility>

namespace {

/* Texts of the resource-element values that have no keyword. */
struct UNNAMED_RE_TEXTS {
    // The 11 characters of the prefix, four digits and the NUL fill the 16 exactly, so a longer
    // prefix needs a larger array.
    char text[CDB_RE_TYPE_STRING_COUNT][16];
};

// Evaluated at compile time, so a write past the end of a text would stop the build instead of
// corrupting memory.
constexpr UNNAMED_RE_TEXTS make_unnamed_re_texts()
{
    UNNAMED_RE_TEXTS t{};
    const char prefix[] = "unnamed re ";
    for (int i = 0; i < CDB_RE_TYPE_STRING_COUNT; i++) {
        int n = 0;
        for (; prefix[n]; n++)
            t.text[i][n] = prefix[n];
        // Four digits with leading zeros, so 37 gives "unnamed re 0037". An index above 9999 would
        // need another digit, as this one would run past '9'.
        t.text[i][n++] = static_cast<char>('0' + i / 1000);
        t.text[i][n++] = static_cast<char>('0' + i / 100 % 10);
        t.text[i][n++] = static_cast<char>('0' + i / 10 % 10);
        t.text[i][n++] = static_cast<char>('0' + i % 10);
        t.text[i][n] = '\0';
    }
    return t;
}

constexpr UNNAMED_RE_TEXTS s_unnamed = make_unnamed_re_texts();

// Each entry first points to its numbered text, then keyword rows replace those they name, so no
// index is left with a null pointer.
constexpr std::array<const char *, CDB_RE_TYPE_STRING_COUNT> make_re_strings()
{
    std::array<const char *, CDB_RE_TYPE_STRING_COUNT> a{};
    for (int i = 0; i < CDB_RE_TYPE_STRING_COUNT; i++)
        a[i] = s_unnamed.text[i];
    // Rows of other families, and values below zero or from CDB_RE_ILLEGAL_TYPE on, are passed
    // over. If two rows share a value, the later one in the table wins.
    for (const KEYWORD_ROW &r : keyword_rows)
        if (r.family == KWF_RE && r.value >= 0 && r.value < CDB_RE_ILLEGAL_TYPE)
            a[r.value] = r.text;
    return a;
}

constexpr std::array<const char *, CDB_RE_TYPE_STRING_COUNT> s_re_strings = make_re_strings();

// Copies the pointers into a built-in array, since the public reference cannot bind to a
// std::array. The index sequence expands to s_re_strings[0], s_re_strings[1] and so on, which
// keeps the initialiser constant.
template <class SEQ> struct RE_STRING_TABLE;
template <std::size_t... I> struct RE_STRING_TABLE<std::index_sequence<I...>> {
    static constexpr const char *const entries[sizeof...(I)] = {s_re_strings[I]...};
};

// The result of the search is dropped and v starts at 0, so a search that stores nothing yields 0.
// That cannot be told from a keyword whose value is 0.
int32_t find_or_zero(KEYWORD_FAMILY f, const char *text)
{
    int32_t v = 0;
    keyword_find(f, text, &v);
    return v;
}

// v only gives the search somewhere to write; its value is not used.
bool exists(KEYWORD_FAMILY f, const char *text)
{
    int32_t v;
    return keyword_find(f, text, &v);
}

} // namespace

// The library indexes a plain array; it is bound to the constant table
// above, so it is complete before any dynamic initialiser runs.
const char *const (&CDB_RE_TYPE_STRING)[CDB_RE_TYPE_STRING_COUNT] =
    RE_STRING_TABLE<std::make_index_sequence<CDB_RE_TYPE_STRING_COUNT>>::entries;

// Each query searches a single family, so a text known to one may be unknown to another.
bool DBS_TRANSLATOR::exists_dtm_enum_by_string(const char *t) const
{
    return exists(KWF_DTM, t);
}
bool DBS_TRANSLATOR::exists_dtm_node_enum_by_string(const char *t) const
{
    return exists(KWF_NODE, t);
}
bool DBS_TRANSLATOR::exists_input_port_type_by_string(const char *t) const
{
    return exists(KWF_INPUT, t);
}
bool DBS_TRANSLATOR::exists_output_port_type_by_string(const char *t) const
{
    return exists(KWF_OUTPUT, t);
}
bool DBS_TRANSLATOR::exists_buried_port_type_by_string(const char *t) const
{
    return exists(KWF_BURIED, t);
}
bool DBS_TRANSLATOR::exists_re_type_by_string(const char *t) const
{
    return exists(KWF_RE, t);
}

// The getters do not report an unknown text. A caller that must tell it from the enumerator with
// value 0 asks the matching exists method first.
DTM_ENUM DBS_TRANSLATOR::get_dtm_enum_by_string(const char *t) const
{
    return static_cast<DTM_ENUM>(find_or_zero(KWF_DTM, t));
}
DTM_NODE_ENUM DBS_TRANSLATOR::get_dtm_node_enum_by_string(const char *t) const
{
    return static_cast<DTM_NODE_ENUM>(find_or_zero(KWF_NODE, t));
}
DB_INPUT_PORT_TYPE DBS_TRANSLATOR::get_input_port_type_by_string(const char *t) const
{
    return static_cast<DB_INPUT_PORT_TYPE>(find_or_zero(KWF_INPUT, t));
}
DB_OUTPUT_PORT_TYPE DBS_TRANSLATOR::get_output_port_type_by_string(const char *t) const
{
    return static_cast<DB_OUTPUT_PORT_TYPE>(find_or_zero(KWF_OUTPUT, t));
}
DB_BURIED_PORT_TYPE DBS_TRANSLATOR::get_buried_port_type_by_string(const char *t) const
{
    return static_cast<DB_BURIED_PORT_TYPE>(find_or_zero(KWF_BURIED, t));
}
CDB_RE_TYPE DBS_TRANSLATOR::get_re_type_by_string(const char *t) const
{
    return static_cast<CDB_RE_TYPE>(find_or_zero(KWF_RE, t));
}

// The argument's enumeration type picks the overload and with it the family, so equal numbers from
// two enumerations are looked up separately.
const char *DBS_TRANSLATOR::get_debug_string_name(DTM_ENUM v) const
{
    return keyword_name(KWF_DTM, v);
}
const char *DBS_TRANSLATOR::get_debug_string_name(DTM_NODE_ENUM v) const
{
    return keyword_name(KWF_NODE, v);
}
const char *DBS_TRANSLATOR::get_debug_string_name(DB_INPUT_PORT_TYPE v) const
{
    return keyword_name(KWF_INPUT, v);
}
const char *DBS_TRANSLATOR::get_debug_string_name(DB_OUTPUT_PORT_TYPE v) const
{
    return keyword_name(KWF_OUTPUT, v);
}
const char *DBS_TRANSLATOR::get_debug_string_name(DB_BURIED_PORT_TYPE v) const
{
    return keyword_name(KWF_BURIED, v);
}
// Asks the keyword table and not CDB_RE_TYPE_STRING, so the numbered "unnamed re" texts are not
// used here.
const char *DBS_TRANSLATOR::get_debug_string_name(CDB_RE_TYPE v) const
{
    return keyword_name(KWF_RE, v);
}
