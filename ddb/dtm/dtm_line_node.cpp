/*
 * dtm_gen: the DMF line node, the block that holds its texts, the store
 * the reader packs those blocks into, and the ".trf_line" form.
 *
 * A block is a header, the texts one after another (each ended by a NUL)
 * and a table giving, for every list of the line (a segment), where its
 * texts start and how many there are.  Segments in order: the identifier
 * and the description (one text or none each), the delay vectors, the
 * scaler, offset, bin and version vectors, the parents, the modifiers.
 * So a line of a DMF file costs one node and its texts, not a string
 * object per token and a vector per list.
 *
 * A node being filled has a block of its own with room to grow and a
 * table of 32-bit entries, preceded by its capacities.  Packed into a
 * store, a block has no spare room and a table of 16-bit entries; it is
 * copied into a block of the node's own again when the node changes.
 */
#define DTM_SOURCE "ddb/dtm/dtm_gen"
#include "dtm_gen.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>
#include <string>

/* Counts and indices are 16-bit: no list may grow past this. */
static const size_t LINE_LIST_LIMIT = 32767;

/* The kinds of vector list, in segment order. */
enum { LIST_DELAYS, LIST_SCALERS, LIST_OFFSETS, LIST_BINS, LIST_VERSIONS, LIST_KINDS };

// The header is a plain value, so reallocate() and compact() copy it whole and then correct own.
// The counts in vectors are what locates a segment in the table.
struct DTM_LINE_TOKENS {
    // Bytes of text in use, NULs included. It is not the capacity, and it also marks where the
    // last segment ends.
    uint32_t text_size;
    /* Inner lists of each kind of vector list. */
    uint16_t vectors[LIST_KINDS];
    /* A block of the node's own: a table of 32-bit entries, and the
     * capacities in an OWN_ROOM right before the header. */
    uint8_t own;
    // Fills the header up to 16 bytes: 4 for text_size, 5 * 2 for the counts, 1 for own and 1 for
    // this.
    uint8_t spare;
};
static_assert(sizeof(DTM_LINE_TOKENS) == 16, "texts start 4-byte aligned");

// Stands at the start of the chunk's own memory; the packed blocks follow it.
struct DTM_LINE_CHUNK {
    // The lines packed into the chunk, plus one for the store while this is its open chunk.
    uint32_t users;
    // Offset of the next free byte from the start of the chunk, this header included.
    uint32_t used;
};

namespace {

// text_capacity counts bytes, while table_capacity counts entries of 8 bytes each.
struct OWN_ROOM {
    uint32_t text_capacity;
    uint32_t table_capacity;
};

// Parents and modifiers have no constant, as their place depends on the number of vectors. With
// two delay vectors and one scaler vector, the delays are segments 2 and 3, the scaler 4, the
// parents 5 and the modifiers 6, seven in all.
const size_t SEG_ID = 0;
const size_t SEG_DESCRIPTION = 1;
const size_t SEG_FIRST_VECTOR = 2;

/* Bytes of one store chunk, its header included: a packed line takes at
 * most about 1 KiB (a DMF line has at most 298 characters). */
const size_t CHUNK_BYTES = 64 * 1024;
static_assert(CHUNK_BYTES <= UINT16_MAX + 1, "offsets in a packed block fit 16 bits");

/* What the texts of a node being filled start with: most DMF lines fit,
 * so the reader grows a block once at most. */
const size_t FIRST_TEXT_ROOM = 256;
const size_t FIRST_TABLE_ROOM = 16;

// Rounds up to a multiple of four: 5 gives 8, and 8 stays 8.
size_t round4(size_t n)
{
    return (n + 3) & ~static_cast<size_t>(3);
}

/* The block of a node without texts: no lists, four empty segments. */
struct EMPTY_BLOCK {
    // With text_size 0 the table is looked for directly behind the header, which is where this
    // struct has it. Eight 16-bit values make the four entries: identifier, description, parents,
    // modifiers.
    DTM_LINE_TOKENS header;
    uint16_t table[8];
};
// Shared by the nodes that have no texts, so it must not be written or freed. As own is 0 here,
// writable() gives a node its own block before anything changes.
EMPTY_BLOCK empty_block = {{0, {0, 0, 0, 0, 0}, 0, 0}, {0, 0, 0, 0, 0, 0, 0, 0}};

DTM_LINE_TOKENS *empty_tokens()
{
    return &empty_block.header;
}

// Valid for a block with own set and for no other: before a packed block lies the chunk header or
// another line's block.
OWN_ROOM *room(const DTM_LINE_TOKENS *t)
{
    return reinterpret_cast<OWN_ROOM *>(const_cast<DTM_LINE_TOKENS *>(t)) - 1;
}

char *text(const DTM_LINE_TOKENS *t)
{
    return reinterpret_cast<char *>(const_cast<DTM_LINE_TOKENS *>(t) + 1);
}

// In a block of the node's own the table lies behind the text capacity, so texts can grow without
// moving it. In a packed block it follows the texts in use. The answer therefore depends on own
// and on the capacities, which must be set first.
unsigned char *table(const DTM_LINE_TOKENS *t)
{
    size_t text_room = t->own ? room(t)->text_capacity : t->text_size;
    return reinterpret_cast<unsigned char *>(text(t)) + round4(text_room);
}

// Skips the two single texts and the vectors of the kinds before this one. A vec equal to the
// kind's count is allowed and names the place where a new vector goes in, as add_vectors() uses
// it.
size_t vector_segment(const DTM_LINE_TOKENS *t, int list, size_t vec)
{
    size_t s = SEG_FIRST_VECTOR;
    for (int k = 0; k < list; k++)
        s += t->vectors[k];
    return s + vec;
}

// Summing over all LIST_KINDS kinds gives the first segment behind the last vector.
size_t parents_segment(const DTM_LINE_TOKENS *t)
{
    return vector_segment(t, LIST_KINDS, 0);
}

size_t modifiers_segment(const DTM_LINE_TOKENS *t)
{
    return parents_segment(t) + 1;
}

size_t num_segments(const DTM_LINE_TOKENS *t)
{
    return parents_segment(t) + 2;
}

/* Table entry s: the start of its texts, then their count. */
uint32_t entry(const DTM_LINE_TOKENS *t, size_t s, int field)
{
    // The count of segment 3 is at byte 8 * 3 + 4 = 28 in a wide table and at byte 4 * 3 + 2 = 14
    // in a packed one. memcpy reads it from raw bytes without an aliasing or alignment concern.
    const unsigned char *p = table(t);
    if (t->own) {
        uint32_t v;
        std::memcpy(&v, p + 8 * s + 4 * field, 4);
        return v;
    }
    uint16_t v;
    std::memcpy(&v, p + 4 * s + 2 * field, 2);
    return v;
}

uint32_t seg_start(const DTM_LINE_TOKENS *t, size_t s)
{
    return entry(t, s, 0);
}

uint32_t seg_count(const DTM_LINE_TOKENS *t, size_t s)
{
    return entry(t, s, 1);
}

/* Only a block of the node's own is written. */
void set_entry(DTM_LINE_TOKENS *t, size_t s, uint32_t start, uint32_t count)
{
    // Assumes 8-byte entries without testing own, so the block must come from writable() or
    // reallocate().
    unsigned char *p = table(t) + 8 * s;
    std::memcpy(p, &start, 4);
    std::memcpy(p + 4, &count, 4);
}

// A segment ends where the next one starts, so even an empty segment has to carry a correct start.
uint32_t seg_end(const DTM_LINE_TOKENS *t, size_t s)
{
    return s + 1 < num_segments(t) ? seg_start(t, s + 1) : t->text_size;
}

// Walks over i texts, so the cost grows with i. The count is not checked: for an empty segment the
// result points at the following segment's text or at the end of the texts.
const char *token(const DTM_LINE_TOKENS *t, size_t s, size_t i)
{
    const char *p = text(t) + seg_start(t, s);
    while (i-- > 0)
        p += std::strlen(p) + 1;
    return p;
}

MEM_TRACKER_THUNK *block_site()
{
    return dtm_site<char, __LINE__>();
}

void *allocate_bytes(size_t bytes)
{
    // The allocator takes an unsigned, so the size is tested before it is narrowed.
    DTM_CHECK(bytes <= UINT_MAX, "tokens != 0");
    void *p = mem_new_array_wrapper(static_cast<unsigned>(bytes), block_site(), DTM_SOURCE);
    DTM_CHECK(p != nullptr, "tokens != 0");
    return p;
}

void free_bytes(void *p)
{
    mem_delete_array_wrapper(p, &mem_default_module_cell);
}

void free_own(DTM_LINE_TOKENS *t)
{
    // The allocation begins at the OWN_ROOM, not at the header, so that is the address to free.
    free_bytes(room(t));
}

} // namespace

/* ---- the store ---- */

DTM_LINE_STORE::~DTM_LINE_STORE()
{
    // Gives up only the store's own hold. A chunk with lines still in it lives on until the last
    // of them lets go, so nodes may outlive the store.
    if (m_open)
        release(m_open);
}

void *DTM_LINE_STORE::take(size_t bytes, DTM_LINE_CHUNK **chunk)
{
    const size_t room_in_chunk = CHUNK_BYTES - sizeof(DTM_LINE_CHUNK);
    // A block too large for a chunk gets null, and compact() then leaves the line in a block of
    // its own.
    if (bytes > room_in_chunk)
        return nullptr;
    // used advances by exactly what is asked for, so callers must pass multiples of four to keep
    // later blocks aligned. compact() does: 16, a rounded text size and 4 per segment.
    if (!m_open || m_open->used + bytes > CHUNK_BYTES) {
        // users starts at 1 for the store itself. The new chunk is allocated before the old one is
        // let go, so m_open does not point to a freed chunk if the allocation fails.
        DTM_LINE_CHUNK *fresh = new (allocate_bytes(CHUNK_BYTES)) DTM_LINE_CHUNK{1, 0};
        fresh->used = sizeof(DTM_LINE_CHUNK);
        if (m_open)
            release(m_open);
        m_open = fresh;
    }
    void *p = reinterpret_cast<char *>(m_open) + m_open->used;
    m_open->used += static_cast<uint32_t>(bytes);
    // This hold belongs to the line that gets the block; its release_tokens() returns it.
    m_open->users++;
    *chunk = m_open;
    return p;
}

// Needs no store, since nodes call it on their own. The space of one released line is not reused;
// the chunk is freed as a whole when the count reaches zero.
void DTM_LINE_STORE::release(DTM_LINE_CHUNK *chunk)
{
    if (--chunk->users == 0)
        free_bytes(chunk);
}

/* ---- the node's block ---- */

DTM_LINE_NODE::DTM_LINE_NODE()
    : m_line_number(0), m_marked(false), m_is_description(false), m_has_id(false), m_prev(nullptr),
      m_next(nullptr), m_tokens(empty_tokens()), m_chunk(nullptr)
{
}

DTM_LINE_NODE::~DTM_LINE_NODE()
{
    release_tokens();
}

void DTM_LINE_NODE::release_tokens()
{
    // There are three cases: an own block is freed, a packed one drops its hold on the chunk, and
    // the shared empty block has neither own nor a chunk and is left alone. Resetting both
    // pointers makes a second call harmless.
    if (m_tokens->own)
        free_own(m_tokens);
    else if (m_chunk)
        DTM_LINE_STORE::release(m_chunk);
    m_tokens = empty_tokens();
    m_chunk = nullptr;
}

// Moves the contents, whether packed or not, into a fresh own block. Both capacities must cover
// what is in use, because nothing here cuts or checks the contents.
void DTM_LINE_NODE::reallocate(size_t text_capacity, size_t table_capacity)
{
    const DTM_LINE_TOKENS *old = m_tokens;
    size_t nseg = num_segments(old);
    size_t bytes =
        sizeof(OWN_ROOM) + sizeof(DTM_LINE_TOKENS) + round4(text_capacity) + 8 * table_capacity;
    DTM_CHECK(text_capacity <= UINT32_MAX && table_capacity <= UINT32_MAX, "tokens != 0");
    char *raw = static_cast<char *>(allocate_bytes(bytes));
    OWN_ROOM *r = new (raw)
        OWN_ROOM{static_cast<uint32_t>(text_capacity), static_cast<uint32_t>(table_capacity)};
    // The capacities, the copied header and own = 1 must be in place before text, table or entries
    // are touched, since table() works from them.
    DTM_LINE_TOKENS *t = new (r + 1) DTM_LINE_TOKENS(*old);
    t->own = 1;
    std::memcpy(text(t), text(old), old->text_size);
    // Entries are converted one at a time because the old table may be the 16-bit one.
    for (size_t s = 0; s < nseg; s++)
        set_entry(t, s, seg_start(old, s), seg_count(old, s));
    // The old block is read up to here, so it can be released no earlier.
    release_tokens();
    m_tokens = t;
}

// Makes the block the node's own with space for the extra bytes and entries. The block may be
// replaced, so pointers taken from it earlier are invalid afterwards, while segment numbers stay
// good.
DTM_LINE_TOKENS *DTM_LINE_NODE::writable(size_t extra_text, size_t extra_segments)
{
    DTM_LINE_TOKENS *t = m_tokens;
    size_t need_text = t->text_size + extra_text;
    size_t need_table = num_segments(t) + extra_segments;
    if (t->own && need_text <= room(t)->text_capacity && need_table <= room(t)->table_capacity)
        return t;
    // Doubling keeps repeated appends cheap: with capacity 256, 250 bytes in use and 10 more
    // wanted, the need is 260 and the new capacity 512. A packed or empty block counts as capacity
    // 0 and gets at least the first-room sizes.
    size_t text_capacity = t->own ? 2 * static_cast<size_t>(room(t)->text_capacity) : 0;
    size_t table_capacity = t->own ? 2 * static_cast<size_t>(room(t)->table_capacity) : 0;
    reallocate(std::max({need_text, text_capacity, FIRST_TEXT_ROOM}),
               std::max({need_table, table_capacity, FIRST_TABLE_ROOM}));
    return m_tokens;
}

// A caller may pass a text that lies in this very node, such as a result of get_delay(). Growing
// or shifting the block would spoil it, so it is copied first; the caller supplies the string that
// keeps the copy alive.
const char *DTM_LINE_NODE::outside(const char *string, std::string &copy) const
{
    // Compared as integers, because ordering pointers into unrelated objects has no defined
    // meaning.
    uintptr_t at = reinterpret_cast<uintptr_t>(string);
    uintptr_t begin = reinterpret_cast<uintptr_t>(text(m_tokens));
    if (at < begin || at >= begin + m_tokens->text_size)
        return string;
    copy = string;
    return copy.c_str();
}

// len includes the closing NUL, and string must not lie in the node's block. With starts 0, 3 and
// 7, appending 4 bytes to segment 0 writes them at 3 and turns the starts into 0, 7 and 11.
void DTM_LINE_NODE::append(size_t segment, const char *string, size_t len)
{
    DTM_LINE_TOKENS *t = writable(len, 0);
    size_t nseg = num_segments(t);
    // Read before any entry changes, because it comes from the next segment's start.
    uint32_t end = seg_end(t, segment);
    char *p = text(t);
    std::memmove(p + end + len, p + end, t->text_size - end);
    std::memcpy(p + end, string, len);
    t->text_size += static_cast<uint32_t>(len);
    for (size_t s = segment + 1; s < nseg; s++)
        set_entry(t, s, seg_start(t, s) + static_cast<uint32_t>(len), seg_count(t, s));
    set_entry(t, segment, seg_start(t, segment), seg_count(t, segment) + 1);
}

// Removes the old text of the identifier or description and then adds the new one. An empty string
// leaves the segment with no text at all, not with an empty one.
void DTM_LINE_NODE::replace_single(size_t segment, const char *string)
{
    std::string copy;
    string = outside(string, copy);
    size_t len = std::strlen(string) + 1;
    DTM_LINE_TOKENS *t = writable(len, 0);
    uint32_t start = seg_start(t, segment), bytes = seg_end(t, segment) - start;
    if (bytes) {
        char *p = text(t);
        std::memmove(p + start, p + start + bytes, t->text_size - start - bytes);
        t->text_size -= bytes;
        // Later segments move down by the removed bytes; this one keeps its start with count 0, so
        // append() puts the new text in the same place.
        for (size_t s = segment + 1; s < num_segments(t); s++)
            set_entry(t, s, seg_start(t, s) - bytes, seg_count(t, s));
        set_entry(t, segment, start, 0);
    }
    if (len > 1)
        append(segment, string, len);
    // Keeps the flag in step with the segment, as readers of the identifier cannot tell an empty
    // segment from the pointer alone.
    if (segment == SEG_ID)
        m_has_id = len > 1;
}

// Raises a kind's number of vectors to count and never lowers it. The space for extra_text is
// reserved in the same step, so the append that follows needs no second growth.
void DTM_LINE_NODE::add_vectors(int list, size_t count, size_t extra_text)
{
    size_t have = m_tokens->vectors[list];
    size_t missing = count > have ? count - have : 0;
    DTM_LINE_TOKENS *t = writable(extra_text, missing);
    if (!missing)
        return;
    // The new inner lists follow the last of their kind and start where
    // the next segment does.
    size_t at = vector_segment(t, list, have), nseg = num_segments(t);
    uint32_t start = at < nseg ? seg_start(t, at) : t->text_size;
    unsigned char *p = table(t);
    // Going from 1 to 3 delay vectors in a line without other vectors: at is 3 and nseg 5, so
    // entries 3 and 4 (parents, modifiers) move to 5 and 6, and the new empty vectors take 3 and
    // 4.
    std::memmove(p + 8 * (at + missing), p + 8 * at, 8 * (nseg - at));
    for (size_t s = at; s < at + missing; s++)
        set_entry(t, s, start, 0);
    t->vectors[list] = static_cast<uint16_t>(count);
}

// An index beyond the present vectors is allowed: the gap is filled with empty ones, so index 2 on
// an empty list leaves vectors 0 and 1 without texts.
void DTM_LINE_NODE::add_to_vector(int list, const char *string, short vec_index)
{
    DTM_CHECK(vec_index >= 0, "vec_index >= 0");
    DTM_CHECK(string != nullptr, "string != 0");
    // The highest index is 32766, which makes 32767 vectors, the largest count a short can return.
    DTM_CHECK(static_cast<size_t>(vec_index) < LINE_LIST_LIMIT, "vec_index < 32767");
    size_t vec = static_cast<size_t>(vec_index);
    if (vec < m_tokens->vectors[list])
        DTM_CHECK(seg_count(m_tokens, vector_segment(m_tokens, list, vec)) < LINE_LIST_LIMIT,
                  "list size < 32767");
    std::string copy;
    string = outside(string, copy);
    size_t len = std::strlen(string) + 1;
    // The segment is looked up after this call, because it may replace m_tokens and shift the
    // segments.
    add_vectors(list, vec + 1, len);
    append(vector_segment(m_tokens, list, vec), string, len);
}

void DTM_LINE_NODE::add_to_plain(bool modifiers, const char *string)
{
    DTM_CHECK(string != nullptr, "string != 0");
    // The segment number found here still holds inside append(), which may move the block but adds
    // no segments.
    size_t s = modifiers ? modifiers_segment(m_tokens) : parents_segment(m_tokens);
    DTM_CHECK(seg_count(m_tokens, s) < LINE_LIST_LIMIT, "list size < 32767");
    std::string copy;
    string = outside(string, copy);
    append(s, string, std::strlen(string) + 1);
}

void DTM_LINE_NODE::compact(DTM_LINE_STORE *store)
{
    DTM_LINE_TOKENS *t = m_tokens;
    // A packed or empty block is already as small as it gets.
    if (!t->own)
        return;
    size_t nseg = num_segments(t);
    // Sized by the texts in use: 10 bytes of text and 5 segments take 16 + 12 + 20 = 48 bytes.
    size_t bytes = sizeof(DTM_LINE_TOKENS) + round4(t->text_size) + 4 * nseg;
    DTM_LINE_CHUNK *chunk = nullptr;
    void *p = store ? store->take(bytes, &chunk) : nullptr;
    if (!p) {
        // Without a store, or when the line is too big for a chunk, the own block is only trimmed,
        // and an exact fit is not copied again.
        if (room(t)->text_capacity > t->text_size || room(t)->table_capacity > nseg)
            reallocate(t->text_size, nseg);
        return;
    }
    DTM_LINE_TOKENS *packed = new (p) DTM_LINE_TOKENS(*t);
    // Must be cleared before table(packed) is asked for; otherwise capacities would be read from
    // the bytes in front of the block.
    packed->own = 0;
    std::memcpy(text(packed), text(t), t->text_size);
    unsigned char *tab = table(packed);
    for (size_t s = 0; s < nseg; s++) {
        // The casts lose nothing: the whole block fits in a chunk, so starts stay below 65536, and
        // counts are held to LINE_LIST_LIMIT.
        uint16_t v[2] = {static_cast<uint16_t>(seg_start(t, s)),
                         static_cast<uint16_t>(seg_count(t, s))};
        std::memcpy(tab + 4 * s, v, 4);
    }
    // Frees the block t points to and clears both members, so it comes after the last read of t
    // and before the new values are stored.
    release_tokens();
    m_tokens = packed;
    m_chunk = chunk;
}

/* ---- texts ---- */

MEM_STL_STRING DTM_LINE_NODE::get_description() const
{
    return MEM_STL_STRING(seg_count(m_tokens, SEG_DESCRIPTION) ? token(m_tokens, SEG_DESCRIPTION, 0)
                                                               : "");
}

void DTM_LINE_NODE::set_description(const char *text)
{
    DTM_CHECK(text != nullptr, "text != 0");
    replace_single(SEG_DESCRIPTION, text);
    // Set for an empty text as well; it makes dump_node() take the description form.
    m_is_description = true;
}

const char *DTM_LINE_NODE::stored_id() const
{
    // The count is not tested: without an identifier this would point at the next segment's text,
    // so m_has_id must be consulted first.
    return token(m_tokens, SEG_ID, 0);
}

void DTM_LINE_NODE::set_id(const char *text)
{
    DTM_CHECK(text != nullptr, "text != 0");
    replace_single(SEG_ID, text);
}

short DTM_LINE_NODE::get_num_parents() const
{
    return static_cast<short>(seg_count(m_tokens, parents_segment(m_tokens)));
}

short DTM_LINE_NODE::get_num_modifiers() const
{
    return static_cast<short>(seg_count(m_tokens, modifiers_segment(m_tokens)));
}

/* The add, count and get operations of the five lists of lists share one
 * shape; the texts of their reports name the member they test. */
#define LINE_VEC_TEXT(m) "(vec_index < static_cast<DTM_SHORT>(" #m ".size())) && (vec_index >= 0)"
#define LINE_INDEX_TEXT(m)                                                                         \
    "(index < static_cast<DTM_SHORT>(" #m "[vec_index].size())) && (index >= 0)"

namespace {

size_t checked_vector(const DTM_LINE_TOKENS *t, int list, short vec_index, const char *vec_text)
{
    // The count fits a short thanks to LINE_LIST_LIMIT, so the comparison is signed and a negative
    // index fails the second test.
    DTM_CHECK(vec_index < static_cast<DTM_SHORT>(t->vectors[list]) && vec_index >= 0, vec_text);
    return vector_segment(t, list, static_cast<size_t>(vec_index));
}

const char *checked_token(const DTM_LINE_TOKENS *t, size_t segment, short index,
                          const char *index_text)
{
    DTM_CHECK(index < static_cast<DTM_SHORT>(seg_count(t, segment)) && index >= 0, index_text);
    return token(t, segment, static_cast<size_t>(index));
}

} // namespace

// member goes into the report text as a string and is never evaluated, so no data member of that
// name is needed.
#define LINE_LIST_FAMILY(name, list, member)                                                       \
    bool DTM_LINE_NODE::add_##name(const char *string, short vec_index)                            \
    {                                                                                              \
        add_to_vector(list, string, vec_index);                                                    \
        return true;                                                                               \
    }                                                                                              \
    short DTM_LINE_NODE::get_num_##name##_vectors() const                                          \
    {                                                                                              \
        return static_cast<short>(m_tokens->vectors[list]);                                        \
    }                                                                                              \
    short DTM_LINE_NODE::get_num_##name##s(short vec_index) const                                  \
    {                                                                                              \
        return static_cast<short>(seg_count(                                                       \
            m_tokens, checked_vector(m_tokens, list, vec_index, LINE_VEC_TEXT(member))));          \
    }

LINE_LIST_FAMILY(delay, LIST_DELAYS, m_delays)
LINE_LIST_FAMILY(scaler, LIST_SCALERS, m_scalers)
LINE_LIST_FAMILY(offset, LIST_OFFSETS, m_offsets)
LINE_LIST_FAMILY(bin, LIST_BINS, m_bins)
LINE_LIST_FAMILY(version, LIST_VERSIONS, m_versions)

const char *DTM_LINE_NODE::get_delay(short index, short vec_index) const
{
    // Unlike the copying getters below, this returns a pointer into the block. It holds until the
    // node is changed, compacted or destroyed.
    return checked_token(m_tokens,
                         checked_vector(m_tokens, LIST_DELAYS, vec_index, LINE_VEC_TEXT(m_delays)),
                         index, LINE_INDEX_TEXT(m_delays));
}

#define LINE_LIST_COPY_GET(name, list, member)                                                     \
    MEM_STL_STRING DTM_LINE_NODE::get_##name(short index, short vec_index) const                   \
    {                                                                                              \
        return MEM_STL_STRING(checked_token(                                                       \
            m_tokens, checked_vector(m_tokens, list, vec_index, LINE_VEC_TEXT(member)), index,     \
            LINE_INDEX_TEXT(member)));                                                             \
    }

LINE_LIST_COPY_GET(scaler, LIST_SCALERS, m_scalers)
LINE_LIST_COPY_GET(offset, LIST_OFFSETS, m_offsets)
LINE_LIST_COPY_GET(bin, LIST_BINS, m_bins)
LINE_LIST_COPY_GET(version, LIST_VERSIONS, m_versions)

bool DTM_LINE_NODE::add_parent(const char *string)
{
    add_to_plain(false, string);
    return true;
}

bool DTM_LINE_NODE::add_modifier(const char *string)
{
    add_to_plain(true, string);
    return true;
}

MEM_STL_STRING DTM_LINE_NODE::get_parent(short index) const
{
    return MEM_STL_STRING(
        checked_token(m_tokens, parents_segment(m_tokens), index,
                      "(index < static_cast<DTM_SHORT>(m_parents.size())) && (index >= 0)"));
}

MEM_STL_STRING DTM_LINE_NODE::get_modifier(short index) const
{
    return MEM_STL_STRING(
        checked_token(m_tokens, modifiers_segment(m_tokens), index,
                      "(index < static_cast<DTM_SHORT>(m_modifiers.size())) && (index >= 0)"));
}

/* ---- the archive's form ---- */

DTM_LINE_NODE::FIELDS DTM_LINE_NODE::get_fields() const
{
    FIELDS f;
    f.description = get_description();
    f.id = get_id();
    DTM_TOKEN_LISTS *lists[LIST_KINDS] = {&f.delays, &f.scalers, &f.offsets, &f.bins, &f.versions};
    for (int l = 0; l < LIST_KINDS; l++) {
        // Empty inner lists are kept, so vector indices mean the same in the fields as in the
        // node.
        lists[l]->resize(m_tokens->vectors[l]);
        for (size_t v = 0; v < lists[l]->size(); v++) {
            size_t s = vector_segment(m_tokens, l, v);
            for (size_t i = 0; i < seg_count(m_tokens, s); i++)
                (*lists[l])[v].emplace_back(token(m_tokens, s, i));
        }
    }
    for (size_t i = 0; i < seg_count(m_tokens, parents_segment(m_tokens)); i++)
        f.parents.emplace_back(token(m_tokens, parents_segment(m_tokens), i));
    for (size_t i = 0; i < seg_count(m_tokens, modifiers_segment(m_tokens)); i++)
        f.modifiers.emplace_back(token(m_tokens, modifiers_segment(m_tokens), i));
    return f;
}

namespace {

// Texts in a block end at their first NUL, so a string with one inside would come back cut short.
bool storable(const MEM_STL_STRING &s)
{
    return s.find('\0') == MEM_STL_STRING::npos;
}

bool storable(const DTM_TOKEN_LIST &list)
{
    return list.size() <= LINE_LIST_LIMIT &&
           std::all_of(list.begin(), list.end(),
                       [](const MEM_STL_STRING &s) { return storable(s); });
}

bool storable(const DTM_TOKEN_LISTS &lists)
{
    return lists.size() <= LINE_LIST_LIMIT &&
           std::all_of(lists.begin(), lists.end(),
                       [](const DTM_TOKEN_LIST &l) { return storable(l); });
}

} // namespace

// Everything is tested before the node is touched, so a false result leaves it as it was. The line
// number, the marks and the description flag are not part of the replacement.
bool DTM_LINE_NODE::set_fields(const FIELDS &f)
{
    const DTM_TOKEN_LISTS *lists[LIST_KINDS] = {&f.delays, &f.scalers, &f.offsets, &f.bins,
                                                &f.versions};
    for (const DTM_TOKEN_LISTS *l : lists)
        if (!storable(*l))
            return false;
    if (!storable(f.description) || !storable(f.id) || !storable(f.parents) ||
        !storable(f.modifiers))
        return false;
    release_tokens();
    replace_single(SEG_ID, f.id.c_str());
    replace_single(SEG_DESCRIPTION, f.description.c_str());
    for (int l = 0; l < LIST_KINDS; l++) {
        // Creates the inner lists up front, since trailing empty ones would not arise from adding
        // texts.
        add_vectors(l, lists[l]->size(), 0);
        for (size_t v = 0; v < lists[l]->size(); v++)
            for (const MEM_STL_STRING &tok : (*lists[l])[v])
                add_to_vector(l, tok.c_str(), static_cast<short>(v));
    }
    for (const MEM_STL_STRING &p : f.parents)
        add_to_plain(false, p.c_str());
    for (const MEM_STL_STRING &m : f.modifiers)
        add_to_plain(true, m.c_str());
    // Trims the room left from filling; with no store the block stays the node's own.
    compact(nullptr);
    return true;
}

/* ---- the dump ---- */

namespace {

void dump_segment(std::ostream &os, const DTM_LINE_TOKENS *t, size_t s)
{
    // Steps through the texts once instead of calling token(), which would start again from the
    // front for each.
    const char *p = text(t) + seg_start(t, s);
    for (uint32_t i = seg_count(t, s); i > 0; i--) {
        size_t len = std::strlen(p);
        os.write(p, static_cast<std::streamsize>(len));
        os << ' ';
        p += len + 1;
    }
}

void dump_group(std::ostream &os, const char *keyword, const DTM_LINE_TOKENS *t, int list, size_t j)
{
    // A kind may have fewer vectors than there are delay vectors. A missing or empty one prints
    // nothing, not even its keyword or separator.
    if (j >= t->vectors[list])
        return;
    size_t s = vector_segment(t, list, j);
    if (seg_count(t, s) == 0)
        return;
    os << keyword << ' ';
    dump_segment(os, t, s);
    os << "|| ";
}

} // namespace

void DTM_LINE_NODE::dump_node(std::ostream &os)
{
    const DTM_LINE_TOKENS *t = m_tokens;
    if (m_is_description) {
        os << m_line_number << ": DESCRIPTION: \"" << get_description() << "\" ";
        dump_segment(os, t, parents_segment(t));
        os << "|| ";
        dump_segment(os, t, modifiers_segment(t));
        os << '\n';
        return;
    }
    const char *id = get_id();
    // One output line per delay vector, those after the first indented by a tab, with parents and
    // modifiers repeated on each. A node that is no description and has no delay vectors prints
    // nothing.
    for (size_t j = 0; j < t->vectors[LIST_DELAYS]; j++) {
        if (j > 0)
            os << '\t';
        os << m_line_number << ": ";
        if (*id)
            os << id << " :: ";
        dump_group(os, "scaler", t, LIST_SCALERS, j);
        dump_group(os, "offset", t, LIST_OFFSETS, j);
        dump_group(os, "bin", t, LIST_BINS, j);
        dump_group(os, "version", t, LIST_VERSIONS, j);
        // Catches the empty vectors that add_to_vector() leaves when an index was skipped.
        DTM_CHECK(this->get_num_delays(static_cast<short>(j)) > 0, "this->get_num_delays(j) > 0");
        dump_segment(os, t, vector_segment(t, LIST_DELAYS, j));
        os << "|| ";
        dump_segment(os, t, parents_segment(t));
        os << "|| ";
        dump_segment(os, t, modifiers_segment(t));
        os << '\n';
    }
}
