/*
** The SDF timing model (see sdf_model.h): allocators, name interning, the
** chained tables, path walking, binding, value records and port sets.
*/
#include "sdf_model.h"

#include <sys/mman.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "hdlname.h"
#include "msg.h"
#include "msg_numbers.h"
#include "rt_older.h"

// Turns the records that the grammar builds into a tree of scopes and ports plus a sequence of
// annotations. sdf_model_init comes first; the cell calls then set the current path, entries are
// built in parse memory, and sdf_bind walks their references, creates nodes on demand, appends an
// annotation and releases the short-lived memory. Names, value records and port sets are interned,
// so equal ones share one address. sdf_build_port_sets has to run after the binding, because it
// reads the final port flags and the scope count. The state is file-level and global: one model
// exists at a time, and nothing here is reentrant.
SdfContext sdf_ctx;
SdfCounters sdf_counters;
SdfTable sdf_names;
SdfTable sdf_value_table;
SdfTable sdf_port_set_table;
SdfScope *sdf_root;
SdfAnnotationBlock *sdf_annotation_blocks;
// Tail of the list that starts at sdf_annotation_blocks, kept so that new_annotation appends
// without walking the list. Head and tail have to be reset together.
static SdfAnnotationBlock *last_annotation_block;

struct SdfChildTable {
    SdfTable table;
};

// Indexed directly by kind, so the order must follow the kind constants, with SDF_FULLSKEW as the
// last of the 22.
static const char *const kind_names[] = {
    "PATHPULSE", "PATHPULSEPERCENT", "IOPATH",   "PORT",    "INTERCONNECT",
    "NETDELAY",  "DEVICE",           "SETUP",    "NCSETUP", "HOLD",
    "NCHOLD",    "SETUPHOLD",        "RECOVERY", "SKEW",    "BIDIRECTSKEW",
    "WIDTH",     "PERIOD",           "NOCHANGE", "REMOVAL", "RECREM",
    "TIMESKEW",  "FULLSKEW",
};

const char *sdf_kind_name(int kind)
{
    return kind >= 0 && kind <= SDF_FULLSKEW ? kind_names[kind] : "?";
}

/*
** Allocation.  Requests are rounded up to 8 bytes.  The arena's first
** 128 KB lie in heap chunks; past them it takes regions of at least 8 MB
** instead (a small model maps none), mapped on 2 MB boundaries and advised
** for transparent huge pages: the arena holds the whole model, which the
** binding and the writer walk in no order, and on a large design most of
** their time went to TLB misses and page faults of 4 KB pages.  The two
** short-lived allocators take chunks of at least 16376 bytes behind a
** 16-byte head and give their whole chain back on every 128th release:
** chunks of the standard size are kept for reuse (zeroed again then),
** larger ones are freed, so that the releases cost no heap traffic.  A
** cell's own texts and path (its INSTANCE) live in a third one, released
** when the cell ends: the model keeps copies of what it needs, and a large
** design's instance names would otherwise stay in the arena, each in the
** scanner's table as well, fresh pages that nothing reads again.
*/

static const size_t kArenaChunk = 131072;
static const size_t kShortChunk = 16376;
static const int kReleaseEvery = 128;
static const size_t kHugePage = size_t(2) << 20;
// Compared with the bytes already taken, not with the request. With 131000 bytes taken, a request
// of 200 does not fit into the 72 left but still gets a second heap chunk, as 131000 is below
// 131072; the next refill after that maps a region.
static const size_t kRegionsAfter = kArenaChunk;
static const size_t kRegion = size_t(8) << 20;

// Stands directly in front of the memory it describes, so c + 1 is the first usable byte. The area
// serves to recognise chunks of the standard size and to compute the length for munmap.
struct ChunkLink {
    ChunkLink *next;
    size_t area; /* bytes behind the head */
};

// The all-zero state is a valid empty allocator: left is 0, so the first request goes to refill.
// The cursor lies in the chunk or region taken last; what was left over in earlier ones is not
// used again.
struct BumpAllocator {
    ChunkLink *chunks;
    ChunkLink *spare;   /* released chunks of the standard size */
    ChunkLink *regions; /* mapped regions (the arena's, once it is large) */
    bool use_regions;
    unsigned char *cursor;
    size_t left;
    // Counts requests after rounding, without heads or abandoned tails. For the arena, refill also
    // uses it to decide between heap and mapping.
    size_t bytes; /* taken and not yet released */
    int releases;
};

static BumpAllocator arena, short_lived, cond_memory, cell_memory;

// Adding 7 and clearing the low three bits gives the next multiple of 8: 13 becomes 20, then 16,
// while 16 stays 16.
static size_t round8(size_t n)
{
    return (n + 7) & ~size_t(7);
}

// Does not return. Allocating code depends on that and uses its pointer without another check, so
// this must keep ending the process.
void sdf_out_of_memory(size_t size)
{
    msg_emit(MSGNO_OUT_OF_MEMORY, 0, (unsigned long)size);
    fprintf(stderr, "** Note: Total space allocated at failure: %lu + %lu\n",
            (unsigned long)arena.bytes, (unsigned long)short_lived.bytes);
    fflush(stderr);
    exit(9);
}

// Growth goes through this pointer so that another function can take realloc's place; it has to
// keep realloc's contract, including null on failure.
void *(*sdf_realloc_function)(void *, size_t) = realloc;

void *sdf_checked_realloc(void *block, size_t size)
{
    // A size of 0 is asked for as 1, since realloc may answer 0 with null, which the next test
    // would take for exhausted memory.
    void *p = sdf_realloc_function(block, size ? size : 1);
    if (!p)
        sdf_out_of_memory(size);
    return p;
}

/* A zeroed region of at least `need` bytes behind its head, on a 2 MB
** boundary and advised for huge pages; null when none can be mapped. */
static ChunkLink *map_region(size_t need)
{
    // Keeps the additions below from wrapping around: a wrapped size would map a small region for
    // a huge request.
    if (need > SIZE_MAX / 4)
        return nullptr;
    // The head is counted in before rounding up. A need of 100 bytes gives one huge page of
    // 2097152 bytes, which the minimum then raises to 8388608.
    size_t size = (need + sizeof(ChunkLink) + kHugePage - 1) & ~(kHugePage - 1);
    if (size < kRegion)
        size = kRegion;
    /* One huge page more, so that an aligned start lies inside. */
    size_t span = size + kHugePage;
    void *p = mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED)
        return nullptr;
    uintptr_t base = reinterpret_cast<uintptr_t>(p);
    uintptr_t start = (base + kHugePage - 1) & ~uintptr_t(kHugePage - 1);
    // What lies outside the aligned part goes back to the system. If base is 4096 past a boundary,
    // before is 2093056 and after is 4096, together the one extra huge page.
    size_t before = start - base, after = span - before - size;
    // The tests on zero matter, since munmap refuses a length of 0.
    if (before)
        munmap(p, before);
    if (after)
        munmap(reinterpret_cast<void *>(start + size), after);
    /* Without huge pages the region serves as it is. */
    madvise(reinterpret_cast<void *>(start), size, MADV_HUGEPAGE);
    // Anonymous mappings start zeroed, as the allocator's users expect, so just the area is filled
    // in here; refill links the region.
    ChunkLink *c = reinterpret_cast<ChunkLink *>(start);
    c->area = size - sizeof(ChunkLink);
    return c;
}

/* A new chunk or region for a request of size bytes (rounded): out of
** the way of the bump itself, which every record of the model takes. */
[[gnu::noinline]] static void refill(BumpAllocator *a, size_t size, size_t chunk_minimum)
{
    size_t area = size > chunk_minimum ? size : chunk_minimum;
    ChunkLink *c;
    // Only an allocator with use_regions set gets here, and the head of a region goes on its own
    // list because it must be given back with munmap, not free.
    if (a->use_regions && a->bytes >= kRegionsAfter) {
        c = map_region(size);
        if (!c)
            sdf_out_of_memory(size);
        c->next = a->regions;
        a->regions = c;
    } else {
        c = a->spare;
        // Spare chunks all have the standard size, so a larger request passes them by and goes to
        // the heap even when some are waiting.
        if (c && area == chunk_minimum) {
            a->spare = c->next;
            // A reused chunk still holds old records. Code all over the model leaves fields unset
            // and counts on zeroes, so this clearing is as necessary as calloc in the other
            // branch.
            memset(c + 1, 0, area);
        } else {
            c = static_cast<ChunkLink *>(calloc(1, sizeof(ChunkLink) + area));
            if (!c)
                sdf_out_of_memory(size);
            c->area = area;
        }
        c->next = a->chunks;
        a->chunks = c;
    }
    // Moving the cursor abandons the rest of the previous chunk; earlier pointers into it stay
    // valid.
    a->cursor = reinterpret_cast<unsigned char *>(c + 1);
    a->left = c->area;
}

// Hands out zeroed memory, aligned to 8 bytes, that is given back only together with its whole
// chain. There is no way to free a single block.
static void *bump(BumpAllocator *a, size_t size, size_t chunk_minimum)
{
    // A request of 0 is treated as 1 and so takes 8 bytes, which gives each call an address of its
    // own.
    size = round8(size ? size : 1);
    if (size > a->left)
        refill(a, size, chunk_minimum);
    void *p = a->cursor;
    a->cursor += size;
    a->left -= size;
    a->bytes += size;
    return p;
}

/* Gives every chunk back: to the spare list when keep_standard is set
** and it has the standard size, else to the heap. */
static void free_chain(BumpAllocator *a, size_t keep_standard)
{
    while (a->chunks) {
        ChunkLink *c = a->chunks;
        a->chunks = c->next;
        if (c->area == keep_standard) {
            c->next = a->spare;
            a->spare = c;
        } else {
            free(c);
        }
    }
    // With left at 0 the next request has to refill, so no new record can land in a chunk that was
    // just given up. Regions are not touched here.
    a->cursor = nullptr;
    a->left = 0;
    a->bytes = 0;
}

static void free_all(BumpAllocator *a)
{
    // A standard size of 0 matches no chunk, so the chain goes to the heap entirely instead of
    // moving to the spare list that is emptied below.
    free_chain(a, 0);
    while (ChunkLink *c = a->regions) {
        // The link lies inside the region itself and must be read before the unmapping.
        a->regions = c->next;
        munmap(c, sizeof(ChunkLink) + c->area);
    }
    while (ChunkLink *c = a->spare) {
        a->spare = c->next;
        free(c);
    }
}

// Counts one release and frees nothing until the count reaches a multiple of kReleaseEvery. Memory
// therefore often outlives its release, but a pointer kept across one can dangle at the next 128th
// call.
static void release(BumpAllocator *a)
{
    if (++a->releases % kReleaseEvery == 0)
        free_chain(a, kShortChunk);
}

void *sdf_arena_alloc(size_t size)
{
    return bump(&arena, size, kArenaChunk);
}
static void *short_alloc(size_t size)
{
    return bump(&short_lived, size, kShortChunk);
}
void *sdf_cond_alloc(size_t size)
{
    return bump(&cond_memory, size, kShortChunk);
}
void sdf_short_release(void)
{
    release(&short_lived);
}
void sdf_cond_release(void)
{
    release(&cond_memory);
}
size_t sdf_arena_bytes(void)
{
    return arena.bytes;
}
size_t sdf_short_bytes(void)
{
    return short_lived.bytes;
}

// Null and unknown names both give SDF_POOL_NONE, for which sdf_pool_alloc returns null instead of
// ending the program.
int sdf_pool_identity(const char *name)
{
    if (!name)
        return SDF_POOL_NONE;
    if (strcmp(name, "sdf pool") == 0)
        return SDF_POOL_SDF;
    if (strcmp(name, "sdfdelay pool") == 0)
        return SDF_POOL_DELAY;
    if (strcmp(name, "sdf incr pool") == 0)
        return SDF_POOL_INCR;
    return SDF_POOL_NONE;
}

void *sdf_pool_alloc(int identity, size_t size)
{
    // Two of the pools are the arena under different names and live as long as the model. The
    // incremental pool is short-lived memory, which sdf_short_release can reclaim.
    switch (identity) {
    case SDF_POOL_SDF:
    case SDF_POOL_DELAY:
        return sdf_arena_alloc(size);
    case SDF_POOL_INCR:
        return short_alloc(size);
    default:
        return nullptr;
    }
}

static void *cell_alloc(size_t size)
{
    return bump(&cell_memory, size, kShortChunk);
}

// Picks the lifetime by where the parser stands. The block test has to come first, because in_cell
// remains set inside a block: memory taken in a block lasts until a short release, in the rest of
// a cell until the cell ends, and outside cells as long as the model.
void *sdf_parse_alloc(size_t size)
{
    if (sdf_ctx.in_block)
        return short_alloc(size);
    return sdf_ctx.in_cell ? cell_alloc(size) : sdf_arena_alloc(size);
}

static char *copy_text(const char *text, void *(*allocate)(size_t))
{
    size_t n = strlen(text) + 1;
    char *p = static_cast<char *>(allocate(n));
    memcpy(p, text, n);
    return p;
}

/*
** Hashing and the chained tables.
*/

uint32_t sdf_hash_step(uint32_t h, int c)
{
    // The signed cast makes bytes above 127 count as negative numbers, whatever the platform's
    // char is. For "AB" the steps give 65 and then 16 * 65 + 66 = 1106.
    h = 16 * h + static_cast<uint32_t>(static_cast<int>(static_cast<signed char>(c)));
    // Folds the top four bits back in: the product puts them at bit 28, where the exclusive or
    // clears them, and at bit 4. 0x30000005 becomes 0x35. The result stays below 2^28, so the next
    // multiplication by 16 pushes out no bits.
    if (h >= (1u << 28))
        h ^= (h >> 28) * 0x10000010u;
    return h;
}

uint32_t sdf_hash_text(const char *text)
{
    uint32_t h = 0;
    for (; *text; text++)
        h = sdf_hash_step(h, *text);
    return h;
}

static const uint32_t kPrimes[] = {11,    37,     131,    521,     2053,   4099,
                                   32003, 128021, 512009, 2097143, 8388581};
// Must equal the last prime. At that size table_insert stops asking for growth and the chains
// simply get longer.
static const uint32_t kMaxBuckets = 8388581;

static void table_init(SdfTable *t)
{
    t->buckets = kPrimes[0];
    t->count = 0;
    // The null heads come from the arena's zeroed memory; there is no loop to clear them.
    t->heads = static_cast<void **>(sdf_arena_alloc(sizeof(void *) * t->buckets));
}

/* Grows t to the next prime: old buckets first to last, each chain from its
** head, every entry to the head of its new chain. */
template <class T> static void table_grow(SdfTable *t)
{
    // If no larger prime exists, next keeps the present size.
    uint32_t next = t->buckets;
    for (uint32_t p : kPrimes)
        if (p > t->buckets) {
            next = p;
            break;
        }
    // The old array stays in the arena until the model is reset, as single blocks cannot be freed.
    void **heads = static_cast<void **>(sdf_arena_alloc(sizeof(void *) * next));
    for (uint32_t b = 0; b < t->buckets; b++) {
        while (T *e = static_cast<T *>(t->heads[b])) {
            t->heads[b] = e->next;
            // The stored hash avoids reading the text again. An entry with hash 50 moves from
            // bucket 6 of 11 to bucket 13 of 37. Entries are relinked, not copied, so pointers to
            // them survive, but their order within a chain can change.
            uint32_t i = e->hash % next;
            e->next = static_cast<T *>(heads[i]);
            heads[i] = e;
        }
    }
    t->heads = heads;
    t->buckets = next;
}

// Does not look for duplicates: the caller searches first and must have set e->hash. T needs the
// members next and hash, and an entry can be in one chain at a time because next is its own field.
template <class T> static void table_insert(SdfTable *t, T *e)
{
    // The test comes before the new entry is counted. With 11 buckets, 23 entries fit, and the
    // 24th insertion grows the table to 37 first.
    if (t->count > 2 * t->buckets && t->buckets < kMaxBuckets)
        table_grow<T>(t);
    uint32_t i = e->hash % t->buckets;
    e->next = static_cast<T *>(t->heads[i]);
    t->heads[i] = e;
    t->count++;
}

// Gives the whole bucket, including entries with other hashes, so callers compare hash and
// content. The table must have been initialised, since zero buckets would mean a division by zero.
template <class T> static T *table_chain(const SdfTable *t, uint32_t hash)
{
    return static_cast<T *>(t->heads[hash % t->buckets]);
}

/* Name strings of the scanner: interned outside the cells (in a table of
** their own, so that the global name table holds only what reaches the
** model), copied into short-lived memory inside the timing blocks and into
** the cell's memory in the rest of a cell. */
struct InternedText {
    InternedText *next;
    uint32_t hash;
    char text[1];
};
static SdfTable intern_table;

/* Kept apart from the copy inside blocks, which every token of a timing
** entry takes and the compiler inlines. */
[[gnu::noinline]] static const char *intern_outside_blocks(const char *text)
{
    // Texts inside a cell are copied on each call, so equal names there have different addresses.
    // Code that handles references has to compare them with strcmp.
    if (sdf_ctx.in_cell)
        return copy_text(text, cell_alloc);
    // Made on first use, as sdf_model_init does not set this table up.
    if (!intern_table.heads)
        table_init(&intern_table);
    uint32_t h = sdf_hash_text(text);
    for (InternedText *e = table_chain<InternedText>(&intern_table, h); e; e = e->next)
        if (e->hash == h && strcmp(e->text, text) == 0)
            return e->text;
    size_t n = strlen(text) + 1;
    InternedText *e =
        static_cast<InternedText *>(sdf_arena_alloc(offsetof(InternedText, text) + n));
    // The hash has to be in place before table_insert, which chooses the bucket by it.
    e->hash = h;
    memcpy(e->text, text, n);
    table_insert(&intern_table, e);
    return e->text;
}

const char *sdf_intern(const char *text)
{
    if (sdf_ctx.in_block)
        return copy_text(text, short_alloc);
    return intern_outside_blocks(text);
}

// Returns the one record for a text, creating it if needed. Other code compares SdfName pointers
// instead of texts, so no second record with the same text may ever enter sdf_names.
SdfName *sdf_name_lookup(const char *text, int referenced)
{
    uint32_t h = sdf_hash_text(text);
    SdfName *e = table_chain<SdfName>(&sdf_names, h);
    while (e && !(e->hash == h && strcmp(e->text, text) == 0))
        e = e->next;
    if (!e) {
        size_t n = strlen(text);
        e = static_cast<SdfName *>(sdf_arena_alloc(offsetof(SdfName, text) + n + 1));
        e->hash = h;
        e->length = static_cast<uint32_t>(n);
        memcpy(e->text, text, n + 1);
        table_insert(&sdf_names, e);
    }
    // The mark is set once and stays, so a name is counted once however often it is used.
    // DUMMY_PORT, with 10 characters, adds 11 to the size; a name of 7 characters adds nothing.
    // Scope names are looked up unreferenced and do not count by themselves.
    if (referenced && !e->referenced) {
        e->referenced = 1;
        if (e->length >= 8)
            sdf_counters.name_table_size += e->length + 1;
    }
    return e;
}

/*
** Set-up.
*/

static SdfCellContext cell;
/* Scopes found lately, by parent and hash: an interconnect's scopes come
** back in the entries that follow, and a lookup in a parent of many
** children costs a few cache misses. */
static SdfScope *recent_scopes[256];

static SdfNode *new_port(SdfName *name, uint32_t flags)
{
    SdfNode *n = static_cast<SdfNode *>(sdf_arena_alloc(sizeof(SdfNode)));
    n->name = name;
    n->flags = flags;
    // Copied from the name so that the table templates can chain nodes like any other entry.
    n->hash = name->hash;
    return n;
}

static SdfScope *new_scope(SdfName *name)
{
    SdfScope *n = static_cast<SdfScope *>(sdf_arena_alloc(sizeof(SdfScope)));
    n->name = name;
    // The root is the scope without a name. It is not entered as a child, so the lookups that read
    // a child's name do not meet it.
    n->hash = name ? name->hash : 0;
    // A negative line means that no entry has reached the scope yet; child_scope tests for this
    // before taking the minimum.
    n->min_line = -1;
    n->instance_index = -1;
    return n;
}

void sdf_model_reset(void)
{
    // Everything that points into the allocators is cleared below. A global added to the model
    // that holds such a pointer has to be reset here as well, or it dangles in the next model.
    free_all(&arena);
    free_all(&short_lived);
    free_all(&cond_memory);
    free_all(&cell_memory);
    arena = short_lived = cond_memory = cell_memory = BumpAllocator();
    // Has to follow the assignment above, which wipes the flag. The other allocators stay on heap
    // chunks.
    arena.use_regions = true;
    intern_table = SdfTable();
    // The entries point at freed scopes. Without this, the next lookup would read them while
    // comparing parents.
    memset(recent_scopes, 0, sizeof recent_scopes);
    sdf_ctx = SdfContext();
    sdf_counters = SdfCounters();
    sdf_names = sdf_value_table = sdf_port_set_table = SdfTable();
    sdf_root = nullptr;
    sdf_annotation_blocks = last_annotation_block = nullptr;
    cell = SdfCellContext();
}

void sdf_model_init(const char *source, int selection, double scale, int o2o)
{
    sdf_model_reset();
    sdf_ctx.source = source;
    sdf_ctx.selection = selection;
    sdf_ctx.scale = scale;
    sdf_ctx.o2o = o2o;
    sdf_ctx.divider = '.';
    sdf_ctx.timescale = 6;
    sdf_ctx.line = 1;
    // The name and value tables must exist before the first lookup. The port set table is left
    // out, as sdf_build_port_sets creates it.
    table_init(&sdf_names);
    table_init(&sdf_value_table);
    sdf_root = new_scope(nullptr);
}

/*
** Lists.
*/

/* Appends item in a cell from allocate. */
static void list_push(SdfList *list, void *item, void *(*allocate)(size_t))
{
    // Relies on zeroed memory for the null next. The allocator passed in must live at least as
    // long as the list is read.
    SdfCell *c = static_cast<SdfCell *>(allocate(sizeof(SdfCell)));
    c->item = item;
    if (list->last)
        list->last->next = c;
    else
        list->first = c;
    list->last = c;
}

void sdf_list_push(SdfList *list, void *item)
{
    list_push(list, item, sdf_parse_alloc);
}

// Takes over the cells of tail without copying, so both lists share them afterwards and tail
// should not be extended separately.
void sdf_list_append(SdfList *list, SdfList *tail)
{
    // An empty tail has no last cell; going on would overwrite the list's last pointer with null
    // and lose the place to append.
    if (!tail->first)
        return;
    if (list->last)
        list->last->next = tail->first;
    else
        list->first = tail->first;
    list->last = tail->last;
}

SdfList sdf_list_of(void *item)
{
    SdfList l = {nullptr, nullptr};
    sdf_list_push(&l, item);
    return l;
}

/*
** Scope children: a list while there are at most 5, then a table.
*/

static const uint32_t kListChildren = 5;

/* The child of that text and hash (a port when port is SDF_N_PORT).  It is
** found by its text, without the global name table: a child's name was
** entered there when the child was made. */
static SdfNode *find_child(const SdfScope *parent, const char *text, uint32_t hash, uint32_t port)
{
    SdfNode *c = parent->child_table ? table_chain<SdfNode>(&parent->child_table->table, hash)
                                     : parent->children;
    // A port and a scope with the same text can be children of one parent. The flag keeps them
    // apart, so dropping it from the test would hand a port to code that expects a scope.
    for (; c; c = c->next)
        if (c->hash == hash && (c->flags & SDF_N_PORT) == port && strcmp(c->name->text, text) == 0)
            return c;
    return nullptr;
}

SdfNode *sdf_find_child(const SdfScope *parent, const char *name, int port)
{
    return find_child(parent, name, sdf_hash_text(name), port ? uint32_t(SDF_N_PORT) : 0u);
}

static void add_child(SdfScope *parent, SdfNode *child)
{
    child->parent = parent;
    // The first five children go into the list, newest first. The sixth moves those five into a
    // new table and joins them there, after which the list stays empty.
    if (parent->child_count < kListChildren) {
        child->next = parent->children;
        parent->children = child;
    } else {
        if (!parent->child_table) {
            parent->child_table =
                static_cast<SdfChildTable *>(sdf_arena_alloc(sizeof(SdfChildTable)));
            table_init(&parent->child_table->table);
            SdfNode *c = parent->children;
            parent->children = nullptr;
            while (c) {
                // Saved first, because table_insert overwrites c->next with the link of the new
                // chain.
                SdfNode *next = c->next;
                table_insert(&parent->child_table->table, c);
                c = next;
            }
        }
        table_insert(&parent->child_table->table, child);
    }
    parent->child_count++;
}

// Visits scopes and ports alike, newest first in a list and by bucket in a table, so callers that
// need a fixed order must sort. The link is read after f returns: f must not relink the child or
// add children to the same parent.
void sdf_each_child(const SdfScope *parent, void (*f)(SdfNode *child, void *user), void *user)
{
    if (!parent->child_table) {
        for (SdfNode *c = parent->children; c; c = c->next)
            f(c, user);
        return;
    }
    const SdfTable *t = &parent->child_table->table;
    for (uint32_t b = 0; b < t->buckets; b++)
        for (SdfNode *c = static_cast<SdfNode *>(t->heads[b]); c; c = c->next)
            f(c, user);
}

/*
** Names of nodes.
*/

static bool simple_identifier(const char *name)
{
    // This also turns away the empty name, whose first character is the terminator.
    if (!(rt_char_is_letter(name[0]) || name[0] == '_'))
        return false;
    for (const char *p = name + 1; *p; p++)
        if (!(rt_char_is_alnum(*p) || *p == '_' || *p == '$'))
            return false;
    return true;
}

static void append_port_name(SdfText &out, const char *name, const SdfRange *range)
{
    // A name with other characters is written as an escaped identifier, a backslash in front and a
    // space behind, so a.b becomes \a.b followed by a space. One that already starts with a
    // backslash is taken as it is.
    if (simple_identifier(name) || name[0] == '\\') {
        out += name;
    } else {
        out += '\\';
        out += name;
        out += ' ';
    }
    if (range) {
        char index[48];
        if (range->bit)
            snprintf(index, sizeof index, "[%d]", range->left);
        else
            snprintf(index, sizeof index, "[%d:%d]", range->left, range->right);
        out += index;
    }
}

const char *sdf_port_name_text(const char *name, const SdfRange *range)
{
    /* Most names are their own text: no copy for them. */
    if (!range && (name[0] == '\\' || simple_identifier(name)))
        return name;
    // Shared by all calls: the text lasts until the next name that needs building. Callers enter
    // it in the name table before they ask for another one.
    static SdfText text;
    text.clear();
    append_port_name(text, name, range);
    return text.c_str();
}

/*
** Parse records.
*/

SdfRange *sdf_range(int left, int right, int bit)
{
    SdfRange *r = static_cast<SdfRange *>(sdf_parse_alloc(sizeof(SdfRange)));
    r->left = left;
    r->right = right;
    // Equal bounds count as descending; walk turns this sign into the port's direction flag.
    r->direction = left < right ? 1 : -1;
    r->bit = bit;
    return r;
}

SdfPortRef *sdf_port_ref(const char *name, SdfRange *range)
{
    SdfPortRef *p = static_cast<SdfPortRef *>(sdf_parse_alloc(sizeof(SdfPortRef)));
    p->name = name;
    p->range = range;
    p->edge = SDF_EDGE_NONE;
    return p;
}

SdfEntry *sdf_entry(int kind, SdfPortRef *p1, SdfPortRef *p2, SdfValues *values)
{
    SdfEntry *e = static_cast<SdfEntry *>(sdf_parse_alloc(sizeof(SdfEntry)));
    e->kind = kind;
    e->flags = sdf_ctx.increment ? SDF_ENTRY_INCREMENT : 0;
    e->p1 = p1;
    e->p2 = p2;
    e->values = values;
    // Taken when the record is made, since the scanner may have moved on by the time the entry is
    // bound.
    e->line = sdf_ctx.line;
    return e;
}

void sdf_cell_begin(const char *cell_type)
{
    cell = SdfCellContext();
    // Kept by pointer, so the text must last until the cell ends.
    cell.cell_type = cell_type;
    sdf_ctx.in_cell = 1;
}

static size_t list_length(const SdfList &list)
{
    size_t n = 0;
    for (const SdfCell *c = list.first; c; c = c->next)
        n++;
    return n;
}

void sdf_cell_instance(SdfList *path)
{
    // The cached scope belongs to the path before this call. Keeping it would make walk skip the
    // components added here, as a cell may name its instance in several steps.
    cell.scope = nullptr;
    cell.path_length += list_length(*path);
    sdf_list_append(&cell.path, path);
    cell.has_path = 1;
}

void sdf_cell_wildcard(void)
{
    cell.scope = nullptr;
    // The bit that wildcard_cell tests. Once it is set, walk goes by the cell type and ignores any
    // instance path.
    cell.flags |= 0x8;
}
void sdf_cell_end(void)
{
    // The context goes first because its path lies in the cell memory that the release below may
    // free.
    cell = SdfCellContext();
    sdf_ctx.in_cell = 0;
    release(&cell_memory);
}
void sdf_block_begin(void)
{
    sdf_ctx.in_block = 1;
}
void sdf_block_end(void)
{
    sdf_ctx.in_block = 0;
}

/* Value records. */

static size_t values_size(int count, int limits)
{
    // With limits, the delays, rejects and errors follow each other in v, so 6 values with limits
    // take 18 doubles, or 144 bytes, behind the head.
    return offsetof(SdfValues, v) + sizeof(double) * count * (limits ? 3 : 1);
}

SdfValues *sdf_values_from(const SdfValueList *list)
{
    // Lists of 4 or 5 values are filled up with nulls to 6; other counts stay as they are.
    int n = list->count == 4 || list->count == 5 ? 6 : list->count;
    int limits = 0;
    // One value with limits is enough to give the whole record room for them.
    for (int i = 0; i < list->count; i++)
        if (list->items[i].parts >= 2)
            limits = 1;
    SdfValues *r = static_cast<SdfValues *>(sdf_parse_alloc(values_size(n, limits)));
    r->count = static_cast<uint8_t>(n);
    r->limits = static_cast<uint8_t>(limits);
    bool seen_limit = false;
    for (int i = 0; i < n; i++) {
        SdfDelval item = {};
        if (i < list->count) {
            item = list->items[i];
        } else {
            item.delay.null = item.reject.null = item.error.null = 1;
        }
        // The limits start out null and stay so for values before the first one that has limits.
        SdfRval d = item.delay, rej = {0, 1}, err = {0, 1};
        if (i < list->count && item.parts >= 2) {
            rej = item.reject;
            // A value of two parts uses its reject limit for the error limit too.
            err = item.parts == 3 ? item.error : item.reject;
            // From here on, a later value without limits takes its own delay for both. The list 5
            // with limit 2, then 7, is stored as 5 7, 2 7, 2 7.
            seen_limit = true;
        } else if (i < list->count && seen_limit) {
            rej = err = d;
        }
        // Nulls are stored as 0.0 with a bit in the mask, so two null values compare equal
        // whatever number the parser left in them.
        r->v[i] = d.null ? 0.0 : d.value;
        if (d.null)
            r->mask[0] |= uint16_t(1u << i);
        if (limits) {
            r->v[n + i] = rej.null ? 0.0 : rej.value;
            r->v[2 * n + i] = err.null ? 0.0 : err.value;
            if (rej.null)
                r->mask[1] |= uint16_t(1u << i);
            if (err.null)
                r->mask[2] |= uint16_t(1u << i);
        }
    }
    return r;
}

/* The head and the delays eight bytes at a time, one multiply each: the
** name hash takes a step per byte, up to 56 of them for a record. */
static uint32_t values_hash(const SdfValues *r)
{
    uint64_t word;
    // These eight bytes are the count, the limits flag and the three masks. The limit values are
    // left out of the hash; values_equal tells such records apart.
    memcpy(&word, &r->count, 8);
    uint64_t h = word * 0x9E3779B97F4A7C15u;
    for (int i = 0; i < r->count; i++) {
        memcpy(&word, &r->v[i], 8);
        h = (h ^ word ^ (h >> 29)) * 0xBF58476D1CE4E5B9u;
    }
    // Folds the upper half in, since the table uses 32 bits of the hash.
    return static_cast<uint32_t>(h ^ (h >> 32));
}

static bool values_equal(const SdfValues *a, const SdfValues *b)
{
    if (a->count != b->count || a->limits != b->limits)
        return false;
    for (int m = 0; m < 3; m++)
        if (a->mask[m] != b->mask[m])
            return false;
    int n = a->count * (a->limits ? 3 : 1);
    for (int i = 0; i < n; i++)
        if (a->v[i] != b->v[i])
            return false;
    return true;
}

// The result is shared by all annotations with equal values and must not be modified. Null stays
// null, and the argument can be released afterwards because a new record is copied to the arena.
static SdfValues *intern_values(const SdfValues *r)
{
    if (!r)
        return nullptr;
    static_assert(offsetof(SdfValues, mask) - offsetof(SdfValues, count) + sizeof(uint16_t) * 3 ==
                      8,
                  "the hashed head of a value record is 8 bytes");
    uint32_t h = values_hash(r);
    for (SdfValues *e = table_chain<SdfValues>(&sdf_value_table, h); e; e = e->next)
        if (e->hash == h && values_equal(e, r))
            return e;
    size_t size = values_size(r->count, r->limits);
    SdfValues *copy = static_cast<SdfValues *>(sdf_arena_alloc(size));
    memcpy(copy, r, size);
    copy->hash = h;
    table_insert(&sdf_value_table, copy);
    return copy;
}

// For 3 values this is 7, one bit per value. For a count of 0 it is 0, so count_statement sees an
// empty record as all null.
static uint32_t all_null_mask(int count)
{
    return (1u << count) - 1;
}

static bool some_value_nonzero(const SdfValues *r)
{
    if (!r)
        return false;
    for (int i = 0; i < r->count; i++)
        if (!(r->mask[0] & (1u << i)) && r->v[i] != 0.0)
            return true;
    return false;
}

// A missing record, an index past the count and a null value all answer false, so callers can ask
// for the second limit without checking that there is one.
static bool value_negative(const SdfValues *r, int i)
{
    return r && i < r->count && !(r->mask[0] & (1u << i)) && r->v[i] < 0.0;
}

/*
** Path walking.
*/

static bool wildcard_cell(void)
{
    return (cell.flags & 0x8) != 0;
}

static SdfScope *child_scope(SdfScope *node, const char *component, int position, int line)
{
    // In a wildcard cell the components are used raw: the leading star would otherwise make the
    // name an escaped one.
    const char *text = wildcard_cell() ? component : sdf_port_name_text(component, nullptr);
    uint32_t hash = sdf_hash_text(text);
    // Each slot holds one scope, and another parent and hash may fall on the same slot, hence the
    // full comparison below before a hit is accepted. Being a reference, recent also serves to
    // store the result.
    SdfScope *&recent = recent_scopes[(hash ^ (reinterpret_cast<uintptr_t>(node) >> 4)) & 255];
    SdfScope *child = recent;
    if (!child || child->parent != node || child->hash != hash ||
        strcmp(child->name->text, text) != 0)
        child = sdf_as_scope(find_child(node, text, hash, 0));
    // Paths are created as they are met, so a walk does not fail; it adds whatever is missing.
    if (!child) {
        child = new_scope(sdf_name_lookup(text, 0));
        add_child(node, child);
        sdf_counters.scopes++;
    }
    recent = child;
    node->flags |= SDF_N_CONTINUES;
    // Goes by the first character of the component as given, and tells a star at the start of a
    // path from a later one.
    if (component[0] == '*')
        child->flags |= position == 0 ? SDF_N_WILD_FIRST : SDF_N_WILD_LATER;
    if (child->min_line < 0 || line < child->min_line)
        child->min_line = line;
    return child;
}

/* Walks the cell's path and the reference's prefix to the port node; the
** scope reached goes to *scope. */
static SdfNode *walk(const SdfPortRef *ref, int line, SdfScope **scope)
{
    SdfScope *node = sdf_root;
    // Starts behind the cell's own path, so the prefix components continue the numbering: with a
    // cell path of 2, the first one gets position 2 and a walk over it ends at depth 3.
    uint32_t position = wildcard_cell() ? 1 : static_cast<uint32_t>(cell.path_length);
    if (cell.scope) {
        /* The cell's path was walked by an earlier entry: lines only grow,
        ** so walking it again would change nothing. */
        node = cell.scope;
    } else if (wildcard_cell()) {
        static SdfText wild;
        wild.clear();
        wild += '*';
        wild += cell.cell_type ? cell.cell_type : "";
        node = child_scope(node, wild.c_str(), 0, line);
    } else {
        int at = 0;
        for (SdfCell *c = cell.path.first; c; c = c->next)
            node = child_scope(node, static_cast<const char *>(c->item), at++, line);
    }
    // Stored before the prefix is walked, since the prefix belongs to this reference alone and the
    // next entry must start from the cell's scope again.
    cell.scope = node;
    if (ref)
        for (SdfCell *c = ref->prefix.first; c; c = c->next)
            node = child_scope(node, static_cast<const char *>(c->item), position++, line);
    node->flags |= SDF_N_PATH_END;
    if (position > sdf_counters.max_depth)
        sdf_counters.max_depth = position;
    *scope = node;

    // A port starts out as having zero values; sdf_bind clears the flag at the first nonzero
    // value.
    uint32_t flags = SDF_N_PORT | SDF_N_ZERO_VALUES;
    const char *text;
    if (ref) {
        text = sdf_port_name_text(ref->name, ref->range);
        if (ref->range) {
            flags |= ref->range->left == ref->range->right ? SDF_N_BIT : SDF_N_PART;
            flags |= ref->range->direction > 0 ? SDF_N_ASCENDING : SDF_N_DESCENDING;
        }
    } else {
        text = "DUMMY_PORT";
        flags |= SDF_N_DUMMY;
    }
    SdfNode *port = find_child(node, text, sdf_hash_text(text), SDF_N_PORT);
    if (!port) {
        port = new_port(sdf_name_lookup(text, 1), flags);
        add_child(node, port);
    } else {
        // Later references add their flags, except the zero mark: setting it again would undo what
        // an earlier entry with nonzero values cleared.
        port->flags |= flags & ~SDF_N_ZERO_VALUES;
    }
    return port;
}

/* Whether prefix a is a proper leading part of prefix b. */
static bool proper_prefix(const SdfList &a, const SdfList &b)
{
    SdfCell *x = a.first, *y = b.first;
    for (; x && y; x = x->next, y = y->next)
        if (strcmp(static_cast<const char *>(x->item), static_cast<const char *>(y->item)) != 0)
            return false;
    // Both conditions are needed. (u1) is a proper prefix of (u1, u2), and an empty list of any
    // list with elements, but two equal lists are not.
    return !x && y;
}

/*
** Conditions.
*/

int sdf_condition_code(const SdfScalarCond *c, int *negated)
{
    bool high = c->constant != 0;
    int code;
    // Inequality with one constant is coded as equality with the other: == 1 and != 0 both give 6,
    // == 0 and != 1 both give 5. The case operators give 10 and 9 in the same way, a bare port 2
    // and a negated one 1.
    switch (c->op) {
    case SDF_OP_NOT:
    case SDF_OP_BNOT:
        code = 1;
        break;
    case SDF_OP_EQ:
        code = 4 + (high ? 2 : 1);
        break;
    case SDF_OP_NE:
        code = 4 + (high ? 1 : 2);
        break;
    case SDF_OP_EQ3:
        code = 8 + (high ? 2 : 1);
        break;
    case SDF_OP_NE3:
        code = 8 + (high ? 1 : 2);
        break;
    default:
        code = 2;
        break;
    }
    // Reports how the condition was written, which the code no longer shows. The bitwise negation
    // shares code 1 but is not reported as negated.
    if (negated)
        *negated = c->op == SDF_OP_NE || c->op == SDF_OP_NE3 || c->op == SDF_OP_NOT;
    return code;
}

static SdfName *cond_port_name(const SdfScalarCond *c)
{
    return sdf_name_lookup(sdf_port_name_text(c->port, c->range), 1);
}

// This table and the next are indexed by operator number, so both must keep the order of the
// operator constants. The two spellings of exclusive nor have different texts here but share one
// short name.
static const char *const op_texts[SDF_OP_COUNT] = {
    "+", "-",  "*",  "/",  "%", "==", "!=", "===", "!==", "&&", "||",
    "<", "<=", ">",  ">=", "&", "|",  "^",  "^~",  ">>",  "<<", "!",
    "~", "~&", "~|", "~^", "(", ")",  "?",  ":",   ",",   "{",  "}"};
static const char *const op_short_names[SDF_OP_COUNT] = {
    "pl",  "mi", "mu", "di",  "mod", "eq",  "ne",  "eq3", "ne3", "an", "or",
    "lt",  "le", "gt", "ge",  "anb", "orb", "xob", "xnb", "rs",  "ls", "nt",
    "ntb", "na", "no", "xnb", "op",  "cp",  "qm",  "cln", "cm",  "ob", "cb"};

/* Levels of the rendering, lowest first. */
enum {
    // The numeric order is the precedence, and both parser and renderer compare and add 1 to these
    // values. The binary levels, LV_OR to LV_MUL, have to stay in one run.
    LV_TERNARY = 0,
    LV_OR,
    LV_AND,
    LV_BOR,
    LV_BXOR,
    LV_BAND,
    LV_EQUALITY,
    LV_RELATION,
    LV_SHIFT,
    LV_ADD,
    LV_MUL,
    LV_UNARY,
    LV_CONCAT,
    LV_PORT,
    LV_CONST
};

static int binary_level(int op)
{
    switch (op) {
    case SDF_OP_OR:
        return LV_OR;
    case SDF_OP_AND:
        return LV_AND;
    case SDF_OP_BOR:
        return LV_BOR;
    case SDF_OP_BXOR:
    case SDF_OP_BXNOR:
    case SDF_OP_XNOR:
        return LV_BXOR;
    case SDF_OP_BAND:
        return LV_BAND;
    case SDF_OP_EQ:
    case SDF_OP_NE:
    case SDF_OP_EQ3:
    case SDF_OP_NE3:
        return LV_EQUALITY;
    case SDF_OP_LT:
    case SDF_OP_LE:
    case SDF_OP_GT:
    case SDF_OP_GE:
        return LV_RELATION;
    case SDF_OP_SHR:
    case SDF_OP_SHL:
        return LV_SHIFT;
    case SDF_OP_PLUS:
    case SDF_OP_MINUS:
        return LV_ADD;
    case SDF_OP_MUL:
    case SDF_OP_DIV:
    case SDF_OP_MOD:
        return LV_MUL;
    default:
        // Tokens that are not binary operators, and the -1 that peek returns at the end, give -1
        // and thereby end the loop in parse_binary.
        return -1;
    }
}

static bool unary_operator(int op)
{
    switch (op) {
    case SDF_OP_NOT:
    case SDF_OP_BNOT:
    case SDF_OP_PLUS:
    case SDF_OP_MINUS:
    case SDF_OP_BAND:
    case SDF_OP_NAND:
    case SDF_OP_BOR:
    case SDF_OP_NOR:
    case SDF_OP_BXOR:
    case SDF_OP_BXNOR:
    case SDF_OP_XNOR:
        return true;
    default:
        return false;
    }
}

/* An expression tree of a condition, in condition memory. */
struct CondNode {
    // Selects which of the other members are used, as well as telling the renderer where
    // parentheses are needed.
    int level;
    int op;               /* operator of a unary or binary node */
    const SdfToken *leaf; /* port or constant */
    CondNode *a, *b, *c;  /* operands; ternary: c ? a : b */
    CondNode *count;      /* replication count of a concatenation */
    SdfList elements;     /* concatenation elements (CondNode *) */
};

// A null at means that the tokens are used up. The failed mark is sticky: the functions still
// return a node after an error so that no caller meets null, and the finished tree is usable only
// if the mark is clear.
struct CondParser {
    SdfCell *at;
    bool failed;
};

static int peek(const CondParser &p)
{
    return p.at ? static_cast<const SdfToken *>(p.at->item)->kind : -1;
}

static CondNode *cond_node(int level)
{
    CondNode *n = static_cast<CondNode *>(sdf_cond_alloc(sizeof(CondNode)));
    n->level = level;
    return n;
}

static CondNode *parse_expression(CondParser &p);

static bool expect(CondParser &p, int kind)
{
    if (peek(p) != kind) {
        p.failed = true;
        return false;
    }
    p.at = p.at->next;
    return true;
}

static CondNode *parse_concat(CondParser &p)
{
    // The opening brace has been consumed by the caller.
    CondNode *n = cond_node(LV_CONCAT);
    CondNode *first = parse_expression(p);
    // A second brace after the first expression makes that expression a replication count, as in
    // {n{a,b}}. The inner call consumes its own closing brace, and the expect below then takes the
    // outer one.
    if (peek(p) == SDF_OP_LBRACE) {
        n->count = first;
        p.at = p.at->next;
        CondNode *inner = parse_concat(p);
        list_push(&n->elements, inner, sdf_cond_alloc);
    } else {
        list_push(&n->elements, first, sdf_cond_alloc);
        // Without the test for failure, a bad element followed by commas would keep the loop
        // collecting useless nodes.
        while (!p.failed && peek(p) == SDF_OP_COMMA) {
            p.at = p.at->next;
            list_push(&n->elements, parse_expression(p), sdf_cond_alloc);
        }
    }
    expect(p, SDF_OP_RBRACE);
    return n;
}

static CondNode *parse_unary(CondParser &p)
{
    int kind = peek(p);
    if (kind < 0) {
        p.failed = true;
        return cond_node(LV_CONST);
    }
    const SdfToken *t = static_cast<const SdfToken *>(p.at->item);
    p.at = p.at->next;
    if (kind == SDF_TOK_PORT || kind == SDF_TOK_CONST) {
        CondNode *n = cond_node(kind == SDF_TOK_PORT ? LV_PORT : LV_CONST);
        n->leaf = t;
        return n;
    }
    if (kind == SDF_OP_OPEN) {
        // Parentheses leave no node behind; render puts them back where the levels require them.
        CondNode *n = parse_expression(p);
        expect(p, SDF_OP_CLOSE);
        return n;
    }
    if (kind == SDF_OP_LBRACE)
        return parse_concat(p);
    if (unary_operator(kind)) {
        CondNode *n = cond_node(LV_UNARY);
        n->op = kind;
        // Calls itself and not parse_binary, so the operator binds to its operand alone: !a && b
        // becomes (!a) && b.
        n->a = parse_unary(p);
        return n;
    }
    p.failed = true;
    return cond_node(LV_CONST);
}

// Precedence climbing: takes operators of at least the given level and leaves weaker ones to the
// caller. In a || b && c the right side of || is parsed from LV_AND upwards and so swallows b &&
// c.
static CondNode *parse_binary(CondParser &p, int minimum)
{
    CondNode *left = parse_unary(p);
    for (;;) {
        int level = binary_level(peek(p));
        if (p.failed || level < 0 || level < minimum)
            return left;
        CondNode *n = cond_node(level);
        n->op = peek(p);
        p.at = p.at->next;
        n->a = left;
        // One level higher for the right side makes equal operators group to the left. In a - b -
        // c the inner call returns at the second minus, and the loop builds (a - b) - c.
        n->b = parse_binary(p, level + 1);
        left = n;
    }
}

static CondNode *parse_expression(CondParser &p)
{
    CondNode *c = parse_binary(p, LV_OR);
    if (p.failed || peek(p) != SDF_OP_QUESTION)
        return c;
    p.at = p.at->next;
    CondNode *n = cond_node(LV_TERNARY);
    n->c = c;
    n->a = parse_expression(p);
    expect(p, SDF_OP_COLON);
    // A full expression again, so a ? b : c ? d : e nests in the last branch without parentheses.
    n->b = parse_expression(p);
    return n;
}

/* One step of rendering: a node at the level its position requires, a
** fixed text, or the concatenation elements from cell on. */
struct RenderStep {
    // A step is recognised by its pointers: text is tested first, then elements, and otherwise
    // node is rendered with required as its lowest level without parentheses.
    const CondNode *node;
    int required;
    const char *text;
    const SdfCell *elements;
    bool first;
};

/* Renders the tree with a stack of its own: a chain of thousands of
** operands is a legal condition and must not exhaust the call stack. */
static void render(SdfText &out, const CondNode *tree)
{
    static SdfArray<RenderStep> steps;
    steps.clear();
    auto text = [](const char *t) { return RenderStep{nullptr, 0, t, nullptr, false}; };
    auto node = [](const CondNode *n, int required) {
        return RenderStep{n, required, nullptr, nullptr, false};
    };
    steps.push_back(node(tree, LV_TERNARY));
    while (!steps.empty()) {
        RenderStep s = steps.back();
        steps.pop_back();
        if (s.text) {
            out += s.text;
            continue;
        }
        if (s.elements) {
            if (!s.first)
                out += ',';
            // The rest of the list goes below the current element on the stack, so that element is
            // written completely before the next comma.
            if (s.elements->next)
                steps.push_back(RenderStep{nullptr, 0, nullptr, s.elements->next, false});
            steps.push_back(node(static_cast<const CondNode *>(s.elements->item), LV_TERNARY));
            continue;
        }
        const CondNode *n = s.node;
        // The || of (a || b) && c has a lower level than && requires and gets parentheses; in a &&
        // b || c nothing does, because && stands above what || asks for.
        bool parens = n->level < s.required;
        if (parens) {
            out += '(';
            steps.push_back(text(")"));
        }
        /* What follows is pushed last first. */
        switch (n->level) {
        case LV_TERNARY:
            steps.push_back(node(n->b, LV_TERNARY));
            steps.push_back(text(":"));
            steps.push_back(node(n->a, LV_TERNARY));
            steps.push_back(text("?"));
            // A ternary used as a condition needs parentheses, hence LV_OR here, while the
            // branches accept one as it is.
            steps.push_back(node(n->c, LV_OR));
            break;
        case LV_UNARY:
            out += op_texts[n->op];
            steps.push_back(node(n->a, LV_UNARY));
            break;
        case LV_CONCAT:
            out += '{';
            steps.push_back(text("}"));
            if (n->elements.first)
                steps.push_back(RenderStep{nullptr, 0, nullptr, n->elements.first, true});
            if (n->count)
                steps.push_back(node(n->count, LV_TERNARY));
            break;
        case LV_PORT:
            append_port_name(out, n->leaf->port, n->leaf->range);
            break;
        case LV_CONST:
            out += n->leaf && n->leaf->constant ? '1' : '0';
            break;
        default:
            // The stricter level on the right mirrors the parser's grouping: a - (b - c) keeps its
            // parentheses and a - b - c gets none. The left side accepts an equal level.
            steps.push_back(node(n->b, n->level + 1));
            steps.push_back(text(op_texts[n->op]));
            steps.push_back(node(n->a, n->level));
            break;
        }
    }
}

const char *sdf_render_condition(const SdfList *tokens)
{
    static SdfText text;
    text.clear();
    CondParser p = {tokens->first, false};
    CondNode *tree = parse_expression(p);
    // Tokens left over count as a failure too, and either way the returned text is empty. The
    // buffer is reused by the next call, so the caller has to intern the result at once.
    if (!p.failed && !p.at)
        render(text, tree);
    return text.c_str();
}

// Works on the tokens without parsing them, so it gives a form even where rendering fails. Parts
// are joined by underscores: == 1 becomes eq_1, and a range [7:0] adds _osb_7to0_csb to its port.
// The text lasts until the next call.
const char *sdf_token_name_form(const SdfList *tokens)
{
    static SdfText text;
    text.clear();
    for (SdfCell *c = tokens->first; c; c = c->next) {
        const SdfToken *t = static_cast<const SdfToken *>(c->item);
        if (c != tokens->first)
            text += '_';
        if (t->kind == SDF_TOK_PORT) {
            for (const char *s = t->port; *s; s++)
                text += static_cast<char>(rt_char_fold(*s));
            if (t->range) {
                char index[64];
                if (t->range->bit)
                    snprintf(index, sizeof index, "_osb_%d_csb", t->range->left);
                else
                    snprintf(index, sizeof index, "_osb_%dto%d_csb", t->range->left,
                             t->range->right);
                text += index;
            }
        } else if (t->kind == SDF_TOK_CONST) {
            text += t->constant ? '1' : '0';
        } else if (t->kind >= 0 && t->kind < SDF_OP_COUNT) {
            text += op_short_names[t->kind];
        }
    }
    return text.c_str();
}

/*
** Binding.
*/

static bool single_limit_kind(int kind)
{
    switch (kind) {
    case SDF_PATHPULSE:
    case SDF_PATHPULSEPERCENT:
    case SDF_SETUP:
    case SDF_HOLD:
    case SDF_RECOVERY:
    case SDF_SKEW:
    case SDF_WIDTH:
    case SDF_PERIOD:
    case SDF_REMOVAL:
    case SDF_TIMESKEW:
    case SDF_FULLSKEW:
        return true;
    default:
        return false;
    }
}

static bool two_limit_kind(int kind)
{
    return kind == SDF_SETUPHOLD || kind == SDF_RECREM || kind == SDF_BIDIRECTSKEW ||
           kind == SDF_NOCHANGE;
}

static void count_statement(const SdfEntry *e)
{
    // Retain entries belong to another statement and would count it twice.
    if (e->flags & SDF_ENTRY_RETAIN)
        return;
    sdf_counters.statements++;
    const SdfValues *r = e->values;
    if (r && r->mask[0] == all_null_mask(r->count))
        sdf_counters.null_statements++;
    // Adds at most one per statement, even when both limits of a two-limit check are negative. For
    // single-limit kinds only the first value is looked at.
    if (single_limit_kind(e->kind)
            ? value_negative(r, 0)
            : two_limit_kind(e->kind) && (value_negative(r, 0) || value_negative(r, 1)))
        sdf_counters.negative_limits++;
}

/* Endpoint i from a port node and the reference that named it; the port
** tested by the reference's condition goes to *cond_port. */
static void fill_endpoint(SdfAnnotation *a, int endpoint, SdfNode *port, const SdfPortRef *ref,
                          SdfName **cond_port)
{
    SdfEndpoint *ep = &a->ep[endpoint];
    a->port[endpoint] = port;
    ep->edge = SDF_EDGE_NONE;
    if (!port || (port->flags & SDF_N_DUMMY) || !ref)
        return;
    if (ref->cond) {
        int negated = 0;
        ep->cond_code = static_cast<uint8_t>(sdf_condition_code(ref->cond, &negated));
        *cond_port = cond_port_name(ref->cond);
        if (negated)
            ep->flags |= SDF_E_NEGATED;
    }
    ep->edge = static_cast<uint8_t>(ref->edge);
    if (ref->prefix.first)
        ep->flags |= SDF_E_PREFIX;
}

static_assert(sizeof(SdfAnnotation) == 48, "an annotation grew");

/* A new zero-filled annotation at the end of the sequence. */
static SdfAnnotation *new_annotation(void)
{
    // Blocks are chained and not reallocated, so an annotation keeps its address for the life of
    // the model, and reading the blocks in turn gives the order of binding.
    SdfAnnotationBlock *b = last_annotation_block;
    if (!b || b->count == SDF_ANNOTATIONS_PER_BLOCK) {
        b = static_cast<SdfAnnotationBlock *>(sdf_arena_alloc(sizeof(SdfAnnotationBlock)));
        if (last_annotation_block)
            last_annotation_block->next = b;
        else
            sdf_annotation_blocks = b;
        last_annotation_block = b;
    }
    return &b->items[b->count++];
}

SdfScope *sdf_annotation_scope(const SdfAnnotation *a)
{
    // An interconnect belongs to the scope of its second endpoint, the receiving one; other kinds
    // belong to that of the first.
    return sdf_endpoint_scope(a, a->kind == SDF_INTERCONNECT ? 1 : 0);
}

static void make_annotation(SdfEntry *e, SdfNode *n1, SdfNode *n2)
{
    // Works on the entry's own record and must come before intern_values. Scaling the interned
    // record instead would change it for each annotation that shares it, and again with every
    // further entry.
    if (sdf_ctx.scale != 1.0 && e->values)
        for (int i = 0; i < e->values->count; i++)
            e->values->v[i] *= sdf_ctx.scale;
    SdfAnnotation *a = new_annotation();
    SdfAnnotationExtra extra = {};
    a->kind = static_cast<uint8_t>(e->kind);
    a->line = e->line;
    if (e->flags & SDF_ENTRY_INCREMENT)
        a->flags |= SDF_A_INCREMENT;
    if (e->flags & SDF_ENTRY_CONDELSE)
        a->flags |= SDF_A_CONDELSE;
    if (wildcard_cell())
        a->flags |= SDF_A_WILDCARD;
    if (e->flags2 & 0x1)
        a->flags |= SDF_A_SCOND;
    if (e->flags & SDF_ENTRY_RETAIN)
        a->flags |= SDF_A_RETAIN;
    if (e->values && e->values->limits)
        a->flags |= SDF_A_LIMITS;
    // Kinds from this constant on are timing checks, which carry one tested port in check_cond.
    // The kinds before it carry a token list, stored both as an expression and in its name form.
    if (e->kind >= SDF_FIRST_TIMING_CHECK) {
        if (e->check_cond) {
            int negated = 0;
            a->cond_code = static_cast<uint8_t>(sdf_condition_code(e->check_cond, &negated));
            extra.cond1 = extra.cond2 = cond_port_name(e->check_cond);
            if (negated)
                a->flags |= SDF_A_NEGATED;
        }
    } else if (e->cond.first) {
        extra.cond1 = sdf_name_lookup(sdf_render_condition(&e->cond), 1);
        extra.cond2 = sdf_name_lookup(sdf_token_name_form(&e->cond), 1);
    }
    fill_endpoint(a, 0, n1, e->p1, &extra.cond_port[0]);
    if (n2)
        fill_endpoint(a, 1, n2, e->p2, &extra.cond_port[1]);
    else
        a->ep[1].edge = SDF_EDGE_NONE;
    a->values = intern_values(e->values);
    extra.retain = intern_values(e->retain);
    // Most of this is optional, so it is kept out of the fixed-size annotation, and a null extra
    // means that none of it is present.
    if (extra.cond1 || extra.cond2 || extra.cond_port[0] || extra.cond_port[1] || extra.retain) {
        a->extra = static_cast<SdfAnnotationExtra *>(sdf_arena_alloc(sizeof extra));
        *a->extra = extra;
    }
    sdf_counters.annotations++;
    // Comes after the kind and the ports are set, since the kind decides which endpoint gives the
    // scope.
    SdfScope *scope = sdf_annotation_scope(a);
    scope->annotation_count++;
    scope->flags |= SDF_N_ANNOTATED;
}

/* The number of components of the path to a port: the cell's path (or its
** wildcard) and the reference's own prefix. */
static size_t path_length(const SdfPortRef *ref)
{
    size_t n = wildcard_cell() ? 1 : cell.path_length;
    return ref ? n + list_length(ref->prefix) : n;
}

void sdf_refuse_input(int line, const char *message)
{
    // Only the first error is printed. Setting the flag also stops further binding, because
    // sdf_bind tests it for each entry.
    if (sdf_ctx.syntax_error)
        return;
    sdf_ctx.syntax_error = 1;
    rt_transcript_printf("** Error: %s(%d): %s\n", sdf_ctx.source, line, message);
}

void sdf_bind(SdfEntry *e)
{
    size_t depth = path_length(e->p1);
    if (e->p2 && path_length(e->p2) > depth)
        depth = path_length(e->p2);
    // Checked before any walking, so a refused entry leaves no partial path in the tree.
    if (depth > SDF_MAX_PATH) {
        char message[128];
        snprintf(message, sizeof message,
                 "instance path of %zu components is too deep (at most %d)", depth,
                 int(SDF_MAX_PATH));
        sdf_refuse_input(e->line, message);
    }
    // After an error the parser may still deliver entries. They are dropped, but their memory has
    // to be released here too, or it would pile up until the end of the source.
    if (sdf_ctx.syntax_error) {
        sdf_short_release();
        sdf_cond_release();
        return;
    }
    count_statement(e);
    SdfScope *s1 = nullptr, *s2 = nullptr;
    SdfNode *n2 = nullptr;
    // Judged before make_annotation, which may scale the values in place.
    bool nonzero = some_value_nonzero(e->values);
    if (e->kind == SDF_INTERCONNECT) {
        // An interconnect must have both references: its prefixes are read below without a test
        // for null.
        SdfNode *n1 = walk(e->p1, e->line, &s1);
        n1->flags |= SDF_N_IC_SOURCE;
        n2 = walk(e->p2, e->line, &s2);
        // The receiving port gets no delay when the connection leads out of a deeper instance into
        // one that encloses it. With the source in (u1, u2) and the target in (u1) the flag is
        // left out; with o2o set, it is given regardless.
        if (sdf_ctx.o2o || !proper_prefix(e->p2->prefix, e->p1->prefix))
            n2->flags |= SDF_N_PORT_DELAY;
        if (nonzero)
            n2->flags &= ~SDF_N_ZERO_VALUES;
        make_annotation(e, n1, n2);
    } else {
        SdfNode *n1 = walk(e->p1, e->line, &s1);
        if (e->kind == SDF_PORT) {
            n1->flags |= SDF_N_PORT_DELAY;
            if (nonzero)
                n1->flags &= ~SDF_N_ZERO_VALUES;
        }
        if (e->kind == SDF_DEVICE) {
            s1->flags |= SDF_N_DEVICE;
            if (e->p1)
                s1->flags |= SDF_N_DEVICE_PORT;
        }
        if (e->p2)
            n2 = walk(e->p2, e->line, &s2);
        if (e->flags & SDF_ENTRY_RETAIN) {
            n1->flags |= SDF_N_RETAIN_IN;
            if (n2)
                n2->flags |= SDF_N_RETAIN_OUT;
        }
        make_annotation(e, n1, n2);
        const uint32_t bus = SDF_N_BIT | SDF_N_PART;
        // One bit or part select on either side is enough to mark the scope, which is the scope of
        // the first reference.
        if ((n1->flags & bus) || (n2 && (n2->flags & bus))) {
            if (e->kind == SDF_IOPATH)
                s1->flags |= SDF_N_IOPATH_BUS;
            else if (e->kind != SDF_PORT && e->kind != SDF_DEVICE)
                s1->flags |= SDF_N_OTHER_BUS;
        }
    }
    // The entry and its values may be gone after this, so nothing below may use e.
    sdf_short_release();
    sdf_cond_release();
}

/*
** Messages of the grammar actions.
*/

static void emit_with_context(int number, unsigned flags, ...)
{
    va_list args;
    va_start(args, flags);
    msg_emit_va(number, flags, args);
    va_end(args);
}

void sdf_action_message(int number)
{
    unsigned flags = 0;
    // A severity that the user lowered below error is passed on as a warning; without a user
    // setting the message keeps its own.
    if (msg_is_user_set(number) && msg_severity_of(number) < MSG_ERROR)
        flags |= MSGF_AS_WARNING;
    emit_with_context(number, flags, sdf_ctx.source, sdf_ctx.line);
}

/*
** Port sets.
*/

static uint32_t rotate_left(uint32_t a, uint32_t k)
{
    // Returning a unchanged for 0 avoids a shift by 32, which C++ leaves undefined.
    k %= 32;
    return k ? (a << k) | (a >> (32 - k)) : a;
}

// Depends on the order of the items, so build_set sorts them before calling this.
static uint32_t port_set_hash(const SdfPortItem *items, uint32_t n)
{
    uint32_t h = 0;
    for (uint32_t i = 0; i < n; i++)
        for (const char *s = items[i].name->text; *s; s++)
            h = sdf_hash_step(h, *s);
    for (uint32_t i = 0; i < n; i++) {
        uint32_t f = items[i].flags;
        uint32_t a = (f & SDF_N_PORT_DELAY) ? ((f & SDF_N_ZERO_VALUES) ? 5 : 1) : 0;
        a += 2 * ((f >> 15) & 1) + 8 * ((f >> 17) & 3);
        // Rotating by position makes it matter which port has the flags: a value of 1 contributes
        // 1 for the first item but 4 for the third.
        h ^= rotate_left(a, i);
    }
    return h;
}

static bool items_equal(const SdfPortSet *s, const SdfPortItem *items, uint32_t n)
{
    if (s->count != n)
        return false;
    for (uint32_t i = 0; i < n; i++)
        if (s->items[i].name != items[i].name || s->items[i].flags != items[i].flags)
            return false;
    return true;
}

static SdfArray<SdfPortItem> port_items; /* of the scope at hand */

static void collect_port(SdfNode *child, void *)
{
    if (child->flags & SDF_N_PORT)
        port_items.push_back(SdfPortItem{child->name, child->flags & ~SDF_N_PORT, 0});
}

static int compare_items(const void *a, const void *b)
{
    // Ports of one scope have distinct texts, so there are no ties and the result does not depend
    // on how qsort treats them.
    return strcmp(static_cast<const SdfPortItem *>(a)->name->text,
                  static_cast<const SdfPortItem *>(b)->name->text);
}

/* Gives node its port set: an equal set is shared, a new one is copied
** into the arena. */
static void build_set(SdfScope *node)
{
    port_items.clear();
    sdf_each_child(node, collect_port, nullptr);
    SdfPortItem *items = port_items.data();
    uint32_t n = static_cast<uint32_t>(port_items.size());
    // The order of children depends on when they were added and on the table's size. Sorting makes
    // scopes with the same ports and flags produce the same items, without which they could not
    // share a set.
    qsort(items, n, sizeof(SdfPortItem), compare_items);
    uint32_t h = port_set_hash(items, n);
    SdfPortSet *set = table_chain<SdfPortSet>(&sdf_port_set_table, h);
    while (set && !(set->hash == h && items_equal(set, items, n)))
        set = set->next;
    if (!set) {
        set = static_cast<SdfPortSet *>(sdf_arena_alloc(sizeof(SdfPortSet)));
        set->hash = h;
        set->count = n;
        set->items = static_cast<SdfPortItem *>(sdf_arena_alloc(sizeof(SdfPortItem) * n));
        for (uint32_t i = 0; i < n; i++) {
            set->items[i] = items[i];
            set->items[i].position = static_cast<int32_t>(i);
        }
        // Numbers the sets in the order in which they are first needed, so it follows the order of
        // the scope walk.
        set->index = static_cast<int32_t>(sdf_counters.port_sets++);
        // A set of 3 ports adds 56.
        sdf_counters.port_set_table_size += 8 + 16ull * n;
        table_insert(&sdf_port_set_table, set);
    }
    node->port_set = set;
}

static void push_scope_child(SdfNode *child, void *user)
{
    if (SdfScope *scope = sdf_as_scope(child))
        static_cast<SdfArray<SdfScope *> *>(user)->push_back(scope);
}

void sdf_build_port_sets(void)
{
    // Starts an empty table on each call, so sets from an earlier call would not be found and
    // shared.
    table_init(&sdf_port_set_table);
    if (!sdf_root)
        return;
    /* Pre-order, children in table order, on a stack of its own: a path of
    ** 65535 components is legal and would exhaust the call stack. */
    SdfArray<SdfScope *> stack;
    /* Every scope is pushed once: the stack never grows (doubling it for a
    ** root of many scopes copied it and touched twice the pages). */
    stack.reserve_in_arena(size_t(sdf_counters.scopes) + 1);
    stack.push_back(sdf_root);
    while (!stack.empty()) {
        SdfScope *node = stack.back();
        stack.pop_back();
        // Scopes that merely lie on the way to others get no set and keep a null port_set.
        if (node->flags & SDF_N_PATH_END)
            build_set(node);
        size_t first = stack.size();
        sdf_each_child(node, push_scope_child, &stack);
        // Reverses the children just pushed, so that the first one is on top and is visited next:
        // A B C becomes C B A. Without this the walk, and with it the numbering of the sets, would
        // run backwards among siblings.
        for (size_t i = first, j = stack.size(); i + 1 < j; i++, j--) {
            SdfScope *t = stack[i];
            stack[i] = stack[j - 1];
            stack[j - 1] = t;
        }
    }
}
