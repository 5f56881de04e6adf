/*
 * dtm_archive_corpus: the corpus by which two builds of the timing-model
 * library are held to the same archive bytes and the same verdicts
 * (bench/dtm/corpus_check.py runs it for each build and compares):
 *
 *   dtm_archive_corpus write <dir> [file.dmf ...]
 *       writes <dir>/<name>.ddb for every tree of the corpus: built DMF
 *       trees (the given files, one of the kinds the example leaves out and the benchmark
 *       shapes) alone, with a linked copy and as copies, their line
 *       lists, delay trees of 1 to 10^6 entries in several orders and key
 *       widths, and a null root;
 *   dtm_archive_corpus mutate <dir> <count> <seed> <file.ddb ...>
 *       writes count changed copies of each archive into <dir>, most with
 *       their checksum mended so that the change reaches the parser;
 *   dtm_archive_corpus read <file.ddb ...>
 *       prints, per file, its name and what it reads as ("node", "tree",
 *       "lines", each with a hash of the archive written again from what
 *       was read, or "refused"), and "leak" when blocks stay tracked.
 */
#define DTM_SOURCE "bench/dtm/archive_corpus"
#include "dmf_build_files.h"
#include "dtm_gen.h"
#include "dtm_node.h"
#include "dtm_tree_data.h"

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

/* The kinds the example DMF file leaves out, and a binned line. */
const char *const OTHER_KINDS = "\"other kinds\" DEVICE\n"
                                "\"micro\" DEVICE || MICRO\n"
                                "3 || DEVICE || IO_STANDARD LVTTL TCO\n"
                                "5 || DEVICE || RE LCELL\n"
                                "61 || DEVICE || RE_TABLE LCELL IOCELL TSU\n"
                                "8 || DEVICE || RE_INPUT_PORT LCELL DATAA\n"
                                "9 || DEVICE || OUTPUT_PORT_RE DATAOUT LCELL\n"
                                "12 || DEVICE || P2P CLK REG_Q\n"
                                "13 || DEVICE || P2P REG_D DATAOUT TSU\n"
                                "14 || DEVICE || P2P REG_D REG_Q\n"
                                "bin 3 || 1 ;; 2 || DEVICE || MICRO TH\n";

class CORPUS_FACTORY : public DTM_FACTORY {
public:
    using DTM_FACTORY::parse_file;
    /* Releases a list read by parse_file (from its first node). */
    static void free_lines(DTM_LINE_NODE *first)
    {
        for (DTM_LINE_NODE *next; first; first = next) {
            next = first->get_next();
            delete first;
        }
    }
};

template <class T, void (*XFR)(PDB_SEGMENT &, T *&)> void transfer(PDB_SEGMENT &s, void *&object)
{
    T *p = static_cast<T *>(object);
    s.set_member("ptr", __LINE__, "root");
    XFR(s, p);
    object = p;
}
void xfr_node(PDB_SEGMENT &s, DTM_NODE *&p)
{
    pdb_xfr_ptr(s, p, DTM_NODE::s_base_thunk.m_family);
}
void xfr_tree(PDB_SEGMENT &s, DTM_TREE_DATA *&p)
{
    pdb_xfr_ptr(s, p, DTM_TREE_DATA::s_base_thunk.m_family);
}
void xfr_lines(PDB_SEGMENT &s, DTM_LINE_NODE *&p)
{
    pdb_xfr_object_ptr(s, p, DTM_LINE_NODE::s_base_thunk.m_object_info);
}
void (*const TRANSFER_NODE)(PDB_SEGMENT &, void *&) = transfer<DTM_NODE, xfr_node>;
void (*const TRANSFER_TREE)(PDB_SEGMENT &, void *&) = transfer<DTM_TREE_DATA, xfr_tree>;
void (*const TRANSFER_LINES)(PDB_SEGMENT &, void *&) = transfer<DTM_LINE_NODE, xfr_lines>;

/* path without its ".ddb" */
std::string base_of(const std::string &path)
{
    return path.size() > 4 && path.compare(path.size() - 4, 4, ".ddb") == 0
               ? path.substr(0, path.size() - 4)
               : path;
}

bool write_archive(const std::string &base, void (*xfr)(PDB_SEGMENT &, void *&), void *root)
{
    PDB_ARCHIVE archive(base.c_str());
    PDB_SEGMENT_WRITER w(archive, PDB_DDB_SEG_BASE::segment_info(), "", ".ddb");
    return pdb_write_ptr(w, xfr, root);
}

bool read_archive(const std::string &base, void (*xfr)(PDB_SEGMENT &, void *&), void *&out)
{
    PDB_ARCHIVE archive(base.c_str());
    PDB_SEGMENT_READER r(archive, PDB_DDB_SEG_BASE::segment_info(), "", ".ddb");
    out = nullptr;
    return pdb_read_ptr(r, xfr, out);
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

uint64_t fnv(const std::string &bytes)
{
    uint64_t h = 0xCBF29CE484222325ull;
    for (unsigned char c : bytes)
        h = (h ^ c) * 0x100000001B3ull;
    return h;
}

int fail(const std::string &what)
{
    std::fprintf(stderr, "dtm_archive_corpus: %s\n", what.c_str());
    return 1;
}

/* ---- write ---- */

DTM_TREE_DATA *delay_tree(int n, int order, int width, bool floats)
{
    std::vector<int> keys(static_cast<size_t>(n));
    for (int i = 0; i < n; i++)
        keys[static_cast<size_t>(i)] = order == 1 ? n - 1 - i : i;
    if (order == 2)
        for (int i = 0; i < n; i++)
            keys[static_cast<size_t>(i)] = static_cast<int>(static_cast<long long>(i) * 7919 % n);
    if (order == 3)
        std::shuffle(keys.begin(), keys.end(), std::mt19937(7));
    DTM_TREE_DATA *root = nullptr;
    for (int p : keys) {
        DTM_ENUM_WRAPPER w[5] = {DTM_ENUM_WRAPPER(static_cast<DTM_ENUM>(p % 1000)),
                                 DTM_ENUM_WRAPPER(p / 1000), DTM_ENUM_WRAPPER(p % 7),
                                 DTM_ENUM_WRAPPER(static_cast<DB_INPUT_PORT_TYPE>(p % 13)),
                                 DTM_ENUM_WRAPPER(-p)};
        // A width of 0 mixes the widths 2 to 5 (the first two wrappers
        // tell every key apart).
        int k = width ? width : 2 + p % 4;
        DTM_TREE_DATA_KEY key(static_cast<short>(k), w[0], w[1], w[2], w[3], w[4]);
        if (floats)
            root = root ? root->add_float_data(p * 0.25, &key)
                        : DTM_NEW(DTM_TREE_FLOAT_DATA)(p * 0.25, &key, nullptr, nullptr, 0);
        else
            root = root ? root->add_int_data(p * 7 - 3, &key)
                        : DTM_NEW(DTM_TREE_INT_DATA)(p * 7 - 3, &key, nullptr, nullptr, 0);
    }
    return root;
}

int write_corpus(const std::string &dir, const std::vector<std::string> &dmf_files)
{
    int written = 0;
    auto put = [&](const std::string &name, void (*xfr)(PDB_SEGMENT &, void *&), void *root) {
        if (!write_archive(dir + "/" + name, xfr, root))
            return false;
        written++;
        return true;
    };
    // The DMF trees.
    // Name, path, and whether the file is the corpus's own (removed once
    // read).
    struct DMF {
        std::string name, path;
        bool own;
    };
    std::vector<DMF> dmf;
    for (const std::string &f : dmf_files) {
        std::string name = f.substr(f.rfind('/') + 1);
        dmf.push_back({name.substr(0, name.find('.')), f, false});
    }
    std::string other = dir + "/other_kinds.dmf";
    spill(other, OTHER_KINDS);
    dmf.push_back({"other_kinds", other, true});
    for (int shape = 0; shape < 3; shape++)
        for (int n : {1000, 20000}) {
            std::string name = std::string(dmf_shape_name(shape)) + "_" + std::to_string(n);
            std::string path = dir + "/" + name + ".dmf";
            if (!write_dmf_build_file(path, n, shape))
                return fail("cannot write " + path);
            dmf.push_back({name, path, true});
        }
    CORPUS_FACTORY factory;
    for (const auto &d : dmf) {
        DTM_NODE *root = factory.build_nodes(d.path.c_str(), false, false);
        if (!put(d.name, TRANSFER_NODE, root))
            return fail("cannot write the tree of " + d.path);
        DTM_NODE *device = root->get_node(DTM_DEVICE);
        if (device) {
            DTM_NODE *copy = device->clone(nullptr, true, false);
            std::unique_ptr<DTM_NODE> alone(device->clone(nullptr, true, false));
            if (!put(d.name + "_clone", TRANSFER_NODE, alone.get()))
                return fail("cannot write the copy of " + d.path);
            if (!root->add_node(copy, DTM_REGION_D) || !copy->link_clone(device) ||
                !put(d.name + "_linked", TRANSFER_NODE, root))
                return fail("cannot write the linked tree of " + d.path);
        }
        delete root;
        DTM_LINE_NODE *lines = factory.parse_file(d.path.c_str());
        bool ok = put(d.name + "_lines", TRANSFER_LINES, lines);
        factory.free_lines(lines);
        if (!ok)
            return fail("cannot write the lines of " + d.path);
        if (d.own)
            std::remove(d.path.c_str());
    }
    // Delay trees: ascending, descending, strided and shuffled keys.
    for (int n : {1, 2, 3, 4, 7, 100, 1000, 100000})
        for (int order = 0; order < 4; order++)
            for (int width : {2, 0}) {
                std::unique_ptr<DTM_TREE_DATA> t(delay_tree(n, order, width, false));
                std::string name = "ints_" + std::to_string(n) + "_" + std::to_string(order) + "_" +
                                   std::to_string(width);
                if (!put(name, TRANSFER_TREE, t.get()))
                    return fail("cannot write " + name);
                if (n == 1000 && order == 3) {
                    std::unique_ptr<DTM_TREE_DATA> copy(t->clone());
                    if (!put(name + "_clone", TRANSFER_TREE, copy.get()))
                        return fail("cannot write the copy of " + name);
                    std::unique_ptr<DTM_TREE_DATA> f(delay_tree(n, order, width, true));
                    if (!put("floats_" + std::to_string(n) + "_" + std::to_string(width),
                             TRANSFER_TREE, f.get()))
                        return fail("cannot write floats");
                }
            }
    {
        // The benchmark's tree.
        std::unique_ptr<DTM_TREE_DATA> t(delay_tree(1000000, 3, 2, false));
        if (!put("ints_1000000_3_2", TRANSFER_TREE, t.get()))
            return fail("cannot write the large tree");
    }
    if (!put("null", TRANSFER_NODE, nullptr))
        return fail("cannot write the null root");
    std::printf("%d archives\n", written);
    return 0;
}

/* ---- mutate ---- */

std::string mended(std::string data)
{
    if (data.size() < 4)
        return data;
    uLong crc = crc32_z(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef *>(data.data()),
                        data.size() - 4);
    for (int k = 0; k < 4; k++)
        data[data.size() - 4 + k] = static_cast<char>(crc >> (8 * k));
    return data;
}

std::string mutant(const std::string &good, std::mt19937 &rng)
{
    auto pick = [&rng](size_t n) { return n ? static_cast<size_t>(rng() % n) : 0; };
    std::string bad = good;
    size_t size = good.size();
    size_t at = 12 + pick(size > 16 ? size - 16 : 1);
    static const uint32_t edges[] = {0,          1,          2,          3,         4,
                                     5,          8,          0xFF,       0xFFFF,    0x7FFFFFFF,
                                     0x3FFFFFFE, 0x3FFFFFFF, 0xFFFFFFFE, 0xFFFFFFFF};
    switch (rng() % 8) {
    case 0: // one byte changed
        bad[at] = static_cast<char>(bad[at] ^ (1 + pick(255)));
        return mended(bad);
    case 1: // a 32-bit field set to an edge value or moved by one
    case 2: {
        uint32_t v;
        if (rng() % 2) {
            v = edges[pick(sizeof edges / sizeof edges[0])];
        } else {
            v = 0;
            for (int k = 3; k >= 0; k--)
                v = v << 8 | static_cast<unsigned char>(bad[at + static_cast<size_t>(k)]);
            v += rng() % 2 ? 1 : -1;
        }
        for (int k = 0; k < 4 && at + static_cast<size_t>(k) < size; k++)
            bad[at + static_cast<size_t>(k)] = static_cast<char>(v >> (8 * k));
        return mended(bad);
    }
    case 3: // cut short, the checksum mended at the new end or not
        bad.resize(pick(size));
        return rng() % 2 ? mended(bad) : bad;
    case 4: // bytes taken out
        bad.erase(at, 1 + pick(16));
        return mended(bad);
    case 5: { // bytes put in
        std::string more(1 + pick(16), '\0');
        for (char &c : more)
            c = static_cast<char>(rng() % 3 ? 0 : rng());
        bad.insert(at, more);
        return mended(bad);
    }
    case 6: // padded behind the checksum, mended over the padding or not
        bad.append(1 + pick(4096), '\0');
        return rng() % 2 ? mended(bad) : bad;
    default: // two bytes swapped
        std::swap(bad[at], bad[12 + pick(size > 16 ? size - 16 : 1)]);
        return mended(bad);
    }
}

int mutate(const std::string &dir, int count, unsigned seed, const std::vector<std::string> &files)
{
    std::mt19937 rng(seed);
    int made = 0;
    for (const std::string &f : files) {
        std::string good = slurp(f);
        if (good.size() < 32)
            return fail("not an archive: " + f);
        std::string name = base_of(f.substr(f.rfind('/') + 1));
        for (int i = 0; i < count; i++, made++)
            spill(dir + "/" + name + ".m" + std::to_string(i) + ".ddb", mutant(good, rng));
    }
    std::printf("%d mutants\n", made);
    return 0;
}

/* ---- read ---- */

int read_files(const std::vector<std::string> &files)
{
    char scratch[] = "/tmp/dtm_archive_corpus_XXXXXX";
    if (!mkdtemp(scratch))
        return fail("cannot make a scratch folder");
    std::string again = std::string(scratch) + "/again";
    struct KIND {
        const char *name;
        void (*xfr)(PDB_SEGMENT &, void *&);
        void (*release)(void *);
    } kinds[] = {
        {"node", TRANSFER_NODE, [](void *p) { delete static_cast<DTM_NODE *>(p); }},
        {"tree", TRANSFER_TREE, [](void *p) { delete static_cast<DTM_TREE_DATA *>(p); }},
        {"lines", TRANSFER_LINES,
         [](void *p) { CORPUS_FACTORY::free_lines(static_cast<DTM_LINE_NODE *>(p)); }},
    };
    // The reader's reports of a damaged file go to standard output, among
    // the verdicts: they are kept apart.
    std::fflush(stdout);
    int out = dup(1);
    FILE *verdicts = fdopen(out, "w");
    if (!verdicts || !std::freopen("/dev/null", "w", stdout))
        return fail("cannot set standard output aside");
    for (const std::string &f : files) {
        long long blocks = mem_live_blocks(DTM_MODULE);
        std::string verdict = "refused";
        for (const KIND &k : kinds) {
            void *root = nullptr;
            if (!read_archive(base_of(f), k.xfr, root))
                continue;
            bool rewritten = write_archive(again, k.xfr, root);
            k.release(root);
            char line[64];
            std::snprintf(
                line, sizeof line, "%s %016llx", k.name,
                static_cast<unsigned long long>(rewritten ? fnv(slurp(again + ".ddb")) : 0));
            verdict = line;
            break;
        }
        if (mem_live_blocks(DTM_MODULE) != blocks)
            verdict += " leak";
        std::fprintf(verdicts, "%s %s\n", f.substr(f.rfind('/') + 1).c_str(), verdict.c_str());
    }
    std::remove((again + ".ddb").c_str());
    rmdir(scratch);
    return std::fclose(verdicts) == 0 ? 0 : 1;
}

} // namespace

int main(int argc, char **argv)
{
    std::string mode = argc > 1 ? argv[1] : "";
    std::vector<std::string> rest(argv + std::min(argc, 2), argv + argc);
    if (mode == "write" && !rest.empty())
        return write_corpus(rest[0], std::vector<std::string>(rest.begin() + 1, rest.end()));
    if (mode == "mutate" && rest.size() >= 3)
        return mutate(rest[0], std::atoi(rest[1].c_str()),
                      static_cast<unsigned>(std::strtoul(rest[2].c_str(), nullptr, 10)),
                      std::vector<std::string>(rest.begin() + 3, rest.end()));
    if (mode == "read")
        return read_files(rest);
    std::fprintf(stderr, "usage: dtm_archive_corpus write <dir> [file.dmf ...]\n"
                         "       dtm_archive_corpus mutate <dir> <count> <seed> <file.ddb ...>\n"
                         "       dtm_archive_corpus read <file.ddb ...>\n");
    return 1;
}
