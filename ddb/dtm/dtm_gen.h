/*
 * dtm_gen: from DMF text to checked line lists.  DTM_LINE_NODE holds one
 * parsed DMF line as text tokens; DTM_FACTORY reads DMF files into doubly
 * linked lists of line nodes, rearranges and merges them, evaluates their
 * delay expressions and checks that every line can be placed in a timing
 * tree.  Every error goes to MSG_INTERNAL_ERROR::report and ends the run.
 *
 * The caller owns a list the factory returns: each node is released with
 * delete, after it has been walked past (a node never unlinks itself).
 */
#ifndef DTM_GEN_H
#define DTM_GEN_H

#include "dtm_defs.h"
#include "dtm_node.h"

#include <bitset>
#include <cstring>
#include <ostream>
#include <string>
#include <string_view>

/* The persisted form of a line's token lists. */
typedef MEM_STL_VECTOR<MEM_STL_STRING> DTM_TOKEN_LIST;
typedef MEM_STL_VECTOR<DTM_TOKEN_LIST> DTM_TOKEN_LISTS;

struct DTM_LINE_CHUNK;
struct DTM_LINE_TOKENS;

/* Storage that a reader packs the texts of its lines into: large tracked
 * chunks, each shared by the lines packed into it and freed with the last
 * of them (or with the store, when no line took room in it).  A line
 * packed here never holds spare room, and a chunk stays whole while any of
 * its lines lives. */
class DTM_LINE_STORE {
public:
    DTM_LINE_STORE() : m_open(nullptr) {}
    ~DTM_LINE_STORE();
    DTM_LINE_STORE(const DTM_LINE_STORE &) = delete;
    DTM_LINE_STORE &operator=(const DTM_LINE_STORE &) = delete;

    /* bytes (a multiple of 4) in the open chunk, which then counts one
     * more user, set into *chunk; null when bytes is more than a chunk
     * holds. */
    void *take(size_t bytes, DTM_LINE_CHUNK **chunk);
    /* Drops a user of chunk: the last one frees it. */
    static void release(DTM_LINE_CHUNK *chunk);

private:
    DTM_LINE_CHUNK *m_open;
};

/* One parsed DMF line.  Its texts (identifier, description and every token
 * of every list) lie in one block of its own; the pointers that get_id and
 * get_delay hand out point into it and stay valid while the node lives and
 * is not changed. */
class DTM_LINE_NODE : public PDB_OBJECT<DTM_LINE_NODE> {
public:
    DTM_LINE_NODE();
    ~DTM_LINE_NODE();
    DTM_LINE_NODE(const DTM_LINE_NODE &) = delete;
    DTM_LINE_NODE &operator=(const DTM_LINE_NODE &) = delete;

    int get_line_number() const { return m_line_number; }
    void set_line_number(int n) { m_line_number = n; }
    bool get_mark() const { return m_marked; }
    void set_mark(bool m) { m_marked = m; }
    bool is_description() const { return m_is_description; }
    MEM_STL_STRING get_description() const;
    /* Stores the text and makes this a description line. */
    void set_description(const char *text);
    /* The stored identifier itself ("" when the line has none). */
    const char *get_id() const { return m_has_id ? stored_id() : ""; }
    void set_id(const char *text);
    DTM_LINE_NODE *get_prev() const { return m_prev; }
    DTM_LINE_NODE *get_next() const { return m_next; }
    /* Set this node's link only; the other node is not touched. */
    void set_prev(DTM_LINE_NODE *p) { m_prev = p; }
    void set_next(DTM_LINE_NODE *n) { m_next = n; }

    short get_num_parents() const;
    short get_num_modifiers() const;
    short get_num_delay_vectors() const;
    short get_num_scaler_vectors() const;
    short get_num_offset_vectors() const;
    short get_num_bin_vectors() const;
    short get_num_version_vectors() const;

    /* Each appends a copy of string to inner list vec_index, creating the
     * missing inner lists empty first; returns true.  A null text, a
     * negative index or a list already at 32767 entries is reported. */
    bool add_delay(const char *string, short vec_index);
    bool add_scaler(const char *string, short vec_index);
    bool add_offset(const char *string, short vec_index);
    bool add_bin(const char *string, short vec_index);
    bool add_version(const char *string, short vec_index);
    bool add_parent(const char *string);
    bool add_modifier(const char *string);

    /* Sizes of inner list vec_index (reported when there is none). */
    short get_num_delays(short vec_index) const;
    short get_num_scalers(short vec_index) const;
    short get_num_offsets(short vec_index) const;
    short get_num_bins(short vec_index) const;
    short get_num_versions(short vec_index) const;

    /* Element index of inner list vec_index; the vector index is tested
     * first.  get_delay gives the stored token itself. */
    const char *get_delay(short index, short vec_index) const;
    MEM_STL_STRING get_scaler(short index, short vec_index) const;
    MEM_STL_STRING get_offset(short index, short vec_index) const;
    MEM_STL_STRING get_bin(short index, short vec_index) const;
    MEM_STL_STRING get_version(short index, short vec_index) const;
    MEM_STL_STRING get_parent(short index) const;
    MEM_STL_STRING get_modifier(short index) const;

    /* Gives back the room kept for growth: with a store, the texts move
     * into it (unless they are too large for its chunks).  The reader packs
     * every line it reads, since a list of many lines is held whole until
     * it is converted. */
    void compact(DTM_LINE_STORE *store);

    /* The node in the text form of the ".trf_line" dump. */
    void dump_node(std::ostream &os);

    /* Persistence: m_next owns the rest of a list, m_prev is a plain link. */
    void serialize(PDB_SEGMENT &segment);
    void operator<<(PDB_DDB_SEGMENT &segment);
    void operator<<(const PDB_SET_LAST_THIS_PTR &p);
    static PDB_CLASS_INFO *pdb_class_info();
    static unsigned pdb_class_body_hash();
    bool is_auto_match_pdb_xfr(DTM_LINE_NODE *other, PDB_MATCH_DATA *data) const;
    static PDB_BASE_CLASS_THUNK<DTM_LINE_NODE> s_base_thunk;

private:
    /* The texts as the archive holds them. */
    struct FIELDS {
        MEM_STL_STRING description;
        MEM_STL_STRING id;
        DTM_TOKEN_LISTS delays;
        DTM_TOKEN_LIST parents;
        DTM_TOKEN_LIST modifiers;
        DTM_TOKEN_LISTS scalers;
        DTM_TOKEN_LISTS offsets;
        DTM_TOKEN_LISTS bins;
        DTM_TOKEN_LISTS versions;
    };
    FIELDS get_fields() const;
    /* Replaces the texts; false (nothing changed) when a list holds more
     * than 32767 entries or a text holds a NUL. */
    bool set_fields(const FIELDS &fields);

    /* string, or a copy of it in copy when it lies in this node's block,
     * which moves as the node changes. */
    const char *outside(const char *string, std::string &copy) const;
    /* Makes count inner lists of kind list (the missing ones empty), with
     * room for extra_text more bytes of text. */
    void add_vectors(int list, size_t count, size_t extra_text);
    void add_to_vector(int list, const char *string, short vec_index);
    void add_to_plain(bool modifiers, const char *string);
    /* Replaces the one text of the identifier or description list. */
    void replace_single(size_t segment, const char *text);
    /* Appends text (len bytes with its NUL) to list segment. */
    void append(size_t segment, const char *text, size_t len);
    /* The node's own block, with room for extra_text more bytes of text
     * and extra_segments more lists. */
    DTM_LINE_TOKENS *writable(size_t extra_text, size_t extra_segments);
    void reallocate(size_t text_capacity, size_t table_capacity);
    void release_tokens();
    const char *stored_id() const;

    int m_line_number;
    bool m_marked;
    bool m_is_description;
    /* The block holds an identifier: the passes over a whole list ask
     * every line for it, and most have none. */
    bool m_has_id;
    DTM_LINE_NODE *m_prev;
    DTM_LINE_NODE *m_next;
    /* Never null: a node without texts points to one shared empty block. */
    DTM_LINE_TOKENS *m_tokens;
    /* The store chunk m_tokens lies in; null for a block of its own. */
    DTM_LINE_CHUNK *m_chunk;
};

/* A hash table in one block of slots (open addressing, linear probing):
 * no allocation per entry, which the tables over every line of a large
 * list would otherwise make by the hundred thousand.  KEY's default value
 * is the free slot (a key in use never equals it); HASH hashes a key. */
template <class KEY, class VALUE, class HASH> class DTM_FLAT_MAP {
public:
    /* Room for n entries before the table grows. */
    void reserve(size_t n)
    {
        if (n > room())
            rehash(n);
    }
    /* Forgets every entry and gives back the block. */
    void clear()
    {
        MEM_STL_VECTOR<SLOT>().swap(m_slots);
        m_used = 0;
    }
    /* The value of key; null when it has none. */
    const VALUE *find(const KEY &key) const
    {
        if (m_slots.empty())
            return nullptr;
        const SLOT &s = m_slots[locate(key)];
        return s.key == KEY() ? nullptr : &s.value;
    }
    /* The value of key, made VALUE() first when the key is new; *made
     * tells which.  The reference lasts until the next insert. */
    VALUE &insert(const KEY &key, bool *made)
    {
        if (m_used + 1 > room())
            rehash(2 * (m_used + 1));
        SLOT &s = m_slots[locate(key)];
        *made = s.key == KEY();
        if (*made) {
            s.key = key;
            s.value = VALUE();
            m_used++;
        }
        return s.value;
    }

private:
    struct SLOT {
        KEY key;
        VALUE value;
    };
    /* Entries the slots take before the table grows: three in four. */
    size_t room() const { return m_slots.size() / 4 * 3; }
    /* The slot of key, or the free slot where it belongs. */
    size_t locate(const KEY &key) const
    {
        size_t mask = m_slots.size() - 1;
        size_t i = HASH()(key) & mask;
        while (!(m_slots[i].key == KEY()) && !(m_slots[i].key == key))
            i = (i + 1) & mask;
        return i;
    }
    void rehash(size_t entries)
    {
        size_t size = 16;
        while (size / 4 * 3 < entries)
            size *= 2;
        MEM_STL_VECTOR<SLOT> old(size);
        old.swap(m_slots);
        for (const SLOT &s : old)
            if (!(s.key == KEY()))
                m_slots[locate(s.key)] = s;
    }
    MEM_STL_VECTOR<SLOT> m_slots;
    size_t m_used = 0;
};

/* A line and one of its delay vectors. */
struct DTM_LINE_VECTOR {
    const DTM_LINE_NODE *line = nullptr;
    DTM_SHORT vec = 0;
    bool operator==(const DTM_LINE_VECTOR &o) const { return line == o.line && vec == o.vec; }
};
struct DTM_LINE_VECTOR_HASH {
    size_t operator()(const DTM_LINE_VECTOR &k) const
    {
        // Nodes lie 16 bytes apart at least, and the table takes the low
        // bits: every bit of the address is mixed into them.
        uint64_t h = reinterpret_cast<uintptr_t>(k.line) ^ static_cast<uint16_t>(k.vec);
        h ^= h >> 33;
        h *= 0xFF51AFD7ED558CCDull;
        h ^= h >> 33;
        return static_cast<size_t>(h);
    }
};
/* A line's identifier, as the line holds it, with its hash: a probe
 * reads a line's text only when the hashes agree.  A null text is the
 * free slot. */
struct DTM_ID_TEXT {
    const char *text = nullptr;
    size_t hash = 0;
    static DTM_ID_TEXT of(const char *t)
    {
        DTM_ID_TEXT k;
        k.text = t;
        k.hash = std::hash<std::string_view>()(std::string_view(t));
        return k;
    }
    bool operator==(const DTM_ID_TEXT &o) const
    {
        return hash == o.hash &&
               (text == o.text || (text && o.text && std::strcmp(text, o.text) == 0));
    }
};
struct DTM_ID_TEXT_HASH {
    size_t operator()(const DTM_ID_TEXT &k) const { return k.hash; }
};
/* The identifiers of a line list: each identifier's line (null when
 * several lines have it), and the characters identifiers begin with. */
struct DTM_ID_INDEX {
    DTM_FLAT_MAP<DTM_ID_TEXT, const DTM_LINE_NODE *, DTM_ID_TEXT_HASH> lines;
    std::bitset<256> starts;
};

class DTM_FACTORY : public MEM_OBJECT {
public:
    static const char *const DTM_COMMON_TAG;
    static const char *const DTM_DEVICE_LISTING;
    static const char *const DTM_START_COMMON;
    static const char *const DTM_END_COMMON;
    static const char *const DTM_START_DIE;
    static const char *const DTM_END_DIE;

    DTM_FACTORY();
    ~DTM_FACTORY();
    DTM_FACTORY(const DTM_FACTORY &) = delete;
    DTM_FACTORY &operator=(const DTM_FACTORY &) = delete;

    void set_amendment() { m_amendment = true; }
    bool get_amendment() const { return m_amendment; }

    /* Appends the names of the file's device listing to devices. */
    void get_device_listing(const char *in_file, MEM_STL_VECTOR<MEM_STL_STRING> &devices) const;
    /* Reads a file without sections; with dump, writes in_file +
     * ".trf_line".  Null when the file cannot be opened or yields no line. */
    DTM_LINE_NODE *build_line_nodes(const char *in_file, bool dump) const;

    /* Reads, checks and converts a DMF file into root (null: a new root),
     * which is returned; with write_trf_line and write_trf, writes
     * in_file + ".trf_line" after reading and in_file + ".trf" after the
     * conversion.  device_name (null: the whole file) selects a section
     * with the common one.  Never null: every failure ends the run. */
    DTM_NODE *build_nodes(DTM_NODE *root, const char *in_file, bool write_trf, bool write_trf_line,
                          MEM_STL_STRING *device_name) const;
    DTM_NODE *build_nodes(const char *in_file, MEM_STL_STRING *device_name, bool write_trf,
                          bool write_trf_line) const;
    DTM_NODE *build_nodes(const char *in_file, bool write_trf, bool write_trf_line) const;

protected:
    /* Parses one line (the buffer is overwritten); returns the new last
     * node, or prev when the line yields none. */
    DTM_LINE_NODE *parse_a_line(DTM_LINE_NODE *prev, char *line, int line_number) const;
    /* The first node of the file's list; null when it cannot be opened or
     * yields no line. */
    DTM_LINE_NODE *parse_file(const char *in_file) const;
    /* The common section and the named device's section of a sectioned
     * file. */
    DTM_LINE_NODE *parse_file_advanced(const char *in_file, MEM_STL_STRING *device_name) const;

    /* List order: sort_line_nodes keeps it and gives the first node. */
    DTM_LINE_NODE *sort_line_nodes(DTM_LINE_NODE *last) const;
    void swap_nodes(DTM_LINE_NODE *x, DTM_LINE_NODE *y) const;
    short find_sort_subset(DTM_LINE_NODE *begin, short index, bool by_parents) const;
    DTM_LINE_NODE *bubble_sort(DTM_LINE_NODE *begin, short list_length, short index,
                               bool by_parents) const;
    bool consolidate(DTM_LINE_NODE *begin) const;

    /* One expression from position pos of delay vector vec_index; pos is
     * left on the token after it. */
    double extract_float(DTM_LINE_NODE *node, DTM_SHORT &pos, DTM_SHORT vec_index) const;
    int extract_long(DTM_LINE_NODE *node, DTM_SHORT &pos, DTM_SHORT vec_index) const;
    bool extract_bool(DTM_LINE_NODE *node, DTM_SHORT &pos, bool is_int, DTM_SHORT vec_index) const;
    /* Forgets the values of referenced lines kept by extract_float and the
     * index of identifiers; a new line list must not meet either of an old
     * one. */
    void clear_expression_cache() const;
    /* Starts afresh, as clear_expression_cache does, and indexes the
     * identifiers of the list from head, so that extract_float finds the
     * line a reference names without walking the list; it finds the same
     * line the walk would.  The list must not change until
     * clear_expression_cache. */
    void index_identifiers(DTM_LINE_NODE *head) const;

    bool check_legality(const DTM_LINE_NODE *begin) const;
    bool check_exp_legality(const DTM_LINE_NODE *begin) const;
    bool check_delay_info_legality(const DTM_LINE_NODE *node) const;
    bool check_p2p_legality(const DTM_LINE_NODE *temp) const;
    bool check_io_standard_legality(const DTM_LINE_NODE *temp) const;
    bool check_table_legality(const DTM_LINE_NODE *temp) const;
    bool check_float_table_legality(const DTM_LINE_NODE *temp) const;
    bool check_micro_legality(const DTM_LINE_NODE *temp) const;
    bool check_rc_legality(const DTM_LINE_NODE *temp) const;
    bool check_re_legality(const DTM_LINE_NODE *temp) const;
    bool check_re_table_legality(const DTM_LINE_NODE *temp) const;
    bool check_ff_legality(const DTM_LINE_NODE *temp) const;
    bool check_output_port_re_legality(const DTM_LINE_NODE *temp) const;
    bool check_re_input_port_legality(const DTM_LINE_NODE *temp) const;
    bool check_integer_legality(const DTM_LINE_NODE *temp) const;

    /* Conversion of a checked list into the tree under node (null: a new
     * root of identifier 49); returns the root. */
    DTM_NODE *convert(DTM_LINE_NODE *begin, DTM_NODE *node) const;
    void add_description(DTM_LINE_NODE *line_node, DTM_NODE *node) const;
    void add_micro(DTM_LINE_NODE *line_node, DTM_NODE *node) const;
    void add_table(DTM_LINE_NODE *line_node, DTM_NODE *node) const;
    void add_io_standard(DTM_LINE_NODE *line_node, DTM_NODE *node) const;
    void add_float_table(DTM_LINE_NODE *line_node, DTM_NODE *node) const;
    void add_ff(DTM_LINE_NODE *line_node, DTM_NODE *node) const;
    void add_re(DTM_LINE_NODE *line_node, DTM_NODE *node) const;
    void add_re_table(DTM_LINE_NODE *line_node, DTM_NODE *node) const;
    void add_re_input_port(DTM_LINE_NODE *line_node, DTM_NODE *node) const;
    void add_output_port_re(DTM_LINE_NODE *line_node, DTM_NODE *node) const;
    void add_rc(DTM_LINE_NODE *line_node, DTM_NODE *node) const;
    void add_p2p(DTM_LINE_NODE *line_node, DTM_NODE *node) const;
    void add_integer(DTM_LINE_NODE *line_node, DTM_NODE *node) const;
    void add_general_param(DTM_LINE_NODE *line_node, DTM_NODE *node) const;

private:
    /* check_legality, which also fills ids (emptied first) with the
     * identifiers of the list: one line each in a list that passes. */
    bool check_lines(const DTM_LINE_NODE *begin, DTM_ID_INDEX &ids) const;
    /* The identifier checks of one line, given the next line of the list
     * that has the same identifier (null: none after it). */
    bool check_identifier(const DTM_LINE_NODE *line, const DTM_LINE_NODE *same_after) const;
    double reference_value(DTM_LINE_NODE *node, DTM_LINE_NODE *target, DTM_SHORT vec_index) const;
    /* The line a reference token of node names: the nearest after node with
     * that identifier, else the nearest before it; null for none. */
    DTM_LINE_NODE *find_reference(DTM_LINE_NODE *node, const char *token) const;

    bool m_amendment;
    /* Where parse_a_line packs its lines during one read of a file; null
     * otherwise (a line then keeps a block of its own). */
    mutable DTM_LINE_STORE *m_line_store;
    /* Values of referenced lines by (line, vector), and the depth of the
     * reference chain being evaluated. */
    mutable DTM_FLAT_MAP<DTM_LINE_VECTOR, double, DTM_LINE_VECTOR_HASH> m_reference_values;
    mutable int m_reference_depth;
    /* From index_identifiers (or the legality pass of a build): a line
     * that several lines' identifier names is found by walking, and most
     * operand tokens are numbers, which name no line in a checked list and
     * are told apart by their first character without hashing. */
    mutable DTM_ID_INDEX m_identifiers;
    mutable bool m_identifiers_indexed;
};

/* Deepest chain of references one expression may follow. */
constexpr int DTM_MAX_REFERENCE_DEPTH = 1000;

/* The library's one reading of an integer token: sign and decimal digits,
 * like atol, saturated to the 32-bit range. */
int dtm_token_to_int(const char *text);
/* The one reading of a floating token: the longest prefix of sign,
 * decimal digits, fraction and exponent (no hexadecimal, infinity or NaN
 * forms); 0 without one. */
double dtm_token_to_double(const char *text);

#endif
