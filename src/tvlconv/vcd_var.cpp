/*
 * vcd_var: $var declarations.  Decides at the first one whether the dump
 * is plain or extended VCD, keeps one record per accepted variable,
 * gathers single-index elements of one name into arrays (or makes each
 * its own signal, for the kinds no array holds), drops repeated
 * declarations and creates the libtvl types and signals.
 */
#include "hdtrace.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

struct TypeRow {
    const char *text;
    int code;
};

static const TypeRow kVarTypes[] = {
    {"event", VT_EVENT},     {"in", VT_IN},           {"inout", VT_INOUT},
    {"integer", VT_INTEGER}, {"out", VT_OUT},         {"parameter", VT_PARAMETER},
    {"port", VT_PORT},       {"real", VT_REAL},       {"realtime", VT_REAL},
    {"reg", VT_REG},         {"supply0", VT_SUPPLY0}, {"supply1", VT_SUPPLY1},
    {"time", VT_TIME},       {"tri", VT_TRI},         {"tri0", VT_TRI0},
    {"tri1", VT_TRI1},       {"triand", VT_TRIAND},   {"trior", VT_TRIOR},
    {"trireg", VT_TRIREG},   {"wand", VT_WAND},       {"wire", VT_WIRE},
    {"wor", VT_WOR},
};

int vcd_lookup_var_type(std::string_view text)
{
    // The types of nearly every declaration, without the table.
    if (text == "wire")
        return VT_WIRE;
    if (text == "reg")
        return VT_REG;
    const TypeRow *end = kVarTypes + sizeof kVarTypes / sizeof kVarTypes[0];
    const TypeRow *p = std::lower_bound(
        kVarTypes, end, text, [](const TypeRow &r, std::string_view t) { return r.text < t; });
    return (p != end && text == p->text) ? p->code : -1;
}

const unsigned char *VcdTextStore::add(const char *text, size_t n)
{
    size_t head = n < 255 ? 1 : 5;
    if (blocks_.empty() || head + n > kBlock - used_) {
        blocks_.push_back(tvl_bytes(std::max(head + n, kBlock)));
        used_ = 0;
    }
    unsigned char *at = blocks_.back().get() + used_;
    if (head == 1) {
        at[0] = (unsigned char)n;
    } else {
        uint32_t len = (uint32_t)n;
        at[0] = 255;
        std::memcpy(at + 1, &len, 4);
    }
    std::memcpy(at + head, text, n);
    last_ = used_;
    used_ = std::min(used_ + head + n, kBlock); // a longer text has a block of its own
    return at;
}

bool VcdTextStore::add(const char *text, size_t n, uint32_t *handle)
{
    size_t head = n < 255 ? 1 : 5;
    bool new_block = blocks_.empty() || head + n > kBlock - used_;
    if (new_block && blocks_.size() >= 0xFFFF)
        return false;
    const unsigned char *at = add(text, n);
    *handle = ((uint32_t)(blocks_.size() - 1) << 16 | (uint32_t)(at - blocks_.back().get())) + 1;
    return true;
}

void VcdTextStore::clear()
{
    if (!blocks_.empty()) {
        blocks_.resize(1);
        used_ = last_ = 0;
    }
}

// The name of a record of this section.
static std::string_view name_of(const VcdDeclState &st, const VcdVar *r)
{
    return r->name ? vcd_text(st.names.at(r->name)) : std::string_view();
}

// Makes r's identifier code that of the text; throws std::bad_alloc.
static void set_ident(VcdDeclState &st, VcdVar *r, const char *p, size_t n)
{
    if (n >= 1 && n <= 7) {
        uint64_t v = 0;
        std::memcpy(&v, p, n);
        r->code = v | (uint64_t)n << 56;
    } else {
        r->code = (uint64_t)(uintptr_t)st.idents.add(p, n);
    }
}

// The record's extension, made when it has none.
static VcdVarExt &ext_of(VcdDeclState &st, VcdVar *r)
{
    if (!r->ext) {
        st.exts.emplace_back();
        r->ext = (uint32_t)st.exts.size();
    }
    return st.exts[r->ext - 1];
}

static uint64_t key_hash(const VcdDeclState &st, const VcdVar *r)
{
    uint64_t h = std::hash<std::string_view>()(r->ident());
    return h ^ (std::hash<std::string_view>()(name_of(st, r)) + 0x9e3779b97f4a7c15ull + (h << 6) +
                (h >> 2));
}

// The slot that holds a record of r's identifier code and name, or the
// empty slot where it would go.
static VcdKeyIndex::Slot &key_slot(const VcdDeclState &st, VcdKeyIndex &index, const VcdVar *r,
                                   uint64_t h)
{
    size_t mask = index.slots.size() - 1;
    for (size_t i = (size_t)h & mask;; i = (i + 1) & mask) {
        VcdKeyIndex::Slot &s = index.slots[i];
        if (!s.record ||
            (s.hash == h && s.record->same_ident(*r) && name_of(st, s.record) == name_of(st, r)))
            return s;
    }
}

// The section's record with r's identifier code and name, or null.
static const VcdVar *key_find(const VcdDeclState &st, VcdKeyIndex &index, const VcdVar *r,
                              uint64_t h)
{
    return index.slots.empty() ? nullptr : key_slot(st, index, r, h).record;
}

// Adds r unless the section has a record of its key already.
static void key_insert(const VcdDeclState &st, VcdKeyIndex &index, const VcdVar *r, uint64_t h)
{
    if (2 * (index.count + 1) > index.slots.size()) {
        std::vector<VcdKeyIndex::Slot> old;
        old.swap(index.slots);
        index.slots.resize(old.empty() ? 16 : 2 * old.size());
        size_t mask = index.slots.size() - 1;
        for (const VcdKeyIndex::Slot &s : old) {
            if (!s.record)
                continue;
            size_t i = (size_t)s.hash & mask;
            while (index.slots[i].record)
                i = (i + 1) & mask;
            index.slots[i] = s;
        }
    }
    VcdKeyIndex::Slot &s = key_slot(st, index, r, h);
    if (!s.record) {
        s = {h, r};
        index.count++;
    }
}

static const VcdVar *const kInKeys = reinterpret_cast<const VcdVar *>(&kInKeys);

// Whether r is the section's first record of its short code (and so no
// repeat); noted if so.  A code met again has its first record moved to
// section_keys, where the repeat test looks.
static bool first_of_code(VcdReader *rd, const VcdVar *r)
{
    VcdDeclState &st = rd->decls;
    std::string_view code = r->ident();
    int64_t k = vcd_short_code(code.data(), code.size());
    if (k < 0)
        return false;
    if (!st.code_first.ready())
        hdtrace_out_of_memory(rd);
    const VcdVar *&first = st.code_first[(size_t)k];
    if (!first) {
        first = r;
        if (st.code_first_set.size() < VcdDeclState::kCodesListed)
            st.code_first_set.push_back((uint32_t)k);
        else
            st.codes_unlisted = true;
        return true;
    }
    if (first != kInKeys) {
        key_insert(st, st.section_keys, first, key_hash(st, first));
        first = kInKeys;
    }
    return false;
}

// Empties an index of the section.  A cleared table keeps its size, and
// clearing it again at each of the many small sections that may follow a
// large one would cost the large one's size each time.
static void empty_index(VcdKeyIndex &index)
{
    if (index.count)
        index = VcdKeyIndex();
}
template <class Index> static void empty_index(Index &index)
{
    if (!index.empty())
        Index().swap(index);
}

// Forgets the section's codes, at the cost of the codes it set; the
// table of a large section is given back whole, and made again when next
// used.
static void forget_codes(VcdDeclState &st)
{
    if (st.codes_unlisted)
        st.code_first.release();
    else if (st.code_first.made())
        for (uint32_t k : st.code_first_set)
            st.code_first[k] = nullptr;
    st.code_first_set.clear();
    st.codes_unlisted = false;
}

void vcd_reset_vars(VcdReader *rd)
{
    auto &st = rd->decls;
    st.var_store.clear();
    st.exts.clear();
    st.idents = VcdTextStore();
    st.names = VcdTextStore();
    st.arrays.clear();
    empty_index(st.arrays_by_name[0]);
    empty_index(st.arrays_by_name[1]);
    empty_index(st.section_keys);
    forget_codes(st);
    st.split_names.clear();
    st.section_first = 0;
}

bool vcd_number_value(const std::string &text, int *out)
{
    // As atoi reads it: an optional '-', then digits up to the first other
    // character; but a value that does not fit in an int is refused.
    size_t i = 0;
    bool negative = false;
    if (i < text.size() && text[i] == '-') {
        negative = true;
        i++;
    }
    int64_t v = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; i++) {
        v = v * 10 + (text[i] - '0');
        if (v > (int64_t)INT_MAX + 1)
            return false;
    }
    if (negative)
        v = -v;
    if (v > INT_MAX || v < INT_MIN)
        return false;
    *out = (int)v;
    return true;
}

[[noreturn]] static void size_out_of_bounds(VcdReader *rd, int line)
{
    hdtrace_report_counts(rd);
    std::fprintf(stderr, "ERROR: %s(%d): %s\n", rd->message_file.c_str(), line,
                 "Error $var size or range out of bounds");
    std::exit(11);
}

static int64_t span(int64_t a, int64_t b)
{
    return (a > b ? a - b : b - a) + 1;
}

// Reads a number token into `out`; a value beyond an int is refused.
static int read_int(VcdReader *rd, int *out, int line)
{
    int r = vcd_read_number(rd);
    if (r != VCD_NUMBER)
        return r;
    if (!vcd_number_value(rd->token, out))
        size_out_of_bounds(rd, line);
    return VCD_NUMBER;
}

static int read_reference(VcdReader *rd, std::string *name)
{
    int c = vcd_skip_space(rd);
    if (c < 0)
        return hdtrace_error(rd, "unexpected end of file");
    bool escaped = false;
    if (c == '\\') {
        escaped = true;
        c = vcd_skip_space(rd);
    }
    std::string text;
    bool at_bracket = false;
    while (c >= 0 && !vcd_is_space(c)) {
        if (c == '\\') {
            c = vcd_getc(rd);
            continue;
        }
        if (c == '[' && !escaped) {
            at_bracket = true;
            break;
        }
        text.push_back((char)(rd->nocase ? vcd_lower(c) : c));
        c = vcd_getc(rd);
    }
    if (!at_bracket) {
        vcd_push_back(rd, c);
        *name = text;
        return VCD_WORD;
    }
    size_t bracket = text.size();
    bool closed = false;
    while (c >= 0) {
        if (closed && vcd_is_space(c))
            break;
        if (c == ']')
            closed = true;
        text.push_back((char)(rd->nocase ? vcd_lower(c) : c));
        c = vcd_getc(rd);
    }
    vcd_push_back(rd, c);
    if (text.back() == ']') {
        for (size_t i = text.size(); i > bracket; i--)
            vcd_push_back(rd, (unsigned char)text[i - 1]);
        text.resize(bracket);
    } else {
        hdtrace_warning(rd, "port name " + text +
                                " is not a valid VCD identifier: characters found after \"[]\"\n"
                                "It will be converted to an extended identifier");
    }
    *name = text;
    return VCD_WORD;
}

// The array that gathers elements of `name` and `type`: integer elements
// go into a memory, the others into a net array, so elements of one name
// but of the two kinds gather apart (either array would refuse the
// other's values).
static VcdArray *find_or_make_array(VcdReader *rd, const std::string &name, int type)
{
    auto &st = rd->decls;
    VcdArray *&slot = st.arrays_by_name[type == VT_INTEGER][name];
    if (slot)
        return slot;
    st.array_store.push_back(std::make_unique<VcdArray>());
    VcdArray *a = st.array_store.back().get();
    a->name = name;
    a->type = type;
    a->order = st.array_store.size();
    st.arrays.push_back(a);
    slot = a;
    return a;
}

// Time, parameter, event and real values fit neither a memory (32-bit
// elements) nor a net array: a single element of these kinds is a signal
// of its own.
static bool own_signal_element(int type)
{
    return type == VT_TIME || type == VT_PARAMETER || type == VT_EVENT || type == VT_REAL;
}

// What read_range found after a name.
enum RangeRead {
    RANGE_NONE,   // no index or range
    RANGE_INDEX,  // a single [index]
    RANGE_BOUNDS, // [a:b]
    RANGE_BAD     // refused as "invalid array bounds"
};

// A single [index] (r's index and left bound set): a register bit, or an
// element (true), placed by place_element once its name is known.
static bool index_range(VcdVar *r)
{
    if (r->type == VT_REG) {
        r->right = r->left;
        return false;
    }
    return true;
}

// Bounds [a:b] (r's index and left bound set to a, its right to b).
static void bounds_range(VcdReader *rd, VcdVar *r)
{
    if (span(r->left, r->right) > VCD_MAX_BITS)
        size_out_of_bounds(rd, rd->decls.line);
    if (r->type == VT_INTEGER) {
        r->has_range = false;
    } else {
        r->size = (int)span(r->left, r->right);
        r->index = -1;
    }
    // A real with a range is never logged (a real element is).
    if (r->type == VT_REAL)
        r->stopped = true;
}

// The optional [index] or [a:b] after a name.  A single index other than
// a register bit marks the record as an element (`element`), placed by
// place_element once its name is known.
static RangeRead read_range(VcdReader *rd, VcdVar *r, bool *element)
{
    *element = false;
    int c = vcd_skip_space(rd);
    if (c != '[') {
        vcd_push_back(rd, c);
        r->has_range = false;
        return RANGE_NONE;
    }
    int first;
    if (read_int(rd, &first, rd->decls.line) != VCD_NUMBER) {
        vcd_push_back(rd, '[');
        r->has_range = false;
        return RANGE_NONE;
    }
    r->has_range = true;
    r->index = r->left = first;
    c = vcd_skip_space(rd);
    if (c == ']') {
        *element = index_range(r);
        return RANGE_INDEX;
    } else if (c == ':') {
        int second;
        if (read_int(rd, &second, rd->decls.line) != VCD_NUMBER) {
            hdtrace_error(rd, "invalid array bounds");
            return RANGE_BAD;
        }
        r->right = second;
        if (vcd_skip_space(rd) != ']') {
            hdtrace_error(rd, "invalid array bounds");
            return RANGE_BAD;
        }
        bounds_range(rd, r);
        return RANGE_BOUNDS;
    }
    vcd_push_back(rd, c);
    hdtrace_error(rd, "invalid array bounds");
    return RANGE_BAD;
}

// Places an element record once its name is known: into its gathered
// array, or, for a kind no array holds, as a whole signal of its size
// named with its index.  Returns that "[index]" ("" for an array element).
static std::string place_element(VcdReader *rd, VcdVar *r, std::string *name)
{
    if (own_signal_element(r->type)) {
        std::string suffix = "[" + std::to_string(r->index) + "]";
        *name += suffix;
        r->left = r->size > 0 ? r->size - 1 : 0;
        r->right = 0;
        r->index = -1;
        return suffix;
    }
    VcdArray *a = find_or_make_array(rd, *name, r->type);
    ext_of(rd->decls, r).array = a;
    a->width = std::max(a->width, (int)r->size);
    if (!a->seen) {
        a->seen = true;
        a->min = a->max = r->index;
    }
    if (r->index < a->min) {
        a->min = r->index;
        if (a->direction == -1)
            a->direction = 1;
    }
    if (r->index > a->max) {
        a->max = r->index;
        if (a->direction == -1)
            a->direction = 0;
    }
    if (span(a->min, a->max) > VCD_MAX_BITS)
        size_out_of_bounds(rd, rd->decls.line);
    return "";
}

static TvlType *checked_type(VcdReader *rd, TvlType *t, const char *call)
{
    if (!t)
        hdtrace_library_failure(rd, call);
    return t;
}

// The two component names of port `port` in the current region: one
// that is a component of the other direction of another port would give
// two signals of one name, the port's and one the converter made, which
// no reader of the log can tell apart.  (Two ports of one name are the
// dump's own: their components stay alike.)
static void note_split_names(VcdReader *rd, const std::string &port, const std::string &in,
                             const std::string &out)
{
    auto &made = rd->decls.split_names[rd->current_region];
    const std::string *names[2] = {&in, &out};
    for (int k = 0; k < 2; k++) {
        auto other = made[1 - k].find(*names[k]);
        if (other != made[1 - k].end())
            hdtrace_error_exit(rd,
                               "Split signal name " + *names[k] + " of port " + port +
                                   " is also the " + (k ? "input" : "output") +
                                   " component of port " + other->second +
                                   ": choose another -splitio_in_ext or -splitio_out_ext",
                               1);
    }
    for (int k = 0; k < 2; k++)
        made[k].emplace(*names[k], port);
}

// Creates the signal (and its output component with split_io) of `name`;
// an element's `suffix` ("[index]") follows the component's extension.
static void make_signals(VcdReader *rd, const std::string &name, TvlType *type, TvlSignal **in,
                         TvlSignal **out, const std::string &suffix = "")
{
    if (rd->split_io) {
        note_split_names(rd, name + suffix, name + rd->split_in_ext + suffix,
                         name + rd->split_out_ext + suffix);
        *in = tvlWrtCreateVerilogSignal(rd->current_region,
                                        (name + rd->split_in_ext + suffix).c_str(), type, 0);
        if (!*in)
            hdtrace_library_failure(rd, "tvlWrtCreateVerilogSignal");
        *out = tvlWrtCreateVerilogSignal(rd->current_region,
                                         (name + rd->split_out_ext + suffix).c_str(), type, 0);
        if (!*out)
            hdtrace_library_failure(rd, "tvlWrtCreateVerilogSignal");
    } else {
        *in = tvlWrtCreateVerilogSignal(
            rd->current_region, suffix.empty() ? name.c_str() : (name + suffix).c_str(), type, 0);
        if (!*in)
            hdtrace_library_failure(rd, "tvlWrtCreateVerilogSignal");
    }
}

// A plain-VCD declaration without an index or range (or with one
// refused) is a whole vector of its size, and so is a register wider than
// one bit at [0], which names no bit of it.  Bounds of 0 and 0 from
// [0:0], or an integer element [0], are not "none".  (A net at [0] is
// decided when its section is complete: alone it is whole, beside other
// indices it is element 0 of their array.)
static void whole_unless_ranged(VcdVar *r, RangeRead range)
{
    bool register_at_0 = range == RANGE_INDEX && r->type == VT_REG && r->index == 0;
    if ((range == RANGE_NONE || range == RANGE_BAD || register_at_0) && r->size > 1) {
        r->left = r->size - 1;
        r->right = 0;
        r->index = -1;
    }
}

// Accepts the declaration read into r (its name and, for an element,
// `element`): places an element, drops a repeat, or creates the signals.
static void accept_var(VcdReader *rd, VcdVar *r, std::string &name, bool element)
{
    auto &st = rd->decls;
    std::string suffix; // what place_element added to the name
    if (element)
        suffix = place_element(rd, r, &name);
    if (!st.names.add(name.data(), name.size(), &r->name))
        hdtrace_out_of_memory(rd);
    VcdArray *array = vcd_array_of(st, r);
    // A repeat is a record of this section with the same identifier code
    // and name; an element of an array is never one, but a later record
    // may repeat it.
    if (!rd->keep_repeats && !first_of_code(rd, r)) {
        uint64_t h = key_hash(st, r);
        if (!array && key_find(st, st.section_keys, r, h)) {
            st.names.drop_last();
            if (r->code_stored())
                st.idents.drop_last();
            st.var_store.pop_back();
            return;
        }
        key_insert(st, st.section_keys, r, h);
    }
    if (array)
        return;
    if (r->type == VT_PARAMETER && r->size == 0)
        r->type = VT_REAL;
    TvlType *t = nullptr;
    switch (r->type) {
    case VT_EVENT:
        break;
    case VT_REG:
    case VT_TIME:
        t = checked_type(rd, tvlWrtCreateRegType(rd->tvl_file, r->left, r->right),
                         "tvlWrtCreateRegType");
        break;
    case VT_INTEGER:
    case VT_PARAMETER:
        t = checked_type(rd, tvlWrtCreateRegSignedType(rd->tvl_file, r->left, r->right),
                         "tvlWrtCreateRegSignedType");
        break;
    case VT_REAL:
        t = checked_type(rd, tvlWrtCreateRealType(rd->tvl_file, -1e308, 1e308),
                         "tvlWrtCreateRealType");
        break;
    default:
        t = checked_type(rd, tvlWrtCreateNetType(rd->tvl_file, r->left, r->right, 0),
                         "tvlWrtCreateNetType");
        break;
    }
    TvlSignal *out = nullptr;
    if (suffix.empty())
        make_signals(rd, name, t, &r->signal, &out);
    else
        make_signals(rd, name.substr(0, name.size() - suffix.size()), t, &r->signal, &out, suffix);
    if (out)
        ext_of(st, r).signal_out = out;
    r->logged = false;
}

// The words of a plain-VCD declaration of the common form, `<type>
// <size> <code> <name>[ [<index>] | [<left>:<right>]] $end` with a name
// of neither backslashes nor brackets, found whole in the input buffer.
struct PlainVar {
    std::string_view type, ident, reference;
    int size = 0;
    RangeRead range = RANGE_NONE;
    int first = 0, second = 0;
    int type_lines = 0, lines = 0; // newlines before the type word, in all
    size_t end = 0;                // buffer position after "$end"
};

// Reads such a declaration's words (after "$var") without consuming
// them; false, with nothing read, for any other form, which the reader
// of every form then reads.
static bool scan_plain_var(VcdReader *rd, PlainVar *v)
{
    auto &st = rd->scan;
    if (rd->dump_mode != 1 || rd->nocase || !st.push_back.empty())
        return false;
    const unsigned char *p = st.buf + st.buf_pos, *end = st.buf + st.buf_len;
    int lines = 0;
    auto space = [&] {
        // Most often one blank.
        if (end - p > 1 && *p == ' ' && !(vcd_char_class[p[1]] & 0x48)) {
            p++;
            return true;
        }
        while (p < end && (vcd_char_class[*p] & 0x48))
            lines += *p++ == '\n';
        return p < end;
    };
    // A word, followed by white space in the buffer.
    auto word = [&](std::string_view *w) {
        const unsigned char *from = p;
        while (p < end && !(vcd_char_class[*p] & 0x48))
            p++;
        *w = std::string_view((const char *)from, (size_t)(p - from));
        return p < end && p > from;
    };
    // A number of at most nine digits, '-' first for a bound.
    auto number = [&](int *n, bool sign) {
        bool negative = sign && p < end && *p == '-';
        p += negative;
        const unsigned char *from = p;
        int v = 0;
        while (p < end && p - from < 9 && (unsigned)(*p - '0') <= 9)
            v = v * 10 + (*p++ - '0');
        *n = negative ? -v : v;
        return p > from && p < end && (unsigned)(*p - '0') > 9;
    };
    if (!space() || !word(&v->type))
        return false;
    v->type_lines = lines;
    if (!space() || !number(&v->size, false) || !(vcd_char_class[*p] & 0x48))
        return false;
    if (!space() || !word(&v->ident) || !space())
        return false;
    const unsigned char *name = p;
    while (p < end && !(vcd_char_class[*p] & 0x48)) {
        if (*p == '[' || *p == '\\')
            return false;
        p++;
    }
    v->reference = std::string_view((const char *)name, (size_t)(p - name));
    if (!space())
        return false;
    if (*p == '[') {
        p++;
        if (!number(&v->first, true))
            return false;
        v->range = RANGE_INDEX;
        if (*p == ':') {
            p++;
            if (!number(&v->second, true))
                return false;
            v->range = RANGE_BOUNDS;
        }
        if (*p++ != ']' || p >= end || !(vcd_char_class[*p] & 0x48) || !space())
            return false;
    }
    if (end - p < 5 || std::memcmp(p, "$end", 4) != 0 || !(vcd_char_class[p[4]] & 0x48))
        return false;
    v->lines = lines;
    v->end = (size_t)(p + 4 - st.buf);
    return true;
}

// A declaration of the common form: the steps of vcd_read_var for it,
// with its words taken from the buffer.
static int read_plain_var(VcdReader *rd, const PlainVar &v)
{
    auto &st = rd->decls;
    int type = vcd_lookup_var_type(v.type);
    if (type < 0)
        return -1;
    st.line = rd->message_line + v.type_lines;
    if (v.size > VCD_MAX_BITS)
        size_out_of_bounds(rd, st.line);
    VcdVar *r = &st.var_store.emplace_back();
    r->type = (unsigned char)type;
    r->size = v.size;
    set_ident(st, r, v.ident.data(), v.ident.size());
    std::string &name = st.name_buffer;
    if (vcd_plain_identifier(v.reference)) {
        name.assign(v.reference);
    } else {
        name.assign(1, '\\');
        name.append(v.reference).push_back('\\');
    }
    bool element = false;
    if (v.range != RANGE_NONE) {
        r->has_range = true;
        r->index = r->left = v.first;
        if (v.range == RANGE_INDEX) {
            element = index_range(r);
        } else {
            r->right = v.second;
            bounds_range(rd, r);
        }
    }
    whole_unless_ranged(r, v.range);
    accept_var(rd, r, name, element);
    rd->message_line += v.lines;
    rd->scan.buf_pos = v.end;
    return VCD_VAR;
}

int vcd_read_var(VcdReader *rd)
{
    auto &st = rd->decls;
    PlainVar plain;
    if (scan_plain_var(rd, &plain)) {
        int code = read_plain_var(rd, plain);
        if (code >= 0)
            return code;
    }
    st.var_store.emplace_back();
    VcdVar *r = &st.var_store.back();
    int code = vcd_read_word(rd);
    if (code != VCD_WORD) {
        st.var_store.pop_back();
        return code;
    }
    int type = vcd_lookup_var_type(rd->token);
    if (type < 0)
        hdtrace_error_exit(rd, "Error unsupported $var type", 11);
    r->type = (unsigned char)type;
    if (rd->dump_mode == 0) {
        if (type == VT_PORT) {
            rd->dump_mode = 2;
        } else if (type >= VT_IN && type <= VT_OUT) {
            rd->dump_mode = rd->dumpports_seen ? 2 : 1;
        } else {
            rd->dump_mode = 1;
        }
        // Plain VCD has no output components: split signals would only ever
        // receive a made-up value.
        if (rd->dump_mode == 1)
            rd->split_io = false;
    }
    st.line = rd->message_line;
    bool saved_nocase = rd->nocase;
    auto fail = [&](int c) {
        rd->nocase = saved_nocase;
        if (r->code_stored())
            st.idents.drop_last();
        st.var_store.pop_back();
        return c;
    };
    std::string reference;
    bool element = false;
    int size;
    if (rd->dump_mode == 1) {
        if ((code = read_int(rd, &size, rd->decls.line)) != VCD_NUMBER)
            return fail(code);
        if (size < 0 || size > VCD_MAX_BITS)
            size_out_of_bounds(rd, rd->decls.line);
        r->size = (unsigned)size;
        rd->nocase = false;
        if ((code = vcd_read_word(rd)) != VCD_WORD)
            return fail(code);
        rd->nocase = saved_nocase;
        set_ident(st, r, rd->token.data(), rd->token.size());
        if ((code = read_reference(rd, &reference)) != VCD_WORD)
            return fail(code);
    } else {
        int c = vcd_skip_space(rd);
        vcd_push_back(rd, c);
        if (c == '[') {
            r->has_range = true;
            read_range(rd, r, &element);
            if (element)
                r->size = 1; // the index stands for the size: one bit
        } else {
            if ((code = read_int(rd, &size, rd->decls.line)) != VCD_NUMBER)
                return fail(code);
            if (size < 0 || size > VCD_MAX_BITS)
                size_out_of_bounds(rd, rd->decls.line);
            r->size = (unsigned)size;
            if (r->size > 1) {
                r->has_range = true;
                r->left = r->size - 1;
                r->right = 0;
                r->index = -1;
            }
        }
        rd->nocase = false;
        if ((code = vcd_read_word(rd)) != VCD_WORD)
            return fail(code);
        rd->nocase = saved_nocase;
        set_ident(st, r, rd->token.data(), rd->token.size());
        if ((code = read_reference(rd, &reference)) != VCD_WORD)
            return fail(code);
    }
    bool keep = vcd_plain_identifier(reference) ||
                (reference.size() >= 2 && reference.front() == '\\' && reference.back() == '\\');
    std::string name = keep ? reference : "\\" + reference + "\\";
    if (rd->dump_mode == 1) {
        whole_unless_ranged(r, read_range(rd, r, &element));
    } else if (!r->has_range) {
        read_range(rd, r, &element);
    }
    accept_var(rd, r, name, element);
    return vcd_skip_to_end(rd, VCD_VAR);
}

// A net "array" whose only index is 0 and whose element was declared
// wider than one bit is that whole vector: the dump logs all its bits.
static bool whole_vector_at_0(const VcdArray *a)
{
    return a->type != VT_INTEGER && a->min == 0 && a->max == 0 && a->width > 1;
}

void vcd_complete_section(VcdReader *rd)
{
    auto &st = rd->decls;
    for (auto it = st.arrays.rbegin(); it != st.arrays.rend(); ++it) {
        VcdArray *a = *it;
        if (a->made)
            continue;
        a->made = true;
        int first = a->direction == 0 ? a->min : a->max;
        int second = a->direction == 0 ? a->max : a->min;
        TvlType *t;
        if (whole_vector_at_0(a)) {
            t = checked_type(rd, tvlWrtCreateNetType(rd->tvl_file, a->width - 1, 0, 0),
                             "tvlWrtCreateNetType");
        } else if (a->type == VT_INTEGER) {
            TvlType *e = checked_type(rd, tvlWrtCreateMemelemType(rd->tvl_file, 0, 31),
                                      "tvlWrtCreateMemelemType");
            t = checked_type(rd, tvlWrtCreateArrayType(rd->tvl_file, first, second, e),
                             "tvlWrtCreateArrayType");
        } else {
            t = checked_type(rd, tvlWrtCreateNetType(rd->tvl_file, first, second, 1),
                             "tvlWrtCreateNetType");
        }
        make_signals(rd, a->name, t, &a->signal, &a->signal_out);
    }
    for (size_t i = st.section_first; i < st.var_store.size(); i++) {
        VcdVar *r = &st.var_store[i];
        r->name = 0;
        if (!r->ext)
            continue;
        VcdVarExt &x = st.exts[r->ext - 1];
        VcdArray *a = x.array;
        if (!a)
            continue;
        if (whole_vector_at_0(a)) {
            r->size = (unsigned)a->width;
            r->left = a->width - 1;
            r->right = 0;
            r->index = -1;
            r->signal = a->signal;
            x.signal_out = a->signal_out;
            x.array = nullptr;
            continue;
        }
        r->left = a->max;
        r->right = a->min;
        r->size = (unsigned)(a->max - a->min + 1);
        r->signal = a->signal;
        x.signal_out = a->signal_out;
    }
    st.section_first = st.var_store.size();
    st.names.clear();
    st.arrays.clear();
    empty_index(st.arrays_by_name[0]);
    empty_index(st.arrays_by_name[1]);
    empty_index(st.section_keys);
    forget_codes(st);
}
