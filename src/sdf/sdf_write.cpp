/*
** The compiled SDF file writer (see sdf_write.h).
*/
#include "sdf_write.h"

#include <sys/stat.h>

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <libdeflate.h>

#include "kvoar.h"
#include "sdf_model.h"

// Turns the SDF model in memory into the compiled file. sdf_write_output wraps the settings'
// output in a Writer, write_all sends the sections through it in file order, and the handle is
// closed whatever the outcome. The order matters because the passes leave results in the model:
// the name table fills the name slots, the port-set table numbers the sets, and the instance walk
// numbers the scopes that the annotations then refer to. Header and tables go straight to the
// Writer's byte stream, while instance and annotation records are first gathered into blocks.
SdfWriteSettings sdf_write_settings;

/* One mapping of the model's node flags to the file's. */
struct FlagMap {
    uint32_t model;
    uint16_t file;
};

static const FlagMap kPortFlags[] = {
    {SDF_N_RETAIN_IN, 0x0002}, {SDF_N_RETAIN_OUT, 0x0004}, {SDF_N_BIT, 0x0100},
    {SDF_N_PART, 0x0200},      {SDF_N_ASCENDING, 0x0400},  {SDF_N_DESCENDING, 0x0800},
    {SDF_N_IC_SOURCE, 0x2000}, {SDF_N_PORT_DELAY, 0x4000},
};
// Both wildcard flags map to two bits: 0x0004 is common to them and the second bit tells them
// apart, so a scope with both gets 0x0034.
static const FlagMap kInstanceFlags[] = {
    {SDF_N_WILD_FIRST, 0x0004 | 0x0010},
    {SDF_N_WILD_LATER, 0x0004 | 0x0020},
    {SDF_N_ANNOTATED, 0x0008},
    {SDF_N_IOPATH_BUS, 0x0100},
    {SDF_N_OTHER_BUS, 0x0200},
    {SDF_N_DEVICE_PORT, 0x1000},
    {SDF_N_DEVICE, 0x4000},
};
// Bits set outside the flag maps. 0x8000 and 0x4000 are reused with different meanings in port
// items, endpoints, records and set summaries, so a value is valid only for the field its prefix
// names.
enum : uint16_t {
    PORT_ONLY_ZERO = 0x0001,
    PORT_INLINE = 0x8000,
    EP_PREFIX = 0x0080,
    EP_NEGATED = 0x0040,
    EP_NO_PORT = 0x9000,
    REC_COND1_INLINE = 0x8000,
    REC_COND2_INLINE = 0x0400,
    SET_PORT_DELAY = 0x4000,
    SET_RETAIN_IN = 0x2000
};

uint16_t sdfc_port_flags(uint32_t f)
{
    uint16_t out = 0;
    for (const FlagMap &m : kPortFlags)
        if (f & m.model)
            out |= m.file;
    // The zero-values bit depends on two model flags together, which the one-to-one map cannot
    // express; without a port delay, zero values leave no trace in the file.
    if ((f & SDF_N_PORT_DELAY) && (f & SDF_N_ZERO_VALUES))
        out |= PORT_ONLY_ZERO;
    return out;
}

uint16_t sdfc_instance_flags(uint32_t f)
{
    uint16_t out = 0;
    for (const FlagMap &m : kInstanceFlags)
        if (f & m.model)
            out |= m.file;
    return out;
}

/* Little-endian fields into a byte buffer. */
static void put16(unsigned char *p, uint32_t v)
{
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
}
static void put32(unsigned char *p, uint32_t v)
{
    for (int i = 0; i < 4; i++)
        p[i] = static_cast<unsigned char>(v >> (8 * i));
}
static void put64(unsigned char *p, uint64_t v)
{
    for (int i = 0; i < 8; i++)
        p[i] = static_cast<unsigned char>(v >> (8 * i));
}
static void put_double(unsigned char *p, double d)
{
    uint64_t v;
    memcpy(&v, &d, sizeof v);
    put64(p, v);
}

static size_t round_up8(size_t n)
{
    return (n + 7) & ~size_t(7);
}

// Seven characters are the longest text that leaves a zero byte in an 8-byte slot. A missing name
// counts as inline, so its slot is not taken for a table offset.
static bool inline_name(const SdfName *n)
{
    return !n || n->length < 8;
}

namespace {
// Bytes pass through up to two buffers: record() collects whole records in block_, flush() passes
// the framed block to write(), and write() either puts it out or collects it in member_ for
// compression. Both buffers need an explicit end, close_block() and then finish(), because the
// destructor writes nothing.
class Writer {
public:
    Writer(KvoarHandle *out, bool deflate) : out_(out), deflate_(deflate) {}
    ~Writer()
    {
        if (compressor_)
            libdeflate_free_compressor(compressor_);
    }

    /* The file's bytes: out at once, or into the pending gzip member. */
    bool write(const unsigned char *data, size_t n)
    {
        if (!deflate_)
            return put(data, n);
        member_.reserve_in_arena(SDFC_GZIP_MEMBER);
        while (n > 0) {
            // A member is ended the moment it fills, so there is room here on each pass and k is
            // at least 1. Data may straddle members: with 100 bytes left, a write of 250 puts 100
            // in this member and 150 in the next.
            size_t k = std::min<size_t>(n, SDFC_GZIP_MEMBER - member_used_);
            memcpy(member_.data() + member_used_, data, k);
            member_used_ += k;
            data += k;
            n -= k;
            if (member_used_ == SDFC_GZIP_MEMBER && !end_member())
                return false;
        }
        return true;
    }

    /* The last gzip member out (a plain file has none). */
    bool finish(void) { return !deflate_ || end_member(); }

    /* Appends one record to the pending block, flushing it first when the
  ** record does not fit. */
    bool record(const unsigned char *data, size_t n)
    {
        // Zero capacity means that no block has been started. A record is not split: one of 40000
        // bytes gets a block with that capacity, and the next record that does not fit flushes it
        // and brings the capacity back to 32760.
        if (capacity_ == 0 || used_ + n > capacity_) {
            if (!flush())
                return false;
            capacity_ = std::max<size_t>(SDFC_BLOCK_PAYLOAD, round_up8(n));
            if (block_.size() < capacity_ + 8)
                block_.resize(capacity_ + 8);
            used_ = 0;
        }
        // The first 8 bytes of the buffer stay free for the marker and length that flush() fills
        // in.
        memcpy(&block_[8 + used_], data, n);
        used_ += n;
        return true;
    }

    bool flush(void)
    {
        if (used_ == 0)
            return true;
        put32(&block_[0], SDFC_BLOCK_MARKER);
        // The length counts the records alone, without the 8 bytes of marker and length.
        put32(&block_[4], static_cast<uint32_t>(used_));
        bool ok = write(block_.data(), 8 + used_);
        used_ = 0;
        return ok;
    }

    // Ends a section: with the capacity back at zero, the next record starts a new block, so
    // instance and annotation records do not share one.
    bool close_block(void)
    {
        bool ok = flush();
        block_.release();
        capacity_ = 0;
        return ok;
    }

private:
    /* Every write goes out in pieces of at most 256 KB, each completely. */
    bool put(const unsigned char *data, size_t n)
    {
        while (n > 0) {
            // The limit also keeps the piece within the 32-bit count that kvoarWrite takes. A
            // count other than the one asked for is a failure; the rest is not retried.
            int32_t piece = static_cast<int32_t>(std::min<size_t>(n, SDFC_WRITE_PIECE));
            if (kvoarWrite(out_, data, 1, piece) != piece)
                return false;
            data += piece;
            n -= piece;
        }
        return true;
    }

    /* The pending bytes as one gzip member of their own: readers of gzip
    ** take a file of several members as the one stream it holds. */
    bool end_member(void)
    {
        // Keeps finish() from adding an empty member when the data ended exactly on a member
        // boundary.
        if (member_used_ == 0)
            return true;
        // Made at the first member, at level 1, and kept for the later ones; a plain file does not
        // allocate it.
        if (!compressor_ && !(compressor_ = libdeflate_alloc_compressor(1))) {
            errno = ENOMEM;
            return false;
        }
        /* Room for the largest member: only the pages its output reaches are
        ** touched. */
        packed_.reserve_in_arena(libdeflate_gzip_compress_bound(compressor_, SDFC_GZIP_MEMBER));
        size_t n = libdeflate_gzip_compress(compressor_, member_.data(), member_used_,
                                            packed_.data(), packed_.capacity());
        member_used_ = 0;
        /* The bound always holds the member: none is a fault of the library. */
        if (n == 0) {
            errno = EIO;
            return false;
        }
        return put(packed_.data(), n);
    }

    // Borrowed: sdf_write_output closes the handle, not the Writer.
    KvoarHandle *out_;
    SdfArray<unsigned char> block_;
    size_t capacity_ = 0;
    size_t used_ = 0;
    bool deflate_;
    libdeflate_compressor *compressor_ = nullptr;
    SdfArray<unsigned char> member_;
    size_t member_used_ = 0;
    SdfArray<unsigned char> packed_;
};
} // namespace

static void preamble(unsigned char *p, uint32_t magic, uint32_t size)
{
    put32(p, magic);
    put32(p + 4, size);
}

// The fixed fields take 80 bytes, followed by the source name with its terminator, rounded up to
// 8. The 88 is 80 + 1 + 7: a name of 10 characters needs 91 bytes and gets 98 & ~7 = 96.
static uint32_t header_size(void)
{
    return static_cast<uint32_t>((strlen(sdf_write_settings.source) + 88) & ~size_t(7));
}

/* Name slots: short texts inline, long ones at their name-table offset. */
static void name_table(SdfArray<unsigned char> &table, size_t size)
{
    // The size comes from the model's counters and must cover the long texts with their
    // terminators, since the copies below do not check it.
    table.resize(size);
    size_t offset = 0;
    for (uint32_t b = 0; b < sdf_names.buckets; b++) {
        for (SdfName *n = static_cast<SdfName *>(sdf_names.heads[b]); n; n = n->next) {
            if (!n->referenced)
                continue;
            memset(n->slot, 0, sizeof n->slot);
            // This limit must agree with inline_name, whose result becomes the flag that tells a
            // slot's text from an offset.
            if (n->length < 8) {
                memcpy(n->slot, n->text, n->length);
            } else {
                memcpy(&table[offset], n->text, n->length + 1);
                put64(n->slot, offset);
                // Offsets count from the start of the table and include the terminators: after an
                // 11-character name at 0, the next long one lies at 12.
                offset += n->length + 1;
            }
        }
    }
}

// Copies what name_table left in the slot, so that pass must come first. Without a name the
// destination bytes stay as they are.
static void put_slot(unsigned char *p, const SdfName *n)
{
    if (n)
        memcpy(p, n->slot, 8);
}

// A set is an 8-byte head, count and summary, followed by 16 bytes for each port: a set of 3 ports
// takes 56 bytes. The size passed in must match this layout.
static void port_set_table(SdfArray<unsigned char> &table, size_t size)
{
    table.resize(size);
    size_t at = 0;
    int32_t index = 0;
    for (uint32_t b = 0; b < sdf_port_set_table.buckets; b++) {
        for (SdfPortSet *s = static_cast<SdfPortSet *>(sdf_port_set_table.heads[b]); s;
             s = s->next) {
            // Sets are numbered in the order they are written here; instance_record stores this
            // number, so the table must be built before the instance walk.
            s->index = index++;
            // The summary gathers two flags over the whole set, so that they can be tested without
            // going through its ports.
            uint32_t summary = 0;
            for (uint32_t i = 0; i < s->count; i++) {
                uint32_t f = s->items[i].flags;
                if (f & SDF_N_PORT_DELAY)
                    summary |= SET_PORT_DELAY;
                if (f & SDF_N_RETAIN_IN)
                    summary |= SET_RETAIN_IN;
            }
            put32(&table[at], s->count);
            put32(&table[at + 4], summary);
            at += 8;
            for (uint32_t i = 0; i < s->count; i++) {
                const SdfPortItem &item = s->items[i];
                uint16_t flags = sdfc_port_flags(item.flags);
                if (inline_name(item.name))
                    flags |= PORT_INLINE;
                put16(&table[at], flags);
                put_slot(&table[at + 8], item.name);
                at += 16;
            }
        }
    }
}

namespace {
struct InstanceWalk {
    Writer *writer;
    SdfArray<unsigned char> scratch;
    int32_t next_index = 0;
};
} // namespace

static bool instance_record(SdfScope *node, uint32_t depth, InstanceWalk *w)
{
    const char *name = node->name ? node->name->text : "";
    size_t length = strlen(name);
    // 16 fixed bytes, the name and its terminator, rounded up to 8: "top" needs 20 bytes and gets
    // 24, a name of 8 characters needs 25 and gets 32.
    size_t size = (length + 24) & ~size_t(7);
    // Emptied first so that the whole record counts as newly grown: the name's terminator and the
    // padding are not stored below.
    w->scratch.resize(0);
    w->scratch.resize(size);
    unsigned char *r = w->scratch.data();
    put32(r, static_cast<uint32_t>(size));
    // A scope without ports stores -1, which is 0xFFFFFFFF in the file.
    put32(r + 4, static_cast<uint32_t>(node->port_set ? node->port_set->index : -1));
    put32(r + 8,
          static_cast<uint32_t>(node == sdf_root || node->min_line < 0 ? 0 : node->min_line));
    put16(r + 12, sdfc_instance_flags(node->flags));
    /* Longer paths were refused while parsing. */
    assert(depth <= SDF_MAX_PATH);
    put16(r + 14, depth);
    memcpy(r + 16, name, length);
    // The number is the record's place in the pre-order walk. Annotations use it both as a
    // reference and as a sort key, so they cannot be written before this walk ends.
    node->instance_index = w->next_index++;
    return w->writer->record(r, size);
}

/* A scope waiting for its record, with the first 8 bytes of its name as a
** big-endian number, zero-padded: comparing those numbers orders the names
** as strcmp does, and only equal ones need their texts compared. */
struct PendingScope {
    // For example, "ab" gives 0x6162000000000000 and sorts before "abc" with 0x6162630000000000.
    uint64_t prefix;
    SdfScope *scope;
    uint32_t depth;
};

namespace {
struct ChildPush {
    SdfArray<PendingScope> *stack;
    uint32_t depth;
};
} // namespace

static void push_scope_child(SdfNode *child, void *user)
{
    SdfScope *scope = sdf_as_scope(child);
    if (!scope)
        return;
    uint64_t prefix = 0;
    const unsigned char *text = reinterpret_cast<const unsigned char *>(scope->name->text);
    // Once the terminator is met, the text is not read again, so short names are not read past
    // their end.
    for (int i = 0, end = 0; i < 8; i++) {
        if (!end && !text[i])
            end = 1;
        prefix = prefix << 8 | (end ? 0 : text[i]);
    }
    ChildPush *push = static_cast<ChildPush *>(user);
    push->stack->push_back(PendingScope{prefix, scope, push->depth});
}

/* The scope tree in pre-order, children by name, on a stack of its own (a
** path of 65535 components is legal and would exhaust the call stack).  A
** node's children go straight onto the stack, sorted by name from last to
** first, so that they come off it in order; siblings' names differ. */
static bool instance_records(InstanceWalk *w)
{
    SdfArray<PendingScope> stack;
    /* Every scope is pushed once: the stack never grows. */
    stack.reserve_in_arena(size_t(sdf_counters.scopes) + 1);
    stack.push_back(PendingScope{0, sdf_root, 0});
    while (!stack.empty()) {
        // Copied before the pop, because the children pushed below reuse its place.
        PendingScope at = stack.back();
        stack.pop_back();
        if (!instance_record(at.scope, at.depth, w))
            return false;

        // Only the entries from here up are this node's children; those below are waiting siblings
        // of it and its ancestors and must keep their order. With children a, b and c the stack
        // holds c, b, a, and a's whole subtree is written before b comes off.
        size_t first = stack.size();
        ChildPush push = {&stack, at.depth + 1};
        sdf_each_child(at.scope, push_scope_child, &push);
        std::sort(stack.data() + first, stack.data() + stack.size(),
                  [](const PendingScope &a, const PendingScope &b) {
                      if (a.prefix != b.prefix)
                          return a.prefix > b.prefix;
                      return strcmp(a.scope->name->text, b.scope->name->text) > 0;
                  });
    }
    return true;
}

// Returns the position stored in the item, not its index in the array, or -1 when there is no set
// or no such port.
static int32_t port_position(const SdfPortSet *set, const SdfName *name)
{
    if (!set)
        return -1;
    // The binary search needs the items sorted by name as strcmp orders them. Small sets are
    // searched by pointer instead, which relies on equal names sharing one SdfName.
    if (set->count > 9) {
        uint32_t lo = 0, hi = set->count;
        while (lo < hi) {
            uint32_t mid = (lo + hi) / 2;
            int c = strcmp(set->items[mid].name->text, name->text);
            if (c == 0)
                return set->items[mid].position;
            if (c < 0)
                lo = mid + 1;
            else
                hi = mid;
        }
        return -1;
    }
    for (uint32_t i = 0; i < set->count; i++)
        if (set->items[i].name == name)
            return set->items[i].position;
    return -1;
}

// Fills the 24 bytes of one endpoint. A missing or dummy port gets position 0xFFFFFFFF and
// EP_NO_PORT, but still names its scope when there is one; with no scope the instance field is all
// ones.
static void endpoint(unsigned char *p, const SdfAnnotation *a, int i)
{
    const SdfNode *port = a->port[i];
    const SdfEndpoint &ep = a->ep[i];
    const SdfName *cond_port = sdf_cond_port(a, i);
    const SdfScope *scope = sdf_endpoint_scope(a, i);
    if (!port || (port->flags & SDF_N_DUMMY)) {
        put32(p, 0xFFFFFFFFu);
        put16(p + 6, EP_NO_PORT);
        put64(p + 8, scope ? static_cast<uint64_t>(scope->instance_index) : ~uint64_t(0));
        return;
    }
    put32(p, static_cast<uint32_t>(port_position(scope->port_set, port->name)));
    p[4] = ep.edge;
    p[5] = ep.cond_code;
    uint16_t flags = sdfc_port_flags(port->flags);
    if (ep.flags & SDF_E_PREFIX)
        flags |= EP_PREFIX;
    if (ep.flags & SDF_E_NEGATED)
        flags |= EP_NEGATED;
    // In an endpoint this bit describes the condition port's name in the slot at 16; the port
    // itself is given by position.
    if (inline_name(cond_port))
        flags |= PORT_INLINE;
    put16(p + 6, flags);
    put64(p + 8, static_cast<uint64_t>(scope->instance_index));
    put_slot(p + 16, cond_port);
}

// Must agree with what annotation_record stores. The fixed part is 80 bytes and a value takes 8;
// with limits there are three numbers to a value and 8 bytes more for two masks. Two values thus
// take 96 bytes, or 136 with limits.
static size_t annotation_size(const SdfAnnotation *a)
{
    size_t n = a->values ? a->values->count : 0;
    size_t size = a->values && a->values->limits ? 88 + 24 * n : 80 + 8 * n;
    if (const SdfValues *retain = sdf_retain(a))
        size += 8 * retain->count;
    return round_up8(size);
}

static void annotation_record(unsigned char *r, const SdfAnnotation *a)
{
    const SdfName *cond1 = sdf_cond1(a), *cond2 = sdf_cond2(a);
    const SdfValues *retain = sdf_retain(a);
    endpoint(r, a, 0);
    endpoint(r + 0x18, a, 1);
    r[0x30] = a->kind;
    // Kinds below the first timing check store 0 here.
    r[0x31] = a->kind >= SDF_FIRST_TIMING_CHECK ? a->cond_code : 0;
    uint16_t flags = a->flags;
    if (inline_name(cond1))
        flags |= REC_COND1_INLINE;
    if (inline_name(cond2))
        flags |= REC_COND2_INLINE;
    const SdfValues *v = a->values;
    int n = v ? v->count : 0;
    // The count is in 8-byte units and includes the one that holds the two extra masks: 2 values
    // with limits give 7, six numbers and the masks.
    put16(r + 0x34, static_cast<uint32_t>(v && v->limits ? 3 * n + 1 : n));
    put16(r + 0x36, v ? v->mask[0] : 0);
    put32(r + 0x38, static_cast<uint32_t>(a->line));
    if (retain) {
        put16(r + 0x3C, retain->count);
        put16(r + 0x3E, retain->mask[0]);
    } else {
        // Without retain values the count at 0x3C is not stored, so the flag announcing them must
        // go too.
        flags &= ~SDF_A_RETAIN;
    }
    put16(r + 0x32, flags);
    put_slot(r + 0x40, cond1);
    if (cond1)
        put_slot(r + 0x48, cond2);
    size_t at = 0x50;
    int values = v && v->limits ? 3 * n : n;
    for (int i = 0; i < values; i++, at += 8)
        put_double(r + at, v->v[i]);
    // The masks lie between the limits and the retain values, so this step must move the offset on
    // before the retain loop.
    if (v && v->limits) {
        put32(r + at, v->mask[1]);
        put32(r + at + 4, v->mask[2]);
        at += 8;
    }
    for (int i = 0; retain && i < retain->count; i++, at += 8)
        put_double(r + at, retain->v[i]);
}

static bool write_annotation(Writer &w, SdfArray<unsigned char> &scratch, const SdfAnnotation *a)
{
    size_t size = annotation_size(a);
    // One buffer serves all the records in turn, which works because record() copies the bytes
    // before it returns.
    scratch.resize(0);
    scratch.resize(size);
    annotation_record(scratch.data(), a);
    return w.record(scratch.data(), size);
}

/* The annotations by line; those of one line by the pre-order index of
** their scopes, then in source order.  They were made in the order of
** their lines, so only the runs of one line need sorting. */
static bool annotation_records(Writer &w, SdfArray<unsigned char> &scratch)
{
    SdfArray<const SdfAnnotation *> run;
    auto flush_run = [&]() {
        // The sort must be stable: annotations of the same line and scope compare equal and have
        // to keep their source order.
        if (run.size() > 1)
            std::stable_sort(run.data(), run.data() + run.size(),
                             [](const SdfAnnotation *a, const SdfAnnotation *b) {
                                 return sdf_annotation_scope(a)->instance_index <
                                        sdf_annotation_scope(b)->instance_index;
                             });
        for (size_t i = 0; i < run.size(); i++)
            if (!write_annotation(w, scratch, run[i]))
                return false;
        run.clear();
        return true;
    };
    int32_t last_line = INT32_MIN;
    for (const SdfAnnotationBlock *b = sdf_annotation_blocks; b; b = b->next) {
        for (uint32_t i = 0; i < b->count; i++) {
            /* The ports and scopes of the records ahead lie anywhere in the
            ** model: ask for them early. */
            if (i + 8 < b->count)
                for (const SdfNode *port : b->items[i + 8].port)
                    __builtin_prefetch(port);
            if (i + 4 < b->count)
                for (const SdfNode *port : b->items[i + 4].port)
                    if (port)
                        __builtin_prefetch(port->parent);
            const SdfAnnotation *a = &b->items[i];
            /* Lines never decrease in the order the annotations were made. */
            assert(a->line >= last_line);
            last_line = a->line;
            (void)last_line;
            if (!run.empty() && run[0]->line != a->line && !flush_run())
                return false;
            run.push_back(a);
        }
    }
    // The last run has no later line to push it out; with no annotations at all this writes
    // nothing and succeeds.
    return flush_run();
}

static bool write_all(Writer &w)
{
    const SdfWriteSettings &s = sdf_write_settings;
    // The rounded sizes serve both as header fields and as the lengths of the tables written, so
    // the two agree.
    size_t names_size = round_up8(sdf_counters.name_table_size);
    size_t sets_size = round_up8(sdf_counters.port_set_table_size);
    uint32_t hsize = header_size();

    /* A plain file carries the placeholder until it is whole; a stream that
    ** cannot be rewound gets the real preamble at once. */
    bool at_once = s.compressed || s.deflate || s.in_place;
    unsigned char pre[8];
    preamble(pre, at_once ? SDFC_MAGIC : SDFC_PLACEHOLDER, at_once ? hsize : 0);
    if (!w.write(pre, sizeof pre))
        return false;

    struct stat st;
    // The header records the source's time and size, so the source must still be found under its
    // name when the file is written.
    if (stat(s.source, &st) != 0)
        return false;
    SdfArray<unsigned char> header;
    header.resize(hsize);
    unsigned char *h = header.data();
    put32(h + 0x00, SDFC_VERSION);
    put32(h + 0x04, sdf_counters.max_depth);
    put32(h + 0x08, static_cast<uint32_t>(names_size));
    put32(h + 0x10, static_cast<uint32_t>(sets_size));
    put32(h + 0x18, sdf_counters.port_sets);
    // The counter leaves out the root, which has an instance record of its own.
    put32(h + 0x20, sdf_counters.scopes + 1);
    put32(h + 0x28, sdf_counters.annotations);
    put64(h + 0x30, static_cast<uint64_t>(static_cast<int64_t>(st.st_mtime)));
    /* The size field holds 32 bits, sign-extended. */
    put64(h + 0x38, static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(st.st_size))));
    uint32_t flags = 0x80000000u | (static_cast<uint32_t>(sdf_ctx.selection) & 3u);
    if (sdf_counters.negative_limits)
        flags |= 0x4;
    put32(h + 0x40, flags);
    put32(h + 0x44, static_cast<uint32_t>(sdf_ctx.timescale));
    put_double(h + 0x48, sdf_ctx.scale);
    // The terminator is not copied, but header_size has set aside a byte for it.
    memcpy(h + 0x50, s.source, strlen(s.source));
    if (!w.write(h, hsize))
        return false;

    SdfArray<unsigned char> table;
    // Must precede the port-set table and the annotations, which copy the name slots it fills.
    name_table(table, names_size);
    if (!w.write(table.data(), table.size()))
        return false;
    table.release();
    port_set_table(table, sets_size);
    if (!w.write(table.data(), table.size()))
        return false;
    table.release();

    InstanceWalk walk;
    walk.writer = &w;
    if (!instance_records(&walk) || !w.close_block())
        return false;

    if (!annotation_records(w, walk.scratch) || !w.close_block())
        return false;

    // Not reached when deflating, so the write below goes straight to the output and replaces the
    // 8 placeholder bytes in place. A run that fails earlier leaves the placeholder, which marks
    // the file as incomplete.
    if (!at_once) {
        preamble(pre, SDFC_MAGIC, hsize);
        if (kvoarSeek(s.output, 0, SEEK_SET) != 0)
            return false;
        if (!w.write(pre, sizeof pre))
            return false;
        if (kvoarSync(s.output) != 0)
            return false;
    }
    return w.finish();
}

bool sdf_write_output(void)
{
    Writer w(sdf_write_settings.output, sdf_write_settings.deflate);
    bool ok = write_all(w);
    // The close comes after finish() has put out the last member, and its result counts: a failed
    // close makes the whole run fail.
    int closed = kvoarCloseFile(sdf_write_settings.output);
    sdf_write_settings.output = nullptr;
    return ok && closed == 0;
}
