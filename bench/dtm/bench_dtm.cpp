/*
 * Timing-model library: AVL delay-tree insertion and lookup against
 * std::map, and archive write and read of a large delay tree (against
 * Boost.Serialization's binary archive of a tree of the same shape, when
 * DTM_BENCH_BOOST is defined) and beside the floor of writing and reading
 * the same bytes; DMF files read and built into trees, with
 * and without the release of the tree.
 */
#define DTM_SOURCE "bench/dtm/bench_dtm"
#include "dmf_build_files.h"
#include "dtm_gen.h"
#include "dtm_node.h"
#include "dtm_tree_data.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <malloc.h>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>
#include <zlib.h>

#ifdef DTM_BENCH_BOOST
#include <boost/archive/binary_iarchive.hpp>
#include <boost/archive/binary_oarchive.hpp>
#include <boost/serialization/array_wrapper.hpp>
#include <boost/serialization/base_object.hpp>
#include <boost/serialization/export.hpp>
#include <boost/serialization/split_member.hpp>

#include <fstream>

/* The delay tree's objects as Boost.Serialization sees them: a polymorphic
 * entry with two subtrees, a key object holding a counted wrapper array,
 * and the int subclass, each written through pointers with tracking, as
 * our archive writes them. */
namespace bench_boost {

struct Wrapper {
    int type = 0;
    int id = -1;
    // The & operator writes on an output archive and reads on an input archive, so one function
    // fixes the field order for both directions.
    template <class A> void serialize(A &a, unsigned) { a &type &id; }
};

// Owns its array, so copying is deleted: two keys sharing one pointer would both delete it.
struct Key {
    Wrapper *ids = nullptr;
    short num = 0;
    Key() = default;
    Key(const Key &) = delete;
    Key &operator=(const Key &) = delete;
    ~Key() { delete[] ids; }
    template <class A> void save(A &a, unsigned) const
    {
        // The count goes first because load needs it to allocate the array before the elements
        // arrive.
        a &num;
        a &boost::serialization::make_array(ids, static_cast<size_t>(num));
    }
    template <class A> void load(A &a, unsigned)
    {
        a &num;
        // Expects a newly constructed key, since the old pointer is overwritten and not deleted.
        ids = new Wrapper[static_cast<size_t>(num)];
        a &boost::serialization::make_array(ids, static_cast<size_t>(num));
    }
    BOOST_SERIALIZATION_SPLIT_MEMBER()
};

// Owns both subtrees and the key. Deletion recurses to the height of the tree, which for a
// balanced tree of a million entries is below 30 levels.
struct Entry {
    Entry *left = nullptr;
    Entry *right = nullptr;
    Key *key = nullptr;
    short balance = 0;
    Entry() = default;
    Entry(const Entry &) = delete;
    Entry &operator=(const Entry &) = delete;
    // Virtual so that deleting through an Entry pointer destroys the derived object. It also makes
    // the type polymorphic, which lets the archive find the real class behind a base pointer.
    virtual ~Entry()
    {
        delete left;
        delete right;
        delete key;
    }
    // Pointers are followed where they occur, so the left subtree is written whole before the
    // right one, then the key and the balance.
    template <class A> void serialize(A &a, unsigned) { a &left &right &key &balance; }
};

struct IntEntry : Entry {
    int value = 0;
    template <class A> void serialize(A &a, unsigned)
    {
        // base_object also registers the relation between the two classes, which the archive needs
        // to load an IntEntry through an Entry pointer.
        a &boost::serialization::base_object<Entry>(*this) & value;
    }
};

} // namespace bench_boost

// Wrappers are stored as bare fields, without class information or address tracking, which would
// otherwise burden every array element. The export registers IntEntry by name, so that a tree held
// through Entry pointers can be saved and loaded.
BOOST_CLASS_IMPLEMENTATION(bench_boost::Wrapper, boost::serialization::object_serializable)
BOOST_CLASS_TRACKING(bench_boost::Wrapper, boost::serialization::track_never)
BOOST_CLASS_EXPORT(bench_boost::IntEntry)
#endif

namespace {

// Splits each index into a distinct pair: 123456 becomes (456, 123). With a million keys both
// halves run from 0 to 999.
std::vector<std::pair<int, int>> shuffled_keys(int n)
{
    std::vector<std::pair<int, int>> keys;
    keys.reserve(static_cast<size_t>(n));
    for (int i = 0; i < n; i++)
        keys.push_back({i % 1000, i / 1000});
    // The seed is fixed, so the AVL tree and the map receive their keys in the same order.
    std::shuffle(keys.begin(), keys.end(), std::mt19937(7));
    return keys;
}

// Returns a tree that the caller deletes, or null when there are no keys. An insertion may
// rebalance the tree and put another entry on top, so the returned pointer replaces the root every
// time. The first entry is constructed directly, as there is no object yet to insert into.
DTM_TREE_DATA *build_tree(const std::vector<std::pair<int, int>> &keys)
{
    DTM_TREE_DATA *root = nullptr;
    for (const auto &k : keys) {
        DTM_TREE_DATA_KEY key(2, DTM_ENUM_WRAPPER(static_cast<DTM_ENUM>(k.first)),
                              DTM_ENUM_WRAPPER(k.second));
        // The map benchmarks store the same value for a key: (456, 123) gives 456 * 7 + 123 =
        // 3315.
        int v = k.first * 7 + k.second;
        root = root ? root->add_int_data(v, &key)
                    : DTM_NEW(DTM_TREE_INT_DATA)(v, &key, nullptr, nullptr, 0);
    }
    return root;
}

void BM_AvlInsert(benchmark::State &state)
{
    auto keys = shuffled_keys(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        DTM_TREE_DATA *root = build_tree(keys);
        benchmark::DoNotOptimize(root);
        // The release is part of the time, as the map's destructor is in BM_MapInsert.
        delete root;
    }
}
BENCHMARK(BM_AvlInsert)->Arg(1000000)->Unit(benchmark::kMillisecond);

void BM_MapInsert(benchmark::State &state)
{
    auto keys = shuffled_keys(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        std::map<std::pair<int, int>, int> m;
        for (const auto &k : keys)
            m.emplace(k, k.first * 7 + k.second);
        benchmark::DoNotOptimize(m);
    }
}
BENCHMARK(BM_MapInsert)->Arg(1000000)->Unit(benchmark::kMillisecond);

void BM_AvlLookup(benchmark::State &state)
{
    auto keys = shuffled_keys(static_cast<int>(state.range(0)));
    DTM_TREE_DATA *root = build_tree(keys);
    // Another seed gives the lookups an order unrelated to the insertions, so they do not simply
    // walk the entries in the order they were allocated.
    std::shuffle(keys.begin(), keys.end(), std::mt19937(8));
    // Taken after the tree is built, so that only the lookups can change the count. If it differs
    // afterwards, the result is reported as an error.
    long long blocks = mem_live_blocks();
    long long sum = 0;
    for (auto _ : state)
        for (const auto &k : keys)
            sum += root->get_int_data(2, DTM_ENUM_WRAPPER(static_cast<DTM_ENUM>(k.first)),
                                      DTM_ENUM_WRAPPER(k.second));
    benchmark::DoNotOptimize(sum);
    if (mem_live_blocks() != blocks)
        state.SkipWithError("lookups allocated tracked blocks");
    delete root;
}
BENCHMARK(BM_AvlLookup)->Arg(1000000)->Unit(benchmark::kMillisecond);

void BM_MapLookup(benchmark::State &state)
{
    auto keys = shuffled_keys(static_cast<int>(state.range(0)));
    std::map<std::pair<int, int>, int> m;
    for (const auto &k : keys)
        m.emplace(k, k.first * 7 + k.second);
    std::shuffle(keys.begin(), keys.end(), std::mt19937(8));
    long long sum = 0;
    // The iterator is dereferenced without a check against end(), which holds because the lookups
    // use exactly the keys inserted above.
    for (auto _ : state)
        for (const auto &k : keys)
            sum += m.find(k)->second;
    benchmark::DoNotOptimize(sum);
}
BENCHMARK(BM_MapLookup)->Arg(1000000)->Unit(benchmark::kMillisecond);

/* The archive cases and their peers run a fixed number of iterations: left
 * to itself the library stops a case of a second after one, whose time
 * then rests on that one pass's heap and cache (figures 0.6x to 1.7x of
 * the peer's from run to run). */
const int ARCHIVE_ITERATIONS = 5;

void transfer_tree(PDB_SEGMENT &s, void *&object)
{
    // The same callback serves writing and reading. The typed copy is needed because the transfer
    // takes its pointer by reference; storing it back is what hands the caller the tree that a
    // read has made.
    DTM_TREE_DATA *p = static_cast<DTM_TREE_DATA *>(object);
    pdb_xfr_ptr(s, p, DTM_TREE_DATA::s_base_thunk.m_family);
    object = p;
}

std::string scratch_base()
{
    // The process id keeps benchmarks running at the same time apart. Within one process the
    // archive cases share this base, so each must remove its file before the next begins.
    return "/tmp/bench_dtm_" + std::to_string(getpid());
}

void BM_ArchiveWrite(benchmark::State &state)
{
    DTM_TREE_DATA *root = build_tree(shuffled_keys(static_cast<int>(state.range(0))));
    std::string base = scratch_base();
    for (auto _ : state) {
        // Archive and writer are made anew for each iteration, so opening and closing them counts
        // towards the time.
        PDB_ARCHIVE archive(base.c_str());
        PDB_SEGMENT_WRITER w(archive, PDB_DDB_SEG_BASE::segment_info(), "", ".ddb");
        // The transfer gets a copy of the pointer, as it may assign to it; root stays untouched
        // for the next pass and for the deletion.
        void *r = root;
        if (!pdb_write_ptr(w, transfer_tree, r))
            state.SkipWithError("write failed");
    }
    struct stat st;
    if (stat((base + ".ddb").c_str(), &st) == 0)
        state.counters["bytes"] = static_cast<double>(st.st_size);
    delete root;
    std::remove((base + ".ddb").c_str());
}
BENCHMARK(BM_ArchiveWrite)
    ->Arg(1000000)
    ->Iterations(ARCHIVE_ITERATIONS)
    ->Unit(benchmark::kMillisecond);

void BM_ArchiveRead(benchmark::State &state)
{
    std::string base = scratch_base();
    {
        // The setup has a scope of its own, so that the writer and its archive are gone before the
        // first timed read.
        DTM_TREE_DATA *root = build_tree(shuffled_keys(static_cast<int>(state.range(0))));
        PDB_ARCHIVE archive(base.c_str());
        PDB_SEGMENT_WRITER w(archive, PDB_DDB_SEG_BASE::segment_info(), "", ".ddb");
        void *r = root;
        // The result is kept until the tree has been deleted, so that the failing path releases it
        // too.
        bool ok = pdb_write_ptr(w, transfer_tree, r);
        delete root;
        if (!ok) {
            state.SkipWithError("write failed");
            return;
        }
    }
    for (auto _ : state) {
        PDB_ARCHIVE archive(base.c_str());
        PDB_SEGMENT_READER r(archive, PDB_DDB_SEG_BASE::segment_info(), "", ".ddb");
        void *out = nullptr;
        if (!pdb_read_ptr(r, transfer_tree, out))
            state.SkipWithError("read failed");
        // The tree read belongs to the caller, and its release is timed. After a failed read that
        // left out null, the delete does nothing.
        delete static_cast<DTM_TREE_DATA *>(out);
    }
    std::remove((base + ".ddb").c_str());
}
BENCHMARK(BM_ArchiveRead)
    ->Arg(1000000)
    ->Iterations(ARCHIVE_ITERATIONS)
    ->Unit(benchmark::kMillisecond);

/* The floors of the two archive cases: the same file's bytes written to
 * a new file in one write, and read back whole with their CRC-32, which
 * every checked read computes. */
std::string archive_bytes(int n)
{
    std::string base = scratch_base();
    DTM_TREE_DATA *root = build_tree(shuffled_keys(n));
    PDB_ARCHIVE archive(base.c_str());
    PDB_SEGMENT_WRITER w(archive, PDB_DDB_SEG_BASE::segment_info(), "", ".ddb");
    void *r = root;
    bool ok = pdb_write_ptr(w, transfer_tree, r);
    delete root;
    std::ifstream in(base + ".ddb", std::ios::binary);
    // The extra parentheses around the first iterator keep the line from being parsed as a
    // function declaration.
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::remove((base + ".ddb").c_str());
    // A failed write yields an empty string, whatever the file held.
    return ok ? bytes : std::string();
}

void BM_FileWriteFloor(benchmark::State &state)
{
    std::string bytes = archive_bytes(static_cast<int>(state.range(0)));
    std::string path = scratch_base() + ".floor";
    for (auto _ : state) {
        FILE *f = std::fopen(path.c_str(), "wb");
        // Closing belongs to the timed write and to its check, because buffered bytes may reach
        // the file only then and an error may show only there.
        if (!f || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size() ||
            std::fclose(f) != 0)
            state.SkipWithError("write failed");
    }
    std::remove(path.c_str());
}
BENCHMARK(BM_FileWriteFloor)
    ->Arg(1000000)
    ->Iterations(ARCHIVE_ITERATIONS)
    ->Unit(benchmark::kMillisecond);

void BM_FileReadFloor(benchmark::State &state)
{
    std::string path = scratch_base() + ".floor";
    {
        std::string bytes = archive_bytes(static_cast<int>(state.range(0)));
        // The temporary stream closes at the end of this statement, so the file is complete before
        // the loop opens it.
        std::ofstream(path, std::ios::binary) << bytes;
    }
    for (auto _ : state) {
        FILE *f = std::fopen(path.c_str(), "rb");
        struct stat st;
        if (!f || fstat(fileno(f), &st) != 0) {
            state.SkipWithError("read failed");
            break;
        }
        // A plain new leaves the characters uninitialised; a string or make_unique would first
        // clear the buffer and add that to the floor.
        std::unique_ptr<char[]> data(new char[static_cast<size_t>(st.st_size)]);
        size_t got = std::fread(data.get(), 1, static_cast<size_t>(st.st_size), f);
        std::fclose(f);
        // The checksum covers the bytes actually read, and starts from the initial value that zlib
        // returns for a null buffer.
        uLong crc = crc32_z(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef *>(data.get()), got);
        benchmark::DoNotOptimize(crc);
    }
    std::remove(path.c_str());
}
BENCHMARK(BM_FileReadFloor)
    ->Arg(1000000)
    ->Iterations(ARCHIVE_ITERATIONS)
    ->Unit(benchmark::kMillisecond);

#ifdef DTM_BENCH_BOOST
// Copies the tree entry by entry, with its shape and balance factors, so that both archives store
// the same structure. A null subtree stays null, which ends the recursion.
bench_boost::Entry *boost_mirror(const DTM_TREE_DATA *t)
{
    if (!t)
        return nullptr;
    auto *e = new bench_boost::IntEntry;
    // The cast is valid only for trees made entirely of int entries, as build_tree makes them.
    e->value = static_cast<const DTM_TREE_INT_DATA *>(t)->get_value();
    e->balance = t->get_balance_factor();
    e->key = new bench_boost::Key;
    e->key->num = t->get_key()->get_num_wrapper();
    // The count is copied before the array is sized by it; the keys from build_tree are made with
    // two wrappers.
    e->key->ids = new bench_boost::Wrapper[static_cast<size_t>(e->key->num)];
    for (int i = 0; i < e->key->num; i++) {
        e->key->ids[i].type = t->get_key()->get_wrapper(i).get_enum_type();
        e->key->ids[i].id = t->get_key()->get_wrapper(i).get_enum_id();
    }
    e->left = boost_mirror(t->get_left());
    e->right = boost_mirror(t->get_right());
    return e;
}

bench_boost::Entry *boost_tree(int n)
{
    DTM_TREE_DATA *root = build_tree(shuffled_keys(n));
    bench_boost::Entry *e = boost_mirror(root);
    // The library's tree is deleted once mirrored, so only the mirror occupies the heap during the
    // timed loop.
    delete root;
    return e;
}

void boost_write(const std::string &path, const bench_boost::Entry *root)
{
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    // Declared after the stream, so it is destroyed first and can still finish its output while
    // the stream is open.
    boost::archive::binary_oarchive oa(f);
    oa << root;
}

void BM_BoostWrite(benchmark::State &state)
{
    bench_boost::Entry *root = boost_tree(static_cast<int>(state.range(0)));
    std::string path = scratch_base() + ".boost";
    for (auto _ : state)
        boost_write(path, root);
    struct stat st;
    if (stat(path.c_str(), &st) == 0)
        state.counters["bytes"] = static_cast<double>(st.st_size);
    delete root;
    std::remove(path.c_str());
}
BENCHMARK(BM_BoostWrite)
    ->Arg(1000000)
    ->Iterations(ARCHIVE_ITERATIONS)
    ->Unit(benchmark::kMillisecond);

void BM_BoostRead(benchmark::State &state)
{
    std::string path = scratch_base() + ".boost";
    {
        // As in BM_ArchiveRead, the tree is written and released before timing starts, so the loop
        // holds only the tree it reads.
        bench_boost::Entry *root = boost_tree(static_cast<int>(state.range(0)));
        boost_write(path, root);
        delete root;
    }
    for (auto _ : state) {
        std::ifstream f(path, std::ios::binary);
        boost::archive::binary_iarchive ia(f);
        bench_boost::Entry *out = nullptr;
        ia >> out;
        // Releasing the loaded tree is timed here as well, to match BM_ArchiveRead.
        delete out;
    }
    std::remove(path.c_str());
}
BENCHMARK(BM_BoostRead)
    ->Arg(1000000)
    ->Iterations(ARCHIVE_ITERATIONS)
    ->Unit(benchmark::kMillisecond);
#endif

/* A micro query at the end of a ten-step path. */
void BM_QueryDepth10(benchmark::State &state)
{
    DTM_NODE *root = DTM_NEW(DTM_NODE)(DTM_TIMING_ROOT, true);
    DTM_NODE_ENUM p[10];
    // Ten consecutive enumerators starting at DTM_POINT_0 make up the path, so each step asks for
    // a different node.
    for (int i = 0; i < 10; i++)
        p[i] = static_cast<DTM_NODE_ENUM>(DTM_POINT_0 + i);
    // A single delay is stored, under the full path; the loop then repeats the query with exactly
    // the same steps.
    root->add_micro_node_delay(7, DTM_TSU, p[0], p[1], p[2], p[3], p[4], p[5], p[6], p[7], p[8],
                               p[9]);
    long long sum = 0;
    for (auto _ : state)
        sum += root->get_micro_node_delay(DTM_TSU, p[0], p[1], p[2], p[3], p[4], p[5], p[6], p[7],
                                          p[8], p[9]);
    benchmark::DoNotOptimize(sum);
    delete root;
}
BENCHMARK(BM_QueryDepth10);

/* A micro query under the last of n children (the child scan is linear). */
void BM_QueryWideNode(benchmark::State &state)
{
    DTM_NODE *root = DTM_NEW(DTM_NODE)(DTM_TIMING_ROOT, true);
    int n = static_cast<int>(state.range(0));
    // Each delay goes under an enumerator of its own, which gives the root n different children.
    for (int i = 0; i < n; i++)
        root->add_micro_node_delay(i, DTM_TSU, static_cast<DTM_NODE_ENUM>(1000 + i));
    // For n = 1000 this is 1999, the child added last.
    DTM_NODE_ENUM last = static_cast<DTM_NODE_ENUM>(1000 + n - 1);
    long long sum = 0;
    for (auto _ : state)
        sum += root->get_micro_node_delay(DTM_TSU, last);
    benchmark::DoNotOptimize(sum);
    delete root;
}
BENCHMARK(BM_QueryWideNode)->Arg(1000)->Arg(10000);

/* A DMF file of n lines: identified micro and table lines with two
 * binned vectors, plain RC lines, and a comment every 100 lines. */
std::string dmf_file(int n)
{
    std::string path = scratch_base() + "_" + std::to_string(n) + ".dmf";
    FILE *f = std::fopen(path.c_str(), "w");
    for (int i = 0; i < n; i++) {
        if (i % 100 == 0)
            std::fprintf(f, "%% block %d\n", i / 100);
        else if (i % 3 == 0)
            std::fprintf(f,
                         "m%d :: bin 1 || %d ;; bin 2 || ( %d + 1 ) || TIMING_ROOT REGION_A || "
                         "MICRO TSU\n",
                         i, i, i);
        else if (i % 3 == 1)
            std::fprintf(f, "t%d :: %d || TIMING_ROOT REGION_B || TABLE TSU TH\n", i, i);
        else
            std::fprintf(f, "1.5 ;; version 2 || 2.5 || DEVICE || RC LCELL TSU\n");
    }
    std::fclose(f);
    return path;
}

// The using declarations make the two steps public, so that parsing and checking can be timed
// without building a tree.
struct BENCH_FACTORY : DTM_FACTORY {
    using DTM_FACTORY::check_legality;
    using DTM_FACTORY::parse_file;
};

void BM_DmfReadAndCheck(benchmark::State &state)
{
    std::string path = dmf_file(static_cast<int>(state.range(0)));
    BENCH_FACTORY f;
    for (auto _ : state) {
        DTM_LINE_NODE *first = f.parse_file(path.c_str());
        f.check_legality(first);
        while (first) {
            // The successor is read before the node is deleted, because the link lies inside the
            // node. The caller owns the list, and freeing it is part of the time.
            DTM_LINE_NODE *next = first->get_next();
            delete first;
            first = next;
        }
    }
    std::remove(path.c_str());
}
BENCHMARK(BM_DmfReadAndCheck)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

std::string build_file(int n, int shape = DMF_INTEGER)
{
    // Shape and line count are both in the name, so files of different cases cannot overwrite one
    // another.
    std::string path =
        scratch_base() + "_build_" + dmf_shape_name(shape) + "_" + std::to_string(n) + ".dmf";
    write_dmf_build_file(path, n, shape);
    return path;
}

/* build_nodes on a file of n lines of one shape (integer, floating,
 * mixed); with alone, the tree's release and the allocator's tidying after
 * it (which the next build would otherwise pay for at its first large
 * allocation) are left out of the time, as in a program that builds one
 * file. */
void build_nodes_loop(benchmark::State &state, bool alone)
{
    // The first argument is the number of lines, the second the shape; the label prints the shape
    // by name beside the result.
    int shape = static_cast<int>(state.range(1));
    std::string path = build_file(static_cast<int>(state.range(0)), shape);
    state.SetLabel(dmf_shape_name(shape));
    DTM_FACTORY f;
    for (auto _ : state) {
        DTM_NODE *root = f.build_nodes(path.c_str(), false, false);
        benchmark::DoNotOptimize(root);
        if (alone)
            state.PauseTiming();
        delete root;
        if (alone) {
            // Hands free heap memory back to the system while the clock is stopped, so each timed
            // build starts from a similar heap.
            malloc_trim(0);
            state.ResumeTiming();
        }
    }
    std::remove(path.c_str());
}

/* The build and the release of the tree it built. */
void BM_BuildNodes(benchmark::State &state)
{
    build_nodes_loop(state, false);
}
// The product of two sizes and three shapes gives six cases, the same six for the build alone and
// for the plain read.
BENCHMARK(BM_BuildNodes)
    ->ArgsProduct({{10000, 100000}, {DMF_INTEGER, DMF_FLOATING, DMF_MIXED}})
    ->Unit(benchmark::kMillisecond);

/* The build alone. */
void BM_BuildNodesAlone(benchmark::State &state)
{
    build_nodes_loop(state, true);
}
BENCHMARK(BM_BuildNodesAlone)
    ->ArgsProduct({{10000, 100000}, {DMF_INTEGER, DMF_FLOATING, DMF_MIXED}})
    ->Unit(benchmark::kMillisecond);

/* The floor of a build: reading the same file line by line. */
void BM_BuildFileRead(benchmark::State &state)
{
    int shape = static_cast<int>(state.range(1));
    std::string path = build_file(static_cast<int>(state.range(0)), shape);
    state.SetLabel(dmf_shape_name(shape));
    for (auto _ : state) {
        // The file is opened again for each pass, so the floor includes opening it, as a build
        // from a path must do too.
        std::ifstream in(path);
        std::string line;
        size_t bytes = 0;
        while (std::getline(in, line))
            bytes += line.size();
        benchmark::DoNotOptimize(bytes);
    }
    std::remove(path.c_str());
}
BENCHMARK(BM_BuildFileRead)
    ->ArgsProduct({{10000, 100000}, {DMF_INTEGER, DMF_FLOATING, DMF_MIXED}})
    ->Unit(benchmark::kMillisecond);

void transfer_node(PDB_SEGMENT &s, void *&object)
{
    // Works as transfer_tree does, for a tree of nodes instead of delay entries.
    DTM_NODE *p = static_cast<DTM_NODE *>(object);
    pdb_xfr_ptr(s, p, DTM_NODE::s_base_thunk.m_family);
    object = p;
}

/* What tmvet does with the archive of the larger built tree: read it back
 * whole and look up its two described nodes. */
void BM_TmvetReadBuiltTree(benchmark::State &state)
{
    std::string path = build_file(static_cast<int>(state.range(0)));
    // The suffix keeps this archive apart from the one that the delay-tree cases write under the
    // plain base.
    std::string base = scratch_base() + "_built";
    {
        // Building and writing happen once, untimed; the scope closes the writer and drops the
        // factory before the reads begin.
        DTM_FACTORY f;
        DTM_NODE *root = f.build_nodes(path.c_str(), false, false);
        PDB_ARCHIVE archive(base.c_str());
        PDB_SEGMENT_WRITER w(archive, PDB_DDB_SEG_BASE::segment_info(), "", ".ddb");
        void *r = root;
        bool ok = pdb_write_ptr(w, transfer_node, r);
        delete root;
        if (!ok) {
            state.SkipWithError("write failed");
            return;
        }
    }
    struct stat st;
    if (stat((base + ".ddb").c_str(), &st) == 0)
        state.counters["bytes"] = static_cast<double>(st.st_size);
    for (auto _ : state) {
        PDB_ARCHIVE archive(base.c_str());
        PDB_SEGMENT_READER r(archive, PDB_DDB_SEG_BASE::segment_info(), "", ".ddb");
        void *out = nullptr;
        if (!pdb_read_ptr(r, transfer_node, out))
            state.SkipWithError("read failed");
        DTM_NODE *root = static_cast<DTM_NODE *>(out);
        // The lookup is a small addition to the read. Passing its result on keeps the compiler
        // from dropping it.
        benchmark::DoNotOptimize(root->get_node(DTM_DEVICE, DTM_MICRO));
        delete root;
    }
    std::remove((base + ".ddb").c_str());
    std::remove(path.c_str());
}
BENCHMARK(BM_TmvetReadBuiltTree)->Arg(100000)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
