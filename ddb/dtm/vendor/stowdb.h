/*
 * stowdb: the object archive.
 *
 * Classes register at static initialisation (PDB_CLASS_INFO::register_class,
 * usually through the thunk templates below) with a body hash that
 * describes their persisted layout, and transfer their members through a
 * PDB_SEGMENT, which writes them out or reads them in.  One archive
 * segment is one file, named base + segment name + extension; its layout
 * is described in ARCHIVE.md beside this header.
 *
 * Pointers are stored as indices into the segment's object table.  On
 * reading, the file is read only as far as its layout leads, and only a
 * regular file; every object's storage exists before any object is built, and
 * pointer members are filled in only after every object is built and every
 * reference is checked (class, family, ownership): shared targets stay
 * shared, cycles through non-owning pointers come back, and a damaged or
 * hand-made file can never yield an object graph that would be freed twice.
 * Any fault leaves the segment failed; pdb_read_ptr then answers false
 * with a null root and nothing allocated.
 */
#ifndef STOWDB_H
#define STOWDB_H

#include "tesk_mem.h"

#include <cstdint>
#include <string>
#include <typeinfo>
#include <vector>

class PDB_SEGMENT;
class PDB_CLASS_INFO;
class PDB_SEGMENT_INFO;
struct PDB_MATCH_DATA {};

const unsigned PDB_MAX_COLLECTION_SIZE = 0x3FFFFFFF;

/* Base of every polymorphic persisted class. */
class PDB_VIRTUAL_OBJECT_BASE : public MEM_OBJECT {
public:
    virtual PDB_CLASS_INFO *pdb_class_info() = 0;
    virtual PDB_CLASS_INFO *pdb_class_info() const = 0;
    virtual void serialize(PDB_SEGMENT &segment) = 0;
    virtual bool is_auto_match_pdb_xfr(PDB_VIRTUAL_OBJECT_BASE *other,
                                       PDB_MATCH_DATA *data) const = 0;
    virtual ~PDB_VIRTUAL_OBJECT_BASE() {}
};

template <class T> class PDB_VIRTUAL_OBJECT : public PDB_VIRTUAL_OBJECT_BASE {
};

template <class T> class PDB_OBJECT : public MEM_OBJECT {
};

/* A polymorphic class and the registered classes derived from it. */
class PDB_VIRTUAL_OBJECT_INFO {
public:
    PDB_CLASS_INFO *m_root = nullptr;
};

/* A plain (non-polymorphic) class. */
class PDB_OBJECT_INFO {
public:
    PDB_CLASS_INFO *m_class = nullptr;
};

class PDB_CLASS_INFO {
public:
    typedef void (*CONSTRUCT)(PDB_SEGMENT &, void *storage);
    typedef void (*SERIALIZE)(PDB_SEGMENT &, void *object);
    typedef void (*DESTROY)(void *object);
    typedef PDB_VIRTUAL_OBJECT_BASE *(*AS_VIRTUAL)(void *object);

    /* A polymorphic class: the family cell is filled when type is its own
     * base, and must already be filled (the base registered) otherwise. */
    static PDB_CLASS_INFO *register_class(const std::type_info &type, const std::type_info &base,
                                          unsigned size, unsigned body_hash,
                                          PDB_SEGMENT_INFO &segment,
                                          PDB_VIRTUAL_OBJECT_INFO *&family, CONSTRUCT construct,
                                          SERIALIZE serialize, DESTROY destroy);
    /* A plain class: the information cell is filled. */
    static PDB_CLASS_INFO *register_class(const std::type_info &type, const std::type_info &base,
                                          unsigned size, unsigned body_hash,
                                          PDB_SEGMENT_INFO &segment, PDB_OBJECT_INFO *&info,
                                          CONSTRUCT construct, SERIALIZE serialize,
                                          DESTROY destroy);

    const char *name() const { return m_name.c_str(); }
    unsigned body_hash() const { return m_body_hash; }
    unsigned size() const { return m_size; }
    PDB_VIRTUAL_OBJECT_INFO *family() const { return m_family; }
    PDB_OBJECT_INFO *object_info() const { return m_object_info; }

    /* How a built object of a polymorphic class is seen as the archive's base. */
    void set_as_virtual(AS_VIRTUAL f) { m_as_virtual = f; }
    void set_last_this(void *p) { m_last_this = p; }
    void *last_this() const { return m_last_this; }

    std::string m_name;
    unsigned m_body_hash = 0;
    unsigned m_size = 0;
    PDB_VIRTUAL_OBJECT_INFO *m_family = nullptr;
    PDB_OBJECT_INFO *m_object_info = nullptr;
    CONSTRUCT m_construct = nullptr;
    SERIALIZE m_serialize = nullptr;
    DESTROY m_destroy = nullptr;
    AS_VIRTUAL m_as_virtual = nullptr;
    void *m_last_this = nullptr;
    /* The fewest bytes a body of the class holds, measured by the reader
     * when it first meets the class (m_least_known); see stowdb.cpp. */
    unsigned m_least_body = 0;
    bool m_least_known = false;
};

/* The classes of one kind of segment. */
class PDB_SEGMENT_INFO {
public:
    PDB_SEGMENT_INFO() {}
    ~PDB_SEGMENT_INFO();
    PDB_SEGMENT_INFO(const PDB_SEGMENT_INFO &) = delete;
    PDB_SEGMENT_INFO &operator=(const PDB_SEGMENT_INFO &) = delete;
    PDB_CLASS_INFO *find(const char *name) const;
    std::vector<PDB_CLASS_INFO *> m_classes;
    std::vector<PDB_VIRTUAL_OBJECT_INFO *> m_families;
    std::vector<PDB_OBJECT_INFO *> m_object_infos;
};

/* The segment kind of the timing-model archives. */
class PDB_DDB_SEG_BASE {
public:
    static PDB_SEGMENT_INFO &segment_info();
    static const char *extension();
};

/* Mixes a member type into a body hash. */
unsigned pdb_type_id_hash(unsigned hash, const std::type_info &type);

/* Reports a fault of the persistence layer; the caller goes on. */
void pdb_internal_error(const char *format, ...);

/* What a pointer transfer needs to know about the declared pointer type. */
struct PDB_PTR_OPS {
    void *(*get)(void *slot);                          /* the pointee (vbase or plain) */
    bool (*set)(void *slot, void *object, bool check); /* false: wrong type */
    bool owned;                                        /* the pointer owns its target */
    /* The object (vbase or plain) as the declared type, as void*; null
     * when it is not one.  For one class of object the distance between
     * the two addresses is always the same, so the reader casts once per
     * class and stores the results with put. */
    void *(*cast)(void *object);
    void (*put)(void *slot, void *typed); /* stores a result of cast */
};

class PDB_SET_LAST_THIS_PTR {
public:
    explicit PDB_SET_LAST_THIS_PTR(void *p) : m_ptr(p) {}
    void *m_ptr;
};

class PDB_SEGMENT_BASE {
public:
    virtual ~PDB_SEGMENT_BASE() {}
    bool is_reading() const { return m_reading; }
    bool failed() const { return m_failed; }
    void fail() { m_failed = true; }

    void set_member(const char *name, int line, const char *descriptor)
    {
        m_member_name = name;
        m_member_line = line;
        m_member_descriptor = descriptor;
    }
    const char *member_name() const { return m_member_name; }
    int member_line() const { return m_member_line; }
    const char *member_descriptor() const { return m_member_descriptor; }
    void set_module(const char *m) { m_module = m; }
    const char *module() const { return m_module; }
    void set_file(const char *f) { m_file = f; }
    const char *file() const { return m_file; }
    unsigned context() const { return m_context; }
    void set_context(unsigned c) { m_context = c; }

    void serialize_begin(PDB_CLASS_INFO *info, void *object);
    void serialize_end();
    void stl_begin();
    void stl_end();
    int depth() const { return static_cast<int>(m_index.size()); }
    void set_element_index(int i)
    {
        if (!m_index.empty())
            m_index.back() = i;
    }
    int element_index() const { return m_index.empty() ? -1 : m_index.back(); }

protected:
    bool m_reading = false;
    bool m_failed = false;
    const char *m_member_name = "";
    int m_member_line = 0;
    const char *m_member_descriptor = "";
    const char *m_module = "";
    const char *m_file = "";
    unsigned m_context = 0;
    int m_body_depth = 0;
    std::vector<int> m_index;
};

/* What a reference must lead to beyond its class: called, once every
 * object is built and before any pointer is filled in, with the target as
 * the archive's base (null for a null reference). */
typedef bool (*PDB_ACCEPT)(const PDB_VIRTUAL_OBJECT_BASE *target);

/* The transfers: each writes the value out, or reads it in. */
class PDB_SEGMENT : public PDB_SEGMENT_BASE {
public:
    virtual void xfr_virtual_ptr(void *slot, PDB_VIRTUAL_OBJECT_INFO *family,
                                 const PDB_PTR_OPS &ops) = 0;
    /* As xfr_virtual_ptr; reading, a target that accept refuses fails the
     * segment. */
    virtual void xfr_accepted_virtual_ptr(void *slot, PDB_VIRTUAL_OBJECT_INFO *family,
                                          const PDB_PTR_OPS &ops, PDB_ACCEPT)
    {
        xfr_virtual_ptr(slot, family, ops);
    }
    virtual void xfr_object_ptr(void *slot, PDB_OBJECT_INFO *info, const PDB_PTR_OPS &ops) = 0;
    virtual void write_length(unsigned length) = 0;
    virtual unsigned read_length() = 0;
    virtual void xfr_short(short &value) = 0;
    virtual void xfr_int(int &value) = 0;
    virtual void xfr_chars(unsigned count, char *buffer) = 0;
    /* A size of PDB_MAX_COLLECTION_SIZE or more, or more elements than the
     * bytes left could hold, fails the segment and reads as 0. */
    virtual unsigned xfr_collection_size(unsigned size) = 0;
    virtual void xfr_double(double &value) = 0;
    virtual bool xfr_bool(bool value) = 0;
    virtual int xfr_enum(int value) = 0;
};

template <class B> class PDB_SEGMENT_TEMPLATE : public PDB_SEGMENT, public B {
};

typedef PDB_SEGMENT_TEMPLATE<PDB_DDB_SEG_BASE> PDB_DDB_SEGMENT;

/* ---- typed transfers ---- */

template <class T, bool OWNED> struct PDB_VIRTUAL_PTR_OPS {
    static void *get(void *slot)
    {
        PDB_VIRTUAL_OBJECT_BASE *b = *static_cast<T **>(slot);
        return b;
    }
    static bool set(void *slot, void *object, bool check)
    {
        T *t = nullptr;
        if (object) {
            t = dynamic_cast<T *>(static_cast<PDB_VIRTUAL_OBJECT_BASE *>(object));
            if (!t)
                return false;
        }
        if (!check)
            *static_cast<T **>(slot) = t;
        return true;
    }
    static void *cast(void *object)
    {
        return dynamic_cast<T *>(static_cast<PDB_VIRTUAL_OBJECT_BASE *>(object));
    }
    static void put(void *slot, void *typed) { *static_cast<T **>(slot) = static_cast<T *>(typed); }
    static const PDB_PTR_OPS ops;
};
template <class T, bool OWNED>
const PDB_PTR_OPS PDB_VIRTUAL_PTR_OPS<T, OWNED>::ops = {
    &PDB_VIRTUAL_PTR_OPS::get, &PDB_VIRTUAL_PTR_OPS::set, OWNED, &PDB_VIRTUAL_PTR_OPS::cast,
    &PDB_VIRTUAL_PTR_OPS::put};

template <class T, bool OWNED> struct PDB_OBJECT_PTR_OPS {
    static void *get(void *slot) { return *static_cast<T **>(slot); }
    static bool set(void *slot, void *object, bool check)
    {
        if (!check)
            *static_cast<T **>(slot) = static_cast<T *>(object);
        return true;
    }
    static void *cast(void *object) { return object; }
    static void put(void *slot, void *typed) { *static_cast<T **>(slot) = static_cast<T *>(typed); }
    static const PDB_PTR_OPS ops;
};
template <class T, bool OWNED>
const PDB_PTR_OPS PDB_OBJECT_PTR_OPS<T, OWNED>::ops = {
    &PDB_OBJECT_PTR_OPS::get, &PDB_OBJECT_PTR_OPS::set, OWNED, &PDB_OBJECT_PTR_OPS::cast,
    &PDB_OBJECT_PTR_OPS::put};

/* A pointer to a polymorphic object of the family (owned: the pointer is
 * the one reference that owns its target). */
template <class T>
void pdb_xfr_ptr(PDB_SEGMENT &s, T *&p, PDB_VIRTUAL_OBJECT_INFO *family, bool owned = true)
{
    s.xfr_virtual_ptr(
        &p, family, owned ? PDB_VIRTUAL_PTR_OPS<T, true>::ops : PDB_VIRTUAL_PTR_OPS<T, false>::ops);
}

/* An owning pointer to a polymorphic object of the family that a read
 * holds to accept as well. */
template <class T>
void pdb_xfr_accepted_ptr(PDB_SEGMENT &s, T *&p, PDB_VIRTUAL_OBJECT_INFO *family, PDB_ACCEPT accept)
{
    s.xfr_accepted_virtual_ptr(&p, family, PDB_VIRTUAL_PTR_OPS<T, true>::ops, accept);
}

/* A pointer to a plain object of exactly that class. */
template <class T>
void pdb_xfr_object_ptr(PDB_SEGMENT &s, T *&p, PDB_OBJECT_INFO *info, bool owned = true)
{
    s.xfr_object_ptr(&p, info,
                     owned ? PDB_OBJECT_PTR_OPS<T, true>::ops : PDB_OBJECT_PTR_OPS<T, false>::ops);
}

/* A string: its length, then its characters (NULs included). */
void pdb_xfr_string(PDB_SEGMENT &s, MEM_STL_STRING &str);

/* A vector: its size as a collection size, then each element through fn
 * (called with the segment and the element), between stl_begin and
 * stl_end, with the element index kept up to date. */
template <class V, class F> void pdb_xfr_vector(PDB_SEGMENT &s, V &v, F fn)
{
    unsigned n = s.xfr_collection_size(static_cast<unsigned>(
        v.size() > PDB_MAX_COLLECTION_SIZE ? PDB_MAX_COLLECTION_SIZE : v.size()));
    s.stl_begin();
    if (s.is_reading()) {
        v.clear();
        v.resize(n);
    }
    unsigned context = s.context();
    for (unsigned i = 0; i < n && i < v.size(); i++) {
        s.set_element_index(static_cast<int>(i));
        fn(s, v[i]);
        s.set_context(context);
        if (s.failed())
            break;
    }
    s.set_element_index(-1);
    s.stl_end();
}

/* ---- registration ---- */

template <class T> struct PDB_CALLBACKS {
    static void construct(PDB_SEGMENT &s, void *storage)
    {
        if (!storage)
            return;
        T *o = ::new (storage) T();
        try {
            o->serialize(s);
        } catch (...) {
            o->~T();
            throw;
        }
    }
    static void serialize(PDB_SEGMENT &s, void *object) { static_cast<T *>(object)->serialize(s); }
    static void destroy(void *object) { static_cast<T *>(object)->~T(); }
    static PDB_VIRTUAL_OBJECT_BASE *as_virtual(void *object) { return static_cast<T *>(object); }
};

/* A polymorphic class without a persisted base. */
template <class T> class PDB_VIRTUAL_BASE_CLASS_THUNK {
public:
    explicit PDB_VIRTUAL_BASE_CLASS_THUNK(
        unsigned body_hash, PDB_CLASS_INFO::CONSTRUCT construct = &PDB_CALLBACKS<T>::construct,
        PDB_CLASS_INFO::SERIALIZE serialize = &PDB_CALLBACKS<T>::serialize,
        PDB_CLASS_INFO::DESTROY destroy = &PDB_CALLBACKS<T>::destroy,
        PDB_SEGMENT_INFO &segment = PDB_DDB_SEG_BASE::segment_info())
    {
        m_info = PDB_CLASS_INFO::register_class(typeid(T), typeid(T), sizeof(T), body_hash, segment,
                                                m_family, construct, serialize, destroy);
        m_info->set_as_virtual(&PDB_CALLBACKS<T>::as_virtual);
    }
    PDB_CLASS_INFO *m_info = nullptr;
    PDB_VIRTUAL_OBJECT_INFO *m_family = nullptr;
};

/* A polymorphic class derived from a registered one (base_family is the
 * base registration's family cell). */
template <class T, class BASE> class PDB_VIRTUAL_CLASS_THUNK {
public:
    PDB_VIRTUAL_CLASS_THUNK(PDB_VIRTUAL_OBJECT_INFO *&base_family, unsigned body_hash,
                            PDB_CLASS_INFO::CONSTRUCT construct = &PDB_CALLBACKS<T>::construct,
                            PDB_CLASS_INFO::SERIALIZE serialize = &PDB_CALLBACKS<T>::serialize,
                            PDB_CLASS_INFO::DESTROY destroy = &PDB_CALLBACKS<T>::destroy,
                            PDB_SEGMENT_INFO &segment = PDB_DDB_SEG_BASE::segment_info())
    {
        m_info =
            PDB_CLASS_INFO::register_class(typeid(T), typeid(BASE), sizeof(T), body_hash, segment,
                                           base_family, construct, serialize, destroy);
        m_info->set_as_virtual(&PDB_CALLBACKS<T>::as_virtual);
    }
    PDB_CLASS_INFO *m_info = nullptr;
};

/* A plain class. */
template <class T> class PDB_BASE_CLASS_THUNK {
public:
    explicit PDB_BASE_CLASS_THUNK(
        unsigned body_hash, PDB_CLASS_INFO::CONSTRUCT construct = &PDB_CALLBACKS<T>::construct,
        PDB_CLASS_INFO::SERIALIZE serialize = &PDB_CALLBACKS<T>::serialize,
        PDB_CLASS_INFO::DESTROY destroy = &PDB_CALLBACKS<T>::destroy,
        PDB_SEGMENT_INFO &segment = PDB_DDB_SEG_BASE::segment_info())
    {
        m_info = PDB_CLASS_INFO::register_class(typeid(T), typeid(T), sizeof(T), body_hash, segment,
                                                m_object_info, construct, serialize, destroy);
    }
    PDB_CLASS_INFO *m_info = nullptr;
    PDB_OBJECT_INFO *m_object_info = nullptr;
};

/* ---- archives, readers and writers ---- */

class PDB_ARCHIVE {
public:
    explicit PDB_ARCHIVE(const char *name);
    ~PDB_ARCHIVE();
    const std::string &base_name() const { return m_base; }

private:
    std::string m_base;
};

class PDB_SEGMENT_READER {
public:
    PDB_SEGMENT_READER(PDB_ARCHIVE &archive, PDB_SEGMENT_INFO &info, const char *name,
                       const char *extension);
    virtual ~PDB_SEGMENT_READER();
    const std::string &path() const { return m_path; }
    PDB_SEGMENT_INFO &info() const { return m_info; }

private:
    PDB_SEGMENT_INFO &m_info;
    std::string m_path;
};

/* Reads the root object through the callback, which transfers one pointer
 * into its void*& argument.  False, with out null, on any failure. */
bool pdb_read_ptr(PDB_SEGMENT_READER &reader, void (*transfer)(PDB_SEGMENT &, void *&), void *&out);

/* The writing side (for tests and the developer tool that makes archives). */
class PDB_SEGMENT_WRITER {
public:
    PDB_SEGMENT_WRITER(PDB_ARCHIVE &archive, PDB_SEGMENT_INFO &info, const char *name,
                       const char *extension);
    virtual ~PDB_SEGMENT_WRITER();
    const std::string &path() const { return m_path; }
    PDB_SEGMENT_INFO &info() const { return m_info; }

private:
    PDB_SEGMENT_INFO &m_info;
    std::string m_path;
};

/* Writes the object graph reached from root through the callback, to the
 * file by the rule every named output follows (namedfile.h: a regular
 * file replaced whole with its mode kept, links followed, a device or FIFO
 * written in place).  False when an object's class is not registered, an
 * object has more than one owning pointer or none (other than the root),
 * errno then 0; or when the file cannot be written, errno then the reason
 * (EEXIST for a file the run noted as its input). */
bool pdb_write_ptr(PDB_SEGMENT_WRITER &writer, void (*transfer)(PDB_SEGMENT &, void *&),
                   void *&root);

#endif
