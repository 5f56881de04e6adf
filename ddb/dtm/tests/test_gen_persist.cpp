/*
 * Built trees and line lists through the archive, and tmvet end to end on
 * archives of a built tree.
 */
#define DTM_SOURCE "tests/test_gen_persist"
#include "dtm_gen_test_util.h"
#include "child_peak.h"
#include "dtm_p2p_node.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <zlib.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>

extern char **environ;

namespace {

class DtmPersist : public DtmTest {};

const char *const FIXTURE = "\"device top text\" DEVICE\n"
                            "\"micro text\" DEVICE || MICRO\n"
                            "base :: 2.5 || DEVICE || FLOAT_TABLE TSU TH\n"
                            "7 || DEVICE || MICRO TSU\n"
                            "( 10 + 2 ) || DEVICE REGION_A || TABLE TSU TH\n"
                            "4 || DEVICE || FF REG_D TSU\n"
                            "1.25 || DEVICE || RC LCELL TSU\n"
                            "11 || DEVICE || P2P DATAA DATAOUT\n"
                            "14 || DEVICE || P2P REG_D REG_Q\n"
                            "17 || DEVICE REGION_B || INTEGER TSU 7 POINT_0 POINT_1\n";

DTM_NODE *build_fixture(const ScratchDir &dir)
{
    std::string path = dir.file("fixture.dmf");
    write_file(path, FIXTURE);
    TestFactory f;
    return f.build_nodes(path.c_str(), false, false);
}

std::string compared(const DTM_NODE *a, const DTM_NODE *b, bool values)
{
    std::ostringstream os;
    a->compare_trees(b, os, "", values, false, 0.0f);
    return os.str();
}

TEST_F(DtmPersist, BuiltTreeWithALinkedCopyRoundTrips)
{
    ScratchDir dir;
    DTM_NODE *root = build_fixture(dir);
    const DTM_NODE *device = root->get_node(DTM_DEVICE);
    DTM_NODE *copy = device->clone(nullptr, true, false);
    ASSERT_TRUE(root->add_node(copy, DTM_REGION_D));
    ASSERT_TRUE(copy->link_clone(const_cast<DTM_NODE *>(device)));
    root->get_node(DTM_DEVICE, DTM_MICRO)->set_unwritable();

    std::string base = dir.file("tree");
    ASSERT_TRUE(dtm_write_node(base, root));
    DTM_NODE *back = dtm_read_node(base);
    ASSERT_NE(back, nullptr);
    for (bool values : {false, true}) {
        EXPECT_EQ(compared(root, back, values), "");
        EXPECT_EQ(compared(back, root, values), "");
    }
    std::ostringstream a, b;
    root->dump_tree(a, 0, 1, 1);
    back->dump_tree(b, 0, 1, 1);
    EXPECT_EQ(a.str(), b.str());
    EXPECT_FALSE(back->get_node(DTM_DEVICE, DTM_MICRO)->is_writable());
    EXPECT_TRUE(back->get_node(DTM_DEVICE)->is_writable());
    EXPECT_EQ(back->get_node(DTM_REGION_D, DTM_DEVICE, DTM_FF)->get_linked_node(),
              back->get_node(DTM_DEVICE, DTM_FF));
    EXPECT_EQ(back->get_node(DTM_REGION_D, DTM_DEVICE, DTM_MICRO)->get_linked_node(),
              back->get_node(DTM_DEVICE, DTM_MICRO));
    EXPECT_EQ(back->get_micro_node_delay(DTM_TSU, DTM_REGION_D, DTM_DEVICE), 7);
    delete back;
    delete root;
}

void transfer_lines(PDB_SEGMENT &s, void *&object)
{
    DTM_LINE_NODE *p = static_cast<DTM_LINE_NODE *>(object);
    s.set_member("ptr", __LINE__, "DTM_LINE_NODE*");
    pdb_xfr_object_ptr(s, p, DTM_LINE_NODE::s_base_thunk.m_object_info);
    object = p;
}

/* Writes the list from first to base + ".ddb"; gives the file's bytes. */
std::string write_lines(DTM_LINE_NODE *first, const std::string &base)
{
    {
        PDB_ARCHIVE archive(base.c_str());
        PDB_SEGMENT_WRITER w(archive, PDB_DDB_SEG_BASE::segment_info(), "", ".ddb");
        void *r = first;
        EXPECT_TRUE(pdb_write_ptr(w, transfer_lines, r));
    }
    return read_file(base + ".ddb");
}

TEST_F(DtmPersist, LineListRoundTripsWithItsLinks)
{
    ScratchDir dir;
    TestFactory f;
    LineList list(parse_text(f, std::string(FIXTURE) + "bin 3 || 1 ;; 2 || DEVICE || MICRO TH\n" +
                                    "x :: 1 ;; 2 ;; bin 7 || 3 || P || K M\n"));
    list.first()->set_mark(true);
    std::string base = dir.file("lines");
    std::string written = write_lines(list.first(), base);
    PDB_ARCHIVE archive(base.c_str());
    PDB_SEGMENT_READER reader(archive, PDB_DDB_SEG_BASE::segment_info(), "", ".ddb");
    void *out = nullptr;
    ASSERT_TRUE(pdb_read_ptr(reader, transfer_lines, out));
    LineList back(static_cast<DTM_LINE_NODE *>(out));
    EXPECT_EQ(line_numbers(back.first()), line_numbers(list.first()));
    EXPECT_EQ(dump_lines(back.first()), dump_lines(list.first()));
    EXPECT_TRUE(back.first()->get_mark());
    DTM_LINE_NODE *binned = back.at(10);
    ASSERT_NE(binned, nullptr);
    EXPECT_EQ(binned->get_num_bin_vectors(), 1);
    EXPECT_EQ(binned->get_bin(0, 0), "3");
    // Empty inner lists, which no dump shows, come back too.
    EXPECT_EQ(back.at(11)->get_num_bin_vectors(), 3);
    EXPECT_EQ(write_lines(back.first(), dir.file("again")), written);
    EXPECT_EQ(DTM_LINE_NODE::pdb_class_info()->body_hash(), DTM_LINE_NODE::pdb_class_body_hash());
}

/* A text with a NUL in it, which no line node holds, refuses the archive
 * instead of coming back cut short. */
TEST_F(DtmPersist, LineArchiveWithANulInATextIsRefused)
{
    ScratchDir dir;
    TestFactory f;
    LineList list(parse_text(f, "1 || P || K_MARK\n"));
    std::string bytes = write_lines(list.first(), dir.file("good"));
    size_t at = bytes.find("K_MARK");
    ASSERT_NE(at, std::string::npos);
    bytes[at + 1] = '\0';
    std::string base = dir.file("bad");
    write_file(base + ".ddb", with_crc(bytes));
    PDB_ARCHIVE archive(base.c_str());
    PDB_SEGMENT_READER reader(archive, PDB_DDB_SEG_BASE::segment_info(), "", ".ddb");
    void *out = nullptr;
    EXPECT_FALSE(pdb_read_ptr(reader, transfer_lines, out));
    EXPECT_EQ(out, nullptr);
}

/* Runs program with the arguments; gives its status and standard output
 * (and its standard error in err, when given).  With use, the run goes
 * through the wrapper that measures the program's own peak memory and
 * processor time, and use gets them.  With seconds, a run still going that
 * long after its start is killed and answers -1, so that a program that
 * waits for ever fails the test instead of holding it up. */
std::pair<int, std::string> run(const std::string &program_path,
                                const std::vector<std::string> &args, const ScratchDir &dir,
                                std::string *err = nullptr, testsupport::ChildUse *use = nullptr,
                                int seconds = 0)
{
    std::string out = dir.file("program.out"), errors = dir.file("program.err");
    std::string report = dir.file("program.use");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    std::vector<std::string> words{program_path};
    words.insert(words.end(), args.begin(), args.end());
    if (use) {
        std::remove(report.c_str());
        words = testsupport::measured(report, words);
    }
    std::vector<char *> argv;
    for (auto &a : words)
        argv.push_back(&a[0]);
    argv.push_back(nullptr);
    pid_t pid;
    int status = -1;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0) {
        pid_t got = 0;
        for (time_t end = time(nullptr) + seconds; seconds && time(nullptr) < end; usleep(10000))
            if ((got = waitpid(pid, &status, WNOHANG)) != 0)
                break;
        if (got == 0) {
            if (seconds)
                kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
        }
    }
    posix_spawn_file_actions_destroy(&actions);
    if (err)
        *err = read_file(errors);
    if (use)
        *use = testsupport::child_use(report);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, read_file(out)};
}

std::pair<int, std::string> run_tmvet(const std::vector<std::string> &args, const ScratchDir &dir,
                                      std::string *err = nullptr,
                                      testsupport::ChildUse *use = nullptr, int seconds = 0)
{
    return run(DTM_TMVET, args, dir, err, use, seconds);
}

TEST_F(DtmPersist, TmvetPrintsTheTwoDescriptions)
{
    ScratchDir dir;
    DTM_NODE *root = build_fixture(dir);
    ASSERT_TRUE(dtm_write_node(dir.file("out"), root));
    ASSERT_TRUE(dtm_write_node(dir.file("model.old"), root));
    delete root;
    write_file(dir.file("model.ddb.old"), "");
    write_file(dir.file("model.txt"), "");
    std::string good = read_file(dir.file("out.ddb"));
    write_file(dir.file("short.ddb"), good.substr(0, good.size() / 2));
    std::string flipped = good;
    flipped[flipped.size() / 3] ^= 0x10;
    write_file(dir.file("flipped.ddb"), flipped);

    const std::string usage = "The useage of tmvet.exe is:\ntmvet <file1>\n";
    const std::string descriptions = "device top text\nmicro text\n";
    struct {
        std::vector<std::string> args;
        int status;
        std::string output, errors;
    } rows[] = {
        {{dir.file("out.ddb")}, 0, descriptions, ""},
        {{dir.file("model.ddb.old")}, 0, descriptions, ""},
        {{}, 1, usage, ""},
        {{dir.file("out.ddb"), dir.file("out.ddb")}, 1, usage, ""},
        {{dir.file("none.ddb")},
         1,
         "The DMF file " + dir.file("none.ddb") + " does not exist.\n",
         ""},
        {{dir.file("model.txt")},
         1,
         "The DMF " + dir.file("model.txt") + " is not a .ddb file.\n",
         ""},
        {{dir.file("short.ddb")}, 1, "Error in ddb file!\n", ""},
        {{dir.file("flipped.ddb")}, 1, "Error in ddb file!\n", ""},
        // tmvet has no options: a word that looks like one is not a path.
        {{"-help"}, 1, usage, "tmvet: unknown option \"-help\"\n"},
        {{"--help"}, 1, usage, "tmvet: unknown option \"--help\"\n"},
        {{dir.file("out.ddb"), "-x"}, 1, usage, "tmvet: unknown option \"-x\"\n"},
        {{"./-help"}, 1, "The DMF file ./-help does not exist.\n", ""},
    };
    for (const auto &r : rows) {
        std::string errors;
        auto got = run_tmvet(r.args, dir, &errors);
        EXPECT_EQ(got.first, r.status) << (r.args.empty() ? "" : r.args[0]);
        EXPECT_EQ(got.second, r.output) << (r.args.empty() ? "" : r.args[0]);
        EXPECT_EQ(errors, r.errors) << (r.args.empty() ? "" : r.args[0]);
    }

    // No device node: an empty line for each description it cannot reach.
    DTM_NODE *bare = DTM_NEW(DTM_NODE)(DTM_TIMING_ROOT, true);
    ASSERT_TRUE(dtm_write_node(dir.file("bare"), bare));
    delete bare;
    auto got = run_tmvet({dir.file("bare.ddb")}, dir);
    EXPECT_EQ(got.first, 0);
    EXPECT_EQ(got.second, "\n\n");
}

uint32_t get32(const std::string &data, size_t at)
{
    uint32_t v = 0;
    for (int k = 3; k >= 0; k--)
        v = v << 8 | static_cast<unsigned char>(data[at + k]);
    return v;
}

/* The bytes s with the four at offset at holding v. */
std::string with_u32(std::string s, size_t at, uint32_t v)
{
    for (int k = 0; k < 4; k++)
        s[at + k] = static_cast<char>(v >> (8 * k));
    return s;
}

/* Where an archive's object count lies: behind its class table. */
size_t object_count_at(const std::string &archive)
{
    size_t at = 16;
    for (uint32_t i = 0, n = get32(archive, 12); i < n; i++)
        at += 4 + get32(archive, at) + 4;
    return at;
}

/* A large file that is no archive, or whose head states more than the
 * file holds, is refused from its head: tmvet's memory stays small
 * whatever the file's size (the files are sparse). */
TEST_F(DtmPersist, LargeNonArchiveIsRefusedFromItsHead)
{
    ScratchDir dir;
    DTM_NODE *root = build_fixture(dir);
    ASSERT_TRUE(dtm_write_node(dir.file("good"), root));
    delete root;
    std::string good = read_file(dir.file("good.ddb"));
    size_t count_at = object_count_at(good);
    const off_t size = off_t(2) << 30;
    struct {
        const char *name;
        std::string head;
    } rows[] = {
        {"z", ""},
        {"objects", with_u32(good.substr(0, count_at + 4), count_at, 0xFFFFFFFFu)},
        {"classes", with_u32(good.substr(0, 16), 12, 0x7FFFFFFFu)},
        {"name", with_u32(good.substr(0, 20), 16, 0x7FFFFFF0u)},
    };
    for (const auto &r : rows) {
        std::string path = dir.file(std::string(r.name) + ".ddb");
        write_file(path, r.head);
        ASSERT_EQ(truncate(path.c_str(), size), 0) << std::strerror(errno);
        testsupport::ChildUse use;
        std::string errors;
        auto got = run_tmvet({path}, dir, &errors, &use);
        EXPECT_EQ(got.first, 1) << r.name;
        EXPECT_EQ(got.second, "Error in ddb file!\n") << r.name;
        EXPECT_EQ(errors, "") << r.name;
        // Far below the file: reading it whole took more than its size.
        EXPECT_GT(use.peak_kb, 0) << r.name;
        EXPECT_LT(use.peak_kb, 256L * 1024) << r.name << ": peak KiB";
        std::remove(path.c_str());
    }
}

/* What a file's head and size state cannot make tmvet read or hold more
 * than the bytes of its archive: a head that counts more objects than
 * their bodies can hold (checksum and root right), a count that the
 * file's size could hold with bodies too short for their class, a valid
 * archive padded behind its checksum, and a FIFO that no writer opens.
 * Each is refused at once and in little memory; the large files are
 * sparse. */
TEST_F(DtmPersist, ReadIsBoundedByWhatTheFileHolds)
{
    ScratchDir dir;
    DTM_NODE *root = build_fixture(dir);
    ASSERT_TRUE(dtm_write_node(dir.file("good"), root));
    delete root;
    const std::string good = read_file(dir.file("good.ddb"));
    size_t count_at = object_count_at(good);
    // 10^7 objects of the first class (the root's node) with empty
    // bodies: every header is 8 zero bytes.
    const uint32_t count = 10000000;
    const std::string head = with_u32(good.substr(0, count_at + 4), count_at, count);
    const off_t gib2 = off_t(2) << 30;
    struct {
        const char *name;
        std::string bytes;
        off_t size;
    } rows[] = {
        {"claims", head, 0},
        {"short_bodies", head, gib2},
        {"padded", good, gib2},
        {"fifo", "", 0},
    };
    for (const auto &r : rows) {
        std::string path = dir.file(std::string(r.name) + ".ddb");
        if (std::string(r.name) == "fifo") {
            ASSERT_EQ(mkfifo(path.c_str(), 0600), 0) << std::strerror(errno);
        } else if (r.size == 0) {
            // Then the root (a reference to object 0) and the checksum.
            std::string tail = with_u32(with_u32(std::string(8, '\0'), 0, 4), 4, 0);
            uLong crc =
                crc32_z(0L, reinterpret_cast<const Bytef *>(r.bytes.data()), r.bytes.size());
            std::vector<Bytef> zeros(1 << 20);
            for (uint64_t left = uint64_t(count) * 8; left > 0;) {
                size_t n = static_cast<size_t>(std::min<uint64_t>(left, zeros.size()));
                crc = crc32_z(crc, zeros.data(), n);
                left -= n;
            }
            crc = crc32_z(crc, reinterpret_cast<const Bytef *>(tail.data()), tail.size());
            tail += with_u32(std::string(4, '\0'), 0, static_cast<uint32_t>(crc));
            write_file(path, r.bytes);
            int fd = open(path.c_str(), O_WRONLY);
            ASSERT_GE(fd, 0);
            off_t at = static_cast<off_t>(r.bytes.size() + uint64_t(count) * 8);
            EXPECT_EQ(pwrite(fd, tail.data(), tail.size(), at), ssize_t(tail.size()));
            close(fd);
        } else {
            write_file(path, r.bytes);
            ASSERT_EQ(truncate(path.c_str(), r.size), 0) << std::strerror(errno);
        }
        testsupport::ChildUse use;
        std::string errors;
        // A generous bound for a run that waits for ever; the time the
        // refusal may take is the processor's, which the load of the
        // machine does not stretch.
        auto got = run_tmvet({path}, dir, &errors, &use, 60);
        EXPECT_EQ(got.first, 1) << r.name;
        EXPECT_EQ(got.second, "Error in ddb file!\n") << r.name;
        EXPECT_EQ(errors, "") << r.name;
        EXPECT_GE(use.cpu_seconds, 0) << r.name;
        EXPECT_LT(use.cpu_seconds, 1.0) << r.name << ": processor seconds";
        EXPECT_GT(use.peak_kb, 0) << r.name;
        EXPECT_LT(use.peak_kb, 64L * 1024) << r.name << ": peak KiB";
        std::remove(path.c_str());
    }
}

/* A copy of the tree and its link to the original, as the library makes
 * them; the internal error either reports ("" when none). */
std::string cloned_and_linked(const DTM_NODE *root)
{
    return reported([root] {
        std::unique_ptr<DTM_NODE> copy(root->clone(nullptr, true, false));
        copy->link_clone(const_cast<DTM_NODE *>(root));
    });
}

/* The reader holds a node to what the tree requires of it: every node below
 * another has an identifier (add_node, and so clone, refuse one without),
 * and a node of a kind has its kind's identifier (clone makes the kind's,
 * and link_clone then finds no counterpart).  An archive that breaks
 * either is refused as a whole; the tree it was made from clones. */
TEST_F(DtmPersist, ReaderRefusesANodeTheTreeCannotHold)
{
    ScratchDir dir;
    DTM_NODE *root = build_fixture(dir);
    ASSERT_TRUE(dtm_write_node(dir.file("good"), root));
    delete root;
    std::string good = read_file(dir.file("good.ddb"));
    struct {
        const char *description; // of the node changed
        DTM_NODE_ENUM was, now;
    } rows[] = {
        {"device top text", DTM_DEVICE, DTM_NODE_NONE}, // an inner node
        {"micro text", DTM_MICRO, DTM_NODE_NONE},       // a kind
        {"micro text", DTM_MICRO, DTM_REGION_C},        // a kind with another's
    };
    for (const auto &r : rows) {
        // A node's body: its children, its identifier, the writable flag,
        // then the description's length and text.
        size_t text = good.find(r.description);
        ASSERT_NE(text, std::string::npos);
        size_t id_at = text - 4 - 1 - 4;
        ASSERT_EQ(get32(good, id_at), static_cast<uint32_t>(r.was));
        std::string bad = good;
        for (int k = 0; k < 4; k++)
            bad[id_at + k] = static_cast<char>(static_cast<uint32_t>(r.now) >> (8 * k));
        write_file(dir.file("bad.ddb"), with_crc(bad));
        DTM_NODE *back = dtm_read_node(dir.file("bad"));
        if (back) {
            EXPECT_EQ(cloned_and_linked(back), "")
                << r.description << ": accepted by the reader, refused by the tree";
            delete back;
        }
        EXPECT_EQ(back, nullptr) << r.description << " " << r.now;
        EXPECT_EQ(run_tmvet({dir.file("bad.ddb")}, dir),
                  std::make_pair(1, std::string("Error in ddb file!\n")))
            << r.description << " " << r.now;
    }

    DTM_NODE *same = dtm_read_node(dir.file("good"));
    ASSERT_NE(same, nullptr);
    EXPECT_EQ(cloned_and_linked(same), "");
    delete same;
}

/* The README's example: tmvet on the shipped archive, which the writer
 * makes again, byte for byte, from the shipped DMF file. */
TEST_F(DtmPersist, ExampleArchiveIsMadeAgainAndPassesTmvet)
{
    ScratchDir dir;
    const std::string examples = DTM_EXAMPLES;
    auto made = run(DTM_WRITE_ARCHIVE, {examples + "/example.dmf", dir.file("again")}, dir);
    EXPECT_EQ(made.first, 0);
    EXPECT_EQ(read_file(dir.file("again.ddb")), read_file(examples + "/example.ddb"))
        << "examples/tmvet/example.ddb is out of date: make it again with dtm_write_archive";
    auto got = run_tmvet({examples + "/example.ddb"}, dir);
    EXPECT_EQ(got.first, 0);
    EXPECT_EQ(got.second, "example device, typical corner\nmicro delays of the example device\n");
    EXPECT_EQ(run(DTM_WRITE_ARCHIVE, {examples + "/example.dmf"}, dir).first, 1);
    EXPECT_EQ(run(DTM_WRITE_ARCHIVE, {examples + "/example.dmf", dir.file("none/x")}, dir).first,
              1);
}

/* The bytes with the two u32 at a and b swapped and the checksum mended. */
std::string swapped(std::string data, size_t a, size_t b)
{
    for (int k = 0; k < 4; k++)
        std::swap(data[a + k], data[b + k]);
    return with_crc(data);
}

/* A composite's sub-node pointers are typed by direction: an archive in
 * which two of them name each other's node (every class, length and owner
 * still in order) is refused as a whole, and one that names them rightly
 * reads back. */
TEST_F(DtmPersist, CompositeSubNodeOfAnotherDirectionIsRefused)
{
    ScratchDir dir;
    DTM_NODE *root = build_fixture(dir);
    ASSERT_TRUE(dtm_write_node(dir.file("tree"), root));
    delete root;
    std::string good = read_file(dir.file("tree.ddb"));
    // Walk the class table to the composite's class, then the objects to
    // its first object; its body ends with the four sub-node references.
    size_t at = 16, classes = get32(good, 12), p2p = classes;
    for (size_t i = 0; i < classes; i++) {
        size_t len = get32(good, at);
        if (good.substr(at + 4, len) == typeid(DTM_P2P_NODE).name())
            p2p = i;
        at += 4 + len + 4;
    }
    ASSERT_LT(p2p, classes);
    size_t objects = get32(good, at), body_end = 0;
    at += 4;
    for (size_t i = 0; i < objects && !body_end; i++) {
        size_t len = get32(good, at + 4);
        if (get32(good, at) == p2p)
            body_end = at + 8 + len;
        at += 8 + len;
    }
    ASSERT_NE(body_end, 0u);
    size_t in_out = body_end - 16, in_buried = body_end - 12, buried_out = body_end - 8;
    for (auto pair : {std::make_pair(in_out, in_buried), std::make_pair(in_buried, buried_out)}) {
        write_file(dir.file("bad.ddb"), swapped(good, pair.first, pair.second));
        EXPECT_EQ(dtm_read_node(dir.file("bad")), nullptr) << pair.first;
    }
    write_file(dir.file("same.ddb"), swapped(good, in_out, in_out));
    DTM_NODE *back = dtm_read_node(dir.file("same"));
    EXPECT_NE(back, nullptr);
    delete back;
}

/* The names in a folder, sorted. */
std::string listing(const std::string &dir)
{
    std::vector<std::string> names;
    for (const auto &e : std::filesystem::directory_iterator(dir))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    std::string s;
    for (const auto &n : names)
        s += n + " ";
    return s;
}

/* The writer's named output: a device is written in place and stays, a
 * link's target is replaced and the link stays, the input itself (through
 * any name) is refused and kept, a failed write to a device removes
 * nothing; no temporary is left beside any of them. */
TEST_F(DtmPersist, WriterKeepsDevicesLinksAndItsInput)
{
    const std::string examples = DTM_EXAMPLES;
    const std::string archive = read_file(examples + "/example.ddb");
    const std::string dmf = read_file(examples + "/example.dmf");
    struct Row {
        const char *what;
        // Makes the row's files in dir; false: a device node cannot be made.
        std::function<bool(const ScratchDir &)> setup;
        const char *input, *base;
        int status;
        std::string errors;
        std::function<void(const ScratchDir &)> check;
    };
    auto node = [](const ScratchDir &dir, const char *name, int minor) {
        return ::mknod(dir.file(name).c_str(), S_IFCHR | 0666, makedev(1, minor)) == 0;
    };
    auto is_device = [](const std::string &path, int minor) {
        struct stat st;
        return ::lstat(path.c_str(), &st) == 0 && S_ISCHR(st.st_mode) &&
               st.st_rdev == makedev(1, minor);
    };
    auto link_to = [](const std::string &path) {
        char buf[4096];
        ssize_t n = ::readlink(path.c_str(), buf, sizeof buf);
        return n < 0 ? std::string("(no link)") : std::string(buf, static_cast<size_t>(n));
    };
    const std::string refused = "is the input file ";
    std::vector<Row> rows = {
        {"link to a regular file",
         [&](const ScratchDir &d) {
             write_file(d.file("target.ddb"), "old");
             return ::symlink("target.ddb", d.file("out.ddb").c_str()) == 0;
         },
         "in.dmf", "out", 0, "",
         [&](const ScratchDir &d) {
             EXPECT_EQ(link_to(d.file("out.ddb")), "target.ddb");
             EXPECT_TRUE(read_file(d.file("target.ddb")) == archive);
             EXPECT_EQ(listing(d.path()), "in.dmf out.ddb target.ddb ");
         }},
        {"link to a file not yet there, in another folder",
         [&](const ScratchDir &d) {
             ::mkdir(d.file("sub").c_str(), 0755);
             return ::symlink("sub/new.ddb", d.file("out.ddb").c_str()) == 0;
         },
         "in.dmf", "out", 0, "",
         [&](const ScratchDir &d) {
             EXPECT_EQ(link_to(d.file("out.ddb")), "sub/new.ddb");
             EXPECT_TRUE(read_file(d.file("sub/new.ddb")) == archive);
             EXPECT_EQ(listing(d.path()), "in.dmf out.ddb sub ");
             EXPECT_EQ(listing(d.file("sub")), "new.ddb ");
         }},
        {"device", [&](const ScratchDir &d) { return node(d, "out.ddb", 3); }, "in.dmf", "out", 0,
         "",
         [&](const ScratchDir &d) {
             EXPECT_TRUE(is_device(d.file("out.ddb"), 3));
             EXPECT_EQ(listing(d.path()), "in.dmf out.ddb ");
         }},
        {"link to a device",
         [&](const ScratchDir &d) {
             return node(d, "null", 3) && ::symlink("null", d.file("out.ddb").c_str()) == 0;
         },
         "in.dmf", "out", 0, "",
         [&](const ScratchDir &d) {
             EXPECT_EQ(link_to(d.file("out.ddb")), "null");
             EXPECT_TRUE(is_device(d.file("null"), 3));
             EXPECT_EQ(listing(d.path()), "in.dmf null out.ddb ");
         }},
        {"failed write to a device", [&](const ScratchDir &d) { return node(d, "out.ddb", 7); },
         "in.dmf", "out", 1, "dtm_write_archive: cannot write out.ddb: No space left on device\n",
         [&](const ScratchDir &d) {
             EXPECT_TRUE(is_device(d.file("out.ddb"), 7));
             EXPECT_EQ(listing(d.path()), "in.dmf out.ddb ");
         }},
        {"the input itself",
         [&](const ScratchDir &d) {
             return ::rename(d.file("in.dmf").c_str(), d.file("in.ddb").c_str()) == 0;
         },
         "in.ddb", "in", 1, "dtm_write_archive: in.ddb " + refused + "in.ddb: not written\n",
         [&](const ScratchDir &d) {
             EXPECT_TRUE(read_file(d.file("in.ddb")) == dmf);
             EXPECT_EQ(listing(d.path()), "in.ddb ");
         }},
        {"the input through a link",
         [&](const ScratchDir &d) { return ::symlink("in.dmf", d.file("out.ddb").c_str()) == 0; },
         "in.dmf", "out", 1, "dtm_write_archive: out.ddb " + refused + "in.dmf: not written\n",
         [&](const ScratchDir &d) {
             EXPECT_TRUE(read_file(d.file("in.dmf")) == dmf);
             EXPECT_EQ(link_to(d.file("out.ddb")), "in.dmf");
             EXPECT_EQ(listing(d.path()), "in.dmf out.ddb ");
         }},
        {"the input under a second name",
         [&](const ScratchDir &d) {
             return ::link(d.file("in.dmf").c_str(), d.file("out.ddb").c_str()) == 0;
         },
         "in.dmf", "out", 1, "dtm_write_archive: out.ddb " + refused + "in.dmf: not written\n",
         [&](const ScratchDir &d) {
             EXPECT_TRUE(read_file(d.file("in.dmf")) == dmf);
             EXPECT_EQ(listing(d.path()), "in.dmf out.ddb ");
         }},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        ScratchDir dir;
        write_file(dir.file("in.dmf"), dmf);
        if (!r.setup(dir)) {
            std::printf("[  SKIPPED ] %s: cannot make a device node here (%s)\n", r.what,
                        std::strerror(errno));
            continue;
        }
        std::string errors;
        // Relative names, run in the folder: the messages name what was given.
        std::string cwd = std::filesystem::current_path().string();
        std::filesystem::current_path(dir.path());
        auto got = run(DTM_WRITE_ARCHIVE, {r.input, r.base}, dir, &errors);
        std::filesystem::current_path(cwd);
        std::remove(dir.file("program.out").c_str());
        std::remove(dir.file("program.err").c_str());
        EXPECT_EQ(got.first, r.status);
        EXPECT_EQ(errors, r.errors);
        r.check(dir);
    }
}

/* A bad DMF file ends the writer with the line's DMF message, status 2,
 * and no archive; never with a token accessor's range report. */
TEST_F(DtmPersist, WriterNamesTheBadLine)
{
    ScratchDir dir;
    struct {
        std::string line, message;
    } rows[] = {
        {"( 3 + ) || DEVICE || MICRO TSU", "Bad DMF file: Line 2 has an illegal expression"},
        {"( if ( 1 < 2 ) then 1 || DEVICE || MICRO TSU",
         "Bad DMF file: Line 2 has an illegal if-then-else expression"},
        {"x ::", "Bad DMF file: Line 2 is invalid"},
        {"7 || DEVICE || TABLE TSU",
         "Bad DMF file: One DMF line is an invalid table-type (line 2)TSU"},
        {"7 || DEVICE || MICRO XX",
         "Bad DMF file: One DMF line is an invalid micro-type (line 2)XX"},
    };
    for (const auto &r : rows) {
        write_file(dir.file("bad.dmf"), "\"device\" DEVICE\n" + r.line + "\n");
        auto got = run(DTM_WRITE_ARCHIVE, {dir.file("bad.dmf"), dir.file("bad")}, dir);
        EXPECT_EQ(got.first, 2) << r.line;
        size_t at = got.second.find(": Bad DMF file");
        EXPECT_EQ(got.second.substr(0, 29), "** INTERNAL ERROR (DTM) ddb/d") << r.line;
        EXPECT_EQ(at == std::string::npos ? got.second : got.second.substr(at + 2),
                  r.message + "\n")
            << r.line;
        EXPECT_FALSE(std::ifstream(dir.file("bad.ddb")).good()) << r.line;
    }
}

} // namespace
