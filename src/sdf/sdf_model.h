/*
** The SDF timing model: what the grammar actions fill while an SDF file is
** parsed and what the compiled-file writer reads.  It owns the parse
** context, the three bump allocators (the model arena, the short-lived
** parse memory and the memory of condition trees), the global name table,
** the value table, the scope tree with its port nodes and annotation
** nodes, the port sets and the counters.  Every table is a chained hash
** table with prime growth and head insertion; scope children are a list
** up to 5 and a table from the 6th on.  One run, one thread: the state is
** process-wide; sdf_model_reset drops it (tests run several parses).
*/
#ifndef KVO_SDF_MODEL_H
#define KVO_SDF_MODEL_H

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

/* The compiled file keeps a node's depth in 16 bits: a longer instance
** path is refused. */
enum { SDF_MAX_PATH = 65535 };

/* Annotation kinds (the codes of the compiled file). */
enum SdfKind {
    SDF_PATHPULSE = 0,
    SDF_PATHPULSEPERCENT = 1,
    SDF_IOPATH = 2,
    SDF_PORT = 3,
    SDF_INTERCONNECT = 4,
    SDF_NETDELAY = 5,
    SDF_DEVICE = 6,
    SDF_SETUP = 7,
    SDF_HOLD = 9,
    SDF_SETUPHOLD = 11,
    SDF_RECOVERY = 12,
    SDF_SKEW = 13,
    SDF_BIDIRECTSKEW = 14,
    SDF_WIDTH = 15,
    SDF_PERIOD = 16,
    SDF_NOCHANGE = 17,
    SDF_REMOVAL = 18,
    SDF_RECREM = 19,
    SDF_TIMESKEW = 20,
    SDF_FULLSKEW = 21,
    SDF_FIRST_TIMING_CHECK = SDF_SETUP
};
const char *sdf_kind_name(int kind);

/* Edge codes. */
enum {
    SDF_EDGE_01 = 0,
    SDF_EDGE_10 = 1,
    SDF_EDGE_0Z = 2,
    SDF_EDGE_Z1 = 3,
    SDF_EDGE_1Z = 4,
    SDF_EDGE_Z0 = 5,
    SDF_EDGE_POSEDGE = 12,
    SDF_EDGE_NEGEDGE = 13,
    SDF_EDGE_NONE = 14
};

/* Scope and port node flags. */
enum : uint32_t {
    SDF_N_PATH_END = 0x1,
    SDF_N_PORT = 0x2,
    SDF_N_CONTINUES = 0x4,
    SDF_N_DUMMY = 0x8,
    SDF_N_WILD_FIRST = 0x10,
    SDF_N_WILD_LATER = 0x20,
    SDF_N_DEVICE = 0x100,
    SDF_N_ZERO_VALUES = 0x200,
    SDF_N_BIT = 0x400,
    SDF_N_IOPATH_BUS = 0x400,
    SDF_N_PART = 0x800,
    SDF_N_OTHER_BUS = 0x800,
    SDF_N_ASCENDING = 0x1000,
    SDF_N_ANNOTATED = 0x1000,
    SDF_N_DESCENDING = 0x2000,
    SDF_N_PORT_DELAY = 0x4000,
    SDF_N_IC_SOURCE = 0x8000,
    SDF_N_DEVICE_PORT = 0x10000,
    SDF_N_RETAIN_IN = 0x20000,
    SDF_N_RETAIN_OUT = 0x40000
};

/* Annotation node flags. */
enum : uint16_t {
    SDF_A_INCREMENT = 0x1,
    SDF_A_CONDELSE = 0x2,
    SDF_A_WILDCARD = 0x4,
    SDF_A_SCOND = 0x8,
    SDF_A_NEGATED = 0x40,
    SDF_A_LIMITS = 0x100,
    SDF_A_RETAIN = 0x2000
};
/* Endpoint flags. */
enum : uint32_t { SDF_E_NEGATED = 0x40, SDF_E_PREFIX = 0x80 };

/* Pool identities. */
enum { SDF_POOL_NONE = 0, SDF_POOL_SDF = 1, SDF_POOL_DELAY = 2, SDF_POOL_INCR = 3 };

/* Condition-token operator codes; the rest of the token kinds follow. */
enum {
    SDF_OP_PLUS = 0,
    SDF_OP_MINUS,
    SDF_OP_MUL,
    SDF_OP_DIV,
    SDF_OP_MOD,
    SDF_OP_EQ,
    SDF_OP_NE,
    SDF_OP_EQ3,
    SDF_OP_NE3,
    SDF_OP_AND,
    SDF_OP_OR,
    SDF_OP_LT,
    SDF_OP_LE,
    SDF_OP_GT,
    SDF_OP_GE,
    SDF_OP_BAND,
    SDF_OP_BOR,
    SDF_OP_BXOR,
    SDF_OP_BXNOR,
    SDF_OP_SHR,
    SDF_OP_SHL,
    SDF_OP_NOT,
    SDF_OP_BNOT,
    SDF_OP_NAND,
    SDF_OP_NOR,
    SDF_OP_XNOR,
    SDF_OP_OPEN,
    SDF_OP_CLOSE,
    SDF_OP_QUESTION,
    SDF_OP_COLON,
    SDF_OP_COMMA,
    SDF_OP_LBRACE,
    SDF_OP_RBRACE,
    SDF_OP_COUNT
};

struct SdfName {
    SdfName *next; /* hash chain */
    uint32_t hash;
    uint8_t referenced;
    uint32_t length;
    uint8_t slot[8]; /* the writer's name slot */
    char text[1];    /* length + 1 bytes */
};

struct SdfPortSet;
struct SdfChildTable;
struct SdfTable;
struct SdfScope;

/* A port node (SDF_N_PORT), and the head of a scope node: the part that a
** parent's children list or table holds.  Port nodes are only this, so the
** many ports of a design cost less than half a scope each. */
struct SdfNode {
    SdfNode *next; /* sibling: parent's list or table chain */
    SdfName *name; /* none for the root */
    uint32_t flags;
    uint32_t hash;
    SdfScope *parent; /* none for the root */
};

/* A scope node. */
struct SdfScope : SdfNode {
    uint32_t child_count;
    uint32_t annotation_count;
    int32_t min_line; /* -1 until first use */
    int32_t instance_index;
    SdfNode *children;          /* while child_count <= 5 */
    SdfChildTable *child_table; /* from the 6th child on */
    SdfPortSet *port_set;
};

/* A child that is not a port is a scope. */
inline SdfScope *sdf_as_scope(SdfNode *node)
{
    return node && !(node->flags & SDF_N_PORT) ? static_cast<SdfScope *>(node) : nullptr;
}
inline const SdfScope *sdf_as_scope(const SdfNode *node)
{
    return node && !(node->flags & SDF_N_PORT) ? static_cast<const SdfScope *>(node) : nullptr;
}

/* Value record: count n (1, 2, 3, 6 or 12), limits flag, null masks of
** delays, reject and error limits, then n delays (3 x n values with
** limits).  The first 8 + 8 x n bytes from count on are what the hash
** reads. */
struct SdfValues {
    SdfValues *next; /* value-table chain */
    uint32_t hash;
    uint8_t count;
    uint8_t limits;
    uint16_t mask[3];
    double v[1];
};

/* An endpoint's bits; its port node (whose parent is the scope), or none,
** is in the annotation's port array. */
struct SdfEndpoint {
    uint8_t flags; /* SDF_E_NEGATED, SDF_E_PREFIX */
    uint8_t edge;
    uint8_t cond_code;
};

/* What few annotations carry: condition texts, the ports that the
** endpoints' conditions test, RETAIN values. */
struct SdfAnnotationExtra {
    SdfName *cond1, *cond2;
    SdfName *cond_port[2];
    SdfValues *retain;
};

struct SdfAnnotation {
    uint8_t kind;
    uint8_t cond_code;
    uint16_t flags;
    int32_t line;
    SdfNode *port[2]; /* the endpoints' ports */
    SdfValues *values;
    SdfAnnotationExtra *extra; /* none when all of it is absent */
    /* Behind the pointers, where the two fit in 8 bytes: an annotation of
    ** 48 bytes, not 56 (a large design holds hundreds of thousands). */
    SdfEndpoint ep[2];
};

inline SdfName *sdf_cond1(const SdfAnnotation *a)
{
    return a->extra ? a->extra->cond1 : nullptr;
}
inline SdfName *sdf_cond2(const SdfAnnotation *a)
{
    return a->extra ? a->extra->cond2 : nullptr;
}
inline SdfName *sdf_cond_port(const SdfAnnotation *a, int endpoint)
{
    return a->extra ? a->extra->cond_port[endpoint] : nullptr;
}
inline SdfValues *sdf_retain(const SdfAnnotation *a)
{
    return a->extra ? a->extra->retain : nullptr;
}
/* The scope of an endpoint's port, or none. */
inline SdfScope *sdf_endpoint_scope(const SdfAnnotation *a, int endpoint)
{
    return a->port[endpoint] ? a->port[endpoint]->parent : nullptr;
}
/* The scope that an annotation belongs to: an INTERCONNECT's destination
** scope, otherwise the scope of its first port. */
SdfScope *sdf_annotation_scope(const SdfAnnotation *a);

/* Annotations are kept in blocks in the order they were made, which is
** the order of their SDF lines. */
enum { SDF_ANNOTATIONS_PER_BLOCK = 1024 };
struct SdfAnnotationBlock {
    SdfAnnotationBlock *next;
    uint32_t count;
    SdfAnnotation items[SDF_ANNOTATIONS_PER_BLOCK];
};
extern SdfAnnotationBlock *sdf_annotation_blocks; /* the first */

struct SdfPortItem {
    SdfName *name;
    uint32_t flags; /* port flags without SDF_N_PORT */
    int32_t position;
};

struct SdfPortSet {
    SdfPortSet *next; /* port-set table chain */
    uint32_t hash;
    int32_t index;
    uint32_t count;
    SdfPortItem *items;
};

/* A chained table of records whose first two members are next and hash. */
struct SdfTable {
    uint32_t buckets;
    uint32_t count;
    void **heads;
};

/*
** Parse records.
*/

/* A list of two-word cells (element, next). */
struct SdfCell {
    void *item;
    SdfCell *next;
};
struct SdfList {
    SdfCell *first, *last;
};

struct SdfRange {
    int left, right; /* as written */
    int direction;   /* +1 left smaller, else -1 */
    int bit;         /* a bit select [i] rather than a range */
};

/* A scalar condition: port, optional ! or ~, or a comparison. */
struct SdfScalarCond {
    const char *port;
    SdfRange *range;
    int op;       /* -1 none, SDF_OP_NOT, SDF_OP_BNOT, SDF_OP_EQ, NE, EQ3, NE3 */
    int constant; /* 0, 1, or -1 none */
};

struct SdfPortRef {
    const char *name;
    SdfRange *range;
    SdfScalarCond *cond;
    SdfList prefix; /* path components (const char *) */
    int edge;
};

/* A condition token. */
struct SdfToken {
    int kind; /* an SDF_OP_ code, or SDF_TOK_PORT, SDF_TOK_CONST */
    const char *port;
    SdfRange *range;
    int constant;
};
enum { SDF_TOK_PORT = 100, SDF_TOK_CONST = 101 };

/* A selected value: a double or null. */
struct SdfRval {
    double value;
    int null;
};
/* One item of a delay list: a delay, with limits for IOPATH. */
struct SdfDelval {
    SdfRval delay, reject, error;
    int parts; /* 1 plain, 2 delay and reject, 3 all three */
};
struct SdfValueList {
    int count;
    SdfDelval items[12];
};

struct SdfEntry {
    int kind;
    uint8_t flags;             /* 0x1 INCREMENT, 0x4 CONDELSE, 0x80 RETAIN */
    uint8_t flags2;            /* 0x1 SCOND or CCOND */
    SdfList cond;              /* condition tokens of a COND delay entry */
    SdfScalarCond *check_cond; /* a timing check's outer COND */
    SdfPortRef *p1, *p2;
    SdfValues *values;
    SdfValues *retain;
    int line;
};
enum { SDF_ENTRY_INCREMENT = 0x1, SDF_ENTRY_CONDELSE = 0x4, SDF_ENTRY_RETAIN = 0x80 };

struct SdfCellContext {
    const char *cell_type;
    SdfList path;
    size_t path_length;
    int has_path;
    uint8_t flags;   /* 0x8 wildcard */
    SdfScope *scope; /* where the path leads, once an entry has walked it */
};

/* The parse context. */
struct SdfContext {
    const char *source;
    int divider;
    int timescale;
    int selection; /* 0 minimum, 1 typical, 2 maximum */
    double scale;
    int line;
    int o2o;
    int in_cell;   /* inside a CELL, from its CELLTYPE on */
    int in_block;  /* inside DELAY, TIMINGCHECK, TIMINGENV */
    int increment; /* inside an INCREMENT block */
    int syntax_error;
    int bad_timescale; /* a TIMESCALE that could not be read */
};
extern SdfContext sdf_ctx;

struct SdfCounters {
    uint32_t annotations, scopes, port_sets;
    uint32_t statements, null_statements, negative_limits;
    uint32_t max_depth;
    uint64_t name_table_size, port_set_table_size;
};
extern SdfCounters sdf_counters;

/* Set-up and tear-down. */
void sdf_model_init(const char *source, int selection, double scale, int o2o);
void sdf_model_reset(void);

/* Allocation. */
int sdf_pool_identity(const char *name);
void *sdf_pool_alloc(int identity, size_t size);
/* Parse records: short-lived memory inside timing blocks, else the arena. */
void *sdf_parse_alloc(size_t size);
void *sdf_arena_alloc(size_t size);
void *sdf_cond_alloc(size_t size);
void sdf_short_release(void);
void sdf_cond_release(void);
size_t sdf_arena_bytes(void);
size_t sdf_short_bytes(void);
[[noreturn]] void sdf_out_of_memory(size_t size);
/* realloc, or the out-of-memory stop above. */
void *sdf_checked_realloc(void *block, size_t size);
/* The allocation under sdf_checked_realloc: realloc; tests make it fail. */
extern void *(*sdf_realloc_function)(void *block, size_t size);

/* A growable array of plain records (pointers, bytes) on realloc, for the
** walks and tables that live outside the bump allocators; exhausted memory
** ends the run as theirs does.  A large one that a run fills once may take
** its capacity from the arena instead (reserve_in_arena). */
template <class T> class SdfArray {
public:
    SdfArray() = default;
    SdfArray(const SdfArray &) = delete;
    SdfArray &operator=(const SdfArray &) = delete;
    ~SdfArray()
    {
        if (!in_arena_)
            free(items_);
    }
    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    T *data() { return items_; }
    const T *data() const { return items_; }
    T &operator[](size_t i) { return items_[i]; }
    T &back() { return items_[size_ - 1]; }
    void push_back(const T &item)
    {
        reserve(size_ + 1);
        items_[size_++] = item;
    }
    void pop_back() { size_--; }
    void clear() { size_ = 0; }
    /* Gives the memory back. */
    void release()
    {
        if (!in_arena_)
            free(items_);
        items_ = nullptr;
        size_ = capacity_ = 0;
        in_arena_ = false;
    }
    /* Size n, the new records zero-filled. */
    void resize(size_t n)
    {
        reserve(n);
        if (n > size_)
            memset(static_cast<void *>(items_ + size_), 0, sizeof(T) * (n - size_));
        size_ = n;
    }
    void reserve(size_t n)
    {
        if (n <= capacity_)
            return;
        size_t grown = capacity_ < 16 ? 16 : capacity_ * 2;
        if (grown < n)
            grown = n;
        if (grown > SIZE_MAX / sizeof(T))
            sdf_out_of_memory(SIZE_MAX);
        if (in_arena_) {
            T *moved = static_cast<T *>(sdf_checked_realloc(nullptr, sizeof(T) * grown));
            memcpy(static_cast<void *>(moved), items_, sizeof(T) * size_);
            items_ = moved;
            in_arena_ = false;
        } else {
            items_ = static_cast<T *>(sdf_checked_realloc(items_, sizeof(T) * grown));
        }
        capacity_ = grown;
    }
    /* A capacity of n zeroed records, for an array that holds none yet,
    ** from the arena: its pages are huge ones on a large design, where the
    ** heap's would fault in one by one, and the model's reset gives them
    ** back.  Growing past n moves the records to the heap. */
    void reserve_in_arena(size_t n)
    {
        if (items_ || n == 0)
            return;
        if (n > SIZE_MAX / sizeof(T))
            sdf_out_of_memory(SIZE_MAX);
        items_ = static_cast<T *>(sdf_arena_alloc(sizeof(T) * n));
        capacity_ = n;
        in_arena_ = true;
    }
    size_t capacity() const { return capacity_; }

private:
    T *items_ = nullptr;
    size_t size_ = 0, capacity_ = 0;
    bool in_arena_ = false;
};

/* A text built piece by piece, always NUL-terminated. */
class SdfText {
public:
    SdfText() { clear(); }
    void clear()
    {
        bytes_.resize(1);
        bytes_[0] = 0;
    }
    size_t length() const { return bytes_.size() - 1; }
    const char *c_str() const { return bytes_.data(); }
    SdfText &append(const char *text, size_t n)
    {
        size_t at = length();
        bytes_.resize(at + n + 1);
        memcpy(bytes_.data() + at, text, n);
        bytes_[at + n] = 0;
        return *this;
    }
    SdfText &operator+=(const char *text) { return append(text, strlen(text)); }
    SdfText &operator+=(char c) { return append(&c, 1); }

private:
    SdfArray<char> bytes_;
};

/* The scanner's name values. */
const char *sdf_intern(const char *text);

/* The string hash with its 28-bit fold. */
uint32_t sdf_hash_step(uint32_t h, int c);
uint32_t sdf_hash_text(const char *text);

/* Global name table. */
SdfName *sdf_name_lookup(const char *text, int referenced);
extern SdfTable sdf_names;
extern SdfTable sdf_value_table;
extern SdfTable sdf_port_set_table;
extern SdfScope *sdf_root;

/* Parse lists. */
void sdf_list_push(SdfList *list, void *item);
void sdf_list_append(SdfList *list, SdfList *tail);
SdfList sdf_list_of(void *item);

/* Grammar actions. */
void sdf_cell_begin(const char *cell_type);
void sdf_cell_instance(SdfList *path);
void sdf_cell_wildcard(void);
void sdf_cell_end(void);
void sdf_block_begin(void);
void sdf_block_end(void);
SdfRange *sdf_range(int left, int right, int bit);
SdfPortRef *sdf_port_ref(const char *name, SdfRange *range);
SdfValues *sdf_values_from(const SdfValueList *list);
SdfEntry *sdf_entry(int kind, SdfPortRef *p1, SdfPortRef *p2, SdfValues *values);
void sdf_bind(SdfEntry *entry);
/* Messages of the actions, with the source name and current line. */
void sdf_action_message(int number);
/* Refuses the input at line with "** Error: SOURCE(LINE): message" on the
** transcript print, as a syntax error: only the first refusal or syntax
** error of a run is printed, and nothing is bound after it. */
void sdf_refuse_input(int line, const char *message);

/* After parsing. */
void sdf_build_port_sets(void);

/* Condition texts (for tests too). */
const char *sdf_render_condition(const SdfList *tokens);
const char *sdf_token_name_form(const SdfList *tokens);
int sdf_condition_code(const SdfScalarCond *cond, int *negated);
/* A port node's name text: escaped when not a simple identifier, then the
** index or range; in a buffer of the routine, or the name itself when it
** needs neither. */
const char *sdf_port_name_text(const char *name, const SdfRange *range);

/* Child lookup and iteration for the writer and the dump. */
SdfNode *sdf_find_child(const SdfScope *parent, const char *name, int port);
/* Calls f for every child of parent, in list or table order. */
void sdf_each_child(const SdfScope *parent, void (*f)(SdfNode *child, void *user), void *user);

#endif
