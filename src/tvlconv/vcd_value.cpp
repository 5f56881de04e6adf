/*
 * vcd_value: the value section.  Orders the declaration records by
 * identifier code, lets records of one code and type share archive slots,
 * then reads time changes, scalar, vector and real changes of plain VCD
 * and port changes of extended VCD and logs each through libtvl.
 */
#include "hdtrace.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <unordered_map>

// The number of an identifier code of four to nine printable characters
// (vcd_code_digits, and the length above the digits), -1 for any other.
static int64_t long_code(const char *p, size_t n)
{
    if (n < 4 || n > 9)
        return -1;
    int64_t v = vcd_code_digits(p, n);
    return v < 0 ? -1 : (int64_t)((uint64_t)v | (uint64_t)n << 59); // 94^9 < 2^59
}

// The first slot to probe for a number: its run of 64 numbers lands
// anywhere, the number's place in the run follows.
static size_t code_slot(uint64_t number, size_t mask)
{
    uint64_t run = ((number >> 6) * 0x9E3779B97F4A7C15ull) >> 32;
    return (size_t)((run << 6) | (number & 63)) & mask;
}

// The number of a record's code (one of four to nine characters).
static uint64_t record_number(const VcdVar *r)
{
    std::string_view code = r->ident();
    return (uint64_t)long_code(code.data(), code.size());
}

// The position of a number's group plus one, 0 for none.
static uint32_t code_find(const VcdCodeIndex &index, VcdVar *const *sorted, uint64_t number)
{
    if (index.slots.empty())
        return 0;
    size_t mask = index.slots.size() - 1;
    for (size_t i = code_slot(number, mask);; i = (i + 1) & mask) {
        uint32_t at = index.slots[i];
        if (!at || record_number(sorted[at - 1]) == number)
            return at;
    }
}

// Sizes the table for `count` numbers, once, before they are inserted.
static void code_reserve(VcdCodeIndex &index, size_t count)
{
    size_t size = 64;
    while (size < 2 * count)
        size *= 2;
    index.slots.assign(size, 0);
    index.count = 0;
}

static void code_insert(VcdCodeIndex &index, VcdVar *const *sorted, uint64_t number,
                        uint32_t position)
{
    if (2 * (index.count + 1) > index.slots.size()) {
        std::vector<uint32_t> old;
        old.swap(index.slots);
        index.slots.resize(old.empty() ? 64 : 2 * old.size());
        index.count = 0;
        for (uint32_t at : old)
            if (at)
                code_insert(index, sorted, record_number(sorted[at - 1]), at - 1);
    }
    size_t mask = index.slots.size() - 1;
    size_t i = code_slot(number, mask);
    while (index.slots[i] && record_number(sorted[index.slots[i] - 1]) != number)
        i = (i + 1) & mask;
    if (!index.slots[i])
        index.count++;
    index.slots[i] = position + 1;
}

static inline unsigned make_code(unsigned s0, unsigned s1, unsigned value)
{
    return (s0 << 5) | (s1 << 2) | value;
}
enum { V0 = 0, V1 = 1, VZ = 2, VX = 3 };

void vcd_reset_values(VcdReader *rd)
{
    auto &st = rd->values;
    st.sorted.release();
    st.group_index.clear();
    st.long_index = VcdCodeIndex();
    st.short_index.release();
    st.prev_time = 0;
    st.scalar_code = st.out_code = 0;
}

// Slot offset of a record inside its signal.
static int64_t slot_offset(const VcdDeclState &ds, const VcdVar *r)
{
    if (r->left > r->right) {
        const VcdArray *a = vcd_array_of(ds, r);
        return (a && a->direction == 0) ? (int64_t)r->left - r->index
                                        : (int64_t)r->index - r->right;
    }
    if (r->left == r->right)
        return 0;
    return (int64_t)r->index - r->left;
}

// An integer declared with a range keeps its first bound as index but is
// still one whole signal; an element of an array is never one, whatever
// its index (-1 included).
static bool whole_signal(const VcdDeclState &ds, const VcdVar *r)
{
    return !vcd_array_of(ds, r) && (r->index == -1 || (r->type == VT_INTEGER && !r->has_range));
}

// The bits of a register's values (integer, parameter, reg, time), 0 for
// the other kinds: its type's width, which its archive's values have.
static int64_t register_bits(const VcdVar *r)
{
    switch (r->type) {
    case VT_INTEGER:
    case VT_PARAMETER:
    case VT_REG:
    case VT_TIME:
        return (int64_t)std::abs((int64_t)r->left - r->right) + 1;
    default:
        return 0;
    }
}

// A record of a long identifier code as the sort sees it: the first
// eight bytes of the code as one number (zeros after a shorter code, so
// ordered as the codes are), so that the sort reaches a record only where
// two codes could be equal (taken in code order, the records jump about
// in memory).
struct SortKey {
    uint64_t prefix;
    VcdVar *record;
};

// Until the sort has placed it, a record's `link` holds its short-table
// key, or for a long code kLongCode and its declaration order.
const uint32_t kLongCode = 0x80000000u;

static SortKey sort_key(VcdVar *r, size_t order)
{
    std::string_view code = r->ident();
    uint64_t v = 0;
    for (size_t i = 0; i < 8; i++)
        v = v << 8 | (i < code.size() ? (unsigned char)code[i] : 0u);
    r->link = kLongCode | (uint32_t)order;
    return {v, r};
}

// Identifier code, then type, then declaration order: a strict order, so
// that records of one code and type always run in declaration order.
static bool key_before(const SortKey &a, const SortKey &b)
{
    if (a.prefix != b.prefix)
        return a.prefix < b.prefix;
    int c = a.record->ident().compare(b.record->ident());
    if (c != 0)
        return c < 0;
    if (a.record->type != b.record->type)
        return a.record->type < b.record->type;
    return a.record->link < b.record->link;
}

// An element of a memory (an integer array): one archive holds the whole
// memory, so it shares that archive only with elements of memories that
// take the same codes at the same places (see share_memories); with any
// other record its code is shared by logging it in turn.
static bool memory_element(const VcdDeclState &ds, const VcdVar *r)
{
    return r->type == VT_INTEGER && vcd_array_of(ds, r);
}

// The memory whose archive a memory element is logged into.
static const VcdArray *logging_memory(const VcdDeclState &ds, const VcdVar *r)
{
    const VcdArray *a = vcd_array_of(ds, r);
    return a->shared_with ? a->shared_with : a;
}

// Memories whose element codes are other memory elements' too are
// compared whole (bounds, and every element's place and code); those
// alike share the archive of the first made, so that one log serves them
// all, as the other kinds share archives slot by slot.
static void share_memories(VcdReader *rd)
{
    std::unordered_map<VcdArray *, std::vector<std::pair<int64_t, std::string_view>>> elements;
    const VcdDeclState &ds = rd->decls;
    for (const VcdVar &r : ds.var_store) {
        if (!memory_element(ds, &r))
            continue;
        VcdArray *a = vcd_array_of(ds, &r);
        if (a->code_shared)
            elements[a].emplace_back((int64_t)r.index - a->min, r.ident());
    }
    std::unordered_map<std::string, VcdArray *> first_alike;
    std::vector<std::pair<VcdArray *, std::string>> keyed;
    for (auto &[array, list] : elements) {
        std::sort(list.begin(), list.end(), [](const auto &x, const auto &y) {
            return x.first != y.first ? x.first < y.first : x.second < y.second;
        });
        std::string key = std::to_string(array->min) + ":" + std::to_string(array->max) + ":" +
                          std::to_string(array->direction);
        for (const auto &[place, ident] : list)
            key += " " + std::to_string(place) + "=" + std::to_string(ident.size()) + ":" +
                   std::string(ident);
        VcdArray *&first = first_alike[key];
        if (!first || array->order < first->order)
            first = array;
        keyed.emplace_back(array, std::move(key));
    }
    for (auto &[array, key] : keyed) {
        VcdArray *first = first_alike[key];
        if (first == array || !array->signal || !first->signal)
            continue;
        array->shared_with = first;
        tvlWrtSetArchiveNumber(array->signal, 0, tvlWrtGetArchiveNumber(first->signal, 0));
        if (array->signal_out && first->signal_out)
            tvlWrtSetArchiveNumber(array->signal_out, 0,
                                   tvlWrtGetArchiveNumber(first->signal_out, 0));
    }
}

// Marks the memories of a group (records of one code, in order) that
// have an element of its code beside another memory's.
static bool note_shared_memories(const VcdDeclState &ds, VcdVar *const *first, VcdVar *const *last)
{
    VcdVar *first_element = nullptr;
    bool any = false;
    for (VcdVar *const *p = first; p != last; ++p) {
        if (!memory_element(ds, *p))
            continue;
        if (!first_element) {
            first_element = *p;
            continue;
        }
        vcd_array_of(ds, first_element)->code_shared = vcd_array_of(ds, *p)->code_shared = true;
        any = true;
    }
    return any;
}

// Whether b, given the slots of base, would keep slots that no change of
// the code reaches: a whole signal wider than what it shares (a 4-bit net
// before an 8-bit one, an element before a whole vector).
static bool wider_than_its_share(const VcdDeclState &ds, const VcdVar *base, const VcdVar *b)
{
    if (!base->signal || !b->signal || !whole_signal(ds, b))
        return false;
    int shared = whole_signal(ds, base) ? count_archive_slots(base->signal->type) : 1;
    return count_archive_slots(b->signal->type) > shared;
}

// Links a group of two records or more (one code, in order).  Its first
// record is logged for each change and leads, through `link`, to the
// others that need a log of their own: the first of each type, and memory
// elements.  The rest share the archive slots of the record of their type
// before them and are never logged themselves.
static void link_group(VcdReader *rd, VcdVar *const *first, VcdVar *const *last)
{
    const VcdDeclState &ds = rd->decls;
    VcdVar *const *sorted = rd->values.sorted.data();
    auto link = [&](VcdVar *from, VcdVar *const *to) { from->link = (uint32_t)(to - sorted) + 1; };
    VcdVar *tail = *first;  // the last record of the group's chain
    VcdVar *base = nullptr; // the type's last record that is no memory element
    auto start_type = [&](VcdVar *r) {
        base = memory_element(ds, r) ? nullptr : r;
        if (memory_element(ds, r) && logging_memory(ds, r) != vcd_array_of(ds, r))
            r->passes_on = true;
    };
    start_type(*first);
    for (VcdVar *const *p = first + 1; p != last; ++p) {
        VcdVar *a = p[-1], *b = *p;
        if (a->type != b->type) {
            link(tail, p);
            tail = b;
            start_type(b);
            continue;
        }
        if (memory_element(ds, b) || !base) {
            // A memory that shares its archive gets the values through the
            // memory it shares with, whose element of this code is in the
            // group too.
            if (memory_element(ds, b) && logging_memory(ds, b) != vcd_array_of(ds, b))
                continue;
            link(tail, p);
            tail = b;
            if (!memory_element(ds, b))
                base = b;
            continue;
        }
        if (register_bits(base) != register_bits(b)) {
            // A register holds its whole value in one archive: registers
            // of two widths cannot share it (the narrower one's values
            // would overwrite the wider one's), so each is logged.
            link(tail, p);
            tail = b;
            base = b;
            continue;
        }
        if (wider_than_its_share(ds, base, b)) {
            // Logged itself, at its own width, as a wider register is; the
            // narrower records after it share its slots.
            link(tail, p);
            tail = b;
            base = b;
            continue;
        }
        a = base;
        base = b;
        if (!a->signal || !b->signal)
            continue;
        if (whole_signal(ds, a)) {
            int slots = count_archive_slots(a->signal->type);
            for (int k = 0; k < slots; k++)
                tvlWrtSetArchiveNumber(b->signal, k, tvlWrtGetArchiveNumber(a->signal, k));
        } else {
            int64_t oa = slot_offset(ds, a);
            int n = tvlWrtGetArchiveNumber(a->signal, (int)oa);
            TvlSignal *a_out = vcd_signal_out(ds, a), *b_out = vcd_signal_out(ds, b);
            int n_out = (rd->split_io && a_out) ? tvlWrtGetArchiveNumber(a_out, (int)oa) : -1;
            if (b->index == -1 && !vcd_array_of(ds, b))
                b->index = b->left = b->right = 0;
            int64_t ob = slot_offset(ds, b);
            tvlWrtSetArchiveNumber(b->signal, (int)ob, n);
            if (rd->split_io && b_out)
                tvlWrtSetArchiveNumber(b_out, (int)ob, n_out);
        }
    }
}

static bool logs_by_archive(const VcdVar *r)
{
    switch (r->type) {
    case VT_EVENT:
    case VT_INTEGER:
    case VT_REAL:
        return false;
    case VT_REG:
    case VT_TIME:
    case VT_PARAMETER:
        return true;
    default: // a net
        return r->size == 1;
    }
}

// Orders the records by identifier code, each code's records by type,
// line and declaration order, and links each group.  Codes of up to three
// characters (nearly all) are placed by a counting sort on their
// short-table key, which leaves their groups in declaration order; longer
// ones are sorted.  Only the records of groups of two or more are read
// after the first pass: in code order the records lie anywhere.
int vcd_end_definitions(VcdReader *rd)
{
    auto &st = rd->values;
    const VcdDeclState &ds = rd->decls;
    TvlBlockStore<VcdVar> &vars = rd->decls.var_store;
    const size_t n = vars.size();
    // The repeat test's table of codes is done with: its room goes to
    // what follows.
    rd->decls.code_first.release();
    rd->decls.code_first_set.clear();
    rd->decls.codes_unlisted = false;
    std::vector<SortKey> long_codes;
    // Counts, then group ends, then starts + 1, of the keys below `keys`.
    VcdShortTable<uint32_t> &index = st.short_index;
    index.release();
    if (!index.ready())
        hdtrace_out_of_memory(rd);
    size_t keys = 0;
    size_t i = 0;
    for (VcdVar &record : vars) {
        VcdVar *r = &record;
        r->passes_on = false;
        std::string_view code = r->ident();
        int64_t k = vcd_short_code(code.data(), code.size());
        if (k < 0) {
            long_codes.push_back(sort_key(r, i++));
            continue;
        }
        i++;
        r->link = (uint32_t)k;
        keys = std::max(keys, (size_t)k + 1);
        index[(size_t)k]++;
    }
    const size_t n_short = n - long_codes.size();
    uint32_t end = 0;
    for (size_t k = 0; k < keys; k++)
        index[k] = end += index[k];
    // Filled whole: huge pages spare a fault for every 512 records.
    if (!st.sorted.make(n, true))
        hdtrace_out_of_memory(rd);
    for (size_t at = n; at-- > 0;) {
        VcdVar *r = &vars[at];
        if (!(r->link & kLongCode)) {
            st.sorted[--index[r->link]] = r;
            r->link = 0;
        }
    }
    std::vector<std::pair<uint32_t, uint32_t>> groups; // those of two records or more
    for (size_t k = keys; k-- > 0;) {
        uint32_t start = index[k];
        if (start == end) {
            index[k] = 0;
            continue;
        }
        if (end - start > 1)
            groups.emplace_back(start, end);
        index[k] = start + 1;
        end = start;
    }
    std::sort(long_codes.begin(), long_codes.end(), key_before);
    for (SortKey &key : long_codes)
        key.record->link = 0;
    if (!long_codes.empty())
        code_reserve(st.long_index, long_codes.size());
    for (size_t i = 0; i < long_codes.size(); i++) {
        size_t at = n_short + i;
        st.sorted[at] = long_codes[i].record;
        if (i > 0 && long_codes[i - 1].prefix == long_codes[i].prefix &&
            long_codes[i - 1].record->ident() == long_codes[i].record->ident()) {
            if (groups.empty() || groups.back().second != at)
                groups.emplace_back(at - 1, at);
            groups.back().second = at + 1;
            continue;
        }
        std::string_view code = long_codes[i].record->ident();
        int64_t number = long_code(code.data(), code.size());
        if (number >= 0)
            code_insert(st.long_index, st.sorted.data(), (uint64_t)number, (uint32_t)at);
        else
            st.group_index[std::string(code)] = at;
    }
    bool any_shared = false;
    for (auto [g0, g1] : groups) {
        // A group of a short code stands in declaration order, one of a
        // long code sorted whole: what key_before adds is the type, by
        // which a stable sort keeps the order.  (A clock's code may have a
        // record in every scope of a deep design.)
        auto by_type = [](const VcdVar *x, const VcdVar *y) { return x->type < y->type; };
        if (!std::is_sorted(st.sorted.data() + g0, st.sorted.data() + g1, by_type))
            std::stable_sort(st.sorted.data() + g0, st.sorted.data() + g1, by_type);
        any_shared |= note_shared_memories(ds, &st.sorted[g0], &st.sorted[0] + g1);
    }
    if (any_shared)
        share_memories(rd);
    // Groups meet where one place of an array has records of two codes:
    // each group sets that place's archive slot in turn, so they are
    // linked in the order of their codes, as always.
    std::sort(groups.begin(), groups.end(), [&](const auto &x, const auto &y) {
        return st.sorted[x.first]->ident() < st.sorted[y.first]->ident();
    });
    for (auto [g0, g1] : groups)
        link_group(rd, &st.sorted[g0], &st.sorted[0] + g1);
    // One-bit nets and registers of their own log by archive (the split
    // components of a port have two).
    for (VcdVar &r : vars) {
        if (!rd->split_io && r.signal && !vcd_array_of(ds, &r) && logs_by_archive(&r)) {
            r.archive = (uint32_t)tvlWrtGetArchiveNumber(r.signal, 0);
            r.by_archive = true;
        }
    }
    return 0;
}

// The first record of the group with the token's identifier code; the
// records stay sorted so that a group is one run.
static VcdVar **find_group(VcdReader *rd)
{
    auto &st = rd->values;
    int64_t k = vcd_short_code(rd->token.data(), rd->token.size());
    if (k >= 0) {
        if (!st.short_index.made() || !st.short_index[(size_t)k])
            return nullptr;
        return &st.sorted[st.short_index[(size_t)k] - 1];
    }
    int64_t number = long_code(rd->token.data(), rd->token.size());
    if (number >= 0) {
        uint32_t at = code_find(st.long_index, st.sorted.data(), (uint64_t)number);
        return at ? &st.sorted[at - 1] : nullptr;
    }
    auto it = st.group_index.find(rd->token);
    if (it == st.group_index.end())
        return nullptr;
    return &st.sorted[it->second];
}

// Register planes of `n` bits from the value text, by the VCD rule: a
// short text is extended on the left by its first character (x and z
// extend as themselves, anything else as 0); a long one keeps its
// right-most n bits.  The result lives until the next call.
// Eight binary digits at `at`, the last the least significant, into bits
// `shift` to `shift` + 7 of the value and unknown planes, eight at once:
// '1', 'x' and 'X' set the value bit, 'x', 'X', 'z' and 'Z' (bit 6 of the
// character) the unknown one.  4 when one of them is not a digit.
static unsigned eight_digits(const unsigned char *at, uint64_t *v, uint64_t *u, int64_t shift)
{
    const uint64_t ones = 0x0101010101010101ull, high = 0x8080808080808080ull;
    uint64_t x;
    std::memcpy(&x, at, 8);
    // High bit of each byte where a byte of y is zero.
    auto zero = [&](uint64_t y) {
        uint64_t low = 0x7F7F7F7F7F7F7F7Full;
        return ~(((y & low) + low) | y | low);
    };
    uint64_t digit = zero((x & 0xFEFEFEFEFEFEFEFEull) ^ 0x3030303030303030ull);  // 0 1
    uint64_t letter = zero((x & 0xDDDDDDDDDDDDDDDDull) ^ 0x5858585858585858ull); // x X z Z
    uint64_t unknown = (x >> 6) & ones;
    uint64_t value = (x | (unknown & ~(x >> 1))) & ones;
    // The first character in memory is the most significant bit.
    const uint64_t gather = 0x8040201008040201ull;
    *v |= ((value * gather) >> 56) << shift;
    *u |= ((unknown * gather) >> 56) << shift;
    return (digit | letter) == high ? 0 : 4;
}

static const uint32_t *make_planes(VcdReader *rd, int64_t n, const std::string &text)
{
    static std::vector<uint32_t> planes;
    size_t words = (size_t)((n + 31) / 32) * 2;
    int64_t len = (int64_t)text.size();
    uint32_t ext_value = 0, ext_unknown = 0;
    if (len > 0) {
        char f = text[0];
        if (f == 'x' || f == 'X')
            ext_value = ext_unknown = ~0u;
        else if (f == 'z' || f == 'Z')
            ext_unknown = ~0u;
    }
    // bit 0 value, bit 1 unknown, 4 not a digit
    static const struct DigitTable {
        unsigned char t[256];
        DigitTable()
        {
            for (int c = 0; c < 256; c++)
                t[c] = 4;
            t['0'] = 0, t['1'] = 1, t['x'] = t['X'] = 3, t['z'] = t['Z'] = 2;
        }
    } digits;
    int64_t top = len < n ? len : n;
    const unsigned char *last = (const unsigned char *)text.data() + len - 1;
    if (n <= 64 && len <= 64) {
        // Most registers: both planes in one word each, when every
        // character is a digit (else the loop below reports them).
        uint64_t v = 0, u = 0;
        unsigned bad = 0;
        int64_t b = 0;
        for (; b + 8 <= top; b += 8)
            bad |= eight_digits(last - b - 7, &v, &u, b);
        for (; b < top; b++) {
            unsigned d = digits.t[last[-b]];
            bad |= d;
            v |= (uint64_t)(d & 1) << b;
            u |= (uint64_t)((d >> 1) & 1) << b;
        }
        for (int64_t j = 0; j < len - top; j++)
            bad |= digits.t[(unsigned char)text[(size_t)j]];
        if (!(bad & 4)) {
            static uint32_t small[4];
            uint64_t fill = top == 64 ? 0 : ~0ull << top;
            uint64_t keep = n == 64 ? ~0ull : (1ull << n) - 1;
            v = (v | (fill & ((uint64_t)ext_value << 32 | ext_value))) & keep;
            u = (u | (fill & ((uint64_t)ext_unknown << 32 | ext_unknown))) & keep;
            small[0] = (uint32_t)v, small[1] = (uint32_t)u;
            small[2] = (uint32_t)(v >> 32), small[3] = (uint32_t)(u >> 32);
            return small;
        }
    }
    planes.resize(words);
    int64_t bad_digits = 0;
    for (size_t p = 0; p < words; p += 2) {
        planes[p] = ext_value;
        planes[p + 1] = ext_unknown;
    }
    for (int64_t base = 0; base < top; base += 32) {
        int count = (int)(top - base < 32 ? top - base : 32);
        uint32_t v = 0, u = 0, bad = 0;
        for (int b = 0; b < count; b++) {
            unsigned d = digits.t[last[-(base + b)]];
            bad |= d;
            d &= 3;
            v |= (uint32_t)(d & 1) << b;
            u |= (uint32_t)(d >> 1) << b;
        }
        if (bad & 4) {
            v = u = 0;
            for (int b = 0; b < count; b++) {
                unsigned d = digits.t[last[-(base + b)]];
                if (d & 4) {
                    bad_digits++;
                    d = 0;
                }
                v |= (uint32_t)(d & 1) << b;
                u |= (uint32_t)(d >> 1) << b;
            }
        }
        uint32_t m = count == 32 ? ~0u : (1u << count) - 1;
        size_t p = (size_t)(base / 32) * 2;
        planes[p] = (planes[p] & ~m) | v;
        planes[p + 1] = (planes[p + 1] & ~m) | u;
    }
    // Characters beyond the width are dropped, but still checked.
    for (int64_t j = 0; j < len - top; j++) {
        char c = text[(size_t)j];
        if (c != '0' && c != '1' && c != 'x' && c != 'X' && c != 'z' && c != 'Z')
            bad_digits++;
    }
    // Each bad digit counts as 0 and is reported.
    if (bad_digits) {
        static const std::string text = "Bad digit in binary value";
        hdtrace_errors(rd, text, bad_digits);
    }
    if (n % 32 && words) {
        uint32_t keep = (1u << (n % 32)) - 1;
        planes[words - 2] &= keep;
        planes[words - 1] &= keep;
    }
    return planes.data();
}

// Code of one plain-VCD vector character; false for any other character.
static bool vector_bit_code(char c, unsigned *code)
{
    switch (c) {
    case '0':
        *code = 216;
        return true;
    case '1':
        *code = 217;
        return true;
    case 'x':
    case 'X':
        *code = 219;
        return true;
    case 'z':
    case 'Z':
        *code = 2;
        return true;
    default:
        return false;
    }
}

// Port codes of one position by the vector table; false for an unknown
// state character.
static bool vector_port_codes(VcdReader *rd, char state, unsigned u, unsigned v, unsigned *in,
                              unsigned *out)
{
    unsigned all, input, output;
    const unsigned off = make_code(0, 0, VZ);
    switch (state) {
    case '0':
        all = input = output = make_code(u, u, V0);
        break;
    case '1':
        all = input = output = make_code(v, v, V1);
        break;
    case '?':
        all = input = output = make_code(u, v, VX);
        break;
    case 'F':
    case 'f':
        all = input = output = make_code(u, v, VZ);
        break;
    case 'D':
    case 'd':
        all = input = make_code(u, u, V0);
        output = off;
        break;
    case 'U':
    case 'u':
        all = input = make_code(v, v, V1);
        output = off;
        break;
    case 'N':
        all = input = make_code(u, v, VX);
        output = off;
        break;
    case 'Z':
        all = input = make_code(u, v, VZ);
        output = off;
        break;
    case 'L':
    case 'l':
        all = output = make_code(u, u, V0);
        input = off;
        break;
    case 'H':
    case 'h':
        all = output = make_code(v, v, V1);
        input = off;
        break;
    case 'X':
        all = output = make_code(u, v, VX);
        input = off;
        break;
    case 'T':
        all = output = make_code(u, v, VZ);
        input = off;
        break;
    case 'A':
        all = make_code(u, v, VX);
        input = make_code(u, v, V0);
        output = make_code(u, v, V1);
        break;
    case 'B':
        all = make_code(u, v, VX);
        input = make_code(u, v, V1);
        output = make_code(u, v, V0);
        break;
    case 'C':
        all = make_code(u, v, VX);
        input = make_code(u, v, VX);
        output = make_code(u, v, V0);
        break;
    case 'a':
        all = make_code(u, v, VX);
        input = make_code(u, v, V0);
        output = make_code(u, v, VX);
        break;
    case 'b':
        all = make_code(u, v, VX);
        input = make_code(u, v, V1);
        output = make_code(u, v, VX);
        break;
    case 'c':
        all = make_code(u, v, VX);
        input = make_code(u, v, VX);
        output = make_code(u, v, V1);
        break;
    default:
        return false;
    }
    if (rd->split_io) {
        *in = input;
        *out = output;
    } else {
        *in = all;
        *out = 0;
    }
    return true;
}

// The one-bit table: as the vector table, but the conflict states resolve
// their strengths first.
static bool one_bit_port_codes(VcdReader *rd, char state, unsigned u, unsigned v, unsigned *in,
                               unsigned *out)
{
    unsigned s0, s1, value;
    unsigned vin, vout;
    switch (state) {
    case 'A':
    case 'B':
        if (u > v)
            s0 = s1 = u, value = V0;
        else if (u < v)
            s0 = s1 = v, value = V1;
        else
            s0 = s1 = u, value = VX;
        break;
    case 'C':
        if (u > v)
            s0 = s1 = u, value = V0;
        else
            s0 = u, s1 = v, value = VX;
        break;
    case 'a':
        if (u > v)
            s0 = s1 = u, value = V0;
        else if (u < v)
            s0 = s1 = v, value = VX;
        else
            s0 = s1 = u, value = VX;
        break;
    case 'b':
    case 'c':
        if (u < v)
            s0 = s1 = v, value = V1;
        else
            s0 = u, s1 = v, value = VX;
        break;
    default:
        return vector_port_codes(rd, state, u, v, in, out);
    }
    if (!rd->split_io) {
        *in = make_code(s0, s1, value);
        *out = 0;
        return true;
    }
    switch (state) {
    case 'A':
        vin = V0;
        vout = V1;
        break;
    case 'B':
        vin = V1;
        vout = V0;
        break;
    case 'C':
        vin = VX;
        vout = V0;
        break;
    case 'a':
        vin = V0;
        vout = VX;
        break;
    case 'b':
        vin = V1;
        vout = VX;
        break;
    default:
        vin = VX;
        vout = V1;
        break; // 'c'
    }
    *in = make_code(s0, s1, vin);
    *out = make_code(s0, s1, vout);
    return true;
}

// A strength digit 0-7; anything else would spill into the other fields
// of the value code.
static bool strength(char c, unsigned *s)
{
    if (c < '0' || c > '7')
        return false;
    *s = (unsigned)(c - '0');
    return true;
}

static int net_set(VcdReader *rd, VcdVar *r, int initial, int64_t element, unsigned code,
                   unsigned out_code)
{
    if (r->by_archive)
        return tvlWrtNetSetArchiveValue(rd->tvl_file, r->archive, code);
    int res = tvlWrtNetSetValue(r->signal, initial, (int)element, code);
    if (rd->split_io)
        res = tvlWrtNetSetValue(vcd_signal_out(rd->decls, r), initial, (int)element, out_code);
    return res;
}

// Logs the change for a net or port record; false when the change was
// dropped with a message or stopped, so that links are not followed.
static bool log_net(VcdReader *rd, VcdVar *r)
{
    auto &st = rd->values;
    int initial = r->logged ? 0 : 1;
    bool one_bit = r->size == 1;
    const VcdArray *array = one_bit ? nullptr : vcd_array_of(rd->decls, r);
    if (one_bit || array) {
        unsigned code = 0, out_code = st.out_code;
        if (rd->dump_mode == 2) {
            // A wider port's change on a shared code gives a one-bit port
            // its right-most state, as a plain vector change does.
            unsigned u, v;
            if (st.value.empty() || st.str0.empty() || st.str1.empty() ||
                !strength(st.str0.back(), &u) || !strength(st.str1.back(), &v)) {
                hdtrace_error(rd, "illegal value");
                return false;
            }
            if (!one_bit_port_codes(rd, st.value.back(), u, v, &code, &out_code)) {
                hdtrace_error(rd, "illegal port_value");
                return false;
            }
            st.out_code = out_code;
        } else if (st.change == CHANGE_SCALAR) {
            code = st.scalar_code;
        } else if (st.value.empty() || !vector_bit_code(st.value.back(), &code)) {
            hdtrace_error(rd, "illegal value");
            return false;
        }
        int64_t element = 0;
        if (!one_bit) {
            const VcdArray *a = array;
            element = a->direction == 0 ? (int64_t)a->max - r->index : (int64_t)r->index - a->min;
        }
        r->stopped = net_set(rd, r, initial, element, code, out_code) != 0;
        r->logged = true;
        return true;
    }
    int64_t size = r->size;
    if (rd->dump_mode == 2) {
        if ((int64_t)st.value.size() != size) {
            hdtrace_error(rd, "illegal value");
            return false;
        }
        for (int64_t h = 0; h < size; h++) {
            unsigned u, v, code, out_code;
            if (!strength(st.str0[(size_t)h], &u) || !strength(st.str1[(size_t)h], &v)) {
                hdtrace_error(rd, "illegal value");
                return false;
            }
            if (!vector_port_codes(rd, st.value[(size_t)h], u, v, &code, &out_code)) {
                hdtrace_error(rd, "illegal port_value");
                return false;
            }
            int res = net_set(rd, r, initial, size - 1 - h, code, out_code);
            if (res) {
                r->stopped = true;
                return false;
            }
        }
        r->logged = true;
        return true;
    }
    const std::string &text = st.value;
    int64_t len = (int64_t)text.size();
    unsigned fill = 216;
    if (len > 0) {
        char f = text[0];
        fill = (f == 'z' || f == 'Z') ? 2 : (f == 'x' || f == 'X') ? 219 : 216;
    }
    if (!rd->split_io) {
        // The codes up to the first bad character, logged in one call.
        static const struct CodeTable {
            unsigned char t[256] = {};
            CodeTable() { t['0'] = 216, t['1'] = 217, t['x'] = t['X'] = 219, t['z'] = t['Z'] = 2; }
        } table;
        std::vector<unsigned char> &room = st.codes;
        if (room.size() < (size_t)size)
            room.resize((size_t)size);
        unsigned char *codes = room.data();
        int64_t lead = size > len ? size - len : 0, n = lead;
        if (lead)
            std::memset(codes, (int)fill, (size_t)lead);
        const unsigned char *from = (const unsigned char *)text.data() + (len - (size - lead));
        // Eight digits at a time while they are all 0 or 1: their codes
        // are 216 and 217.
        const uint64_t ones = 0x0101010101010101ull;
        for (uint64_t x; n + 8 <= size; n += 8) {
            std::memcpy(&x, from + (n - lead), 8);
            if ((x & ~ones) != ones * '0')
                break;
            x = (x & ones) | ones * 216;
            std::memcpy(codes + n, &x, 8);
        }
        while (n < size && (codes[(size_t)n] = table.t[from[n - lead]]) != 0)
            n++;
        if (n > 0 && tvlWrtNetSetElements(r->signal, (int)(size - 1), codes, (int)n) != 0) {
            r->stopped = true;
            return false;
        }
        if (n < size) {
            hdtrace_error(rd, "illegal value");
            return false;
        }
        r->logged = true;
        return true;
    }
    for (int64_t i = 0; i < size; i++) {
        int64_t j = i - (size - len); // position in the text; negative: fill
        unsigned code = fill;
        if (j >= 0 && !vector_bit_code(text[(size_t)j], &code)) {
            hdtrace_error(rd, "illegal value");
            return false;
        }
        int res = net_set(rd, r, initial, size - 1 - i, code, st.out_code);
        if (res) {
            r->stopped = true;
            return false;
        }
    }
    r->logged = true;
    return true;
}

static int reg_value(VcdReader *rd, VcdVar *r, int initial, int64_t n, const uint32_t *planes)
{
    if (r->by_archive)
        return tvlWrtRegLogArchiveValue(rd->tvl_file, r->archive, (uint32_t)n, planes);
    return tvlWrtRegLogValue(r->signal, initial, planes);
}

static int reg_log(VcdReader *rd, VcdVar *r, int initial)
{
    auto &st = rd->values;
    int64_t n = register_bits(r);
    if (n == 1 && st.value.size() == 1) {
        // One bit from one digit: the common case of wide designs.
        uint32_t pair[2];
        switch (st.value[0]) {
        case '0':
            pair[0] = 0, pair[1] = 0;
            break;
        case '1':
            pair[0] = 1, pair[1] = 0;
            break;
        case 'x':
        case 'X':
            pair[0] = 1, pair[1] = 1;
            break;
        case 'z':
        case 'Z':
            pair[0] = 0, pair[1] = 1;
            break;
        default:
            return reg_value(rd, r, initial, n, make_planes(rd, n, st.value));
        }
        return reg_value(rd, r, initial, n, pair);
    }
    return reg_value(rd, r, initial, n, make_planes(rd, n, st.value));
}

static void vcd_log_value(VcdReader *rd, VcdVar *r)
{
    auto &st = rd->values;
    if (!r)
        return;
    // A record that is never logged (a real with a range, or one whose
    // logging call failed) still passes the change on: the records linked
    // to it have types and signals of their own.
    if (r->stopped || r->passes_on) {
        vcd_log_value(rd, r->link ? st.sorted[r->link - 1] : nullptr);
        return;
    }
    switch (r->type) {
    case VT_EVENT:
        if (!r->logged) {
            tvlWrtLogValue(r->signal);
            r->logged = true;
        } else {
            tvlWrtTriggerEvent(r->signal);
        }
        break;
    case VT_INTEGER: {
        int initial = (r->signal && !(r->signal->status & 1)) ? 1 : 0;
        const VcdArray *array = r->has_range ? vcd_array_of(rd->decls, r) : nullptr;
        if (array) {
            const uint32_t *pair = make_planes(rd, 32, st.value);
            int64_t pos = (int64_t)r->index - array->min;
            // Only elements inside the memory are stored; any other index
            // cannot come from a gathered array and is not logged.
            if (!r->signal || pos < 0 || pos >= r->signal->width)
                break;
            // Stored through the library, so that the log compares this
            // element only, not the whole memory.
            tvlWrtMemSetElement(r->signal, (int)pos, pair[0], pair[1]);
            r->stopped = tvlWrtMemLogValue(r->signal, initial) != 0;
        } else {
            r->stopped = reg_log(rd, r, initial) != 0;
        }
        if (initial)
            r->logged = true;
        break;
    }
    case VT_PARAMETER:
    case VT_REG:
    case VT_TIME:
        r->stopped = reg_log(rd, r, r->logged ? 0 : 1) != 0;
        r->logged = true;
        break;
    case VT_REAL: {
        double d;
        if (std::sscanf(st.value.c_str(), "%lf", &d) != 1) {
            hdtrace_error(rd, "illegal real value");
            return;
        }
        r->stopped = tvlWrtRealSetValue(r->signal, r->logged ? 0 : 1, 0, d) != 0;
        r->logged = true;
        break;
    }
    default:
        if (!log_net(rd, r))
            return;
        break;
    }
    vcd_log_value(rd, r->link ? st.sorted[r->link - 1] : nullptr);
}

static int read_ident(VcdReader *rd)
{
    bool saved = rd->nocase;
    rd->nocase = false;
    int r = vcd_read_word(rd);
    rd->nocase = saved;
    return r;
}

static int time_change(VcdReader *rd)
{
    auto &st = rd->values;
    // Plain digits that a double holds exactly need no conversion to one.
    int64_t t = 0;
    bool exact = vcd_peek_time(rd, &t);
    if (!exact) {
        int r = vcd_read_number(rd);
        if (r != VCD_NUMBER)
            return r;
        exact = !rd->token.empty() && rd->token.size() <= 15;
        for (size_t i = 0; exact && i < rd->token.size(); i++) {
            unsigned d = (unsigned)(rd->token[i] - '0');
            if (d > 9)
                exact = false;
            t = t * 10 + d;
        }
    }
    double value = exact ? (double)t : std::atof(rd->token.c_str());
    if (value < st.prev_time)
        return hdtrace_error(rd, "Time moved backwards");
    st.prev_time = value;
    if (exact) {
    } else if (value >= 9223372036854775807.0) {
        t = INT64_MAX;
    } else {
        t = (int64_t)std::llround(value);
    }
    rd->end_time = t;
    uint64_t u = (uint64_t)t;
    tvlWrtTimeAdvance(rd->tvl_file, (uint32_t)u, (uint32_t)(u >> 32), 0);
    return VCD_TIME;
}

// Reads the identifier code of a plain-VCD change and logs the change
// held in the value state for its group.
static int log_change(VcdReader *rd, VcdChangeKind kind)
{
    auto &st = rd->values;
    VcdVar **group;
    const char *word = nullptr;
    size_t len = 0;
    int64_t k;
    if (vcd_peek_word(rd, &word, &len) && (k = vcd_short_code(word, len)) >= 0) {
        // The common case, without copying the code.
        group = st.short_index.made() && st.short_index[(size_t)k]
                    ? &st.sorted[st.short_index[(size_t)k] - 1]
                    : nullptr;
    } else {
        if (word && len)
            rd->token.assign(word, len);
        else if (int r = read_ident(rd); r != VCD_WORD)
            return r;
        group = find_group(rd);
    }
    if (!group) {
        hdtrace_error(rd, "unknown VCD symbol found");
        return VCD_WORD;
    }
    st.change = kind;
    VcdVar *r = *group;
    if (kind == CHANGE_SCALAR && r->by_archive && r->size == 1 && !r->link && !r->stopped &&
        !r->passes_on && r->type != VT_REG && r->type != VT_TIME && r->type != VT_PARAMETER) {
        // A one-bit net of its own, as vcd_log_value logs it: most changes
        // of a gate-level dump.
        r->stopped = tvlWrtNetSetArchiveValue(rd->tvl_file, r->archive, st.scalar_code) != 0;
        r->logged = true;
        return VCD_WORD;
    }
    vcd_log_value(rd, r);
    return VCD_WORD;
}

static int scalar_change(VcdReader *rd, int letter)
{
    auto &st = rd->values;
    int c = letter >= 'a' && letter <= 'z' ? letter - 32 : letter;
    char v;
    switch (c) {
    case '0':
        st.scalar_code = 216;
        v = '0';
        break;
    case '1':
        st.scalar_code = 217;
        v = '1';
        break;
    case 'Z':
        st.scalar_code = 2;
        v = 'Z';
        break;
    case 'H':
        st.scalar_code = 181;
        v = '1';
        break;
    case 'L':
        st.scalar_code = 180;
        v = '0';
        break;
    case 'W':
        st.scalar_code = 183;
        v = 'X';
        break;
    default:
        st.scalar_code = 219;
        v = 'X';
        break; // X - D U
    }
    st.value.resize(1);
    st.value[0] = v;
    return log_change(rd, CHANGE_SCALAR);
}

static int vector_change(VcdReader *rd)
{
    auto &st = rd->values;
    const char *word;
    size_t len;
    if (!rd->nocase && vcd_peek_word(rd, &word, &len)) {
        st.value.assign(word, len);
        return log_change(rd, CHANGE_VECTOR);
    }
    int r = vcd_read_word(rd);
    if (r != VCD_WORD)
        return r;
    st.value.swap(rd->token);
    return log_change(rd, CHANGE_VECTOR);
}

static int port_change(VcdReader *rd)
{
    auto &st = rd->values;
    int r;
    if ((r = read_ident(rd)) != VCD_WORD)
        return r;
    st.value = rd->token;
    if ((r = read_ident(rd)) != VCD_WORD)
        return r;
    st.str0 = rd->token;
    if ((r = read_ident(rd)) != VCD_WORD)
        return r;
    st.str1 = rd->token;
    if (st.value.size() != st.str0.size() || st.value.size() != st.str1.size())
        return hdtrace_error(rd, "illegal value");
    if ((r = read_ident(rd)) != VCD_WORD)
        return r;
    VcdVar **group = find_group(rd);
    if (!group)
        return VCD_WORD;
    st.change = CHANGE_PORT;
    VcdVar **end = st.sorted.data() + st.sorted.size();
    const std::string_view ident = (*group)->ident();
    for (VcdVar **p = group; p != end && (*p)->ident() == ident; ++p)
        vcd_log_value(rd, *p);
    return VCD_WORD;
}

static int vcd_value_step(VcdReader *rd)
{
    int c = vcd_skip_space(rd);
    if (c < 0)
        return VCD_EOF;
    if (c == '#')
        return time_change(rd);
    if (c == '$') {
        vcd_push_back(rd, c);
        int code = vcd_read_keyword(rd);
        switch (code) {
        case VCD_ERROR:
            return VCD_ERROR;
        case VCD_COMMENT:
        case VCD_SYNC:
            return vcd_skip_to_end(rd, code);
        case VCD_DUMPALL:
        case VCD_DUMPON:
        case VCD_DUMPOFF:
        case VCD_DUMPVARS:
        case VCD_END:
        case VCD_DUMPPORTS:
        case VCD_VCDCLOSE:
        case VCD_DUMPPORTSALL:
        case VCD_DUMPPORTSOFF:
        case VCD_DUMPPORTSON:
            return code;
        default:
            return hdtrace_error(rd, "syntax error");
        }
    }
    if (rd->dump_mode == 2) {
        if (c == 'p')
            return port_change(rd);
        return hdtrace_error(rd, "syntax error");
    }
    switch (c) {
    case '0':
    case '1':
    case 'x':
    case 'X':
    case 'z':
    case 'Z':
    case '-':
    case 'D':
    case 'd':
    case 'H':
    case 'h':
    case 'L':
    case 'l':
    case 'U':
    case 'u':
    case 'W':
    case 'w':
        return scalar_change(rd, c);
    case 'b':
    case 'B':
    case 'r':
    case 'R':
        return vector_change(rd);
    default:
        return hdtrace_error(rd, "syntax error");
    }
}

int vcd_run_values(VcdReader *rd)
{
    for (;;) {
        int code = vcd_value_step(rd);
        if (code == VCD_EOF) {
            vcd_close_input(rd);
            return 0;
        }
        if (code == VCD_ERROR) {
            vcd_close_input(rd);
            return 1;
        }
    }
}
