/*
 * DMF line nodes, the reader (plain and sectioned files, the device
 * listing, the ".trf_line" dump) and the list operations of the factory.
 */
#define DTM_SOURCE "tests/test_gen_read"
#include "dtm_gen_test_util.h"

#include <cstring>

namespace {

// Checks three things: single line nodes, the parsing of plain and sectioned text into linked
// lists of them, and the operations that reorder or merge such lists. Most cases give a short text
// to a factory, hold the result in a LineList and compare its line numbers or its full dump. The
// number of the source line stays with a node, so an order such as "1 3 2 4" shows which nodes
// moved. Failures are read through reported, which yields the report's text, or an empty string
// when the call makes no report. Operations that can change the head return the new one, and the
// list holder has to be reset to it.
class DtmLine : public DtmTest {};
class DtmRead : public DtmTest {};
class DtmSort : public DtmTest {};

const char *const EXAMPLE_LINE = "clk_to_out :: scaler 1.1 || bin 2 3 || 120 125 ;; version 1 || "
                                 "130 135 || TOP_NODE SUB_NODE || LEAF_KIND MOD_A";

TEST_F(DtmLine, AddCreatesMissingInnerListsAndDumpRefusesAnEmptyVector)
{
    DTM_LINE_NODE n;
    // Adding to vector 2 of an empty node fills the gap with empty vectors 0 and 1, so the sizes
    // are 0, 0 and 1. A vector count therefore does not tell how many vectors hold a delay.
    n.add_delay("9", 2);
    EXPECT_EQ(n.get_num_delay_vectors(), 3);
    EXPECT_EQ(n.get_num_delays(0), 0);
    EXPECT_EQ(n.get_num_delays(1), 0);
    EXPECT_EQ(n.get_num_delays(2), 1);
    std::ostringstream os;
    EXPECT_EQ(reported([&] { n.dump_node(os); }), "this->get_num_delays(j) > 0");

    DTM_LINE_NODE s;
    s.set_line_number(3);
    s.add_delay("1", 0);
    s.add_delay("2", 1);
    // A scaler at vector 1 also creates an empty scaler list at vector 0. Unlike a missing delay
    // this can be dumped: the first output line has no scaler field, and the second, led by a tab,
    // has "scaler 0.5" and repeats line number 3.
    s.add_scaler("0.5", 1);
    EXPECT_EQ(s.get_num_scaler_vectors(), 2);
    EXPECT_EQ(s.get_num_scalers(0), 0);
    EXPECT_EQ(dump_lines(&s), "3: 1 || || \n\t3: scaler 0.5 || 2 || || \n");
}

TEST_F(DtmLine, RangeReportsNameTheListAndTheIndex)
{
    DTM_LINE_NODE n;
    n.add_delay("1", 0);
    n.add_parent("P");
    // The two-argument getters take the position first and the vector second. With one vector
    // holding one delay, get_delay(0, 1) fails on vec_index and get_delay(1, 0) on index. The
    // report is the failed condition itself, so a row also shows which list was being read. The
    // add_bin row is refused for a negative vector alone, because an index past the end makes the
    // outer list grow.
    struct {
        std::function<void()> call;
        const char *text;
    } rows[] = {
        {[&] { n.get_num_offsets(0); },
         "(vec_index < static_cast<DTM_SHORT>(m_offsets.size())) && (vec_index >= 0)"},
        {[&] { n.get_delay(0, 1); },
         "(vec_index < static_cast<DTM_SHORT>(m_delays.size())) && (vec_index >= 0)"},
        {[&] { n.get_delay(1, 0); },
         "(index < static_cast<DTM_SHORT>(m_delays[vec_index].size())) && (index >= 0)"},
        {[&] { n.get_delay(-1, 0); },
         "(index < static_cast<DTM_SHORT>(m_delays[vec_index].size())) && (index >= 0)"},
        {[&] { n.get_version(0, 0); },
         "(vec_index < static_cast<DTM_SHORT>(m_versions.size())) && (vec_index >= 0)"},
        {[&] { n.get_parent(1); },
         "(index < static_cast<DTM_SHORT>(m_parents.size())) && (index >= 0)"},
        {[&] { n.get_modifier(0); },
         "(index < static_cast<DTM_SHORT>(m_modifiers.size())) && (index >= 0)"},
        {[&] { n.add_bin("x", -1); }, "vec_index >= 0"},
        {[&] { n.add_delay(nullptr, 0); }, "string != 0"},
        {[&] { n.add_modifier(nullptr); }, "string != 0"},
    };
    for (const auto &r : rows)
        EXPECT_EQ(reported(r.call), r.text);
}

TEST_F(DtmLine, StoredTokensStayPutAndListsStopAt32767)
{
    DTM_LINE_NODE n;
    n.add_delay("7", 0);
    const char *p = n.get_delay(0, 0);
    // Two reads must give the same address, so a caller may compare or keep the pointer while the
    // node is unchanged.
    EXPECT_EQ(p, n.get_delay(0, 0));
    EXPECT_STREQ(p, "7");

    DTM_LINE_NODE big;
    // Fills the list to 32767 entries, the largest signed 16-bit count, so that the next add is
    // the first one refused. Vector indexes have the same bound: index 32767 would need 32768
    // vectors.
    for (int i = 0; i < 32767; i++)
        big.add_parent("P");
    EXPECT_EQ(big.get_num_parents(), 32767);
    EXPECT_EQ(reported([&] { big.add_parent("P"); }), "list size < 32767");
    EXPECT_EQ(reported([&] { big.add_delay("1", 32767); }), "vec_index < 32767");
}

/* Lines read from a file share the reader's store; each changes alone, and
 * a node's own texts can be handed back to it while its block moves. */
TEST_F(DtmLine, ReadLinesChangeOneByOne)
{
    TestFactory f;
    LineList list(parse_text(f, "a :: x ;; w y || P || K\n\"text\" P || K\n3 || Q || M\n"));
    DTM_LINE_NODE *a = list.at(0);
    // The argument points into the node's own texts: get_delay(1, 1) is "y", the second delay of
    // the vector "w y". The id becomes "y", and the later calls append "y" to vector 0 and start
    // vector 2 with it. A setter that released or moved the old texts before copying its argument
    // would read a stale pointer.
    a->set_id(a->get_delay(1, 1));
    a->add_scaler("0.5", 2);
    a->add_delay(a->get_delay(1, 1), 0);
    a->add_delay(a->get_id(), 2);
    a->add_modifier("X");
    list.at(1)->set_description("a longer text than before");
    EXPECT_EQ(dump_lines(list.first()), "1: y :: x y || P || K X \n"
                                        "\t1: y :: w y || P || K X \n"
                                        "\t1: y :: scaler 0.5 || y || P || K X \n"
                                        "2: DESCRIPTION: \"a longer text than before\" P || K \n"
                                        "3: 3 || Q || M \n");
}

TEST_F(DtmLine, LongTextsStayWhole)
{
    // More tokens than a line of a file can have, handed in directly.
    std::string line;
    // The 400 numbers and their blanks take 10*2 + 90*3 + 300*4 = 1490 characters, far beyond the
    // 298 that a line read from a file may have.
    for (int i = 0; i < 400; i++)
        line += std::to_string(i) + " ";
    line += "|| P || K";
    TestFactory f;
    DTM_LINE_NODE *n = f.parse_a_line(nullptr, &line[0], 1);
    EXPECT_EQ(n->get_num_delays(0), 400);
    EXPECT_STREQ(n->get_delay(399, 0), "399");
    delete n;

    // Over 64 KiB of texts in one node: too large to pack, read back whole.
    DTM_LINE_NODE big;
    // The names take 7000*7 characters for "parent_" and 26890 for the digits, 75890 in total,
    // which is more than 65536 even without terminators.
    for (int i = 0; i < 7000; i++)
        big.add_parent(("parent_" + std::to_string(i)).c_str());
    DTM_LINE_STORE store;
    // A caller of compact need not know whether the texts were packed: the getters must return the
    // same values afterwards in both cases.
    big.compact(&store);
    EXPECT_EQ(big.get_parent(6999), "parent_6999");
    EXPECT_EQ(big.get_num_parents(), 7000);
}

TEST_F(DtmLine, DeletingANodeLeavesItsNeighboursAlone)
{
    DTM_LINE_NODE *a = DTM_NEW(DTM_LINE_NODE)();
    DTM_LINE_NODE *b = DTM_NEW(DTM_LINE_NODE)();
    DTM_LINE_NODE *c = DTM_NEW(DTM_LINE_NODE)();
    a->set_next(b);
    b->set_prev(a);
    b->set_next(c);
    c->set_prev(b);
    delete b;
    // Deleting a node does not join its neighbours: a and c still hold the address of b, which may
    // be compared here but not followed. Deletion does not run along the list either, so a and c
    // are freed separately. Code that drops a node from a living list has to relink around it
    // first.
    EXPECT_EQ(a->get_next(), b);
    EXPECT_EQ(c->get_prev(), b);
    delete a;
    delete c;
}

TEST_F(DtmRead, ExampleLineDumpsAsTwoVectorLines)
{
    ScratchDir dir;
    std::string path = dir.file("m.dmf");
    // Comments and blank lines give no node but are counted. The data lines are therefore 3 and 7
    // and the description is 8, matching the numbers an editor would show for the file.
    write_file(path, "% one\n\n5 || TOP || K\n% four\n\n\n" + std::string(EXAMPLE_LINE) +
                         "\n\"typical corner\" TOP_NODE || DESC_KIND\n");
    TestFactory f;
    LineList list(f.build_line_nodes(path.c_str(), true));
    EXPECT_EQ(line_numbers(list.first()), "3 7 8");
    const std::string lines =
        "3: 5 || TOP || K \n"
        "7: clk_to_out :: scaler 1.1 || bin 2 3 || 120 125 || TOP_NODE SUB_NODE || LEAF_KIND "
        "MOD_A \n"
        "\t7: clk_to_out :: version 1 || 130 135 || TOP_NODE SUB_NODE || LEAF_KIND MOD_A \n"
        "8: DESCRIPTION: \"typical corner\" TOP_NODE || DESC_KIND \n";
    // The dump file holds the list twice, with "DMF REORDERED" between the two copies. They are
    // equal here because reordering leaves these three lines as they were.
    EXPECT_EQ(read_file(path + ".trf_line"), lines + "\nDMF REORDERED\n\n" + lines);
    DTM_LINE_NODE *n = list.at(1);
    // Only the second vector has a version, yet there are two version vectors, the first of them
    // empty. This keeps the vector index the same across delays, scalers, bins and versions.
    EXPECT_EQ(n->get_num_version_vectors(), 2);
    EXPECT_EQ(n->get_num_versions(0), 0);
    EXPECT_EQ(n->get_bin(1, 0), "3");
}

/* One data line through parse_a_line: its dump, or the report it makes. */
std::string parse_one(const char *text, int number = 1)
{
    TestFactory f;
    std::string buf = text;
    DTM_LINE_NODE *n = nullptr;
    std::string r = reported([&] { n = f.parse_a_line(nullptr, &buf[0], number); });
    if (!r.empty())
        return "report: " + r;
    // A null node without a report is a third outcome, kept apart from the other two as "no node".
    // A line of nothing but white space ends here.
    std::string d = n ? dump_lines(n) : "no node";
    delete n;
    return d;
}

// A line needs delays and a bar after them: "5" is refused, while "5 ||" is accepted with no
// parents and no modifiers. The word error counts only at the start, so "5 error ||" is plain
// data, as is the word inside a quoted description. With blanks before it, "%" is no comment mark
// but the first delay.
TEST_F(DtmRead, DataLineLayouts)
{
    // The scaler field is recognised before the bin field but not after it. In "bin 2 || scaler 3
    // || 7 ||" the words "scaler" and "3" are delays and 7 is the parent, which is why the dump
    // ends with one bar and not two. A description without a closing quote takes the rest of the
    // line, bars included, and extra quotes at its start are dropped.
    struct {
        const char *line;
        const char *result;
    } rows[] = {
        {"x ::", "report: Bad DMF file: Line 1 is invalid"},
        {"scaler 1 ||", "report: Bad DMF file: Line 1 is invalid"},
        {"5 ;;", "report: Bad DMF file: Line 1 is invalid"},
        {"x :: 5", "report: Bad DMF file: Line 1 is invalid"},
        {"5 ||", "1: 5 || || \n"},
        {"scaler 1 || || TOP || K", "1: scaler 1 || || TOP || K || \n"},
        {"bin 2 || scaler 3 || 7 ||", "1: bin 2 || scaler 3 || 7 || \n"},
        {"1 ;; 2 ;; 3 || P || K", "1: 1 || P || K \n\t1: 2 || P || K \n\t1: 3 || P || K \n"},
        {"5", "report: Bad DMF file: Line 1 is invalid"},
        {"scaler 1", "report: Bad DMF file: Line 1 is invalid"},
        {"a :: 1 || P || K || M", "1: a :: 1 || P || K || M \n"},
        {" \t\r ", "no node"},
        {"  % 5 ||", "1: % 5 || || \n"},
        {"ERROR 5 ||", "report: Bad DMF file: Line 1 contains an error"},
        {"Error", "report: Bad DMF file: Line 1 contains an error"},
        {"error", "report: Bad DMF file: Line 1 contains an error"},
        {"5 error ||", "1: 5 error || || \n"},
        {"\"an error here\" P || K", "1: DESCRIPTION: \"an error here\" P || K \n"},
        {"\"no closing quote P || K", "1: DESCRIPTION: \"no closing quote P || K\" || \n"},
        {"\"\"\"", "no node"},
        {"\"\"\"quoted\" P", "1: DESCRIPTION: \"quoted\" P || \n"},
    };
    for (const auto &r : rows)
        EXPECT_EQ(parse_one(r.line), r.result) << r.line;
    // In (d) the second "||" is the first delay and K a parent.
    TestFactory f;
    char d[] = "scaler 1 || || TOP || K";
    DTM_LINE_NODE *n = f.parse_a_line(nullptr, d, 1);
    // After "scaler 1 ||" a delay has to follow, so the next bar is taken as a delay's text. TOP
    // is then the second delay, the bar after it ends the delays, and K lands among the parents.
    EXPECT_STREQ(n->get_delay(0, 0), "||");
    EXPECT_EQ(n->get_num_parents(), 1);
    EXPECT_EQ(n->get_num_modifiers(), 0);
    delete n;
}

TEST_F(DtmRead, LineLengthLimitWithEitherLineEnd)
{
    TestFactory f;
    // The prefix "5 || " has 5 characters, so 293 more make exactly 298, the longest accepted
    // line. One more character must be reported and not cut off.
    std::string ok = "5 || " + std::string(298 - 5, 'x');
    std::string bad = ok + "y";
    // The limit is the same for both line ends, so a carriage return does not use up one of the
    // 298 characters.
    for (const char *end : {"\n", "\r\n"}) {
        LineList list(parse_text(f, "1 || P\n" + ok + end));
        EXPECT_EQ(line_numbers(list.first()), "1 2") << "LF" << (end[0] == '\r' ? " after CR" : "");
        EXPECT_EQ(list.at(1)->get_parent(0).c_str(), std::string(293, 'x'));
        EXPECT_EQ(reported([&] { parse_text(f, "1 || P\n" + bad + end); }),
                  "Input buffer too small for DMF file");
    }
    // Text without data lines gives a null list and no report. A missing file looks the same to
    // the caller of parse_file, as the last check shows.
    EXPECT_EQ(parse_text(f, "% only a comment\n\n"), nullptr);
    EXPECT_EQ(reported([&] { parse_text(f, "1 || P\n2 ||\nx :: 5\n"); }),
              "Bad DMF file: Line 3 is invalid");
    ScratchDir dir;
    EXPECT_EQ(f.parse_file(dir.file("missing.dmf").c_str()), nullptr);
}

const char *const SECTIONED =
    "****************************************DEVICE_LISTING DEV_A DEV_B\n"
    "% example timing model\n"
    "****************************************START_COMMON\n"
    "\"typical corner\" TOP_NODE || DESC_KIND\n"
    "****************************************END_COMMON\n"
    "****************************************START_DEV_A\n"
    "clk_to_out :: scaler 1.1 || bin 2 3 || 120 125 ;; version 1 || 130 135 || TOP_NODE SUB_NODE "
    "|| LEAF_KIND MOD_A\n"
    "410 || TOP_NODE || LEAF_KIND\n"
    "****************************************END_DEV_A\n"
    "****************************************START_DEV_B\n"
    "error\n"
    "****************************************END_DEV_B\n";

/* Reads device from the sectioned text: line numbers, or the report. */
std::string read_device(const std::string &text, const char *device)
{
    TestFactory f;
    ScratchDir dir;
    std::string path = dir.file("s.dmf");
    write_file(path, text);
    MEM_STL_STRING name = device;
    DTM_LINE_NODE *first = nullptr;
    std::string r = reported([&] { first = f.parse_file_advanced(path.c_str(), &name); });
    if (!r.empty())
        return "report: " + r;
    // The numbers are taken from the nodes, so the string has to be built before the list is
    // freed.
    std::string s = line_numbers(first);
    free_lines(first);
    return s;
}

TEST_F(DtmRead, SectionedFiles)
{
    const std::string S = SECTIONED;
    const std::string start = "****************************************START_";
    const std::string end = "****************************************END_";
    struct {
        std::string text;
        const char *device;
        const char *result;
    } rows[] = {
        {S, "DEV_A", "4 7 8"},
        {S, "DEV_B", "report: Bad DMF file: Line 11 contains an error"},
        {S, "DEV_C", "report: Bad DMF file:  Couldn't find one or both of the required sections."},
        {S, "", "report: Bad DMF file:  Couldn't find one or both of the required sections."},
        {start + "DEV_X\n5 || P\n" + end + "DEV_X\n", "DEV", "2"},
        {start + "DEV_A\n5 || P\n" + end + "DEV_A\n" + start + "COMMON\n6 || P\n" + end +
             "COMMON\n",
         "DEV_A", "2"},
        {"5 || P\n" + start + "DEV_A\n6 || P\n" + end + "DEV_A\n7 || P\n", "DEV_A", "3"},
        {start + "DEV_A\n5 || P\n", "DEV_A",
         "report: Bad DMF file:  Couldn't find one or both of the required sections."},
        {start + "DEV_A\n" + start + "COMMON\n", "DEV_A",
         "report: Bad DMF file:  Found start of section COMMON inside another section."},
        {start + "COMMON\n" + start + "DEV_A\n", "DEV_A",
         "report: Bad DMF file:  Found beginning of a section inside another."},
        {start + "COMMON\n" + end + "DEV_A\n", "DEV_A",
         "report: Bad DMF file:  Found end of a section, but not in that section."},
        {start + "DEV_B\n" + end + "COMMON\n", "DEV_A",
         "report: Bad DMF file:  Found end of section COMMON, but not in that section."},
        {start + "DEV_A\r\n5 || P\r\n" + end + "DEV_A\r\n", "DEV_A", "2"},
    };
    for (const auto &r : rows)
        EXPECT_EQ(read_device(r.text, r.device), r.result) << r.text;
    ScratchDir dir;
    MEM_STL_STRING name = "DEV_A";
    TestFactory f;
    // Here a missing file gives the report about missing sections, whereas parse_file returns null
    // for one.
    EXPECT_EQ(reported([&] { f.parse_file_advanced(dir.file("none").c_str(), &name); }),
              "Bad DMF file:  Couldn't find one or both of the required sections.");
}

TEST_F(DtmRead, DeviceListing)
{
    TestFactory f;
    ScratchDir dir;
    std::string path = dir.file("l.dmf");
    auto listing = [&](const std::string &text) {
        write_file(path, text);
        // The vector starts with an entry so that the results show names being appended, with
        // nothing cleared first.
        MEM_STL_VECTOR<MEM_STL_STRING> devices{"OLD"};
        std::string r = reported([&] { f.get_device_listing(path.c_str(), devices); });
        if (!r.empty())
            return "report: " + r;
        std::string s;
        for (const auto &d : devices)
            s += "[" + std::string(d.c_str()) + "]";
        return s;
    };
    // Names are separated by blanks only. Two blanks make no empty name, a tab stays inside the
    // name as in "A\tB", and a blank or carriage return at the end of the line is dropped.
    EXPECT_EQ(listing("****************************************DEVICE_LISTING A  B C\nx\n"),
              "[OLD][A][B][C]");
    EXPECT_EQ(listing("****************************************DEVICE_LISTING A\tB C \r\n"),
              "[OLD][A\tB][C]");
    EXPECT_EQ(listing(""), "report: Device listing not found in DMF file");
    EXPECT_EQ(listing("% DEVICE_LISTING A\n"), "report: Device listing not found in DMF file");
    MEM_STL_VECTOR<MEM_STL_STRING> devices;
    // A file that cannot be found leaves the vector as it was and makes no report, unlike an empty
    // file, which reports a missing listing.
    f.get_device_listing(dir.file("missing").c_str(), devices);
    EXPECT_TRUE(devices.empty());
}

/* A list of lines "<n> || <parents>" numbered 1.. */
DTM_LINE_NODE *parents_list(const TestFactory &f, const std::vector<std::string> &parents)
{
    std::string text;
    for (const auto &p : parents)
        text += "1 || " + p + "\n";
    return parse_text(f, text);
}

TEST_F(DtmSort, SortKeepsOrderAndSwapRelinksInEveryPosition)
{
    TestFactory f;
    LineList one(parse_text(f, "1 ||\n"));
    EXPECT_EQ(f.sort_line_nodes(one.first()), one.first());
    LineList list(parents_list(f, {"A", "B", "C", "D"}));
    // sort_line_nodes takes the last node of the list and returns the first. Passing a node that
    // still has a successor is reported.
    EXPECT_EQ(reported([&] { f.sort_line_nodes(list.first()); }),
              "(last != 0) && (last->get_next() == 0)");
    EXPECT_EQ(f.sort_line_nodes(list.at(3)), list.first());

    // The rows build on each other, and x and y are positions in the current order. From 1 2 3 4,
    // swapping positions 1 and 2 gives 1 3 2 4, and positions 3 and 2 then give 1 3 4 2. Covered
    // are neighbours in both directions, head with tail, a node with itself, and two nodes with
    // one between them.
    struct {
        int x, y;
        const char *order;
    } rows[] = {{1, 2, "1 3 2 4"}, {3, 2, "1 3 4 2"}, {0, 3, "2 3 4 1"},
                {1, 1, "2 3 4 1"}, {0, 2, "4 3 2 1"}, {1, 0, "3 4 2 1"}};
    for (const auto &r : rows) {
        DTM_LINE_NODE *x = list.at(r.x);
        DTM_LINE_NODE *y = list.at(r.y);
        f.swap_nodes(x, y);
        DTM_LINE_NODE *head = x;
        // Either node may have become the head or left it, so the head is found again by walking
        // back from x. The list holder needs it before the next row looks up positions.
        while (head->get_prev())
            head = head->get_prev();
        list.reset(head);
        EXPECT_EQ(line_numbers(head), r.order) << r.x << "<->" << r.y;
    }
    EXPECT_EQ(reported([&] { f.swap_nodes(list.first(), nullptr); }), "(x != 0) && (y != 0)");
}

TEST_F(DtmSort, FindSortSubsetAndBubbleSort)
{
    TestFactory f;
    LineList list(parse_text(f, "1 || A X || K\n2 || A X || K M\n3 || B || K\n4 || A || K\n"));
    EXPECT_EQ(f.find_sort_subset(list.first(), 0, true), 4);
    EXPECT_EQ(f.find_sort_subset(list.first(), 0, false), 2);
    EXPECT_EQ(f.find_sort_subset(list.first(), 1, true), 2);
    EXPECT_EQ(reported([&] { f.find_sort_subset(list.first(), 1, false); }),
              "begin->get_num_modifiers() > index");

    LineList run(parents_list(f, {"B", "A", "", "C"}));
    EXPECT_EQ(f.bubble_sort(run.first(), 0, 0, true), run.first());
    EXPECT_EQ(f.bubble_sort(run.first(), 1, 0, true), run.first());
    EXPECT_EQ(line_numbers(run.first()), "1 2 3 4");
    run.reset(f.bubble_sort(run.first(), 4, 0, true));
    EXPECT_EQ(line_numbers(run.first()), "3 2 1 4");

    // A run in the middle of a list keeps its outside neighbours.
    LineList mid(parents_list(f, {"Z", "C", "B", "A", "Y"}));
    DTM_LINE_NODE *first = f.bubble_sort(mid.at(1), 3, 0, true);
    EXPECT_EQ(first->get_prev(), mid.first());
    EXPECT_EQ(line_numbers(mid.first()), "1 4 3 2 5");
    EXPECT_EQ(reported([&] { f.bubble_sort(mid.first(), -1, 0, true); }),
              "(begin != 0) && (list_length >= 0) && (index >= 0)");
}

TEST_F(DtmSort, ConsolidateMergesRunsOfLikeLines)
{
    TestFactory f;
    LineList list(parse_text(f, "1 || P || K\n"
                                "p :: scaler 9 || 2 ;; 3 || P || K\n"
                                "4 || P || K\n"
                                "5 || Q || K\n"
                                "6 || P || K\n"
                                "\"one\" P || D\n"
                                "\"two\" P || D\n"));
    EXPECT_TRUE(f.consolidate(list.first()));
    EXPECT_EQ(line_numbers(list.first()), "1 4 5 6");
    EXPECT_EQ(dump_lines(list.first()), "1: p :: 1 || P || K \n\t1: p :: scaler 9 || 2 || P || K \n"
                                        "\t1: p :: 3 || P || K \n\t1: p :: 4 || P || K \n"
                                        "4: 5 || Q || K \n5: 6 || P || K \n"
                                        "6: DESCRIPTION: \"one\" P || D \n");
    EXPECT_EQ(list.first()->get_num_scalers(0), 0);

    LineList clash(parse_text(f, "% c\np :: 1 || P || K\n\nq :: 2 || P || K\n"));
    EXPECT_EQ(reported([&] { f.consolidate(clash.first()); }),
              "Bad DMF file: Can't resolve lines 2 and 4.  Conflicting identifiers");
    // The conflict is found before either line is changed or removed, so the list is still whole
    // after the report.
    EXPECT_EQ(line_numbers(clash.first()), "2 4");
}

} // namespace
