// Adder-tree text: the worked example and the edge cases, as goldens.
#include "netlist/tree_gen.h"

#include <gtest/gtest.h>

namespace {

// Gives every test the same names and cells, so that only the input count, width and growth vary.
// It sets the three-input port names; tests that check two-input adder text then call set_ports2
// before generating.
tree_gen named(int n, int width, int growth)
{
    tree_gen g;
    g.set_num_inputs(n);
    g.set_in_width(width);
    g.set_width_growth(growth);
    g.set_in_prefix("x_");
    g.set_in_suffix("_n");
    g.set_tree_name("mbs_atree");
    g.set_level_sep("_l_");
    g.set_node_sep("_n_");
    g.set_result_name("mbs_atree_res");
    g.set_inst_prefix("Uadd");
    g.set_cell_name("C2");
    g.set_cell_name_l0("C0");
    g.set_cell_name_l1("C1");
    g.set_ports3("ain", "bin", "cin", "res");
    return g;
}

} // namespace

TEST(TapemitTree, WorkedExample)
{
    // Five inputs need 3, then 2, then 1 adders, which makes three levels. With growth 1 the level
    // outputs are 17, 18 and 19 bits wide, declared as [16:0], [17:0] and [18:0].
    tree_gen g = named(5, 16, 1);
    g.set_ports2("ain", "bin", "res");
    std::string t;
    ASSERT_TRUE(g.gen_tree2(t));
    // Ends in the dot of the next port, so each use continues directly with "ain(". The two spaces
    // after the clk port are part of the golden text.
    const char *en = "(.clk(clk),  .gclk_en(clk_en), .";
    // The match is exact, whitespace included: adders of one level run on without a break after
    // their defparams, and a newline closes the level. An odd operand is paired with a zero as
    // wide as that level's inputs, 16'd0 at level 0 and 17'd0 at level 1.
    std::string want =
        std::string("wire [16:0] mbs_atree_l_0_n_0_n;C0 Uadd_l_0_n_0_n ") + en +
        "ain(x_0_n), .bin(x_1_n), .res(mbs_atree_l_0_n_0_n) );\n"
        "defparam Uadd_l_0_n_0_n.IN_WIDTH = 16;defparam Uadd_l_0_n_0_n.PIPE_DEPTH = 1;"
        "wire [16:0] mbs_atree_l_0_n_1_n;C0 Uadd_l_0_n_1_n " +
        en +
        "ain(x_2_n), .bin(x_3_n), .res(mbs_atree_l_0_n_1_n) );\n"
        "defparam Uadd_l_0_n_1_n.IN_WIDTH = 16;defparam Uadd_l_0_n_1_n.PIPE_DEPTH = 1;"
        "wire [16:0] mbs_atree_l_0_n_2_n;C0 Uadd_l_0_n_2_n " +
        en +
        "ain(x_4_n), .bin(16'd0), .res(mbs_atree_l_0_n_2_n) );\n"
        "defparam Uadd_l_0_n_2_n.IN_WIDTH = 16;defparam Uadd_l_0_n_2_n.PIPE_DEPTH = 1;\n"
        "wire [17:0] mbs_atree_l_1_n_0_n;C1 Uadd_l_1_n_0_n " +
        en +
        "ain(mbs_atree_l_0_n_0_n), .bin(mbs_atree_l_0_n_1_n), .res(mbs_atree_l_1_n_0_n) );\n"
        "defparam Uadd_l_1_n_0_n.IN_WIDTH = 17;defparam Uadd_l_1_n_0_n.PIPE_DEPTH = 1;"
        "wire [17:0] mbs_atree_l_1_n_1_n;C1 Uadd_l_1_n_1_n " +
        en +
        "ain(mbs_atree_l_0_n_2_n), .bin(17'd0), .res(mbs_atree_l_1_n_1_n) );\n"
        "defparam Uadd_l_1_n_1_n.IN_WIDTH = 17;defparam Uadd_l_1_n_1_n.PIPE_DEPTH = 1;\n"
        "wire [18:0] mbs_atree_l_2_n_0_n;C2 Uadd_l_2_n_0_n " +
        en +
        "ain(mbs_atree_l_1_n_0_n), .bin(mbs_atree_l_1_n_1_n), .res(mbs_atree_l_2_n_0_n) );\n"
        "defparam Uadd_l_2_n_0_n.IN_WIDTH = 18;defparam Uadd_l_2_n_0_n.PIPE_DEPTH = 1;\n"
        "wire [18:0] mbs_atree_res;assign mbs_atree_res=mbs_atree_l_2_n_0_n;";
    EXPECT_EQ(t, want);
    EXPECT_EQ(g.get_result_width(), 19);
}

TEST(TapemitTree, EdgeCases)
{
    std::string t;
    tree_gen one = named(1, 8, 1);
    one.set_ports2("ain", "bin", "res");
    ASSERT_TRUE(one.gen_tree2_plain(t));
    // The only level is also the last one, so it takes the final cell C2 and not the level 0 cell
    // C0. The lone input is still added to zero, which gives the 9-bit result.
    EXPECT_NE(t.find("C2 Uadd_l_0_n_0_n (.clk(clk), .ain(x_0_n), .bin(8'd0), .res("),
              std::string::npos);
    EXPECT_NE(t.find("assign mbs_atree_res=mbs_atree_l_0_n_0_n;"), std::string::npos);
    EXPECT_EQ(one.get_result_width(), 9);

    t.clear();
    tree_gen two = named(2, 8, 1);
    two.set_ports2("ain", "bin", "res");
    ASSERT_TRUE(two.gen_tree2_nogce(t));
    // Two inputs fill the single adder, so no zero operand may appear.
    EXPECT_EQ(t.find("'d0"), std::string::npos);

    // Three inputs per adder, ports in the order a, c, b.
    t.clear();
    // Four inputs make two adders, the second padded with two zeros, and a final adder padded with
    // one. Widths go from 8 to 10 to 12 bits.
    tree_gen three = named(4, 8, 2);
    ASSERT_TRUE(three.gen_tree3(t));
    EXPECT_NE(t.find(".ain(x_0_n), .cin(x_1_n), .bin(x_2_n), .res(mbs_atree_l_0_n_0_n)"),
              std::string::npos);
    EXPECT_NE(t.find(".ain(x_3_n), .cin(8'd0), .bin(8'd0), .res(mbs_atree_l_0_n_1_n)"),
              std::string::npos);
    EXPECT_NE(t.find(".ain(mbs_atree_l_0_n_0_n), .cin(mbs_atree_l_0_n_1_n), .bin(10'd0)"),
              std::string::npos);
    EXPECT_NE(t.find("wire [11:0] mbs_atree_res;"), std::string::npos);
    EXPECT_EQ(three.get_result_width(), 12);

    // Growth 0 keeps the input width on every level.
    t.clear();
    // Six inputs take 3, 2 and 1 adders, so level 2 is the last and would show any growth that had
    // built up.
    tree_gen flat = named(6, 10, 0);
    flat.set_ports2("ain", "bin", "res");
    ASSERT_TRUE(flat.gen_tree2(t));
    EXPECT_EQ(t.find("IN_WIDTH = 11"), std::string::npos);
    EXPECT_NE(t.find("Uadd_l_2_n_0_n.IN_WIDTH = 10;"), std::string::npos);

    // gen_tree223 with one or two inputs has one two-input level.
    for (int n : {1, 2}) {
        t.clear();
        tree_gen g = named(n, 8, 2);
        ASSERT_TRUE(g.gen_tree223(t));
        // The configured growth is 2, yet a two-input level adds one bit: 8 + 1 = 9.
        EXPECT_EQ(g.get_result_width(), 9);
        EXPECT_NE(t.find(".ain(x_0_n), .bin("), std::string::npos);
        EXPECT_NE(t.find("wire [8:0] mbs_atree_res;"), std::string::npos);
        t.clear();
        ASSERT_TRUE(g.gen_tree3(t)); // the configured growth is back
        // Level 0 is now 8 + 2 = 10 bits wide, from the same generator object.
        EXPECT_NE(t.find("wire [9:0] mbs_atree_l_0_n_0_n;"), std::string::npos);
    }

    // No inputs: refused, nothing written.
    t.clear();
    tree_gen none = named(0, 8, 1);
    EXPECT_FALSE(none.gen_tree2(t));
    EXPECT_FALSE(none.gen_tree23(t));
    // Both refused calls share this string, so text from either would fail here.
    EXPECT_EQ(t, "");
    EXPECT_EQ(tree_gen::ceil_log2(1), 0);
    // 5 lies between 4 and 8 and rounds up to 3, while the exact power 8 stays at 3.
    EXPECT_EQ(tree_gen::ceil_log2(5), 3);
    EXPECT_EQ(tree_gen::ceil_log2(8), 3);
}
