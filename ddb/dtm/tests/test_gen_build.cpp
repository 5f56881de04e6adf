/*
 * DMF files into timing trees: an all-kinds fixture built and queried
 * back, the dumps, amendment mode, an existing root, the description
 * rules and the pipeline's refusals.
 */
#define DTM_SOURCE "tests/test_gen_build"
#include "dtm_gen_test_util.h"
#include "dtm_leaf_nodes.h"
#include "dtm_p2p_node.h"
#include "dtm_string.h"

namespace {

// The subclass is empty: it gives these tests their own suite name, and whatever they share is
// inherited from DtmTest.
class DtmBuild : public DtmTest {};

/* Every kind of line, with our keywords. */
const char *const ALL_KINDS = "% every kind of DMF line\n"
                              "\"device top text\" DEVICE\n"
                              "\"micro text\" DEVICE || MICRO\n"
                              "base :: 2.5 || DEVICE || FLOAT_TABLE TSU TH\n"
                              "7 || DEVICE || MICRO TSU\n"
                              "( 10 + 2 ) || DEVICE REGION_A || TABLE TSU TH\n"
                              "3 || DEVICE || IO_STANDARD LVTTL TCO\n"
                              "( base * 2 ) || DEVICE || FLOAT_TABLE TCO TPD\n"
                              "( late + base ) || DEVICE || FLOAT_TABLE TH TPD\n"
                              "late :: 0.5 || DEVICE || FLOAT_TABLE TPD TH\n"
                              "4 || DEVICE || FF REG_D TSU\n"
                              "5 || DEVICE || RE LCELL\n"
                              "6 || DEVICE || RE_TABLE LCELL IOCELL\n"
                              "61 || DEVICE || RE_TABLE LCELL IOCELL TSU\n"
                              "8 || DEVICE || RE_INPUT_PORT LCELL DATAA\n"
                              "9 || DEVICE || OUTPUT_PORT_RE DATAOUT LCELL\n"
                              "1.25 || DEVICE || RC LCELL TSU\n"
                              "1.5 || DEVICE || RC LCELL TSU TH\n"
                              "11 || DEVICE || P2P DATAA DATAOUT\n"
                              "12 || DEVICE || P2P CLK REG_Q\n"
                              "13 || DEVICE || P2P REG_D DATAOUT TSU\n"
                              "14 || DEVICE || P2P REG_D REG_Q\n"
                              "15 || DEVICE || INTEGER 7\n"
                              "16 || DEVICE || INTEGER TSU -3\n"
                              "17 || DEVICE REGION_B || INTEGER TSU 7 POINT_0 POINT_1\n"
                              "0 || DEVICE || GENERAL_PARAM\n";

// The delay lines of ALL_KINDS name DEVICE in their map section, so the queries pass D to reach
// that branch. The lines that add REGION_A or REGION_B need that region in the query as well.
const DTM_NODE_ENUM D = DTM_DEVICE;

/* Each delay of ALL_KINDS, asked through the delay family. */
void expect_all_kinds(const DTM_NODE *root)
{
    // Results are held as double so that integer delays and float values fit one table. The
    // initialisers run the queries before the first comparison, so root must not be null here. Two
    // values come from references: ( base * 2 ) gives 2.5 * 2 = 5, and ( late + base ) gives 0.5 +
    // 2.5 = 3 although late is defined one line further down. Where a line leaves out its optional
    // modifier, the query passes DTM_NONE, or DTM_RC_TYPICAL for RC. The last row asks for MICRO
    // TH, which the fixture does not set.
    struct {
        const char *what;
        double got, expected;
    } rows[] = {
        {"micro", double(root->get_micro_node_delay(DTM_TSU, D)), 7},
        {"table", double(root->get_table_node_delay(DTM_TSU, DTM_TH, D, DTM_REGION_A)), 12},
        {"io standard", double(root->get_io_standard_node_delay(DEV_IO_LVTTL, DTM_TCO, D)), 3},
        {"float table", root->get_float_table_node_delay(DTM_TSU, DTM_TH, D), 2.5},
        {"float table by reference", root->get_float_table_node_delay(DTM_TCO, DTM_TPD, D), 5.0},
        {"float table by references after and before",
         root->get_float_table_node_delay(DTM_TH, DTM_TPD, D), 3.0},
        {"ff", double(root->get_ff_node_delay(DB_BURIED_REG_D, DTM_TSU, D)), 4},
        {"re", double(root->get_re_node_delay(CDB_RE_LCELL, D)), 5},
        {"re table",
         double(root->get_re_table_node_delay(CDB_RE_LCELL, CDB_RE_IOCELL, DTM_NONE, D)), 6},
        {"re table indexed",
         double(root->get_re_table_node_delay(CDB_RE_LCELL, CDB_RE_IOCELL, DTM_TSU, D)), 61},
        {"re input port", double(root->get_re_port_node_delay(CDB_RE_LCELL, DB_INPUT_DATAA, D)), 8},
        {"output port re", double(root->get_port_re_node_delay(DB_OUTPUT_DATAOUT, CDB_RE_LCELL, D)),
         9},
        {"rc typical", root->get_rc_float(CDB_RE_LCELL, DTM_TSU, DTM_RC_TYPICAL, D), 1.25},
        {"rc", root->get_rc_float(CDB_RE_LCELL, DTM_TSU, DTM_TH, D), 1.5},
        {"p2p in-out",
         double(root->get_p2p_node_delay(DB_INPUT_DATAA, DB_OUTPUT_DATAOUT, DTM_NONE, D)), 11},
        {"p2p in-buried (CLK is input first)",
         double(root->get_p2p_node_delay(DB_INPUT_CLK, DB_BURIED_REG_Q, DTM_NONE, D)), 12},
        {"p2p buried-out",
         double(root->get_p2p_node_delay(DB_BURIED_REG_D, DB_OUTPUT_DATAOUT, DTM_TSU, D)), 13},
        {"p2p buried-buried",
         double(root->get_p2p_node_delay(DB_BURIED_REG_D, DB_BURIED_REG_Q, DTM_NONE, D)), 14},
        {"integer", double(root->get_integer_node_delay(DTM_NONE, 7, D)), 15},
        {"integer keyed", double(root->get_integer_node_delay(DTM_TSU, -3, D)), 16},
        {"integer pwl",
         double(
             root->get_integer_node_delay(DTM_TSU, 7, D, DTM_REGION_B, DTM_POINT_0, DTM_POINT_1)),
         17},
        {"miss", double(root->get_micro_node_delay(DTM_TH, D)), double(DTM_ILLEGAL_DELAY)},
    };
    // Exact comparison works because 0.5, 1.25, 1.5 and 2.5 have exact binary forms. A new row
    // with a value such as 0.1 in an expression could need a tolerance.
    for (const auto &r : rows)
        EXPECT_EQ(r.got, r.expected) << r.what;
}

TEST_F(DtmBuild, AllKindsFixtureIsQueriedBack)
{
    ScratchDir dir;
    std::string path = dir.file("all.dmf");
    write_file(path, ALL_KINDS);
    // The count is taken before the factory exists and compared while f is still in scope, so
    // module memory that the factory keeps after the build fails the test too.
    long long blocks = mem_live_blocks(DTM_MODULE);
    TestFactory f;
    // The first flag asks for the tree dump (.trf) and the second for the line dump (.trf_line).
    // Both are on because both files are read back below.
    DTM_NODE *root = f.build_nodes(path.c_str(), true, true);
    // This has to be an ASSERT, since the lines after it dereference root.
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->get_id(), DTM_TIMING_ROOT);
    expect_all_kinds(root);
    const DTM_NODE *device = root->get_node(D);
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(device->get_description(), "device top text");
    // Two lines of the fixture address this node: the description first, then the one that stores
    // 7 for TSU. The cast checks that the node has the specialised class, because a plain DTM_NODE
    // could carry the text just as well.
    const DTM_NODE *micro = root->get_node(D, DTM_MICRO);
    ASSERT_NE(micro, nullptr);
    EXPECT_NE(dynamic_cast<const DTM_MICRO_NODE *>(micro), nullptr);
    EXPECT_EQ(micro->get_description(), "micro text");

    // Three equal listings in the line dump; the tree dump lists the tree.
    std::string lines = read_file(path + ".trf_line");
    // The two headings cut the file into three listings. Both positions feed the arithmetic below,
    // so a heading that is not found must stop the test before npos is used as an offset.
    size_t one = lines.find("\nDMF REORDERED\n\n");
    size_t two = lines.find("\nDMF CONSOLIDATED\n\n");
    ASSERT_NE(one, std::string::npos);
    ASSERT_NE(two, std::string::npos);
    std::string first = lines.substr(0, one);
    // The offsets are the lengths of the headings with their newlines: 1 + 13 + 2 = 16 for the
    // first and 1 + 16 + 2 = 19 for the second. Rewording a heading means changing its offset
    // here.
    EXPECT_EQ(lines.substr(one + 16, two - one - 16), first);
    EXPECT_EQ(lines.substr(two + 19), first);
    EXPECT_EQ(first.substr(0, first.find('\n')), "2: DESCRIPTION: \"device top text\" DEVICE || ");
    std::ostringstream tree;
    // The arguments have to match those the build uses for its own dump, or the comparison with
    // the .trf file fails on layout alone.
    root->dump_tree(tree, 0, 1, 1);
    EXPECT_EQ(read_file(path + ".trf"), tree.str());
    EXPECT_NE(tree.str().find("micro text"), std::string::npos);

    // The caller owns the returned tree, and it must be gone before the blocks are counted again.
    delete root;
    EXPECT_EQ(mem_live_blocks(DTM_MODULE), blocks) << "line list or tree left behind";
}

// One root goes through the steps in turn, so their order matters: it is built with table delay 7,
// given the same 7 again, refused a 9, then amended to 9.
TEST_F(DtmBuild, AmendmentExistingRootAndDuplicates)
{
    ScratchDir dir;
    std::string a = dir.file("a.dmf"), b = dir.file("b.dmf"), same = dir.file("same.dmf");
    write_file(a, "7 || DEVICE || TABLE TSU TH\n");
    write_file(b, "9 || DEVICE || TABLE TSU TH\n5 || DEVICE || MICRO TSU\n");
    write_file(same, "7 || DEVICE || TABLE TSU TH\n");
    TestFactory plain;
    DTM_NODE *root = plain.build_nodes(a.c_str(), false, false);
    // The overload that takes a root adds to that tree and returns the same pointer. Repeating a
    // key with an equal value, here 7 and 7, is accepted.
    EXPECT_EQ(plain.build_nodes(root, same.c_str(), false, false, nullptr), root);
    EXPECT_EQ(root->get_table_node_delay(DTM_TSU, DTM_TH, D), 7);
    // The same key with 9 against the stored 7 is refused when amendment is off. The root stays in
    // use after this report.
    EXPECT_EQ(reported([&] { plain.build_nodes(root, b.c_str(), false, false, nullptr); }),
              "Duplicate DMF lines contain mismatching delays");
    // Amendment is a setting of the factory and is made before the build. A second factory keeps
    // plain strict for the duplicate check at the end.
    TestFactory amend;
    amend.set_amendment();
    EXPECT_EQ(amend.build_nodes(root, b.c_str(), true, false, nullptr), root);
    EXPECT_EQ(root->get_table_node_delay(DTM_TSU, DTM_TH, D), 9);
    EXPECT_EQ(root->get_micro_node_delay(DTM_TSU, D), 5);
    // The flags were true and false, so the tree dump is written without the line dump.
    EXPECT_FALSE(std::filesystem::exists(b + ".trf_line"));
    // The dump named after b shows the whole amended tree, including what came from the earlier
    // file, so it must equal a dump of root.
    std::string dump = read_file(b + ".trf");
    std::ostringstream tree;
    root->dump_tree(tree, 0, 1, 1);
    EXPECT_EQ(dump, tree.str());
    delete root;
    // Two lines of one file with one key and two values.
    write_file(a, "7 || DEVICE || MICRO TSU\n8 || DEVICE || MICRO TSU\n");
    // Here the clash lies within one file and no existing root is passed, so the mismatch is found
    // without an older tree to compare with.
    EXPECT_EQ(reported([&] { plain.build_nodes(a.c_str(), false, false); }),
              "Duplicate DMF lines contain mismatching delays");
}

TEST_F(DtmBuild, DescriptionsMakeAndDescribeNodes)
{
    ScratchDir dir;
    std::string path = dir.file("d.dmf");
    // Each call overwrites the same file and uses a fresh factory, so nothing carries over between
    // texts. *out is assigned after build_nodes returns, which means a reported failure leaves the
    // caller's pointer as it was.
    auto build = [&](const std::string &text, DTM_NODE **out) {
        write_file(path, text);
        TestFactory f;
        return reported([&] { *out = f.build_nodes(path.c_str(), false, false); });
    };
    DTM_NODE *root = nullptr;
    // A description with no map names goes to the root, and one with names creates the nodes on
    // its path. An unknown kind such as bogus is not an error here: the text lands on the REGION_C
    // node itself.
    EXPECT_EQ(build("\"the root\"\n\"a\" REGION_A\n\"ab\" REGION_A REGION_B\n"
                    "\"micro\" REGION_A REGION_B || MICRO\n\"ignored kind\" REGION_C || bogus\n",
                    &root),
              "");
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->get_description(), "the root");
    EXPECT_EQ(root->get_node(DTM_REGION_A)->get_description(), "a");
    EXPECT_EQ(root->get_node(DTM_REGION_A, DTM_REGION_B)->get_description(), "ab");
    const DTM_NODE *micro = root->get_node(DTM_REGION_A, DTM_REGION_B, DTM_MICRO);
    // No delay line mentions this node, so the description alone must have created it with the
    // right class.
    ASSERT_NE(dynamic_cast<const DTM_MICRO_NODE *>(micro), nullptr);
    EXPECT_EQ(micro->get_description(), "micro");
    EXPECT_EQ(root->get_node(DTM_REGION_C)->get_description(), "ignored kind");
    delete root;

    // Kinds that a description cannot address, and a kind followed by a further word, are refused.
    // A null message marks the text whose expected report contains the path, which is known at run
    // time and filled in by the loop.
    struct {
        const char *text;
        const char *message;
    } rows[] = {
        {"\"x\" REGION_A || IO_STANDARD\n", "unknown modifier name"},
        {"\"x\" REGION_A || GENERAL_PARAM\n", "unknown modifier name"},
        {"\"x\" REGION_A || MICRO TABLE\n", "too many delay modifiers for a description"},
        {"% only comments\n\n", nullptr},
    };
    for (const auto &r : rows) {
        std::string expected = r.message ? r.message : "DMF file (" + path + ") does not exist";
        // Each row is expected to report, so root, already deleted above, is not assigned again
        // and must not be used after this loop.
        EXPECT_EQ(build(r.text, &root), expected) << r.text;
    }
    TestFactory f;
    // A file that is absent gives the same wording as one that holds nothing but comments.
    std::string missing = dir.file("missing.dmf");
    EXPECT_EQ(reported([&] { f.build_nodes(missing.c_str(), false, false); }),
              "DMF file (" + missing + ") does not exist");
}

TEST_F(DtmBuild, IllegalFileWritesTheLineDumpOnly)
{
    ScratchDir dir;
    std::string path = dir.file("bad.dmf");
    write_file(path, "7 || DEVICE || MICRO TSU\n8 || DEVICE || MICRO bogus\n");
    TestFactory f;
    EXPECT_EQ(reported([&] { f.build_nodes(path.c_str(), true, true); }),
              "Bad DMF file: One DMF line is an invalid micro-type (line 2)bogus");
    // Both dumps were requested. The line dump is there because it is opened before the refusal,
    // while the tree dump would follow a finished build.
    EXPECT_TRUE(std::filesystem::exists(path + ".trf_line"));
    EXPECT_FALSE(std::filesystem::exists(path + ".trf"));
}

TEST_F(DtmBuild, DeviceSectionsReachTheTreeAlone)
{
    ScratchDir dir;
    std::string path = dir.file("s.dmf");
    // The listing declares devices A and B. The common section applies to the chosen device, and
    // the sections of the others are dropped.
    write_file(path, "****************************************DEVICE_LISTING A B\n"
                     "****************************************START_COMMON\n"
                     "1 || DEVICE || MICRO TSU\n"
                     "****************************************END_COMMON\n"
                     "****************************************START_A\n"
                     "2 || DEVICE || MICRO TH\n"
                     "****************************************END_A\n"
                     "****************************************START_B\n"
                     "3 || DEVICE || MICRO TCO\n"
                     "****************************************END_B\n");
    TestFactory f;
    MEM_STL_STRING device = "B";
    // With device B the tree gets TSU = 1 from the common part and TCO = 3 from its own section.
    // TH, set to 2 for A, must read as DTM_ILLEGAL_DELAY.
    DTM_NODE *root = f.build_nodes(path.c_str(), &device, false, false);
    EXPECT_EQ(root->get_micro_node_delay(DTM_TSU, D), 1);
    EXPECT_EQ(root->get_micro_node_delay(DTM_TH, D), DTM_ILLEGAL_DELAY);
    EXPECT_EQ(root->get_micro_node_delay(DTM_TCO, D), 3);
    delete root;
}

} // namespace

namespace {

TEST_F(DtmBuild, StringFacadeQueries)
{
    ScratchDir dir;
    std::string path = dir.file("f.dmf");
    // The first RC line has an empty map section, so its value sits directly below the root. The
    // second puts 2.5 under RC_FALL for the same key.
    write_file(path, "7 || DEVICE || MICRO TSU\n"
                     "12 || DEVICE || P2P CLK REG_Q\n"
                     "11 || DEVICE || P2P DATAA DATAOUT\n"
                     "5 || DEVICE REGION_A || TABLE TSU TH\n"
                     "1.25 || || RC LCELL TSU\n"
                     "2.5 || RC_FALL || RC LCELL TSU\n");
    DTM_NODE *root = DTM_NEW(DTM_NODE)(DTM_TIMING_ROOT, true);
    EXPECT_EQ(DTM_STRING::add_new_dmf_info(path.c_str(), root, DEV_FAMILY_NONE), root);

    // Owns the strings and the vector of pointers to them that the facade takes. A copy would have
    // pointers into the object it was copied from, so instances are used in place.
    struct STRINGS {
        std::vector<MEM_STL_STRING> texts;
        DTM_STRING_VECTOR v;
        explicit STRINGS(std::initializer_list<const char *> l)
        {
            for (const char *t : l)
                texts.emplace_back(t);
            // Pointers are taken in a second loop, once texts has stopped growing. Taken during
            // emplace_back they would dangle after a reallocation.
            for (auto &t : texts)
                v.push_back(&t);
        }
    };
    DTM_TCL_REPORT report;
    // The words are given as kind, then modifiers, then map names, which is the reverse of a DMF
    // line, where the map names come before the kind.
    auto delay = [&](std::initializer_list<const char *> l) {
        STRINGS s(l);
        return DTM_STRING::get_delay(&s.v, root, &report);
    };
    auto rc = [&](std::initializer_list<const char *> l) {
        STRINGS s(l);
        return DTM_STRING::get_float(&s.v, root, &report);
    };
    EXPECT_EQ(delay({"MICRO", "TSU", "DEVICE"}), 7);
    EXPECT_EQ(delay({"MICRO", "bogus", "DEVICE"}), DTM_ILLEGAL_DELAY);
    EXPECT_EQ(delay({"P2P", "CLK", "REG_Q", "DEVICE"}), 12);
    EXPECT_EQ(delay({"P2P", "DATAA", "DATAOUT", "DEVICE"}), 11);
    EXPECT_EQ(delay({"TABLE", "TSU", "TH", "DEVICE", "REGION_A"}), 5);
    // An empty list gives the illegal value, a kind without its modifier throws std::out_of_range,
    // and a first word that is not a kind is reported. Callers have to expect three different
    // outcomes.
    EXPECT_EQ(delay({}), DTM_ILLEGAL_DELAY);
    EXPECT_THROW(delay({"MICRO"}), std::out_of_range);
    EXPECT_EQ(reported([&] { delay({"DEVICE", "TSU"}); }), "Unrecognized node type");
    EXPECT_EQ(rc({"RC", "LCELL", "TSU"}), 1.25);
    EXPECT_EQ(rc({"RC", "LCELL", "TSU", "RC_FALL"}), 2.5);
    // DEVICE has no RC line in this file, so the answer is the 1.25 stored at the root. RC_FALL
    // has its own entry and gives 2.5 instead.
    EXPECT_EQ(rc({"RC", "LCELL", "TSU", "DEVICE"}), 1.25);
    EXPECT_EQ(rc({"MICRO", "LCELL", "TSU"}), DTM_ILLEGAL_FLOAT);
    EXPECT_EQ(rc({"RC", "IOCELL", "TSU"}), DTM_ILLEGAL_FLOAT);
    STRINGS any({"MICRO", "TSU"});
    // Both calls return false and leave the tree alone: the query without a map name still finds
    // no MICRO delay at the root.
    EXPECT_FALSE(DTM_STRING::add_delay(3, &any.v, root, &report));
    EXPECT_FALSE(DTM_STRING::set_delay(3, &any.v, root, &report));
    EXPECT_EQ(root->get_micro_node_delay(DTM_TSU), DTM_ILLEGAL_DELAY);
    // The failed look-ups above are told by their return values; status and message of the report
    // stay at their initial state.
    EXPECT_EQ(report.get_status(), 0);
    EXPECT_TRUE(report.get_msg()->empty());
    EXPECT_EQ(reported([&] { DTM_STRING::get_delay(&any.v, nullptr, &report); }),
              "(str_vector != 0) && (node != 0) && (tcl_report != 0)");
    delete root;
    // No RC node at all.
    DTM_NODE *bare = DTM_NEW(DTM_NODE)(DTM_TIMING_ROOT, true);
    STRINGS q({"RC", "LCELL", "TSU"});
    EXPECT_EQ(DTM_STRING::get_float(&q.v, bare, &report), DTM_ILLEGAL_FLOAT);
    delete bare;
}

} // namespace
