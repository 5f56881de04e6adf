/*
 * The object archive: a small class family of the tests' own (a
 * polymorphic base with two subclasses, a plain class holding a counted
 * array, pointer vectors, strings with NUL bytes, nested string vectors,
 * shared targets, a cycle through non-owning pointers, a long owned chain)
 * round-trips; damaged files are refused cleanly.  The delay tree
 * round-trips through its own registrations.
 */
#define DTM_SOURCE "tests/test_archive"
#include "dtm_test_util.h"
#include "dtm_tree_data.h"
#include "tesk_fio.h"

#include <zlib.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>

namespace {

// Goes by length, not by the terminating NUL, so that names with NUL bytes inside compare in full.
std::string S(const MEM_STL_STRING &s)
{
    return std::string(s.data(), s.size());
}
MEM_STL_STRING M(const std::string &s)
{
    return MEM_STL_STRING(s.data(), s.size());
}

// The non-polymorphic case: it is registered through a plain base thunk and reached through
// pdb_xfr_object_ptr. It owns its key, whose wrappers form the counted array.
class TST_LABEL : public MEM_OBJECT {
public:
    ~TST_LABEL() { delete m_key; }
    MEM_STL_STRING m_text;
    DTM_TREE_DATA_KEY *m_key = nullptr;
    // One body serves both writing and reading, so the order of the calls is the order of the
    // fields in the file and can't differ between the two.
    void serialize(PDB_SEGMENT &s)
    {
        pdb_xfr_string(s, m_text);
        pdb_xfr_object_ptr(s, m_key, DTM_TREE_DATA_KEY::s_base_thunk.m_object_info);
    }
    static PDB_BASE_CLASS_THUNK<TST_LABEL> s_base_thunk;
};

// Root of the polymorphic family. Children and the next link are owned and deleted here, while the
// peer is only a reference; serialize must describe the same ownership to the archive.
class TST_SHAPE : public PDB_VIRTUAL_OBJECT<TST_SHAPE> {
public:
    ~TST_SHAPE() override
    {
        for (TST_SHAPE *c : m_children)
            delete c;
        // The chain can be long: freed in a loop, not by recursion.
        TST_SHAPE *n = m_next;
        // The chain is detached first, then each link loses its own m_next before it is deleted.
        // Its destructor thus finds no chain to follow, and the 100000 links of the round-trip
        // test don't nest as many destructor calls.
        m_next = nullptr;
        while (n) {
            TST_SHAPE *after = n->m_next;
            n->m_next = nullptr;
            delete n;
            n = after;
        }
    }
    // Each subclass overrides both overloads with its own thunk; one that didn't would present
    // itself to the archive as a plain TST_SHAPE.
    PDB_CLASS_INFO *pdb_class_info() override { return s_base_thunk.m_info; }
    PDB_CLASS_INFO *pdb_class_info() const override { return s_base_thunk.m_info; }
    bool is_auto_match_pdb_xfr(PDB_VIRTUAL_OBJECT_BASE *, PDB_MATCH_DATA *) const override
    {
        return false;
    }
    void serialize(PDB_SEGMENT &s) override { body(s); }
    // The base fields, kept apart from the virtual serialize so that subclasses can put them in
    // front of their own. lone_root relies on this order: name, children, peer, next.
    void body(PDB_SEGMENT &s)
    {
        PDB_VIRTUAL_OBJECT_INFO *f = s_base_thunk.m_family;
        pdb_xfr_string(s, m_name);
        pdb_xfr_vector(s, m_children,
                       [f](PDB_SEGMENT &seg, TST_SHAPE *&c) { pdb_xfr_ptr(seg, c, f); });
        // The false marks the pointer as non-owning. Its target must also be reached through an
        // owning pointer somewhere in the graph, or the writer refuses the graph.
        pdb_xfr_ptr(s, m_peer, f, false);
        pdb_xfr_ptr(s, m_next, f);
    }
    MEM_STL_STRING m_name;
    MEM_STL_VECTOR<TST_SHAPE *> m_children; // owned
    TST_SHAPE *m_peer = nullptr;            // not owned
    TST_SHAPE *m_next = nullptr;            // owned
    static PDB_VIRTUAL_BASE_CLASS_THUNK<TST_SHAPE> s_base_thunk;
};

class TST_CIRCLE : public TST_SHAPE {
public:
    PDB_CLASS_INFO *pdb_class_info() override { return s_thunk.m_info; }
    PDB_CLASS_INFO *pdb_class_info() const override { return s_thunk.m_info; }
    void serialize(PDB_SEGMENT &s) override
    {
        body(s);
        s.xfr_double(m_radius);
        // xfr_bool hands the value back as its result, unlike xfr_double, so without the
        // assignment a value read from the file would be lost. The same holds for xfr_enum in
        // TST_BOX.
        m_filled = s.xfr_bool(m_filled);
    }
    double m_radius = 0;
    bool m_filled = false;
    static PDB_VIRTUAL_CLASS_THUNK<TST_CIRCLE, TST_SHAPE> s_thunk;
};

class TST_BOX : public TST_SHAPE {
public:
    ~TST_BOX() override { delete m_label; }
    PDB_CLASS_INFO *pdb_class_info() override { return s_thunk.m_info; }
    PDB_CLASS_INFO *pdb_class_info() const override { return s_thunk.m_info; }
    void serialize(PDB_SEGMENT &s) override
    {
        body(s);
        s.xfr_short(m_w);
        s.xfr_int(m_h);
        m_kind = static_cast<DTM_ENUM>(s.xfr_enum(m_kind));
        // The outer lambda transfers one inner vector and the inner one a single string, so each
        // level carries its own count and empty inner vectors keep their place.
        pdb_xfr_vector(s, m_tags, [](PDB_SEGMENT &seg, MEM_STL_VECTOR<MEM_STL_STRING> &inner) {
            pdb_xfr_vector(seg, inner,
                           [](PDB_SEGMENT &g, MEM_STL_STRING &t) { pdb_xfr_string(g, t); });
        });
        pdb_xfr_object_ptr(s, m_label, TST_LABEL::s_base_thunk.m_object_info);
    }
    short m_w = 0;
    int m_h = 0;
    DTM_ENUM m_kind = DTM_NONE;
    MEM_STL_VECTOR<MEM_STL_VECTOR<MEM_STL_STRING>> m_tags;
    TST_LABEL *m_label = nullptr; // owned
    static PDB_VIRTUAL_CLASS_THUNK<TST_BOX, TST_SHAPE> s_thunk;
};

// Statics in one source file are initialised in the order of their definitions. The thunk of
// TST_SHAPE must stay above those of TST_CIRCLE and TST_BOX, which read its m_family. The number
// passed to each is the body hash that the reader compares with the one in the file.
PDB_BASE_CLASS_THUNK<TST_LABEL> TST_LABEL::s_base_thunk(0x1111);
PDB_VIRTUAL_BASE_CLASS_THUNK<TST_SHAPE> TST_SHAPE::s_base_thunk(0x2222);
PDB_VIRTUAL_CLASS_THUNK<TST_CIRCLE, TST_SHAPE> TST_CIRCLE::s_thunk(TST_SHAPE::s_base_thunk.m_family,
                                                                   0x3333);
PDB_VIRTUAL_CLASS_THUNK<TST_BOX, TST_SHAPE> TST_BOX::s_thunk(TST_SHAPE::s_base_thunk.m_family,
                                                             0x4444);

// The archive deals in void pointers, so object must hold exactly a TST_SHAPE*, not a pointer to a
// subclass cast directly to void*.
void transfer_shape(PDB_SEGMENT &s, void *&object)
{
    TST_SHAPE *p = static_cast<TST_SHAPE *>(object);
    s.set_member("ptr", __LINE__, "TST_SHAPE*");
    pdb_xfr_ptr(s, p, TST_SHAPE::s_base_thunk.m_family);
    // Needed for reading, where the transfer sets p to the new object; when writing it stores the
    // same pointer back.
    object = p;
}

// The same bridge for delay trees; here object must hold a DTM_TREE_DATA*.
void transfer_tree(PDB_SEGMENT &s, void *&object)
{
    DTM_TREE_DATA *p = static_cast<DTM_TREE_DATA *>(object);
    pdb_xfr_ptr(s, p, DTM_TREE_DATA::s_base_thunk.m_family);
    object = p;
}

// Creates base plus the segment's extension and returns false when the graph is refused. The root
// stays with the caller.
bool write(const std::string &base, void *root,
           void (*transfer)(PDB_SEGMENT &, void *&) = transfer_shape)
{
    PDB_ARCHIVE archive(base.c_str());
    PDB_SEGMENT_WRITER w(archive, PDB_DDB_SEG_BASE::segment_info(), "",
                         PDB_DDB_SEG_BASE::extension());
    return pdb_write_ptr(w, transfer, root);
}

// T must be the type that the transfer function works with, because the void pointer is cast
// straight back to it: TST_SHAPE for transfer_shape, DTM_TREE_DATA for transfer_tree. The caller
// owns the result.
template <class T>
T *read(const std::string &base, bool *ok = nullptr,
        void (*transfer)(PDB_SEGMENT &, void *&) = transfer_shape)
{
    PDB_ARCHIVE archive(base.c_str());
    PDB_SEGMENT_READER r(archive, PDB_DDB_SEG_BASE::segment_info(), "",
                         PDB_DDB_SEG_BASE::extension());
    void *out = reinterpret_cast<void *>(1); // must come back null on failure
    bool result = pdb_read_ptr(r, transfer, out);
    // A null result alone is ambiguous: an archive of a null root reads successfully as null, so
    // callers that care ask for the flag.
    if (ok)
        *ok = result;
    if (!result) {
        EXPECT_EQ(out, nullptr);
    }
    return result ? static_cast<T *>(out) : nullptr;
}

std::string slurp(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void spill(const std::string &path, const std::string &data)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << data;
}

// Returns its argument so that an object can be made and named in one expression. For a subclass
// the result is dropped, since it has lost the derived type.
TST_SHAPE *shape(TST_SHAPE *s, const std::string &name)
{
    s->m_name = M(name);
    return s;
}

/* root { circle, box, plain } with shared targets and a peer cycle, and
 * chain links behind the root. */
TST_SHAPE *make_graph(int chain)
{
    // The explicit length 6 takes in the NUL and the x behind it; built from the literal alone,
    // the string would end after "root".
    TST_SHAPE *root = shape(DTM_NEW(TST_SHAPE)(), std::string("root\0x", 6));
    TST_CIRCLE *circle = DTM_NEW(TST_CIRCLE)();
    shape(circle, std::string("c\0\0", 3));
    circle->m_radius = 2.5;
    circle->m_filled = true;
    TST_BOX *box = DTM_NEW(TST_BOX)();
    shape(box, "box");
    // A negative short and an int too large for 16 bits, so that a lost sign or a narrowed field
    // shows.
    box->m_w = -3;
    box->m_h = 123456;
    box->m_kind = DTM_TCO;
    // Three different shapes: two strings, no strings, and one empty string. The last two would
    // look alike if the inner count were lost.
    box->m_tags.resize(3);
    box->m_tags[0].push_back(M("a"));
    box->m_tags[0].push_back(M(std::string("b\0c", 3)));
    box->m_tags[2].push_back(M(""));
    box->m_label = DTM_NEW(TST_LABEL)();
    box->m_label->m_text = M(std::string("lbl\0", 4));
    // One wrapper each from the timing, integer and input port families. The int is stored as 13
    // but must read back as 12 in the key's text.
    box->m_label->m_key = DTM_NEW(DTM_TREE_DATA_KEY)(
        3, DTM_ENUM_WRAPPER(DTM_TH), DTM_ENUM_WRAPPER(12), DTM_ENUM_WRAPPER(DB_INPUT_CLK));
    TST_SHAPE *plain = shape(DTM_NEW(TST_SHAPE)(), "plain");
    root->m_children = {circle, box, plain};
    root->m_peer = plain; // a target that its owner also reaches
    circle->m_peer = box; // a two-object cycle through non-owning pointers
    box->m_peer = circle;
    plain->m_peer = root; // back to the root
    // Links are appended behind the root and named by position, so a chain of 3 is named 0, 1, 2
    // and a lost or swapped link can be spotted by name.
    TST_SHAPE *tail = root;
    for (int i = 0; i < chain; i++) {
        tail->m_next = shape(DTM_NEW(TST_SHAPE)(), std::to_string(i));
        tail = tail->m_next;
    }
    return root;
}

class DtmArchive : public DtmTest {};

TEST_F(DtmArchive, ObjectGraphRoundTrips)
{
    ScratchDir dir;
    std::string base = dir.file("graph");
    {
        // The inner scope releases the original graph before anything is read, so the checks below
        // can only see rebuilt objects.
        std::unique_ptr<TST_SHAPE> root(make_graph(100000));
        ASSERT_TRUE(write(base, root.get()));
    }
    std::unique_ptr<TST_SHAPE> r(read<TST_SHAPE>(base));
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(S(r->m_name), std::string("root\0x", 6));
    ASSERT_EQ(r->m_children.size(), 3u);
    // The children are stored as base pointers; the casts succeed only if the reader created the
    // registered subclass for each.
    TST_CIRCLE *circle = dynamic_cast<TST_CIRCLE *>(r->m_children[0]);
    TST_BOX *box = dynamic_cast<TST_BOX *>(r->m_children[1]);
    TST_SHAPE *plain = r->m_children[2];
    ASSERT_NE(circle, nullptr);
    ASSERT_NE(box, nullptr);
    // Compares the exact type, since a cast to TST_SHAPE would also accept a circle or a box.
    EXPECT_EQ(typeid(*plain), typeid(TST_SHAPE));
    EXPECT_EQ(S(circle->m_name), std::string("c\0\0", 3));
    EXPECT_EQ(circle->m_radius, 2.5);
    EXPECT_TRUE(circle->m_filled);
    EXPECT_EQ(box->m_w, -3);
    EXPECT_EQ(box->m_h, 123456);
    EXPECT_EQ(box->m_kind, DTM_TCO);
    ASSERT_EQ(box->m_tags.size(), 3u);
    EXPECT_EQ(box->m_tags[0].size(), 2u);
    EXPECT_EQ(S(box->m_tags[0][1]), std::string("b\0c", 3));
    EXPECT_TRUE(box->m_tags[1].empty());
    ASSERT_EQ(box->m_tags[2].size(), 1u);
    EXPECT_EQ(S(box->m_tags[2][0]), "");
    ASSERT_NE(box->m_label, nullptr);
    EXPECT_EQ(S(box->m_label->m_text), std::string("lbl\0", 4));
    ASSERT_NE(box->m_label->m_key, nullptr);
    EXPECT_EQ(S(box->m_label->m_key->get_string()), "TH\t12\tCLK\t");
    // Shared targets stay shared and the cycle comes back.
    EXPECT_EQ(r->m_peer, plain);
    EXPECT_EQ(circle->m_peer, box);
    EXPECT_EQ(box->m_peer, circle);
    EXPECT_EQ(plain->m_peer, r.get());
    int n = 0;
    // Stops at the first wrong name so that one fault doesn't produce up to 100000 failures. The
    // count after the loop catches a chain that is too short or too long.
    for (TST_SHAPE *s = r->m_next; s; s = s->m_next, n++)
        if (S(s->m_name) != std::to_string(n)) {
            ADD_FAILURE() << "chain link " << n << " reads " << S(s->m_name);
            break;
        }
    EXPECT_EQ(n, 100000);
}

// Both reads give null, and only the flag tells them apart: true for the archived null root, false
// for the file that isn't there.
TEST_F(DtmArchive, NullRootAndMissingFile)
{
    ScratchDir dir;
    ASSERT_TRUE(write(dir.file("empty"), nullptr));
    bool ok = false;
    EXPECT_EQ(read<TST_SHAPE>(dir.file("empty"), &ok), nullptr);
    EXPECT_TRUE(ok);
    EXPECT_EQ(read<TST_SHAPE>(dir.file("none"), &ok), nullptr);
    EXPECT_FALSE(ok);
}

TEST_F(DtmArchive, WriterRefusesGraphsItCouldNotReadBack)
{
    ScratchDir dir;
    // The writer's reasons for refusing go to standard output, where the test looks for them.
    testing::internal::CaptureStdout();
    // An object reached only through a non-owning pointer has no owner.
    std::unique_ptr<TST_SHAPE> a(shape(DTM_NEW(TST_SHAPE)(), "a"));
    // Kept alive by its own unique_ptr, which the archive can't see; within the graph only the
    // peer pointer leads to it.
    std::unique_ptr<TST_SHAPE> outside(shape(DTM_NEW(TST_SHAPE)(), "outside"));
    a->m_peer = outside.get();
    EXPECT_FALSE(write(dir.file("orphan"), a.get()));
    // Two owning pointers to one object.
    TST_SHAPE *child = shape(DTM_NEW(TST_SHAPE)(), "child");
    // Clears the first problem, so that the second refusal can only come from the child having two
    // owners.
    a->m_peer = nullptr;
    a->m_children = {child};
    a->m_next = child;
    EXPECT_FALSE(write(dir.file("twice"), a.get()));
    // Must happen before a is destroyed, because its destructor would otherwise delete child once
    // through m_children and again through m_next.
    a->m_next = nullptr;
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("has no owner"), std::string::npos);
    EXPECT_NE(out.find("has two owners"), std::string::npos);
    // A refused graph must leave no file behind.
    EXPECT_FALSE(FIO_FILE_SYSTEM::exists(M(dir.file("orphan.ddb"))));
}

TEST_F(DtmArchive, DamagedFilesAreRefused)
{
    ScratchDir dir;
    std::string base = dir.file("small");
    {
        std::unique_ptr<TST_SHAPE> root(make_graph(3));
        ASSERT_TRUE(write(base, root.get()));
    }
    std::string path = base + ".ddb";
    const std::string good = slurp(path);
    ASSERT_GT(good.size(), 100u);
    std::string damaged = dir.file("damaged");
    // Tries every proper prefix, from the empty file up to the one that lacks only the last byte.
    for (size_t len = 0; len < good.size(); len++) {
        spill(damaged + ".ddb", good.substr(0, len));
        ASSERT_EQ(read<TST_SHAPE>(damaged), nullptr) << "truncated at " << len;
    }
    for (size_t at = 0; at < good.size(); at++) {
        std::string bad = good;
        // XOR with a nonzero value changes the byte whatever it held: 0x00 becomes 0x5A and 0x5A
        // becomes 0x00.
        bad[at] = static_cast<char>(bad[at] ^ 0x5A);
        spill(damaged + ".ddb", bad);
        ASSERT_EQ(read<TST_SHAPE>(damaged), nullptr) << "flipped at " << at;
    }
    // With the checksum mended, every change reaches the parser: whatever
    // it answers, it must neither crash nor leak.
    testing::internal::CaptureStdout();
    int accepted = 0;
    // Stops before the last four bytes, which with_crc rewrites anyway.
    for (size_t at = 12; at + 4 < good.size(); at++) {
        // Flips the lowest bit, the highest bit or all eight, so a zero byte becomes 0x01, 0x80 or
        // 0xFF: small and very large counts and references alike.
        for (unsigned char x : {0x01, 0x80, 0xFF}) {
            std::string bad = good;
            bad[at] = static_cast<char>(bad[at] ^ x);
            spill(damaged + ".ddb", with_crc(bad));
            bool ok = false;
            // A refused file gives null, which delete ignores, and an accepted graph is freed
            // here. Whatever a failed read left allocated would show in the block count checked by
            // TearDown.
            delete read<TST_SHAPE>(damaged, &ok);
            accepted += ok;
        }
    }
    testing::internal::GetCapturedStdout();
    EXPECT_GT(accepted, 0); // some changes only alter values
    spill(damaged + ".ddb", with_crc(good));
    delete read<TST_SHAPE>(damaged);
}

/* A root with no name, children, peer or chain; offset of its child count. */
std::string lone_root(const ScratchDir &dir, size_t &count_at)
{
    std::unique_ptr<TST_SHAPE> root(DTM_NEW(TST_SHAPE)());
    EXPECT_TRUE(write(dir.file("lone"), root.get()));
    std::string data = slurp(dir.file("lone.ddb"));
    // Sixteen bytes, in the order of TST_SHAPE::body: name length 0, child count 0, then the null
    // references of peer and next as 0xFFFFFFFF. The length is spelled out because the literal
    // starts with NUL bytes.
    const std::string body("\0\0\0\0\0\0\0\0\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF", 16);
    // The name length takes the first four bytes, so the child count starts at the fifth. If the
    // pattern is missing, npos + 4 wraps round to 3, which is why the next check repeats the
    // search instead of testing count_at.
    count_at = data.find(body) + 4;
    EXPECT_NE(data.find(body), std::string::npos);
    return data;
}

// Lowest byte first, so 0x2223 becomes 23 22 00 00. The caller must leave four bytes from at
// onwards.
void put32(std::string &data, size_t at, uint32_t v)
{
    for (int k = 0; k < 4; k++)
        data[at + k] = static_cast<char>(v >> (8 * k));
}

TEST_F(DtmArchive, OversizedCountsAndForeignHashes)
{
    ScratchDir dir;
    size_t at = 0;
    const std::string good = lone_root(dir, at);
    std::string path = dir.file("patched");
    {
        // A control: it shows that rewriting the checksum alone does no harm, so the refusals
        // below come from the patched values.
        spill(path + ".ddb", with_crc(good));
        std::unique_ptr<TST_SHAPE> r(read<TST_SHAPE>(path));
        EXPECT_NE(r, nullptr) << "the unpatched control reads";
    }
    // Each row overwrites one 32-bit field of the lone root. All of them must be refused, but
    // reported is true only where the count itself breaks the collection limit. A count of 2 is a
    // legal size, yet its two references would use up the eight bytes meant for peer and next.
    struct {
        size_t offset;
        uint32_t value;
        bool reported;
    } rows[] = {
        {at, 0x3FFFFFFF, true}, // the collection limit itself
        {at, 0xFFFFFFFF, true},
        {at, 0x3FFFFFFE, false}, // below the limit but beyond the bytes left
        {at, 2, false},
        {at - 4, 0x7FFFFFFF, false}, // a string longer than the file
        {at + 4, 5, false},          // a reference past the object table
    };
    for (const auto &r : rows) {
        std::string bad = good;
        put32(bad, r.offset, r.value);
        spill(path + ".ddb", with_crc(bad));
        testing::internal::CaptureStdout();
        EXPECT_EQ(read<TST_SHAPE>(path), nullptr) << r.value;
        std::string out = testing::internal::GetCapturedStdout();
        // Compares two booleans, so the test fails both when the limit message is missing and when
        // it appears for a count below the limit.
        EXPECT_EQ(out.find("size < PDB_MAX_COLLECTION_SIZE") != std::string::npos, r.reported)
            << r.value;
    }
    // A class whose body hash differs from the registered one.
    std::string name = typeid(TST_SHAPE).name();
    // The body hash follows the class name in the file. TST_SHAPE is registered with 0x2222, so
    // 0x2223 stands for a class whose layout has changed.
    size_t name_at = good.find(name);
    ASSERT_NE(name_at, std::string::npos);
    std::string bad = good;
    put32(bad, name_at + name.size(), 0x2223);
    spill(path + ".ddb", with_crc(bad));
    EXPECT_EQ(read<TST_SHAPE>(path), nullptr);
}

/* The bytes of large delay-tree archives, as the writer has always
 * written them (their size and a hash): entries in an order that fills
 * every level, a copy of the tree (the same bytes), and a tree of doubles. */
TEST_F(DtmArchive, DelayTreeArchiveBytesStayTheSame)
{
    ScratchDir dir;
    const int n = 20000;
    DTM_TREE_DATA *ints = nullptr;
    DTM_TREE_DATA *floats = nullptr;
    for (int i = 0; i < n; i++) {
        // 7919 shares no factor with 20000, so p takes each value from 0 to 19999 once, in
        // scattered order: 0, 7919, 15838, 3757 and so on.
        int p = static_cast<int>(static_cast<long long>(i) * 7919 % n);
        // Remainder and quotient together identify p, so no two keys are equal: 15838 gives (838,
        // 15). The key is a local that dies with each pass, so the tree has to keep its own copy.
        DTM_TREE_DATA_KEY k(2, DTM_ENUM_WRAPPER(static_cast<DTM_ENUM>(p % 1000)),
                            DTM_ENUM_WRAPPER(p / 1000));
        // Adding an entry can change which node is the root, so the returned pointer must replace
        // the old one. The first entry is built directly because there is no tree to add to yet.
        ints = ints ? ints->add_int_data(p * 7, &k)
                    : DTM_NEW(DTM_TREE_INT_DATA)(p * 7, &k, nullptr, nullptr, 0);
        floats = floats ? floats->add_float_data(p * 0.5, &k)
                        : DTM_NEW(DTM_TREE_FLOAT_DATA)(p * 0.5, &k, nullptr, nullptr, 0);
    }
    std::unique_ptr<DTM_TREE_DATA> copy(ints->clone());
    // Size and hash pin the format: a change in field order, width or tree shape alters them. The
    // doubles make their file 80002 bytes longer, 80000 of that being four extra bytes for each of
    // the 20000 entries.
    struct {
        const char *name;
        DTM_TREE_DATA *root;
        size_t size;
        uint64_t hash;
    } rows[] = {
        {"ints", ints, 1120086, 10063435342688531992ull},
        {"copy", copy.get(), 1120086, 10063435342688531992ull},
        {"floats", floats, 1200088, 12208834586301916771ull},
    };
    for (const auto &r : rows) {
        ASSERT_TRUE(write(dir.file(r.name), r.root, transfer_tree)) << r.name;
        std::string bytes = slurp(dir.file(r.name) + ".ddb");
        // FNV-1a: a file's own CRC-32 at its end makes the CRC of the
        // whole file one constant.
        uint64_t hash = 0xCBF29CE484222325ull;
        // Unsigned, so that bytes from 0x80 up aren't sign-extended into the upper bits of the
        // hash. The product is meant to wrap at 64 bits.
        for (unsigned char c : bytes)
            hash = (hash ^ c) * 0x100000001B3ull;
        EXPECT_EQ(bytes.size(), r.size) << r.name;
        EXPECT_EQ(hash, r.hash) << r.name;
    }
    delete ints;
    delete floats;
}

TEST_F(DtmArchive, DelayTreeRoundTrips)
{
    ScratchDir dir;
    DTM_TREE_DATA *root = nullptr;
    for (int i = 0; i < 1000; i++) {
        // The first wrapper repeats every 37 entries and the second never does, so many keys
        // differ only in their second wrapper: 5 gives (5, 5) and 42 gives (5, 42).
        DTM_TREE_DATA_KEY k(2, DTM_ENUM_WRAPPER(static_cast<DTM_ENUM>(i % 37)),
                            DTM_ENUM_WRAPPER(i));
        root = root ? root->add_int_data(i * 3, &k)
                    : DTM_NEW(DTM_TREE_INT_DATA)(i * 3, &k, nullptr, nullptr, 0);
    }
    std::ostringstream before;
    // The dump is taken before the tree is deleted and serves as the reference for the tree that
    // is read back.
    root->dump_all(before, "P");
    ASSERT_TRUE(write(dir.file("tree"), root, transfer_tree));
    delete root;
    std::unique_ptr<DTM_TREE_DATA> back(
        read<DTM_TREE_DATA>(dir.file("tree"), nullptr, transfer_tree));
    ASSERT_NE(back, nullptr);
    std::ostringstream after;
    back->dump_all(after, "P");
    EXPECT_EQ(after.str(), before.str());
    // Entry i holds i * 3, so the key (5, 5) must find 15; this shows that lookups work on the
    // rebuilt tree, not just the dump.
    EXPECT_EQ(
        back->get_int_data(2, DTM_ENUM_WRAPPER(static_cast<DTM_ENUM>(5)), DTM_ENUM_WRAPPER(5)), 15);

    // The temporary unique_ptr keeps the key alive until the whole declaration is done, by which
    // time the entry has its copy. The balance factor of 1 is unusual for a node without children,
    // but a nonzero value shows that the field is stored.
    std::unique_ptr<DTM_TREE_DATA> f(DTM_NEW(DTM_TREE_FLOAT_DATA)(
        0.1, std::unique_ptr<DTM_TREE_DATA_KEY>(DTM_NEW(DTM_TREE_DATA_KEY)(1, DTM_TSU)).get(),
        nullptr, nullptr, 1));
    ASSERT_TRUE(write(dir.file("float"), f.get(), transfer_tree));
    std::unique_ptr<DTM_TREE_DATA> fb(
        read<DTM_TREE_DATA>(dir.file("float"), nullptr, transfer_tree));
    ASSERT_NE(fb, nullptr);
    EXPECT_EQ(typeid(*fb), typeid(DTM_TREE_FLOAT_DATA));
    // Compared exactly on purpose: 0.1 has no finite binary form, so a trip through single
    // precision would change it.
    EXPECT_EQ(fb->get_float_data(1, DTM_TSU), 0.1);
    EXPECT_EQ(fb->get_balance_factor(), 1);
}

} // namespace
