/*
 * stowdb: registration, segment transfers, and the segment file reader and
 * writer.  The file layout is in ARCHIVE.md.
 */
#include "stowdb.h"

#include "namedfile.h"

#include <zlib.h>

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <climits>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char MAGIC[8] = {'D', 'D', 'B', 'S', 'E', 'G', '\r', '\n'};
const uint32_t VERSION = 1;
const uint32_t NULL_INDEX = 0xFFFFFFFFu;

uint32_t get32(const unsigned char *p)
{
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

} // namespace

/* ---- registration ---- */

PDB_SEGMENT_INFO::~PDB_SEGMENT_INFO()
{
    for (PDB_CLASS_INFO *c : m_classes)
        delete c;
    for (PDB_VIRTUAL_OBJECT_INFO *f : m_families)
        delete f;
    for (PDB_OBJECT_INFO *o : m_object_infos)
        delete o;
}

PDB_CLASS_INFO *PDB_SEGMENT_INFO::find(const char *name) const
{
    for (PDB_CLASS_INFO *c : m_classes)
        if (c->m_name == name)
            return c;
    return nullptr;
}

static PDB_CLASS_INFO *new_class_info(const std::type_info &type, unsigned size, unsigned hash,
                                      PDB_SEGMENT_INFO &segment, PDB_CLASS_INFO::CONSTRUCT c,
                                      PDB_CLASS_INFO::SERIALIZE s, PDB_CLASS_INFO::DESTROY d)
{
    if (segment.find(type.name()))
        pdb_internal_error("class %s registered twice", type.name());
    PDB_CLASS_INFO *info = new PDB_CLASS_INFO;
    info->m_name = type.name();
    info->m_size = size;
    info->m_body_hash = hash;
    info->m_construct = c;
    info->m_serialize = s;
    info->m_destroy = d;
    segment.m_classes.push_back(info);
    return info;
}

PDB_CLASS_INFO *PDB_CLASS_INFO::register_class(const std::type_info &type,
                                               const std::type_info &base, unsigned size,
                                               unsigned hash, PDB_SEGMENT_INFO &segment,
                                               PDB_VIRTUAL_OBJECT_INFO *&family, CONSTRUCT c,
                                               SERIALIZE s, DESTROY d)
{
    PDB_CLASS_INFO *info = new_class_info(type, size, hash, segment, c, s, d);
    if (!family) {
        if (type != base)
            pdb_internal_error("class %s registered before its base %s", type.name(), base.name());
        family = new PDB_VIRTUAL_OBJECT_INFO;
        family->m_root = info;
        segment.m_families.push_back(family);
    }
    info->m_family = family;
    return info;
}

PDB_CLASS_INFO *PDB_CLASS_INFO::register_class(const std::type_info &type, const std::type_info &,
                                               unsigned size, unsigned hash,
                                               PDB_SEGMENT_INFO &segment, PDB_OBJECT_INFO *&oi,
                                               CONSTRUCT c, SERIALIZE s, DESTROY d)
{
    PDB_CLASS_INFO *info = new_class_info(type, size, hash, segment, c, s, d);
    if (!oi) {
        oi = new PDB_OBJECT_INFO;
        segment.m_object_infos.push_back(oi);
    }
    oi->m_class = info;
    info->m_object_info = oi;
    return info;
}

PDB_SEGMENT_INFO &PDB_DDB_SEG_BASE::segment_info()
{
    static PDB_SEGMENT_INFO s_info;
    return s_info;
}

const char *PDB_DDB_SEG_BASE::extension()
{
    return ".ddb";
}

unsigned pdb_type_id_hash(unsigned hash, const std::type_info &type)
{
    for (const char *p = type.name(); *p; p++)
        hash = (hash ^ static_cast<unsigned char>(*p)) * 16777619u;
    return hash;
}

void pdb_internal_error(const char *format, ...)
{
    std::fflush(stdout);
    std::fputs("** PDB ERROR: ", stdout);
    va_list ap;
    va_start(ap, format);
    std::vprintf(format, ap);
    va_end(ap);
    std::fputs("\n", stdout);
    std::fflush(stdout);
}

/* ---- segment state ---- */

void PDB_SEGMENT_BASE::serialize_begin(PDB_CLASS_INFO *, void *)
{
    m_body_depth++;
}
void PDB_SEGMENT_BASE::serialize_end()
{
    m_body_depth--;
}
void PDB_SEGMENT_BASE::stl_begin()
{
    m_index.push_back(-1);
}
void PDB_SEGMENT_BASE::stl_end()
{
    if (!m_index.empty())
        m_index.pop_back();
}

void pdb_xfr_string(PDB_SEGMENT &s, MEM_STL_STRING &str)
{
    if (s.is_reading()) {
        unsigned n = s.read_length();
        str.assign(n, '\0');
        if (n)
            s.xfr_chars(n, &str[0]);
    } else {
        s.write_length(static_cast<unsigned>(str.size()));
        if (!str.empty())
            s.xfr_chars(static_cast<unsigned>(str.size()), &str[0]);
    }
}

/* ---- archives ---- */

PDB_ARCHIVE::PDB_ARCHIVE(const char *name) : m_base(name ? name : "") {}
PDB_ARCHIVE::~PDB_ARCHIVE() {}

PDB_SEGMENT_READER::PDB_SEGMENT_READER(PDB_ARCHIVE &archive, PDB_SEGMENT_INFO &info,
                                       const char *name, const char *extension)
    : m_info(info), m_path(archive.base_name() + (name ? name : "") + (extension ? extension : ""))
{
}
PDB_SEGMENT_READER::~PDB_SEGMENT_READER() {}

PDB_SEGMENT_WRITER::PDB_SEGMENT_WRITER(PDB_ARCHIVE &archive, PDB_SEGMENT_INFO &info,
                                       const char *name, const char *extension)
    : m_info(info), m_path(archive.base_name() + (name ? name : "") + (extension ? extension : ""))
{
}
PDB_SEGMENT_WRITER::~PDB_SEGMENT_WRITER() {}

/* ---- writing ---- */

namespace {

/* A byte buffer written at its end.  It grows by realloc, so that a large
 * one mostly grows in place instead of being copied. */
class OUT_BYTES {
public:
    OUT_BYTES() {}
    ~OUT_BYTES() { std::free(m_data); }
    OUT_BYTES(const OUT_BYTES &) = delete;
    OUT_BYTES &operator=(const OUT_BYTES &) = delete;

    const char *data() const { return m_data; }
    size_t size() const { return m_size; }

    void append(const void *p, size_t n)
    {
        if (n)
            std::memcpy(grow(n), p, n);
    }
    void put8(uint8_t v) { *grow(1) = static_cast<char>(v); }
    void put16(uint16_t v)
    {
        char *d = grow(2);
        d[0] = static_cast<char>(v);
        d[1] = static_cast<char>(v >> 8);
    }
    void put32(uint32_t v) { store32(grow(4), v); }
    /* Overwrites the four bytes at offset at. */
    void patch32(size_t at, uint32_t v) { store32(m_data + at, v); }

private:
    static void store32(char *d, uint32_t v)
    {
        d[0] = static_cast<char>(v);
        d[1] = static_cast<char>(v >> 8);
        d[2] = static_cast<char>(v >> 16);
        d[3] = static_cast<char>(v >> 24);
    }
    char *grow(size_t n)
    {
        if (m_capacity - m_size < n)
            reserve(n);
        char *d = m_data + m_size;
        m_size += n;
        return d;
    }
    void reserve(size_t n)
    {
        size_t capacity = m_capacity ? m_capacity : 4096;
        while (capacity - m_size < n)
            capacity *= 2;
        char *p = static_cast<char *>(std::realloc(m_data, capacity));
        if (!p)
            throw std::bad_alloc();
        m_data = p;
        m_capacity = capacity;
    }

    char *m_data = nullptr;
    size_t m_size = 0;
    size_t m_capacity = 0;
};

struct WRITE_OBJECT {
    void *object;                   /* most-derived or plain address */
    PDB_VIRTUAL_OBJECT_BASE *vbase; /* null for plain objects */
    PDB_CLASS_INFO *cls;
    uint32_t class_number; /* its class's index in the class table */
    uint32_t owner;
};

/* The index of every object met so far, by its address and class number:
 * open addressing with linear probes, at most half full, so that a
 * reference costs one probe of a flat table. */
class OBJECT_INDEX {
public:
    struct SLOT {
        const void *object; /* null: free */
        uint32_t class_number;
        uint32_t index;
    };

    OBJECT_INDEX() : m_slots(1024), m_mask(1023) {}

    /* The index of (object, class_number), or NULL_INDEX and in free the
     * slot where it goes (valid until the next add). */
    uint32_t find(const void *object, uint32_t class_number, SLOT *&free)
    {
        if ((m_count + 1) * 2 > m_slots.size())
            rehash();
        for (size_t i = hash(object, class_number) & m_mask;; i = (i + 1) & m_mask) {
            SLOT &s = m_slots[i];
            if (!s.object) {
                free = &s;
                return NULL_INDEX;
            }
            if (s.object == object && s.class_number == class_number)
                return s.index;
        }
    }
    void add(SLOT *free, const void *object, uint32_t class_number, uint32_t index)
    {
        *free = {object, class_number, index};
        m_count++;
    }

private:
    static size_t hash(const void *object, uint32_t class_number)
    {
        // Addresses share their low bits; mix them all into the result.
        uint64_t x = reinterpret_cast<uintptr_t>(object) ^ (class_number * 0x9E3779B97F4A7C15ull);
        x ^= x >> 31;
        x *= 0xBF58476D1CE4E5B9ull;
        x ^= x >> 29;
        return static_cast<size_t>(x);
    }
    void rehash()
    {
        std::vector<SLOT> old(m_slots.size() * 2);
        old.swap(m_slots);
        m_mask = m_slots.size() - 1;
        for (const SLOT &s : old) {
            if (!s.object)
                continue;
            size_t i = hash(s.object, s.class_number) & m_mask;
            while (m_slots[i].object)
                i = (i + 1) & m_mask;
            m_slots[i] = s;
        }
    }

    std::vector<SLOT> m_slots;
    size_t m_mask;
    size_t m_count = 0;
};

class WRITE_SEGMENT : public PDB_DDB_SEGMENT {
public:
    explicit WRITE_SEGMENT(PDB_SEGMENT_INFO &info) : m_info(info) { m_reading = false; }

    OUT_BYTES *m_out = nullptr;
    uint32_t m_current = NULL_INDEX; /* the object whose body is written */
    std::vector<WRITE_OBJECT> m_objects;
    std::vector<PDB_CLASS_INFO *> m_classes;

    /* The number of cls in the class table, which a class gets at its first
     * object; NULL_INDEX for a class the segment's info does not hold. */
    uint32_t class_number(PDB_CLASS_INFO *cls)
    {
        // A body refers to few classes, mostly the last two met.
        for (int k = 0; k < 2; k++)
            if (m_recent[k].cls == cls)
                return m_recent[k].number;
        uint32_t number = NULL_INDEX;
        for (size_t i = 0; i < m_classes.size(); i++)
            if (m_classes[i] == cls)
                number = static_cast<uint32_t>(i);
        if (number == NULL_INDEX) {
            bool registered = false;
            for (PDB_CLASS_INFO *c : m_info.m_classes)
                registered = registered || c == cls;
            if (!registered)
                return NULL_INDEX;
            number = static_cast<uint32_t>(m_classes.size());
            m_classes.push_back(cls);
        }
        m_recent[1] = m_recent[0];
        m_recent[0] = {cls, number};
        return number;
    }

    void reference(void *object, PDB_VIRTUAL_OBJECT_BASE *vbase, PDB_CLASS_INFO *cls,
                   uint32_t number, bool owned)
    {
        OBJECT_INDEX::SLOT *free = nullptr;
        uint32_t index = m_index.find(object, number, free);
        if (index == NULL_INDEX) {
            if (m_objects.size() >= NULL_INDEX - 1) {
                fail();
                return;
            }
            index = static_cast<uint32_t>(m_objects.size());
            m_objects.push_back({object, vbase, cls, number, NULL_INDEX});
            m_index.add(free, object, number, index);
        }
        if (owned && m_current != NULL_INDEX) {
            if (m_objects[index].owner != NULL_INDEX || index == 0) {
                pdb_internal_error("object of class %s has two owners", cls->name());
                fail();
            }
            m_objects[index].owner = m_current;
        }
        m_out->put32(index);
    }

    void xfr_virtual_ptr(void *slot, PDB_VIRTUAL_OBJECT_INFO *family,
                         const PDB_PTR_OPS &ops) override
    {
        PDB_VIRTUAL_OBJECT_BASE *b = static_cast<PDB_VIRTUAL_OBJECT_BASE *>(ops.get(slot));
        if (!b) {
            m_out->put32(NULL_INDEX);
            return;
        }
        PDB_CLASS_INFO *cls = b->pdb_class_info();
        uint32_t number = cls && family && cls->m_family == family ? class_number(cls) : NULL_INDEX;
        if (number == NULL_INDEX) {
            pdb_internal_error("object of an unregistered class in member %s", member_name());
            fail();
            m_out->put32(NULL_INDEX);
            return;
        }
        reference(dynamic_cast<void *>(b), b, cls, number, ops.owned);
    }

    void xfr_object_ptr(void *slot, PDB_OBJECT_INFO *info, const PDB_PTR_OPS &ops) override
    {
        void *p = ops.get(slot);
        if (!p) {
            m_out->put32(NULL_INDEX);
            return;
        }
        uint32_t number = info && info->m_class ? class_number(info->m_class) : NULL_INDEX;
        if (number == NULL_INDEX) {
            pdb_internal_error("object of an unregistered class in member %s", member_name());
            fail();
            m_out->put32(NULL_INDEX);
            return;
        }
        reference(p, nullptr, info->m_class, number, ops.owned);
    }

    void write_length(unsigned length) override { m_out->put32(length); }
    unsigned read_length() override
    {
        fail();
        return 0;
    }
    void xfr_short(short &v) override { m_out->put16(static_cast<uint16_t>(v)); }
    void xfr_int(int &v) override { m_out->put32(static_cast<uint32_t>(v)); }
    void xfr_chars(unsigned count, char *buffer) override { m_out->append(buffer, count); }
    unsigned xfr_collection_size(unsigned size) override
    {
        if (size >= PDB_MAX_COLLECTION_SIZE) {
            pdb_internal_error("size < PDB_MAX_COLLECTION_SIZE");
            fail();
            size = 0;
        }
        m_out->put32(size);
        return size;
    }
    void xfr_double(double &v) override
    {
        uint64_t u;
        std::memcpy(&u, &v, 8);
        m_out->put32(static_cast<uint32_t>(u));
        m_out->put32(static_cast<uint32_t>(u >> 32));
    }
    bool xfr_bool(bool v) override
    {
        m_out->put8(v ? 1 : 0);
        return v;
    }
    int xfr_enum(int v) override
    {
        m_out->put32(static_cast<uint32_t>(v));
        return v;
    }

private:
    PDB_SEGMENT_INFO &m_info;
    OBJECT_INDEX m_index;
    struct RECENT {
        PDB_CLASS_INFO *cls;
        uint32_t number;
    } m_recent[2] = {{nullptr, NULL_INDEX}, {nullptr, NULL_INDEX}};
};

} // namespace

bool pdb_write_ptr(PDB_SEGMENT_WRITER &writer, void (*transfer)(PDB_SEGMENT &, void *&),
                   void *&root)
{
    WRITE_SEGMENT seg(writer.info());
    OUT_BYTES root_body;
    OUT_BYTES bodies;
    seg.m_out = &root_body;
    transfer(seg, root);

    // Bodies are written in index order; each object's body may discover
    // more objects, which are appended behind it (no recursion).  The
    // objects lie anywhere in memory: the next ones are fetched while this
    // one is written.
    const size_t AHEAD = 8;
    for (size_t i = 0; i < seg.m_objects.size() && !seg.failed(); i++) {
        if (i + AHEAD < seg.m_objects.size()) {
            const char *next = static_cast<const char *>(seg.m_objects[i + AHEAD].object);
            __builtin_prefetch(next);
            __builtin_prefetch(next + 64);
        }
        WRITE_OBJECT o = seg.m_objects[i];
        bodies.put32(o.class_number);
        size_t length_at = bodies.size();
        bodies.put32(0);
        seg.m_out = &bodies;
        seg.m_current = static_cast<uint32_t>(i);
        if (o.vbase)
            o.vbase->serialize(seg);
        else
            o.cls->m_serialize(seg, o.object);
        bodies.patch32(length_at, static_cast<uint32_t>(bodies.size() - length_at - 4));
    }
    for (size_t i = 1; i < seg.m_objects.size() && !seg.failed(); i++)
        if (seg.m_objects[i].owner == NULL_INDEX) {
            pdb_internal_error("object of class %s has no owner", seg.m_objects[i].cls->name());
            seg.fail();
        }
    if (seg.failed()) {
        errno = 0; // a graph that cannot be written, not a file
        return false;
    }

    OUT_BYTES head;
    head.append(MAGIC, sizeof MAGIC);
    head.put32(VERSION);
    head.put32(static_cast<uint32_t>(seg.m_classes.size()));
    for (PDB_CLASS_INFO *c : seg.m_classes) {
        head.put32(static_cast<uint32_t>(c->m_name.size()));
        head.append(c->m_name.data(), c->m_name.size());
        head.put32(c->m_body_hash);
    }
    head.put32(static_cast<uint32_t>(seg.m_objects.size()));
    OUT_BYTES tail;
    tail.put32(static_cast<uint32_t>(root_body.size()));
    tail.append(root_body.data(), root_body.size());
    uLong crc = crc32(0L, Z_NULL, 0);
    // An empty piece has no storage, and zlib takes a null buffer as a
    // request for the initial value.
    for (const OUT_BYTES *piece : {&head, &bodies, &tail})
        if (piece->size())
            crc = crc32_z(crc, reinterpret_cast<const Bytef *>(piece->data()), piece->size());
    tail.put32(static_cast<uint32_t>(crc));
    // The named-file rule (links followed, a device written in place, the
    // old file whole on failure) is the common writer's.
    NamedFile f;
    int opened = namedfile_open(&f, writer.path().c_str());
    if (opened != NAMEDFILE_OK) {
        errno = opened == NAMEDFILE_INPUT ? EEXIST : f.error;
        return false;
    }
    for (const OUT_BYTES *piece : {&head, &bodies, &tail})
        namedfile_write(&f, piece->data(), piece->size());
    if (namedfile_commit(&f) != 0) {
        errno = f.error;
        return false;
    }
    return true;
}

/* ---- reading ---- */

namespace {

/* 32 bytes: the table of 10^6 objects is walked at every reference. */
struct READ_OBJECT {
    PDB_CLASS_INFO *cls;
    const unsigned char *body;
    void *storage;
    uint32_t length;
    bool built;
};

/* A pointer type met for a class of targets: the cast from an object's
 * storage to that type moves every address of the class by the same
 * distance (or fails for every one), so it is found once per pair. */
struct CAST_PAIR {
    PDB_CLASS_INFO *cls;
    const PDB_PTR_OPS *ops;
    uint32_t sample; /* one target of the class */
    ptrdiff_t distance;
};

/* A pointer member to fill in once every reference is checked: the slot,
 * its target's storage and the pair that casts it. */
struct FIXUP {
    void *slot;
    char *storage;
    uint32_t pair;
};

class READ_SEGMENT : public PDB_DDB_SEGMENT {
public:
    READ_SEGMENT() { m_reading = true; }

    const unsigned char *m_p = nullptr;
    const unsigned char *m_end = nullptr;
    std::vector<READ_OBJECT> *m_objects = nullptr;
    std::vector<FIXUP> m_fixups;
    std::vector<CAST_PAIR> m_pairs;
    /* The references a transfer holds to more than their class. */
    std::vector<std::pair<uint32_t, PDB_ACCEPT>> m_accepts;
    std::vector<uint32_t> m_owner;
    uint32_t m_current = NULL_INDEX; /* NULL_INDEX: the root body */
    uint32_t m_root = NULL_INDEX;

    size_t left() const { return static_cast<size_t>(m_end - m_p); }

    bool take(size_t n)
    {
        if (failed() || left() < n) {
            fail();
            return false;
        }
        return true;
    }

    uint32_t u32()
    {
        if (!take(4))
            return 0;
        uint32_t v = get32(m_p);
        m_p += 4;
        return v;
    }

    /* Reads a reference and checks the target's class; NULL_INDEX when
     * there is none or it is wrong. */
    uint32_t target(bool (*fits)(PDB_CLASS_INFO *, const void *), const void *expected)
    {
        uint32_t index = u32();
        if (failed() || index == NULL_INDEX)
            return NULL_INDEX;
        if (index >= m_objects->size() || !fits((*m_objects)[index].cls, expected)) {
            fail();
            return NULL_INDEX;
        }
        return index;
    }

    void record(void *slot, const PDB_PTR_OPS &ops, uint32_t index)
    {
        if (m_current == NULL_INDEX) {
            // The root transfer runs after every object is built, and its
            // slot may be a local of the caller: it is set at once.
            m_root = index;
            READ_OBJECT &o = (*m_objects)[index];
            void *object =
                o.cls->m_family ? static_cast<void *>(o.cls->m_as_virtual(o.storage)) : o.storage;
            if (!ops.set(slot, object, false))
                fail();
            return;
        }
        if (ops.owned) {
            if (m_owner[index] != NULL_INDEX) {
                fail();
                return;
            }
            m_owner[index] = m_current;
        }
        READ_OBJECT &o = (*m_objects)[index];
        m_fixups.push_back({slot, static_cast<char *>(o.storage), pair(o.cls, &ops, index)});
    }

    /* The number of the pair (cls, ops); a body refers to few pairs, mostly
     * the last one met. */
    uint32_t pair(PDB_CLASS_INFO *cls, const PDB_PTR_OPS *ops, uint32_t index)
    {
        if (m_last_pair < m_pairs.size() && m_pairs[m_last_pair].cls == cls &&
            m_pairs[m_last_pair].ops == ops)
            return m_last_pair;
        for (m_last_pair = 0; m_last_pair < m_pairs.size(); m_last_pair++)
            if (m_pairs[m_last_pair].cls == cls && m_pairs[m_last_pair].ops == ops)
                return m_last_pair;
        m_pairs.push_back({cls, ops, index, 0});
        return m_last_pair;
    }
    uint32_t m_last_pair = 0;

    static bool in_family(PDB_CLASS_INFO *cls, const void *family)
    {
        return family && cls->m_family == family && cls->m_as_virtual;
    }
    static bool is_class(PDB_CLASS_INFO *cls, const void *info)
    {
        return info && cls->m_object_info == info;
    }

    void xfr_virtual_ptr(void *slot, PDB_VIRTUAL_OBJECT_INFO *family,
                         const PDB_PTR_OPS &ops) override
    {
        ops.set(slot, nullptr, false);
        uint32_t index = target(&in_family, family);
        if (index != NULL_INDEX)
            record(slot, ops, index);
    }

    void xfr_accepted_virtual_ptr(void *slot, PDB_VIRTUAL_OBJECT_INFO *family,
                                  const PDB_PTR_OPS &ops, PDB_ACCEPT accept) override
    {
        ops.set(slot, nullptr, false);
        uint32_t index = target(&in_family, family);
        if (failed())
            return;
        if (index == NULL_INDEX) {
            if (!accept(nullptr))
                fail();
            return;
        }
        record(slot, ops, index);
        m_accepts.push_back({index, accept});
    }

    void xfr_object_ptr(void *slot, PDB_OBJECT_INFO *info, const PDB_PTR_OPS &ops) override
    {
        ops.set(slot, nullptr, false);
        uint32_t index = target(&is_class, info);
        if (index != NULL_INDEX)
            record(slot, ops, index);
    }

    void write_length(unsigned) override { fail(); }
    unsigned read_length() override
    {
        uint32_t n = u32();
        if (n > left()) {
            fail();
            return 0;
        }
        return n;
    }
    void xfr_short(short &v) override
    {
        if (!take(2))
            return;
        v = static_cast<short>(static_cast<uint16_t>(m_p[0] | m_p[1] << 8));
        m_p += 2;
    }
    void xfr_int(int &v) override
    {
        uint32_t u = u32();
        if (!failed())
            v = static_cast<int>(u);
    }
    void xfr_chars(unsigned count, char *buffer) override
    {
        if (!take(count))
            return;
        std::memcpy(buffer, m_p, count);
        m_p += count;
    }
    unsigned xfr_collection_size(unsigned) override
    {
        uint32_t n = u32();
        if (failed())
            return 0;
        if (n >= PDB_MAX_COLLECTION_SIZE) {
            pdb_internal_error("size < PDB_MAX_COLLECTION_SIZE");
            fail();
            return 0;
        }
        // Every element takes at least one byte: a count beyond the bytes
        // left is damage, and must not size a container.
        if (n > left()) {
            fail();
            return 0;
        }
        return n;
    }
    void xfr_double(double &v) override
    {
        if (!take(8))
            return;
        uint64_t u = static_cast<uint64_t>(get32(m_p)) | static_cast<uint64_t>(get32(m_p + 4))
                                                             << 32;
        std::memcpy(&v, &u, 8);
        m_p += 8;
    }
    bool xfr_bool(bool v) override
    {
        if (!take(1))
            return v;
        unsigned char c = *m_p++;
        if (c > 1) {
            fail();
            return v;
        }
        return c == 1;
    }
    int xfr_enum(int v) override
    {
        uint32_t u = u32();
        return failed() ? v : static_cast<int>(u);
    }
};

/* Measures the least body of a class: the class's construct callback runs
 * on a segment that reads every value as zero, null or empty and counts
 * the bytes asked for.  Every count and length then being 0, no element
 * or character follows, so no valid body of the class is shorter (the
 * transfers read more only for larger counts and lengths). */
class LEAST_BODY_SEGMENT : public PDB_DDB_SEGMENT {
public:
    LEAST_BODY_SEGMENT() { m_reading = true; }
    size_t m_bytes = 0;

    void xfr_virtual_ptr(void *slot, PDB_VIRTUAL_OBJECT_INFO *, const PDB_PTR_OPS &ops) override
    {
        ops.set(slot, nullptr, false);
        m_bytes += 4;
    }
    void xfr_object_ptr(void *slot, PDB_OBJECT_INFO *, const PDB_PTR_OPS &ops) override
    {
        ops.set(slot, nullptr, false);
        m_bytes += 4;
    }
    void write_length(unsigned) override {}
    unsigned read_length() override
    {
        m_bytes += 4;
        return 0;
    }
    void xfr_short(short &v) override
    {
        v = 0;
        m_bytes += 2;
    }
    void xfr_int(int &v) override
    {
        v = 0;
        m_bytes += 4;
    }
    void xfr_chars(unsigned count, char *) override { m_bytes += count; }
    unsigned xfr_collection_size(unsigned) override
    {
        m_bytes += 4;
        return 0;
    }
    void xfr_double(double &v) override
    {
        v = 0;
        m_bytes += 8;
    }
    bool xfr_bool(bool) override
    {
        m_bytes += 1;
        return false;
    }
    int xfr_enum(int) override
    {
        m_bytes += 4;
        return 0;
    }
};

/* The least body of cls (measured once; a class the reader refuses
 * anyway counts as 0). */
unsigned least_body(PDB_CLASS_INFO *cls)
{
    if (cls->m_least_known)
        return cls->m_least_body;
    unsigned least = 0;
    if (cls->m_construct && cls->m_destroy) {
        void *storage = mem_new_wrapper(cls->m_size, nullptr, "stowdb");
        if (!storage)
            throw std::bad_alloc();
        LEAST_BODY_SEGMENT probe;
        try {
            cls->m_construct(probe, storage);
        } catch (...) {
            mem_delete_wrapper(storage, &mem_default_module_cell);
            throw;
        }
        cls->m_destroy(storage);
        mem_delete_wrapper(storage, &mem_default_module_cell);
        least = static_cast<unsigned>(std::min<size_t>(probe.m_bytes, UINT_MAX));
    }
    cls->m_least_body = least;
    cls->m_least_known = true;
    return least;
}

/* An archive file's bytes, held in storage that is not cleared first
 * (every byte is read into it), read from the file only as far as its
 * layout has led: what a damaged file's head and lengths state cannot make
 * the reader take in, or hold, more than the bytes that are there. */
class FILE_BYTES {
public:
    FILE_BYTES() {}
    ~FILE_BYTES() { std::free(m_data); }
    FILE_BYTES(const FILE_BYTES &) = delete;
    FILE_BYTES &operator=(const FILE_BYTES &) = delete;

    const unsigned char *data() const { return m_data; }
    size_t size() const { return m_size; }

    /* Reads from fd, a regular file of file_size bytes when it was opened. */
    void attach(int fd, uint64_t file_size)
    {
        m_fd = fd;
        m_file_size = file_size;
    }
    uint64_t file_size() const { return m_file_size; }

    /* True when the first end bytes of the file are held.  The file is read
     * ahead by as much again as is held (at least 1 MiB), never past its
     * size.  The storage is had at once for the file, or for its first
     * 64 MiB: so large that the allocator maps it apart from the heap the
     * objects are made in, and it grows without being copied; its pages
     * are taken only as the file is read into them. */
    bool need(uint64_t end)
    {
        if (end <= m_size)
            return true;
        if (end > m_file_size)
            return false;
        uint64_t ahead = std::max<uint64_t>(uint64_t(m_size) * 2, 1u << 20);
        size_t want = static_cast<size_t>(std::min(m_file_size, std::max(end, ahead)));
        size_t first = static_cast<size_t>(std::min<uint64_t>(m_file_size, 64u << 20));
        return reserve(std::max(want, first)) && fill(want) && m_size >= end;
    }
    /* True when the file holds nothing past its first end bytes. */
    bool ends_at(size_t end)
    {
        if (m_size != end)
            return false;
        unsigned char more;
        for (;;) {
            ssize_t n = ::read(m_fd, &more, 1);
            if (n < 0 && errno == EINTR)
                continue;
            return n == 0;
        }
    }

private:
    bool reserve(size_t n)
    {
        if (n <= m_capacity)
            return true;
        unsigned char *p = static_cast<unsigned char *>(std::realloc(m_data, n));
        if (!p)
            return false;
        m_data = p;
        m_capacity = n;
        return true;
    }
    /* Reads until the buffer holds want bytes or the file ends; false on a
     * read error. */
    bool fill(size_t want)
    {
        while (m_size < want) {
            ssize_t n = ::read(m_fd, m_data + m_size, want - m_size);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                return false;
            if (n == 0)
                break;
            m_size += static_cast<size_t>(n);
        }
        return true;
    }

    unsigned char *m_data = nullptr;
    size_t m_size = 0;
    size_t m_capacity = 0;
    int m_fd = -1;
    uint64_t m_file_size = 0;
};

/* Where the parts of an archive file lie, and its classes. */
struct SEGMENT_LAYOUT {
    std::vector<PDB_CLASS_INFO *> classes;
    uint32_t nobjects = 0;
    size_t objects_at = 0; /* the first object's class index */
    size_t root_at = 0;    /* the root's length */
};

/* Reads the archive's layout, and so the file, part by part: the magic,
 * the version, a class table of registered classes and an object count
 * that the file's size can hold at the least body of those classes; then
 * every object's class index and body length, each body at least its
 * class's least and within the file; then the root and the checksum, with
 * which the file must end.  A file that fails is refused once the part
 * that fails is read: a count or length beyond what the file holds before
 * anything is made for it, a file padded behind its checksum at the read
 * ahead past the checksum.  The checksum and the bodies are checked by
 * the caller. */
bool read_layout(FILE_BYTES &data, PDB_SEGMENT_INFO &info, SEGMENT_LAYOUT &layout)
{
    size_t at = 0;
    auto u32 = [&data, &at](uint32_t &v) {
        if (!data.need(at + 4))
            return false;
        v = get32(data.data() + at);
        at += 4;
        return true;
    };
    if (!data.need(sizeof MAGIC) || std::memcmp(data.data(), MAGIC, sizeof MAGIC) != 0)
        return false;
    at = sizeof MAGIC;
    uint32_t version, nclasses;
    if (!u32(version) || version != VERSION || !u32(nclasses) || nclasses > info.m_classes.size())
        return false;
    std::vector<unsigned> least;
    for (uint32_t i = 0; i < nclasses; i++) {
        uint32_t len, hash;
        if (!u32(len) || !data.need(at + static_cast<uint64_t>(len)))
            return false;
        std::string name(reinterpret_cast<const char *>(data.data() + at), len);
        at += len;
        PDB_CLASS_INFO *cls = info.find(name.c_str());
        if (!u32(hash) || !cls || cls->m_body_hash != hash ||
            (!cls->m_family && !cls->m_object_info))
            return false;
        layout.classes.push_back(cls);
        least.push_back(least_body(cls));
    }
    if (!u32(layout.nobjects))
        return false;
    // Then every object takes its class index, its body length and at
    // least the least body of the table's classes; the root's length and
    // the checksum follow.
    uint64_t smallest = least.empty() ? 0 : *std::min_element(least.begin(), least.end());
    uint64_t file_size = data.file_size();
    if ((layout.nobjects && least.empty()) || at + 8 > file_size ||
        layout.nobjects > (file_size - at - 8) / (8 + smallest))
        return false;
    layout.objects_at = at;
    for (uint32_t i = 0; i < layout.nobjects; i++) {
        if (!data.need(at + 8))
            return false;
        uint32_t cls = get32(data.data() + at), len = get32(data.data() + at + 4);
        at += 8;
        if (cls >= nclasses || len < least[cls] || !data.need(at + static_cast<uint64_t>(len)))
            return false;
        at += len;
    }
    layout.root_at = at;
    uint32_t root_len;
    if (!u32(root_len) || !data.need(at + static_cast<uint64_t>(root_len) + 4))
        return false;
    return data.ends_at(at + root_len + 4);
}

/* Reads the archive file at path into data, as far as its layout leads.
 * Only a regular file is opened, without waiting on it (a FIFO or device
 * of that name is refused), and the file opened must be the one looked
 * at. */
bool read_file(const std::string &path, PDB_SEGMENT_INFO &info, FILE_BYTES &data,
               SEGMENT_LAYOUT &layout)
{
    struct stat named;
    if (::stat(path.c_str(), &named) != 0 || !S_ISREG(named.st_mode))
        return false;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        return false;
    struct stat st;
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_dev == named.st_dev &&
              st.st_ino == named.st_ino && st.st_size >= 0;
    if (ok) {
        data.attach(fd, static_cast<uint64_t>(st.st_size));
        try {
            ok = read_layout(data, info, layout);
        } catch (const std::bad_alloc &) {
            ok = false;
        } catch (...) {
            ::close(fd);
            throw;
        }
    }
    ::close(fd);
    return ok;
}

/* Releases every object: built ones are destroyed one by one (their
 * pointer members are still null, so nothing is freed twice). */
void discard(std::vector<READ_OBJECT> &objects)
{
    for (size_t i = objects.size(); i-- > 0;) {
        READ_OBJECT &o = objects[i];
        if (o.built)
            o.cls->m_destroy(o.storage);
        if (o.storage)
            mem_delete_wrapper(o.storage, &mem_default_module_cell);
        o.storage = nullptr;
        o.built = false;
    }
}

/* True when the owning references form one tree under the root. */
bool owned_as_tree(const std::vector<uint32_t> &owner, uint32_t root)
{
    size_t n = owner.size();
    if (root == NULL_INDEX)
        return n == 0;
    if (owner[root] != NULL_INDEX)
        return false;
    // 0: not yet known, 1: on the current walk, 2: reaches the root.
    std::vector<unsigned char> state(n, 0);
    state[root] = 2;
    std::vector<uint32_t> walk;
    for (size_t i = 0; i < n; i++) {
        // The writer puts owners before what they own: most objects are
        // settled by one look at their owner.
        uint32_t first = owner[i];
        if (state[i] == 2)
            continue;
        if (first == NULL_INDEX)
            return false;
        if (state[first] == 2) {
            state[i] = 2;
            continue;
        }
        uint32_t k = static_cast<uint32_t>(i);
        walk.clear();
        while (state[k] == 0) {
            state[k] = 1;
            walk.push_back(k);
            if (owner[k] == NULL_INDEX)
                return false;
            k = owner[k];
        }
        if (state[k] == 1)
            return false;
        for (uint32_t w : walk)
            state[w] = 2;
    }
    return true;
}

bool read_segment(const FILE_BYTES &data, const SEGMENT_LAYOUT &layout,
                  void (*transfer)(PDB_SEGMENT &, void *&), void *&out,
                  std::vector<READ_OBJECT> &objects)
{
    const unsigned char *base = data.data();
    size_t size = data.size() - 4;
    uLong crc = crc32(0L, Z_NULL, 0);
    crc = crc32_z(crc, base, size);
    if (static_cast<uint32_t>(crc) != get32(base + size))
        return false;

    // The layout is read and checked: every object lies in the file, at
    // a class of the table.
    uint32_t nobjects = layout.nobjects;
    objects.reserve(nobjects);
    const unsigned char *p = base + layout.objects_at;
    for (uint32_t i = 0; i < nobjects; i++) {
        uint32_t len = get32(p + 4);
        objects.push_back({layout.classes[get32(p)], p + 8, nullptr, len, false});
        p += 8 + static_cast<size_t>(len);
    }
    assert(p == base + layout.root_at);
    READ_SEGMENT seg;
    uint32_t root_len = get32(p);
    const unsigned char *root_body = p + 4;

    // Storage for every object first, so that references resolve to it.
    for (READ_OBJECT &o : objects) {
        o.storage = mem_new_wrapper(o.cls->m_size, nullptr, "stowdb");
        if (!o.storage)
            return false;
    }

    seg.m_objects = &objects;
    seg.m_owner.assign(nobjects, NULL_INDEX);
    // A reference takes four bytes of a body; most objects have one or two.
    seg.m_fixups.reserve(std::min<size_t>(static_cast<size_t>(root_body - base) / 4,
                                          static_cast<size_t>(nobjects) * 2));
    for (uint32_t i = 0; i < nobjects; i++) {
        READ_OBJECT &o = objects[i];
        seg.m_p = o.body;
        seg.m_end = o.body + o.length;
        seg.m_current = i;
        o.cls->m_construct(seg, o.storage);
        o.built = true;
        if (seg.failed() || seg.m_p != seg.m_end)
            return false;
    }

    // The root goes straight into the caller's pointer; it is taken back
    // if anything below fails.
    seg.m_p = root_body;
    seg.m_end = root_body + root_len;
    seg.m_current = NULL_INDEX;
    transfer(seg, out);
    if (seg.failed() || seg.m_p != seg.m_end) {
        out = nullptr;
        return false;
    }
    if (!owned_as_tree(seg.m_owner, seg.m_root)) {
        out = nullptr;
        return false;
    }

    // Every reference is checked before the first is filled in.
    auto as_object = [&objects](uint32_t i) {
        READ_OBJECT &o = objects[i];
        return o.cls->m_family ? static_cast<void *>(o.cls->m_as_virtual(o.storage)) : o.storage;
    };
    for (const auto &a : seg.m_accepts)
        if (!a.second(static_cast<PDB_VIRTUAL_OBJECT_BASE *>(as_object(a.first)))) {
            out = nullptr;
            return false;
        }
    for (CAST_PAIR &c : seg.m_pairs) {
        void *typed = c.ops->cast(as_object(c.sample));
        if (!typed) {
            out = nullptr;
            return false;
        }
        c.distance = static_cast<char *>(typed) - static_cast<char *>(objects[c.sample].storage);
    }
    for (const FIXUP &f : seg.m_fixups) {
        const CAST_PAIR &c = seg.m_pairs[f.pair];
        c.ops->put(f.slot, f.storage + c.distance);
    }
    return true;
}

} // namespace

bool pdb_read_ptr(PDB_SEGMENT_READER &reader, void (*transfer)(PDB_SEGMENT &, void *&), void *&out)
{
    out = nullptr;
    FILE_BYTES data;
    SEGMENT_LAYOUT layout;
    if (!read_file(reader.path(), reader.info(), data, layout))
        return false;
    std::vector<READ_OBJECT> objects;
    bool ok;
    try {
        ok = read_segment(data, layout, transfer, out, objects);
    } catch (const std::bad_alloc &) {
        ok = false;
    } catch (...) {
        out = nullptr;
        discard(objects);
        throw;
    }
    if (!ok) {
        out = nullptr;
        discard(objects);
    }
    return ok;
}
