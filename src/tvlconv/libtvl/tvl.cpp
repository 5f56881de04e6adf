/*
 * tvl: the waveform-log writer.  Owns every file, region, type and signal
 * it hands out; they live until the process ends so that a call made on a
 * closed or discarded file can still be refused instead of touching freed
 * memory.  Values stream to a temporary file through one buffer per file.
 */
#include "tvl.h"
#include "tvl_format.h"
#include "tvl_store.h"

#include "namedfile.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <unordered_map>
#include <vector>

void *(*malloc_nopool)(size_t size) = std::malloc;
void (*free_nopool)(void *ptr) = std::free;

// A dump may define a type for each of a million signals, few of them
// different: a type is its id in the file and its shape, one of the
// shapes every file of the process shares.
struct TvlType {
    uint32_t id;
    uint32_t shape; // in g_shapes
};

namespace {

// What a type is; an array's element type is named by its id (aux,
// TVL_NONE for the other kinds).
struct TypeShape {
    double low, high; // a real's bounds, 0 for the other kinds
    int left, right;
    uint32_t aux;
    unsigned char kind, flag;

    bool operator==(const TypeShape &o) const
    {
        return std::memcmp(&low, &o.low, sizeof low) == 0 &&
               std::memcmp(&high, &o.high, sizeof high) == 0 && left == o.left &&
               right == o.right && aux == o.aux && kind == o.kind && flag == o.flag;
    }
};

// The shapes, each once, and an open-addressing table of their positions
// plus one (0 for an empty slot), at most half full.  Never destroyed, as
// the files are not.
std::vector<TypeShape> &g_shapes = *new std::vector<TypeShape>;
std::vector<uint32_t> &g_shape_slots = *new std::vector<uint32_t>;

uint64_t shape_hash(const TypeShape &t)
{
    uint64_t lo, hi;
    std::memcpy(&lo, &t.low, 8);
    std::memcpy(&hi, &t.high, 8);
    uint64_t h = ((uint64_t)(uint32_t)t.left << 32 | (uint32_t)t.right) * 0x9E3779B97F4A7C15ull;
    h ^= ((uint64_t)t.aux << 16 | (uint64_t)t.kind << 8 | t.flag) + (h << 6) + (h >> 2);
    h ^= lo * 0xC2B2AE3D27D4EB4Full + (hi ^ (hi >> 29));
    return h ^ (h >> 31);
}

// The position of `t` among the shapes, added when new; throws
// std::bad_alloc.
uint32_t intern_shape(const TypeShape &t)
{
    // A design declares a few shapes over and over (a clock, a wire, a
    // byte register in every module): a small table of those met last
    // saves the hashing.
    static uint32_t recent[16];
    uint32_t &last = recent[((uint32_t)t.left * 5 + (uint32_t)t.right * 3 + t.kind + t.flag) & 15];
    if (last < g_shapes.size() && g_shapes[last] == t)
        return last;
    if (2 * (g_shapes.size() + 1) > g_shape_slots.size()) {
        std::vector<uint32_t> slots(g_shape_slots.empty() ? 64 : 2 * g_shape_slots.size(), 0);
        size_t mask = slots.size() - 1;
        for (uint32_t at = 0; at < g_shapes.size(); at++) {
            size_t i = (size_t)shape_hash(g_shapes[at]) & mask;
            while (slots[i])
                i = (i + 1) & mask;
            slots[i] = at + 1;
        }
        g_shape_slots.swap(slots);
    }
    size_t mask = g_shape_slots.size() - 1;
    for (size_t i = (size_t)shape_hash(t) & mask;; i = (i + 1) & mask) {
        uint32_t at = g_shape_slots[i];
        if (!at) {
            g_shapes.push_back(t);
            g_shape_slots[i] = (uint32_t)g_shapes.size();
            return last = (uint32_t)g_shapes.size() - 1;
        }
        if (g_shapes[at - 1] == t)
            return last = at - 1;
    }
}

const TypeShape &shape_of(const TvlType *t)
{
    return g_shapes[t->shape];
}

// The buffer is flushed once it holds kBufLimit bytes; a value record
// never needs more than kRecordRoom bytes, so it is written without a
// check per byte.
const size_t kBufLimit = 1 << 16;
const size_t kRecordRoom = 64;

// Names, kept in blocks that never move, each a four-byte length and its
// bytes, and named by a four-byte handle: one string each would cost
// more than most names.
class NameStore {
public:
    // Throws std::bad_alloc, also once the store has 65,535 blocks.
    uint32_t add(const char *text, size_t n)
    {
        size_t room = n + 4;
        if (blocks_.empty() || room > kBlock - used_) {
            if (blocks_.size() >= 0xFFFF)
                throw std::bad_alloc();
            // kRecordRoom more, so that a short name is copied as a
            // record room's bytes (put_name).
            blocks_.push_back(tvl_bytes((room > kBlock ? room : kBlock) + kRecordRoom));
            used_ = 0;
        }
        unsigned char *at = blocks_.back().get() + used_;
        uint32_t len = (uint32_t)n;
        std::memcpy(at, &len, 4);
        std::memcpy(at + 4, text, n);
        uint32_t handle = (uint32_t)(blocks_.size() - 1) << 16 | (uint32_t)used_;
        used_ = room > kBlock ? kBlock : used_ + room;
        return handle;
    }
    const unsigned char *at(uint32_t handle) const
    {
        return blocks_[handle >> 16].get() + (handle & 0xFFFF);
    }

private:
    static const size_t kBlock = kTvlBlockBytes - kRecordRoom;
    std::vector<TvlBytes> blocks_;
    size_t used_ = kBlock;
};

// A name's length and bytes (NameStore).
uint32_t name_length(const unsigned char *name)
{
    uint32_t n;
    std::memcpy(&n, name, 4);
    return n;
}

// What only a memory has: its elements, and those stored through
// tvlWrtMemSetElement since the last log (noted_all once they are more
// than the memory holds).
struct MemoryState {
    std::vector<TvlMemElem> elems;
    std::vector<int> noted;
    bool noted_all = false;
    uint32_t archive = 0; // its one slot
};

// A signal holds only what every kind needs, its entry in the
// definitions included: a dump may define millions.  (40 bytes.)
struct SignalImpl : TvlSignal {
    uint32_t region;
    int flags;
    uint32_t file; // its position in g_files
    uint32_t name; // its handle in the file's NameStore
    // The slot of a signal that has one; a net of more than one bit has
    // its slots in the file's archive_room, a memory its one with what
    // only a memory has.  Never freed, as the files are not.
    union {
        uint32_t archive_one;
        uint32_t *archive_many;
        MemoryState *memory;
    };
};
static_assert(sizeof(SignalImpl) == 40, "a record a signal: keep it small");

// Bits of a signal's status that only the library reads: whether its
// slots have been looked at since they were last set, and whether they
// name archives one after another, as they are made.
const unsigned char kSlotsKnown = 0x2, kSlotsInRun = 0x4;

// Its archive slots: one per bit of a net, one for any other kind.
uint32_t slots_of(const TvlSignal *s)
{
    return s->kind == TVL_TYPE_NET ? (uint32_t)s->width : 1;
}

uint32_t *archives_of(TvlSignal *s)
{
    SignalImpl *i = static_cast<SignalImpl *>(s);
    if (slots_of(s) > 1)
        return i->archive_many;
    return s->kind == TVL_TYPE_ARRAY ? &i->memory->archive : &i->archive_one;
}

// The last written copy of a memory archive, and the signal it was
// written from.
struct MemShadow {
    std::vector<TvlMemElem> elems;
    const TvlSignal *owner = nullptr;
};

// A region with its entry in the definitions: a deep dump has one for
// every few signals.  The library and extra texts, the same for nearly
// every region, are kept once each (TvlFile::texts).  (40 bytes.)
struct RegionImpl : TvlRegion {
    int kind;
    uint32_t library, extra;
    uint32_t name; // its handle in the file's NameStore
};

} // namespace

struct TvlFile {
    // The output, written through the tool set's writer of named files
    // (links followed, a device or a FIFO in place, a temporary beside a
    // regular file renamed onto it at the close).
    NamedFile out;
    int exponent = 0, mode = 0;
    bool open = true; // not yet closed or discarded
    bool defs_written = false;
    bool failed = false; // a write failed; close will report it
    int64_t time = 0;
    uint32_t next_archive = 0;
    uint32_t index = 0; // its position in g_files
    // Records in blocks, which keep them in place as they grow without a
    // heap block each: a dump may define a million signals, and a deep one
    // a region for every few of them.
    TvlBlockStore<RegionImpl> regions;
    TvlBlockStore<TvlType> types;
    NameStore names;
    // The regions' library and extra texts, each once.
    std::vector<uint32_t> texts;
    std::unordered_map<std::string, uint32_t> text_index;
    uint32_t last_text = 0; // the position of the text looked up last
    TvlBlockStore<SignalImpl> signal_store;
    TvlArena archive_room;          // the archive numbers of the signals of more than one
    std::vector<unsigned char> buf; // kBufSize bytes, `used` of them filled
    size_t used = 0;
    int64_t last_archive = -1; // of the last value record
    // Last written copy of each memory archive, to write changed elements only.
    std::unordered_map<uint32_t, MemShadow> mem_shadow;
};

namespace {

bool g_initialised = false;
int g_errnum = 0;
std::string g_errmsg;
// Never destroyed: freeing the records of a million signals one by one at
// exit would cost a good part of a conversion, and the system takes the
// whole heap back at once.
std::vector<std::unique_ptr<TvlFile>> &g_files = *new std::vector<std::unique_ptr<TvlFile>>;
bool g_atexit_done = false;

TvlFile *file_of(const TvlSignal *s)
{
    return g_files[static_cast<const SignalImpl *>(s)->file].get();
}

// The position of a region's library or extra text among the file's,
// added when new; throws std::bad_alloc.
uint32_t file_text(TvlFile *f, const char *text)
{
    // The empty text is the first (start_file), and nearly every region
    // repeats the other text of the one before.
    if ((!text || !*text) && !f->texts.empty())
        return 0;
    if (!text)
        text = "";
    if (f->last_text < f->texts.size()) {
        const unsigned char *last = f->names.at(f->texts[f->last_text]);
        size_t n = name_length(last);
        if (std::strncmp((const char *)last + 4, text, n) == 0 && text[n] == '\0')
            return f->last_text;
    }
    std::string t = text;
    auto found = f->text_index.find(t);
    if (found != f->text_index.end())
        return f->last_text = found->second;
    f->texts.push_back(f->names.add(t.data(), t.size()));
    f->text_index.emplace(t, (uint32_t)f->texts.size() - 1);
    return f->last_text = (uint32_t)f->texts.size() - 1;
}

int fail(int num, const std::string &text)
{
    g_errnum = num;
    g_errmsg = text;
    return num;
}

void flush(TvlFile *f)
{
    if (f->used && !f->failed && namedfile_write(&f->out, f->buf.data(), f->used) != 0) {
        f->failed = true;
        fail(TVL_ERR_WRITE, std::string("write failed: ") + std::strerror(f->out.error));
    }
    f->used = 0;
}

void put_bytes(TvlFile *f, const void *p, size_t n)
{
    const unsigned char *c = (const unsigned char *)p;
    while (n > 0) {
        size_t room = kBufLimit - f->used;
        size_t k = n < room ? n : room;
        std::memcpy(f->buf.data() + f->used, c, k);
        f->used += k;
        c += k;
        n -= k;
        if (f->used >= kBufLimit)
            flush(f);
    }
}
void put_u8(TvlFile *f, unsigned v)
{
    f->buf[f->used++] = (unsigned char)v;
    if (f->used >= kBufLimit)
        flush(f);
}
void put_u32(TvlFile *f, uint32_t v)
{
    unsigned char b[4] = {(unsigned char)v, (unsigned char)(v >> 8), (unsigned char)(v >> 16),
                          (unsigned char)(v >> 24)};
    put_bytes(f, b, 4);
}
void put_i64(TvlFile *f, int64_t v)
{
    uint64_t u = (uint64_t)v;
    put_u32(f, (uint32_t)u);
    put_u32(f, (uint32_t)(u >> 32));
}
void discard(TvlFile *f)
{
    if (f->open)
        namedfile_abort(&f->out);
    f->open = false;
    f->used = 0;
    f->buf.clear();
    f->buf.shrink_to_fit();
}

// Unclosed files must not leave a temporary behind when the process ends
// (the converter exits without closing after an error).
void remove_unclosed()
{
    for (auto &f : g_files)
        discard(f.get());
}

// Records are written straight into the buffer, which has room for one
// of at most kRecordRoom bytes (a value record, a type, the fixed part of
// a signal) and is flushed after it.
struct Out {
    unsigned char *p;
    explicit Out(TvlFile *f) : p(f->buf.data() + f->used) {}
    void u8(unsigned v) { *p++ = (unsigned char)v; }
    void u32(uint32_t v)
    {
        p[0] = (unsigned char)v, p[1] = (unsigned char)(v >> 8);
        p[2] = (unsigned char)(v >> 16), p[3] = (unsigned char)(v >> 24);
        p += 4;
    }
    void f64(double d)
    {
        uint64_t u;
        std::memcpy(&u, &d, 8);
        u32((uint32_t)u);
        u32((uint32_t)(u >> 32));
    }
    void varint(uint64_t v)
    {
        while (v >= 0x80) {
            *p++ = (unsigned char)(v | 0x80);
            v >>= 7;
        }
        *p++ = (unsigned char)v;
    }
    void done(TvlFile *f)
    {
        f->used = (size_t)(p - f->buf.data());
        if (f->used >= kBufLimit)
            flush(f);
    }
};

// A name or text of the NameStore as the file has it: its length, then
// its bytes.
void put_name(TvlFile *f, uint32_t handle)
{
    const unsigned char *name = f->names.at(handle);
    size_t n = 4 + name_length(name);
    if (n > kRecordRoom) {
        put_bytes(f, name, n);
        return;
    }
    // A copy of fixed size is a few moves, not a call: the buffer and the
    // name's block both have the room.
    std::memcpy(f->buf.data() + f->used, name, kRecordRoom);
    f->used += n;
    if (f->used >= kBufLimit)
        flush(f);
}

void write_definitions(TvlFile *f)
{
    put_u32(f, (uint32_t)f->regions.size());
    for (const RegionImpl &r : f->regions) {
        Out o(f);
        o.u32(r.parent ? r.parent->id : TVL_NONE);
        o.u32((uint32_t)r.kind);
        o.done(f);
        put_name(f, r.name);
        put_name(f, f->texts[r.library]);
        put_name(f, f->texts[r.extra]);
    }
    put_u32(f, (uint32_t)f->types.size());
    for (const TvlType &type : f->types) {
        const TypeShape &t = shape_of(&type);
        Out o(f);
        o.u8(t.kind);
        o.u32((uint32_t)t.left);
        o.u32((uint32_t)t.right);
        o.u32(t.flag);
        o.f64(t.low);
        o.f64(t.high);
        o.u32(t.kind == TVL_TYPE_ARRAY ? t.aux : TVL_NONE);
        o.done(f);
    }
    put_u32(f, f->next_archive);
    put_u32(f, (uint32_t)f->signal_store.size());
    for (SignalImpl &d : f->signal_store) {
        TvlSignal *s = &d;
        const uint32_t *archives = archives_of(s);
        Out head(f);
        head.u32(d.region);
        head.done(f);
        put_name(f, d.name);
        Out o(f);
        o.u32(s->type ? s->type->id : TVL_NONE);
        o.u32((uint32_t)d.flags);
        uint32_t slots = slots_of(s);
        o.u32(slots);
        for (uint32_t k = 0; k < slots; k++) {
            o.u32(archives[k]);
            if ((k & 7) == 7) {
                o.done(f);
                o = Out(f);
            }
        }
        o.done(f);
    }
    f->defs_written = true;
}

// A file that may still take definitions; sets the error otherwise.
bool defining(TvlFile *f)
{
    if (!f)
        return fail(TVL_ERR_NO_FILE, "no waveform-log file has been created"), false;
    if (!f->open)
        return fail(TVL_ERR_CLOSED, "the waveform-log file is closed"), false;
    if (f->defs_written)
        return fail(TVL_ERR_ORDER, "definitions are not allowed after the first value"), false;
    return true;
}

} // namespace

const uint32_t *ext_char_map_fn(void)
{
    static uint32_t table[256];
    static bool made = false;
    if (!made) {
        for (int c = 0; c < 256; c++) {
            uint32_t v = 0;
            if ((c >= 'A' && c <= 'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7))
                v |= 0x01;
            if ((c >= 'a' && c <= 'z') || (c >= 0xDF && c != 0xF7))
                v |= 0x02;
            if (c >= '0' && c <= '9')
                v |= 0x04;
            if (c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f')
                v |= 0x08;
            if (c == '\n')
                v |= 0x40;
            table[c] = v;
        }
        made = true;
    }
    return table;
}

int tvlInit(void)
{
    if (!g_atexit_done) {
        std::atexit(remove_unclosed);
        g_atexit_done = true;
    }
    g_initialised = true;
    return 0;
}

// Open files stay writable after clean-up: only new files are refused.
int tvlCleanup(void)
{
    if (!g_initialised)
        return fail(TVL_ERR_NOT_INITIALISED, "the waveform-log library is not initialised");
    g_initialised = false;
    return 0;
}

int tvlErrorNum(void)
{
    return g_errnum;
}
const char *tvlErrorMsg(void)
{
    return g_errmsg.c_str();
}

// A new file of a name that an unclosed one has replaces that one.
static void discard_unclosed(const std::string &final_name)
{
    for (auto &f : g_files)
        if (f->open && f->out.target == final_name)
            discard(f.get());
}

// Writes the header of a file just opened and registers it.
static TvlFile *start_file(std::unique_ptr<TvlFile> f, int time_exponent, int mode)
{
    f->exponent = time_exponent;
    f->mode = mode;
    f->buf.resize(kBufLimit + kRecordRoom);
    put_bytes(f.get(), TVL_MAGIC, TVL_MAGIC_LEN);
    put_u32(f.get(), (uint32_t)time_exponent);
    put_u32(f.get(), (uint32_t)mode);
    RegionImpl &root = f->regions.emplace_back();
    root.file = f.get();
    root.name = f->names.add("", 0);
    root.library = root.extra = file_text(f.get(), "");
    f->index = (uint32_t)g_files.size();
    g_files.push_back(std::move(f));
    return g_files.back().get();
}

TvlFile *tvlWrtFileCreate(const char *name, int time_exponent, int mode)
{
    if (!g_initialised) {
        fail(TVL_ERR_NOT_INITIALISED, "the waveform-log library is not initialised");
        return nullptr;
    }
    if (!name || !*name) {
        fail(TVL_ERR_CREATE, "no file name given");
        return nullptr;
    }
    try {
        auto cannot_create = [name](int err) {
            fail(TVL_ERR_CREATE,
                 std::string("cannot create \"") + name + "\": " + std::strerror(err));
            return nullptr;
        };
        // The file that an unclosed one of this process writes too is
        // given up first: the last one created is the one that stays.
        std::string target;
        if (namedfile_resolve(name, &target) != 0)
            return cannot_create(errno);
        discard_unclosed(target);
        auto f = std::make_unique<TvlFile>();
        int r = namedfile_open(&f->out, name);
        if (r == NAMEDFILE_INPUT) {
            fail(TVL_ERR_CREATE, std::string("cannot create \"") + name + "\": it is the input \"" +
                                     f->out.input + "\"");
            return nullptr;
        }
        if (r != NAMEDFILE_OK)
            return cannot_create(f->out.error);
        return start_file(std::move(f), time_exponent, mode);
    } catch (const std::bad_alloc &) {
        fail(TVL_ERR_MEMORY, "out of memory");
        return nullptr;
    }
}

TvlRegion *tvlWrtGetRoot(TvlFile *file)
{
    if (!file) {
        fail(TVL_ERR_NO_FILE, "no waveform-log file has been created");
        return nullptr;
    }
    return &file->regions[0];
}

TvlRegion *tvlWrtCreateRegion(TvlRegion *parent, int kind, const char *name, const char *library,
                              const char *extra, int flags)
{
    (void)flags;
    if (!parent) {
        fail(TVL_ERR_NO_FILE, "no parent region (no waveform-log file has been created)");
        return nullptr;
    }
    TvlFile *f = parent->file;
    if (!defining(f))
        return nullptr;
    try {
        uint32_t lib = file_text(f, library), ext = file_text(f, extra);
        uint32_t stored = f->names.add(name ? name : "", name ? std::strlen(name) : 0);
        RegionImpl &r = f->regions.emplace_back();
        r.parent = parent;
        r.file = f;
        r.id = (uint32_t)f->regions.size() - 1;
        r.kind = kind;
        r.library = lib;
        r.extra = ext;
        r.name = stored;
        return &r;
    } catch (const std::bad_alloc &) {
        fail(TVL_ERR_MEMORY, "out of memory");
        return nullptr;
    }
}

static TvlType *make_type(TvlFile *f, int kind, int64_t left, int64_t right, int flag, double low,
                          double high, TvlType *element)
{
    if (!defining(f))
        return nullptr;
    int64_t width = left > right ? left - right + 1 : right - left + 1;
    if (width > TVL_MAX_WIDTH) {
        fail(TVL_ERR_ARGUMENT, "range too wide");
        return nullptr;
    }
    if (kind == TVL_TYPE_ARRAY && (!element || shape_of(element).kind != TVL_TYPE_MEMELEM)) {
        fail(TVL_ERR_ARGUMENT, "an array needs a memory element type");
        return nullptr;
    }
    if (kind == TVL_TYPE_MEMELEM && width > 32) {
        fail(TVL_ERR_ARGUMENT, "memory elements hold at most 32 bits");
        return nullptr;
    }
    try {
        TypeShape shape{};
        shape.low = kind == TVL_TYPE_REAL ? low : 0;
        shape.high = kind == TVL_TYPE_REAL ? high : 0;
        shape.left = (int)left;
        shape.right = (int)right;
        shape.aux = element ? element->id : TVL_NONE;
        shape.kind = (unsigned char)kind;
        shape.flag = (unsigned char)flag;
        uint32_t at = intern_shape(shape);
        TvlType *t = &f->types.emplace_back();
        t->id = (uint32_t)f->types.size() - 1;
        t->shape = at;
        return t;
    } catch (const std::bad_alloc &) {
        fail(TVL_ERR_MEMORY, "out of memory");
        return nullptr;
    }
}

TvlType *tvlWrtCreateNetType(TvlFile *file, int left, int right, int is_array)
{
    return make_type(file, TVL_TYPE_NET, left, right, is_array ? 1 : 0, 0, 0, nullptr);
}
TvlType *tvlWrtCreateRegType(TvlFile *file, int left, int right)
{
    return make_type(file, TVL_TYPE_REG, left, right, 0, 0, 0, nullptr);
}
TvlType *tvlWrtCreateRegSignedType(TvlFile *file, int left, int right)
{
    return make_type(file, TVL_TYPE_REG_SIGNED, left, right, 0, 0, 0, nullptr);
}
TvlType *tvlWrtCreateRealType(TvlFile *file, double low, double high)
{
    return make_type(file, TVL_TYPE_REAL, 0, 0, 0, low, high, nullptr);
}
TvlType *tvlWrtCreateMemelemType(TvlFile *file, int left, int right)
{
    return make_type(file, TVL_TYPE_MEMELEM, left, right, 0, 0, 0, nullptr);
}
TvlType *tvlWrtCreateArrayType(TvlFile *file, int first, int second, TvlType *element)
{
    return make_type(file, TVL_TYPE_ARRAY, first, second, 0, 0, 0, element);
}

static int64_t type_width(const TvlType *type)
{
    const TypeShape &t = shape_of(type);
    return t.left > t.right ? (int64_t)t.left - t.right + 1 : (int64_t)t.right - t.left + 1;
}

int count_archive_slots(TvlType *type)
{
    if (type && shape_of(type).kind == TVL_TYPE_NET)
        return (int)type_width(type);
    return 1;
}

TvlSignal *tvlWrtCreateVerilogSignal(TvlRegion *region, const char *name, TvlType *type, int flags)
{
    if (!region) {
        fail(TVL_ERR_NO_FILE, "no region (no waveform-log file has been created)");
        return nullptr;
    }
    TvlFile *f = region->file;
    if (!defining(f))
        return nullptr;
    if (type && (type->id >= f->types.size() || &f->types[type->id] != type)) {
        fail(TVL_ERR_ARGUMENT, "the type belongs to another file");
        return nullptr;
    }
    unsigned char kind = type ? shape_of(type).kind : 0;
    if (kind == TVL_TYPE_MEMELEM) {
        fail(TVL_ERR_ARGUMENT, "a memory element type is not a signal type");
        return nullptr;
    }
    try {
        uint32_t stored = f->names.add(name ? name : "", name ? std::strlen(name) : 0);
        int64_t width = type ? type_width(type) : 1;
        uint32_t slots = kind == TVL_TYPE_NET ? (uint32_t)width : 1;
        uint32_t *many =
            slots > 1 ? static_cast<uint32_t *>(f->archive_room.take(slots * 4)) : nullptr;
        std::unique_ptr<MemoryState> memory;
        if (kind == TVL_TYPE_ARRAY) {
            memory = std::make_unique<MemoryState>();
            memory->elems.assign((size_t)width, TvlMemElem{0, 0});
        }
        SignalImpl *s = &f->signal_store.emplace_back();
        s->type = type;
        s->width = kind == TVL_TYPE_REAL ? 1 : (int)width;
        s->status = 0;
        s->kind = kind;
        s->region = region->id;
        s->flags = flags;
        s->file = f->index;
        s->name = stored;
        if (memory)
            s->memory = memory.release();
        else
            s->archive_many = many;
        uint32_t *archives = archives_of(s);
        for (uint32_t k = 0; k < slots; k++)
            archives[k] = f->next_archive++;
        return s;
    } catch (const std::bad_alloc &) {
        fail(TVL_ERR_MEMORY, "out of memory");
        return nullptr;
    }
}

int tvlWrtGetArchiveNumber(TvlSignal *signal, int slot)
{
    if (!signal)
        return fail(TVL_ERR_NO_FILE, "no signal"), -1;
    if (slot < 0 || (uint32_t)slot >= slots_of(signal))
        return fail(TVL_ERR_ARGUMENT, "archive slot out of range"), -1;
    return (int)archives_of(signal)[slot];
}

int tvlWrtSetArchiveNumber(TvlSignal *signal, int slot, int archive)
{
    if (!signal)
        return fail(TVL_ERR_NO_FILE, "no signal");
    if (!defining(file_of(signal)))
        return g_errnum;
    if (slot < 0 || (uint32_t)slot >= slots_of(signal))
        return fail(TVL_ERR_ARGUMENT, "archive slot out of range");
    if (archive < 0 || (uint32_t)archive >= file_of(signal)->next_archive)
        return fail(TVL_ERR_ARGUMENT, "no such archive");
    archives_of(signal)[slot] = (uint32_t)archive;
    signal->status &= (unsigned char)~kSlotsKnown;
    return 0;
}

// A file that may take values; writes the definitions before the first.
static int start_values(TvlFile *f)
{
    if (!f)
        return fail(TVL_ERR_NO_FILE, "no waveform-log file has been created");
    if (!f->open)
        return fail(TVL_ERR_CLOSED, "the waveform-log file is closed");
    if (f->failed)
        return g_errnum = TVL_ERR_WRITE;
    if (!f->defs_written) {
        try {
            write_definitions(f);
        } catch (const std::bad_alloc &) {
            return fail(TVL_ERR_MEMORY, "out of memory");
        }
    }
    return 0;
}

// The test every value call makes, the common case first.
static inline int valuing(TvlFile *f)
{
    if (f && f->defs_written && f->open && !f->failed)
        return 0;
    return start_values(f);
}

static int signal_valuing(TvlSignal *s)
{
    if (!s)
        return fail(TVL_ERR_NO_FILE, "no signal");
    return valuing(file_of(s));
}

// Tag and archive of a value record: the archive as a signed step from
// the previous record's (zigzag varint of archive - previous - 1), so that
// changes written in declaration order cost one byte for it.
static inline void record_head(TvlFile *f, Out *o, unsigned tag, uint32_t archive)
{
    int64_t step = (int64_t)archive - (f->last_archive + 1);
    o->u8(tag);
    o->varint(step >= 0 ? (uint64_t)step << 1 : ((uint64_t)(-step - 1) << 1) | 1);
    f->last_archive = archive;
}

int tvlWrtTimeAdvance(TvlFile *file, uint32_t low, uint32_t high, int flags)
{
    (void)flags;
    if (int e = valuing(file))
        return e;
    int64_t t = (int64_t)(((uint64_t)high << 32) | low);
    if (t < file->time)
        return fail(TVL_ERR_TIME, "time moved backwards");
    Out o(file);
    o.u8(TVL_REC_TIME);
    o.varint((uint64_t)(t - file->time));
    o.done(file);
    file->time = t;
    return 0;
}

// The plain codes (strong 0, 1 and X, undriven Z) have records of their own.
static int plain_net_code(unsigned code)
{
    switch (code) {
    case 216:
        return 0;
    case 217:
        return 1;
    case 2:
        return 2;
    case 219:
        return 3;
    default:
        return -1;
    }
}

// A net bit's record, of at most seven bytes.
static inline void net_record(TvlFile *f, Out *o, uint32_t archive, unsigned code)
{
    int plain = plain_net_code(code & 0xFF);
    if (plain >= 0) {
        record_head(f, o, TVL_REC_NET_PLAIN + (unsigned)plain, archive);
    } else {
        record_head(f, o, TVL_REC_NET, archive);
        o->u8(code & 0xFF);
    }
}

static void write_net(TvlFile *f, uint32_t archive, unsigned code)
{
    Out o(f);
    net_record(f, &o, archive, code);
    o.done(f);
}

// A register's record, of n bits.
static void write_reg(TvlFile *f, uint32_t archive, uint64_t n, const uint32_t *planes)
{
    size_t words = (size_t)((n + 31) / 32);
    bool two_state = true;
    for (size_t i = 0; i < words; i++)
        if (planes[2 * i + 1])
            two_state = false;
    if (n == 1) {
        Out o(f);
        unsigned bit = (planes[0] & 1) | (planes[1] & 1) << 1;
        record_head(f, &o, TVL_REC_BIT + bit, archive);
        o.done(f);
        return;
    }
    Out o(f);
    record_head(f, &o, two_state ? TVL_REC_REG2 : TVL_REC_REG4, archive);
    o.varint(n);
    if (n <= 64) {
        // Small registers fit in the record room with their head.
        if (two_state) {
            uint64_t v = planes[0] | (n > 32 ? (uint64_t)planes[2] << 32 : 0);
            for (uint64_t b = 0; b < n; b += 8)
                o.u8((unsigned)(v >> b) & 0xFF);
        } else {
            for (uint64_t b = 0; b < n; b += 4) {
                uint32_t v = planes[(b / 32) * 2] >> (b % 32),
                         u = planes[(b / 32) * 2 + 1] >> (b % 32);
                unsigned byte = 0;
                for (int j = 0; j < 4; j++)
                    byte |= (((v >> j) & 1) | ((u >> j) & 1) << 1) << (2 * j);
                o.u8(byte);
            }
        }
        o.done(f);
        return;
    }
    o.done(f);
    // Bits from the least significant on: one per byte-bit for a two-state
    // value, else two (value, unknown).
    unsigned char chunk[512];
    size_t k = 0;
    if (two_state) {
        for (uint64_t b = 0; b < n; b += 8) {
            chunk[k++] = (unsigned char)(planes[(b / 32) * 2] >> (b % 32));
            if (k == sizeof chunk)
                put_bytes(f, chunk, k), k = 0;
        }
    } else {
        for (uint64_t b = 0; b < n; b += 4) {
            uint32_t v = planes[(b / 32) * 2] >> (b % 32), u = planes[(b / 32) * 2 + 1] >> (b % 32);
            unsigned byte = 0;
            for (int j = 0; j < 4; j++)
                byte |= (((v >> j) & 1) | ((u >> j) & 1) << 1) << (2 * j);
            chunk[k++] = (unsigned char)byte;
            if (k == sizeof chunk)
                put_bytes(f, chunk, k), k = 0;
        }
    }
    put_bytes(f, chunk, k);
}

static bool slots_in_run(TvlSignal *s)
{
    if (!(s->status & kSlotsKnown)) {
        const uint32_t *a = archives_of(s);
        uint32_t n = slots_of(s);
        bool run = true;
        for (uint32_t k = 1; k < n; k++)
            run &= a[k] == a[0] + k;
        s->status =
            (unsigned char)((s->status & ~kSlotsInRun) | kSlotsKnown | (run ? kSlotsInRun : 0));
    }
    return s->status & kSlotsInRun;
}

// The records of a net's bits from archive `top` down, of slots in a run,
// as far as their codes are plain (nearly every vector change): each
// record after the first is its tag and the step of -1, written without
// working either out.  The count written, from the top; the caller writes
// the rest record by record.
static int write_net_run(TvlFile *f, uint32_t top, const unsigned char *codes, int count)
{
    // A plain code's record after the first: its tag and the zigzag byte
    // of the step from the archive above; a tag of 0 for a code with a
    // record of its own.
    static const struct Pairs {
        unsigned char t[256][2] = {};
        Pairs()
        {
            for (unsigned code : {216u, 217u, 2u, 219u}) {
                t[code][0] = (unsigned char)(TVL_REC_NET_PLAIN + (unsigned)plain_net_code(code));
                t[code][1] = 3;
            }
        }
    } pairs;
    if (!pairs.t[codes[0]][0])
        return 0;
    Out o(f);
    net_record(f, &o, top, codes[0]);
    o.done(f);
    // Runs of records that fit in the room past the flush limit, each
    // taken only when every code in it is plain (every plain tag has bit 7).
    const int run = (int)(kRecordRoom / 2);
    int k = 1;
    while (k < count) {
        int n = count - k < run ? count - k : run;
        unsigned char *p = f->buf.data() + f->used;
        unsigned all = 0x80;
        for (int j = 0; j < n; j++) {
            std::memcpy(p + 2 * j, pairs.t[codes[k + j]], 2);
            all &= p[2 * j];
        }
        if (!all)
            break;
        k += n;
        f->used += 2 * (size_t)n;
        if (f->used >= kBufLimit)
            flush(f);
    }
    f->last_archive = top - (uint32_t)(k - 1);
    return k;
}

int tvlWrtNetSetValue(TvlSignal *signal, int initial, int element, unsigned code)
{
    (void)initial;
    if (int e = signal_valuing(signal))
        return e;
    if (signal->kind != TVL_TYPE_NET)
        return fail(TVL_ERR_ARGUMENT, "not a net");
    if (element < 0 || (uint32_t)element >= slots_of(signal))
        return fail(TVL_ERR_ARGUMENT, "net element out of range");
    write_net(file_of(signal), archives_of(signal)[element], code);
    signal->status |= 1;
    return 0;
}

int tvlWrtNetSetElements(TvlSignal *signal, int element, const unsigned char *codes, int count)
{
    if (count <= 0)
        return 0;
    if (int e = signal_valuing(signal))
        return e;
    if (signal->kind != TVL_TYPE_NET)
        return fail(TVL_ERR_ARGUMENT, "not a net");
    const uint32_t *archives = archives_of(signal);
    uint32_t slots = slots_of(signal);
    // The bits inside the net are written, up to the first outside it.
    int inside = element < 0 ? 0 : (int)std::min<int64_t>(count, (int64_t)element + 1);
    if ((uint32_t)element >= slots)
        inside = 0;
    TvlFile *f = file_of(signal);
    int k =
        inside > 1 && slots_in_run(signal) ? write_net_run(f, archives[element], codes, inside) : 0;
    Out o(f);
    for (; k < inside; k++) {
        net_record(f, &o, archives[element - k], codes[k]);
        // Eight records of at most seven bytes fit in a record's room.
        if ((k & 7) == 7) {
            o.done(f);
            o = Out(f);
        }
    }
    o.done(f);
    if (inside)
        signal->status |= 1;
    if (inside < count)
        return fail(TVL_ERR_ARGUMENT, "net element out of range");
    return 0;
}

int tvlWrtRegLogValue(TvlSignal *signal, int initial, const uint32_t *planes)
{
    (void)initial;
    if (int e = signal_valuing(signal))
        return e;
    if (signal->kind != TVL_TYPE_REG && signal->kind != TVL_TYPE_REG_SIGNED)
        return fail(TVL_ERR_ARGUMENT, "not a register");
    if (!planes)
        return fail(TVL_ERR_ARGUMENT, "no value");
    write_reg(file_of(signal), archives_of(signal)[0], (uint64_t)signal->width, planes);
    signal->status |= 1;
    return 0;
}

int tvlWrtNetSetArchiveValue(TvlFile *file, uint32_t archive, unsigned code)
{
    if (int e = valuing(file))
        return e;
    if (archive >= file->next_archive)
        return fail(TVL_ERR_ARGUMENT, "no such archive");
    write_net(file, archive, code);
    return 0;
}

int tvlWrtRegLogArchiveValue(TvlFile *file, uint32_t archive, uint32_t bits, const uint32_t *planes)
{
    if (int e = valuing(file))
        return e;
    if (archive >= file->next_archive)
        return fail(TVL_ERR_ARGUMENT, "no such archive");
    if (bits < 1 || bits > TVL_MAX_WIDTH)
        return fail(TVL_ERR_ARGUMENT, "range too wide");
    if (!planes)
        return fail(TVL_ERR_ARGUMENT, "no value");
    write_reg(file, archive, bits, planes);
    return 0;
}

TvlMemElem *tvlWrtMemElements(TvlSignal *signal)
{
    if (!signal || signal->kind != TVL_TYPE_ARRAY)
        return nullptr;
    return static_cast<SignalImpl *>(signal)->memory->elems.data();
}

int tvlWrtMemSetElement(TvlSignal *signal, int element, uint32_t value, uint32_t unknown)
{
    if (!signal)
        return fail(TVL_ERR_NO_FILE, "no signal");
    if (signal->kind != TVL_TYPE_ARRAY)
        return fail(TVL_ERR_ARGUMENT, "not a memory");
    if (element < 0 || element >= signal->width)
        return fail(TVL_ERR_ARGUMENT, "memory element out of range");
    MemoryState &m = *static_cast<SignalImpl *>(signal)->memory;
    m.elems[(size_t)element] = {value, unknown};
    if (m.noted_all)
        return 0;
    if (m.noted.size() >= (size_t)signal->width) {
        m.noted_all = true;
        m.noted.clear();
        return 0;
    }
    try {
        m.noted.push_back(element);
    } catch (const std::bad_alloc &) {
        m.noted_all = true;
        m.noted.clear();
    }
    return 0;
}

// Writes element k of the memory when `all` is set or it differs from
// the copy last written.
static void log_mem_element(TvlFile *f, TvlSignal *signal, MemShadow &shadow, int k, bool all)
{
    const TvlMemElem &e = static_cast<SignalImpl *>(signal)->memory->elems[(size_t)k];
    if (!all && e.value == shadow.elems[k].value && e.unknown == shadow.elems[k].unknown)
        return;
    shadow.elems[k] = e;
    Out o(f);
    record_head(f, &o, TVL_REC_MEM, archives_of(signal)[0]);
    o.varint((uint32_t)k);
    o.varint(e.value);
    o.varint(e.unknown);
    o.done(f);
}

int tvlWrtMemLogValue(TvlSignal *signal, int initial)
{
    if (int e = signal_valuing(signal))
        return e;
    if (signal->kind != TVL_TYPE_ARRAY)
        return fail(TVL_ERR_ARGUMENT, "not a memory");
    TvlFile *f = file_of(signal);
    MemoryState &m = *static_cast<SignalImpl *>(signal)->memory;
    try {
        MemShadow &shadow = f->mem_shadow[archives_of(signal)[0]];
        bool sized = shadow.elems.size() == (size_t)signal->width;
        if (!initial && sized && shadow.owner == signal && !m.noted_all && !m.noted.empty()) {
            // The copy was last written from this signal, whose memory has
            // changed since only where the caller stored: compare those, in
            // the order a whole pass would write them.
            std::vector<int> &noted = m.noted;
            if (noted.size() > 1) {
                std::sort(noted.begin(), noted.end());
                noted.erase(std::unique(noted.begin(), noted.end()), noted.end());
            }
            for (int k : noted)
                log_mem_element(f, signal, shadow, k, false);
        } else {
            bool all = initial || !sized;
            if (!sized)
                shadow.elems.assign(signal->width, {0, 0});
            for (int k = 0; k < signal->width; k++)
                log_mem_element(f, signal, shadow, k, all);
        }
        shadow.owner = signal;
    } catch (const std::bad_alloc &) {
        return fail(TVL_ERR_MEMORY, "out of memory");
    }
    m.noted.clear();
    m.noted_all = false;
    signal->status |= 1;
    return 0;
}

int tvlWrtRealSetValue(TvlSignal *signal, int initial, int flags, double value)
{
    (void)initial;
    (void)flags;
    if (int e = signal_valuing(signal))
        return e;
    if (signal->kind != TVL_TYPE_REAL)
        return fail(TVL_ERR_ARGUMENT, "not a real");
    TvlFile *f = file_of(signal);
    Out o(f);
    record_head(f, &o, TVL_REC_REAL, archives_of(signal)[0]);
    uint64_t bits;
    std::memcpy(&bits, &value, 8);
    for (int i = 0; i < 8; i++)
        o.u8((unsigned)(bits >> (8 * i)) & 0xFF);
    o.done(f);
    signal->status |= 1;
    return 0;
}

static int log_event(TvlSignal *signal)
{
    if (int e = signal_valuing(signal))
        return e;
    if (signal->type)
        return fail(TVL_ERR_ARGUMENT, "not an event");
    TvlFile *f = file_of(signal);
    Out o(f);
    record_head(f, &o, TVL_REC_EVENT, archives_of(signal)[0]);
    o.done(f);
    signal->status |= 1;
    return 0;
}

int tvlWrtLogValue(TvlSignal *signal)
{
    return log_event(signal);
}
int tvlWrtTriggerEvent(TvlSignal *signal)
{
    return log_event(signal);
}

int tvlWrtFileClose(TvlFile *file, uint32_t end_low, uint32_t end_high)
{
    if (int e = valuing(file)) {
        if (file && file->open)
            discard(file);
        return e;
    }
    int64_t t = (int64_t)(((uint64_t)end_high << 32) | end_low);
    put_u8(file, TVL_REC_END);
    put_i64(file, t < file->time ? file->time : t);
    flush(file);
    if (!file->failed && namedfile_commit(&file->out) != 0) {
        file->failed = true;
        fail(TVL_ERR_WRITE, std::string("write failed: ") + std::strerror(file->out.error));
    }
    if (file->failed) {
        discard(file);
        return g_errnum;
    }
    file->open = false;
    file->used = 0;
    file->buf.clear();
    file->buf.shrink_to_fit();
    file->mem_shadow.clear();
    return 0;
}
