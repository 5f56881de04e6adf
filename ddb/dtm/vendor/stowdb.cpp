/*
 * stowdb: registration, segment transfers, and the segment file reader and
 * writer.  The file layout is in ARCHIVE.md.
 */
#include "stowdb.h"

#include <zlib.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <climits>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>
#include <unordered_set>

namespace {

const char MAGIC[8] = {'D', 'D', 'B', 'S', 'E', 'G', '\r', '\n'};
const uint32_t VERSION = 1;
const uint32_t NULL_INDEX = 0xFFFFFFFFu;

struct PAIR_HASH {
    size_t operator()(const std::pair<const void *, const PDB_CLASS_INFO *> &p) const
    {
        // Addresses share their low bits; mix them all into the result.
        uint64_t x = reinterpret_cast<uintptr_t>(p.first) ^
                     (reinterpret_cast<uintptr_t>(p.second) * 0x9E3779B97F4A7C15ull);
        x ^= x >> 31;
        x *= 0xBF58476D1CE4E5B9ull;
        x ^= x >> 29;
        return static_cast<size_t>(x);
    }
};

void put32(std::string &out, uint32_t v)
{
    char b[4] = {static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
                 static_cast<char>(v >> 24)};
    out.append(b, 4);
}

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

struct WRITE_OBJECT {
    void *object;                   /* most-derived or plain address */
    PDB_VIRTUAL_OBJECT_BASE *vbase; /* null for plain objects */
    PDB_CLASS_INFO *cls;
    uint32_t owner;
};

class WRITE_SEGMENT : public PDB_DDB_SEGMENT {
public:
    explicit WRITE_SEGMENT(PDB_SEGMENT_INFO &info)
        : m_registered(info.m_classes.begin(), info.m_classes.end())
    {
        m_reading = false;
    }

    std::string *m_out = nullptr;
    uint32_t m_current = NULL_INDEX; /* the object whose body is written */
    std::vector<WRITE_OBJECT> m_objects;
    std::unordered_map<std::pair<const void *, const PDB_CLASS_INFO *>, uint32_t, PAIR_HASH>
        m_index;
    std::vector<PDB_CLASS_INFO *> m_classes;
    std::unordered_map<const PDB_CLASS_INFO *, uint32_t> m_class_index;

    void reference(void *object, PDB_VIRTUAL_OBJECT_BASE *vbase, PDB_CLASS_INFO *cls, bool owned)
    {
        auto key = std::make_pair(static_cast<const void *>(object),
                                  static_cast<const PDB_CLASS_INFO *>(cls));
        auto it = m_index.find(key);
        uint32_t index;
        if (it == m_index.end()) {
            if (m_objects.size() >= NULL_INDEX - 1) {
                fail();
                return;
            }
            index = static_cast<uint32_t>(m_objects.size());
            m_objects.push_back({object, vbase, cls, NULL_INDEX});
            m_index.emplace(key, index);
            if (m_class_index.emplace(cls, static_cast<uint32_t>(m_classes.size())).second)
                m_classes.push_back(cls);
        } else {
            index = it->second;
        }
        if (owned && m_current != NULL_INDEX) {
            if (m_objects[index].owner != NULL_INDEX || index == 0) {
                pdb_internal_error("object of class %s has two owners", cls->name());
                fail();
            }
            m_objects[index].owner = m_current;
        }
        put32(*m_out, index);
    }

    void xfr_virtual_ptr(void *slot, PDB_VIRTUAL_OBJECT_INFO *family,
                         const PDB_PTR_OPS &ops) override
    {
        PDB_VIRTUAL_OBJECT_BASE *b = static_cast<PDB_VIRTUAL_OBJECT_BASE *>(ops.get(slot));
        if (!b) {
            put32(*m_out, NULL_INDEX);
            return;
        }
        PDB_CLASS_INFO *cls = b->pdb_class_info();
        if (!cls || !family || cls->m_family != family || !m_registered.count(cls)) {
            pdb_internal_error("object of an unregistered class in member %s", member_name());
            fail();
            put32(*m_out, NULL_INDEX);
            return;
        }
        reference(dynamic_cast<void *>(b), b, cls, ops.owned);
    }

    void xfr_object_ptr(void *slot, PDB_OBJECT_INFO *info, const PDB_PTR_OPS &ops) override
    {
        void *p = ops.get(slot);
        if (!p) {
            put32(*m_out, NULL_INDEX);
            return;
        }
        if (!info || !info->m_class || !m_registered.count(info->m_class)) {
            pdb_internal_error("object of an unregistered class in member %s", member_name());
            fail();
            put32(*m_out, NULL_INDEX);
            return;
        }
        reference(p, nullptr, info->m_class, ops.owned);
    }

    void write_length(unsigned length) override { put32(*m_out, length); }
    unsigned read_length() override
    {
        fail();
        return 0;
    }
    void xfr_short(short &v) override
    {
        uint16_t u = static_cast<uint16_t>(v);
        char b[2] = {static_cast<char>(u), static_cast<char>(u >> 8)};
        m_out->append(b, 2);
    }
    void xfr_int(int &v) override { put32(*m_out, static_cast<uint32_t>(v)); }
    void xfr_chars(unsigned count, char *buffer) override { m_out->append(buffer, count); }
    unsigned xfr_collection_size(unsigned size) override
    {
        if (size >= PDB_MAX_COLLECTION_SIZE) {
            pdb_internal_error("size < PDB_MAX_COLLECTION_SIZE");
            fail();
            size = 0;
        }
        put32(*m_out, size);
        return size;
    }
    void xfr_double(double &v) override
    {
        uint64_t u;
        std::memcpy(&u, &v, 8);
        put32(*m_out, static_cast<uint32_t>(u));
        put32(*m_out, static_cast<uint32_t>(u >> 32));
    }
    bool xfr_bool(bool v) override
    {
        m_out->push_back(v ? 1 : 0);
        return v;
    }
    int xfr_enum(int v) override
    {
        put32(*m_out, static_cast<uint32_t>(v));
        return v;
    }

private:
    std::unordered_set<const PDB_CLASS_INFO *> m_registered;
};

/* Writes every piece to fd; false on the first failed write. */
bool write_pieces(int fd, const std::vector<const std::string *> &pieces)
{
    for (const std::string *piece : pieces) {
        const char *p = piece->data();
        size_t left = piece->size();
        while (left) {
            ssize_t n = ::write(fd, p, left);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return false;
            p += n;
            left -= static_cast<size_t>(n);
        }
    }
    return true;
}

/* Writes the pieces to path through a temporary file beside it and one
 * rename. */
bool write_file_replacing(const std::string &path, const std::vector<const std::string *> &pieces)
{
    std::string tmpl = path + ".XXXXXX";
    std::vector<char> name(tmpl.begin(), tmpl.end());
    name.push_back('\0');
    int fd = ::mkstemp(name.data());
    if (fd < 0)
        return false;
    bool ok = write_pieces(fd, pieces);
    if (::fchmod(fd, 0644) != 0)
        ok = false;
    if (::close(fd) != 0)
        ok = false;
    if (ok && ::rename(name.data(), path.c_str()) != 0)
        ok = false;
    if (!ok)
        ::unlink(name.data());
    return ok;
}

/* Writes the pieces into the existing file at path itself: a device or a
 * FIFO is written to, never replaced, and nothing is removed on failure. */
bool write_file_in_place(const std::string &path, const std::vector<const std::string *> &pieces)
{
    int fd = ::open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return false;
    bool ok = write_pieces(fd, pieces);
    if (::close(fd) != 0)
        ok = false;
    return ok;
}

/* The name a chain of symbolic links at path ends in (a relative target
 * is taken from the link's folder): the archive replaces that file, and
 * the links stay.  False for a loop or an unreadable link. */
bool follow_links(std::string &path)
{
    for (int hops = 0; hops < 40; hops++) {
        struct stat st;
        if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
            return true;
        char target[PATH_MAX];
        ssize_t n = ::readlink(path.c_str(), target, sizeof target);
        if (n <= 0 || static_cast<size_t>(n) >= sizeof target)
            return false;
        std::string next(target, static_cast<size_t>(n));
        size_t slash = path.rfind('/');
        if (next[0] != '/' && slash != std::string::npos)
            next = path.substr(0, slash + 1) + next;
        path = next;
    }
    return false;
}

/* Writes the pieces to the file named path: a new or regular file is
 * replaced whole (a failure leaves the old one), any other existing file
 * is written in place. */
bool write_output(const std::string &path, const std::vector<const std::string *> &pieces)
{
    std::string target = path;
    if (!follow_links(target))
        return false;
    struct stat st;
    if (::stat(target.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
        return write_file_in_place(target, pieces);
    return write_file_replacing(target, pieces);
}

} // namespace

bool pdb_write_ptr(PDB_SEGMENT_WRITER &writer, void (*transfer)(PDB_SEGMENT &, void *&),
                   void *&root)
{
    WRITE_SEGMENT seg(writer.info());
    std::string root_body;
    std::string bodies;
    seg.m_out = &root_body;
    transfer(seg, root);

    // Bodies are written in index order; each object's body may discover
    // more objects, which are appended behind it (no recursion).
    for (size_t i = 0; i < seg.m_objects.size() && !seg.failed(); i++) {
        WRITE_OBJECT o = seg.m_objects[i];
        put32(bodies, seg.m_class_index[o.cls]);
        size_t length_at = bodies.size();
        put32(bodies, 0);
        seg.m_out = &bodies;
        seg.m_current = static_cast<uint32_t>(i);
        if (o.vbase)
            o.vbase->serialize(seg);
        else
            o.cls->m_serialize(seg, o.object);
        uint32_t len = static_cast<uint32_t>(bodies.size() - length_at - 4);
        for (int k = 0; k < 4; k++)
            bodies[length_at + k] = static_cast<char>(len >> (8 * k));
    }
    for (size_t i = 1; i < seg.m_objects.size() && !seg.failed(); i++)
        if (seg.m_objects[i].owner == NULL_INDEX) {
            pdb_internal_error("object of class %s has no owner", seg.m_objects[i].cls->name());
            seg.fail();
        }
    if (seg.failed())
        return false;

    std::string file(MAGIC, sizeof MAGIC);
    put32(file, VERSION);
    put32(file, static_cast<uint32_t>(seg.m_classes.size()));
    for (PDB_CLASS_INFO *c : seg.m_classes) {
        put32(file, static_cast<uint32_t>(c->m_name.size()));
        file += c->m_name;
        put32(file, c->m_body_hash);
    }
    put32(file, static_cast<uint32_t>(seg.m_objects.size()));
    std::string tail;
    put32(tail, static_cast<uint32_t>(root_body.size()));
    tail += root_body;
    uLong crc = crc32(0L, Z_NULL, 0);
    for (const std::string *piece : {&file, &bodies, &tail})
        crc = crc32_z(crc, reinterpret_cast<const Bytef *>(piece->data()), piece->size());
    put32(tail, static_cast<uint32_t>(crc));
    return write_output(writer.path(), {&file, &bodies, &tail});
}

/* ---- reading ---- */

namespace {

struct READ_OBJECT {
    PDB_CLASS_INFO *cls;
    const unsigned char *body;
    uint32_t length;
    void *storage;
    bool built;
};

struct FIXUP {
    void *slot;
    const PDB_PTR_OPS *ops;
    uint32_t target;
    uint32_t source;
};

class READ_SEGMENT : public PDB_DDB_SEGMENT {
public:
    READ_SEGMENT() { m_reading = true; }

    const unsigned char *m_p = nullptr;
    const unsigned char *m_end = nullptr;
    std::vector<READ_OBJECT> *m_objects = nullptr;
    std::vector<FIXUP> m_fixups;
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
        m_fixups.push_back({slot, &ops, index, m_current});
    }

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

bool read_file(const std::string &path, std::string &data)
{
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return false;
    }
    data.clear();
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            ::close(fd);
            return false;
        }
        if (n == 0)
            break;
        data.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    return true;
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

bool read_segment(const std::string &data, PDB_SEGMENT_INFO &info,
                  void (*transfer)(PDB_SEGMENT &, void *&), void *&out,
                  std::vector<READ_OBJECT> &objects)
{
    if (data.size() < sizeof MAGIC + 4 + 4 + 4 + 4 + 4)
        return false;
    const unsigned char *base = reinterpret_cast<const unsigned char *>(data.data());
    size_t size = data.size() - 4;
    uLong crc = crc32(0L, Z_NULL, 0);
    crc = crc32_z(crc, base, size);
    if (static_cast<uint32_t>(crc) != get32(base + size))
        return false;
    if (std::memcmp(base, MAGIC, sizeof MAGIC) != 0)
        return false;

    READ_SEGMENT seg;
    seg.m_p = base + sizeof MAGIC;
    seg.m_end = base + size;
    if (seg.u32() != VERSION)
        return false;

    uint32_t nclasses = seg.u32();
    if (seg.failed() || nclasses > seg.left() / 8)
        return false;
    std::vector<PDB_CLASS_INFO *> classes;
    for (uint32_t i = 0; i < nclasses; i++) {
        uint32_t len = seg.u32();
        if (!seg.take(len))
            return false;
        std::string name(reinterpret_cast<const char *>(seg.m_p), len);
        seg.m_p += len;
        uint32_t hash = seg.u32();
        if (seg.failed())
            return false;
        PDB_CLASS_INFO *cls = info.find(name.c_str());
        if (!cls || cls->m_body_hash != hash || (!cls->m_family && !cls->m_object_info))
            return false;
        classes.push_back(cls);
    }

    uint32_t nobjects = seg.u32();
    if (seg.failed() || nobjects > seg.left() / 8)
        return false;
    objects.reserve(nobjects);
    for (uint32_t i = 0; i < nobjects; i++) {
        uint32_t cls = seg.u32();
        uint32_t len = seg.u32();
        if (seg.failed() || cls >= nclasses || !seg.take(len))
            return false;
        objects.push_back({classes[cls], seg.m_p, len, nullptr, false});
        seg.m_p += len;
    }
    uint32_t root_len = seg.u32();
    if (seg.failed() || root_len != seg.left())
        return false;
    const unsigned char *root_body = seg.m_p;

    // Storage for every object first, so that references resolve to it.
    for (READ_OBJECT &o : objects) {
        o.storage = mem_new_wrapper(o.cls->m_size, nullptr, "stowdb");
        if (!o.storage)
            return false;
    }

    seg.m_objects = &objects;
    seg.m_owner.assign(nobjects, NULL_INDEX);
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

    std::vector<void *> as_object(nobjects);
    for (uint32_t i = 0; i < nobjects; i++) {
        READ_OBJECT &o = objects[i];
        as_object[i] =
            o.cls->m_family ? static_cast<void *>(o.cls->m_as_virtual(o.storage)) : o.storage;
    }
    for (const FIXUP &f : seg.m_fixups)
        if (!f.ops->set(f.slot, as_object[f.target], true)) {
            out = nullptr;
            return false;
        }
    for (const FIXUP &f : seg.m_fixups)
        f.ops->set(f.slot, as_object[f.target], false);
    return true;
}

} // namespace

bool pdb_read_ptr(PDB_SEGMENT_READER &reader, void (*transfer)(PDB_SEGMENT &, void *&), void *&out)
{
    out = nullptr;
    std::string data;
    if (!read_file(reader.path(), data))
        return false;
    std::vector<READ_OBJECT> objects;
    bool ok;
    try {
        ok = read_segment(data, reader.info(), transfer, out, objects);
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
