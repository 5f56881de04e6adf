// Tapped delay lines, the set delay, the serial pre-adders, the
// active-tap list and the zero file.
#include "support.h"

#include "netlist/struct_writer_fir.h"

#include <gtest/gtest.h>

using namespace tapemit_test;

namespace {

// Checks the Verilog that struct_writer_fir writes for delay lines by searching the netlist for
// exact pieces of text. A test builds a core with taps_core, changes the fields it is about, and
// gives it to delay_text, which opens, writes and closes the netlist and returns its text. The
// scratch directory belongs to the test and not to the helper, so lp_zero.hex can still be
// examined beside the netlist afterwards. The writer is passed by reference, which lets tests also
// check the state a run leaves in it, such as the input width and the active-tap lists.
bool has(const std::string &text, const std::string &piece)
{
    return text.find(piece) != std::string::npos;
}

// The delay-line text of a core writer in d (the netlist is closed).
std::string delay_text(struct_writer_fir &w, const scratch_dir &d)
{
    // Set before any writing, since the tests look for lp_zero.hex in this same directory.
    w.directory = d.path() + "/";
    w.open_netlist_file(d / "lp_st.v");
    EXPECT_TRUE(w.write_delay_lines());
    // Closing comes before reading, so that the whole text is in the file; it also ends the
    // temporary widening of in_bit_width in symmetric serial cores.
    EXPECT_TRUE(w.close_netlist_file());
    return read_file(d / "lp_st.v");
}

// Gives 8-bit input and a 20-bit accumulator. In the cases below, store code 0 yields logic cells,
// while 3, 4 and 6 can yield memories.
struct_writer_fir taps_core(int arch, int n, int store_code)
{
    struct_writer_fir w = small_core(arch, 8, 20);
    w.set_num_taps(n);
    // Coefficients of 1 keep every tap active; ActiveTaps replaces them to get zeros.
    w.coef.assign(size_t(n), 1);
    w.data_store_code = store_code;
    return w;
}

} // namespace

TEST(TapemitDelayLine, SetDelay)
{
    // In the parallel cases (arch 3) FINE_DELAY is the channel count less one, plus one for
    // symmetry: 0, 1 and 2 here. In the serial cases (arch 1) it follows symmetry alone, so three
    // channels still give 1.
    struct set_case {
        int arch, ch, sym;
        const char *want;
        // Only the first case turns this off, which selects the plain delay cell without an
        // enable.
        int ctrl = 1; // ctrl_flag
    } cases[] = {
        {3, 1, 0,
         "delay coef_set_reg(.clk(clk),.data_in(coef_set),.data_out(coef_set_dly));\n"
         "defparam coef_set_reg.IN_WIDTH = COEF_SET_WIDTH;\ndefparam coef_set_reg.STORE_CELL = COEF_SET_WIDTH;\n",
         0},
        // With a clock enable the set waits for it, as the line does.
        {3, 1, 0,
         "delay_trig_cen coef_set_reg(.clk(clk),.gclk_en(clk_en),.enable(1'b1), .data_in(coef_set),"
         ".data_out(coef_set_dly));\ndefparam coef_set_reg.IN_WIDTH = COEF_SET_WIDTH;\n"
         "defparam coef_set_reg.WHOLE_DELAY = 1;\ndefparam coef_set_reg.FINE_DELAY = 0;\n"},
        {3, 1, 1,
         "delay_trig_cen coef_set_reg(.clk(clk),.gclk_en(clk_en),.enable(1'b1), .data_in(coef_set),"
         ".data_out(coef_set_dly));\ndefparam coef_set_reg.IN_WIDTH = COEF_SET_WIDTH;\n"
         "defparam coef_set_reg.WHOLE_DELAY = 1;\ndefparam coef_set_reg.FINE_DELAY = 1;\n"},
        {1, 1, 0,
         ".enable(pre_rdy), .data_in(coef_set),.data_out(coef_set_dly));\n"
         "defparam coef_set_reg.IN_WIDTH = COEF_SET_WIDTH;\n"
         "defparam coef_set_reg.WHOLE_DELAY = 1;\ndefparam coef_set_reg.FINE_DELAY = 0;\n"},
        {1, 1, 1,
         "defparam coef_set_reg.WHOLE_DELAY = 1;\ndefparam coef_set_reg.FINE_DELAY = 1;\n"},
        {1, 3, 1,
         "defparam coef_set_reg.WHOLE_DELAY = 1;\ndefparam coef_set_reg.FINE_DELAY = 1;\n"},
        {3, 3, 0,
         "defparam coef_set_reg.WHOLE_DELAY = 1;\ndefparam coef_set_reg.FINE_DELAY = 2;\n"},
    };
    for (const set_case &c : cases) {
        scratch_dir d;
        struct_writer_fir w = taps_core(c.arch, 4, 0);
        // The delayed set signal exists only with more than one set; the single-set core after the
        // loop must not mention it.
        w.set_num_sets(2);
        w.num_ch = c.ch;
        w.coef_symmetry = c.sym;
        w.ctrl_flag = c.ctrl;
        EXPECT_TRUE(has(delay_text(w, d), c.want))
            << c.arch << " " << c.ch << " " << c.sym << " " << c.ctrl;
    }
    scratch_dir d;
    struct_writer_fir one = taps_core(3, 4, 0);
    EXPECT_FALSE(has(delay_text(one, d), "coef_set_dly"));
    // Serial: the set follows its sample, whatever the sample width.
    struct_writer_fir two = taps_core(1, 4, 0);
    // A 2-bit sample must give the same delays as the 8-bit symmetric serial case in the table.
    two.in_bit_width = 2;
    two.coef_symmetry = 1;
    two.set_num_sets(2);
    EXPECT_TRUE(
        has(delay_text(two, d), "WHOLE_DELAY = 1;\ndefparam coef_set_reg.FINE_DELAY = 1;\n"));
}

TEST(TapemitDelayLine, ParallelLine)
{
    {
        // AUTO with two channels: registers, two per tap.
        scratch_dir d;
        // Samples of the two channels alternate, so each tap needs two registers in a row:
        // data_in, tdl_0_ch_0_n, tdl_0_n, tdl_1_ch_0_n. Neighbouring taps then hold samples of the
        // same channel.
        struct_writer_fir w = taps_core(3, 2, 6);
        w.num_ch = 2;
        const std::string t = delay_text(w, d);
        EXPECT_TRUE(has(t, "wire [7:0] tdl_0_n;\nwire [7:0] tdl_0_ch_0_n;\nwire [7:0] tdl_1_n;\n"));
        EXPECT_TRUE(
            has(t, "tdl_da_lc Uch_0_n_0_n(.clk(clk), .clk_en(rdy_int & clk_en),.data_in(data_in), "
                   ".data_out(tdl_0_ch_0_n) );\n"));
        EXPECT_TRUE(has(
            t, "tdl_da_lc Utdldalc0n (.clk(clk), .clk_en(rdy_int & clk_en),.data_in(tdl_0_ch_0_n), "
               ".data_out(tdl_0_n) );\n"));
        EXPECT_TRUE(has(t, ".data_in(tdl_0_n), .data_out(tdl_1_ch_0_n) );\n"));
        // Code 6 stays with registers at two channels and so needs no zero file; the three-channel
        // cases below turn the same code into memories.
        EXPECT_FALSE(has(t, "msft_mem"));
        EXPECT_FALSE(file_exists(d / "lp_zero.hex"));
    }
    {
        // Logic cells take the reset; interpolation holds the input.
        scratch_dir d;
        // Unlike the AUTO registers above, these cells have a reset port, and the first one reads
        // data_in_delayed_w in place of data_in.
        struct_writer_fir w = taps_core(3, 1, 0);
        w.rate_factor = 2;
        w.rate_mode = 1;
        const std::string t = delay_text(w, d);
        EXPECT_TRUE(has(t, "defparam Uch_par_interp.WIDTH = DATA_WIDTH;\n"));
        EXPECT_TRUE(has(t, "tdl_da_lc Utdldalc0n (.clk(clk), .clk_en(rdy_int & clk_en),.rst(rst),"
                           ".data_in(data_in_delayed_w), .data_out(tdl_0_n) );\n"));
    }
    struct mem_case {
        int code;
        const char *core;
    } mems[] = {{6, "AUTO"}, {3, "M4K"}, {4, "AUTO"}};
    for (const mem_case &m : mems) {
        // Three channels: one memory per tap, loading the zero file.
        scratch_dir d;
        struct_writer_fir w = taps_core(3, 2, m.code);
        w.num_ch = 3;
        // LENGTH equals the three channels, which takes 2 address bits. The zero file has one
        // record per word, each ending in a two's complement checksum: in the second, byte count 1
        // plus address 1 is 2, giving fe.
        const std::string t = delay_text(w, d);
        EXPECT_TRUE(has(
            t, "msft_mem tdl_ff_1_n(.rst(rst), .clk(clk), .clk_en(clk_en), .we(data_ld),"
               ".data_in(tdl_0_n),.data_out(tdl_1_n));\ndefparam tdl_ff_1_n.WIDTH = 8;\n"
               "defparam tdl_ff_1_n.LENGTH = 3;\ndefparam tdl_ff_1_n.ADDR_WIDTH = 2;\n"
               "defparam tdl_ff_1_n.READ_ST = 3;\ndefparam tdl_ff_1_n.MEM_CORE = \"" +
                   std::string(m.core) + "\";\ndefparam tdl_ff_1_n.INIT_FILE = \"lp_zero.hex\";\n"))
            << m.code;
        // The file the cells name exists, M-RAM included: C words of W bits.
        EXPECT_EQ(read_file(d / "lp_zero.hex"),
                  ":0100000000ff\n:0100010000fe\n:0100020000fd\n:00000001ff\n")
            << m.code;
    }
}

TEST(TapemitDelayLine, SerialLine)
{
    // Tap 0 is the undelayed input, so n taps need n - 1 delayed bits, at most 36 to a block. With
    // 37 taps the last one is bit 35 of block 0; with 38 it is bit 0 of block 1.
    struct block_case {
        int n, code, blocks;
        const char *cell, *last_assign;
    } cases[] = {
        {5, 6, 1, "eab_tdl_doro", "assign ser_dat_4_n = tdl_data_0_n[3];\n"},
        {37, 3, 1, "eab_tdl_doro", "assign ser_dat_36_n = tdl_data_0_n[35];\n"},
        {38, 3, 2, "eab_tdl_doro", "assign ser_dat_37_n = tdl_data_1_n[0];\n"},
        {4, 4, 1, "eab_tdl_doro_mram", "assign ser_dat_3_n = tdl_data_0_n[2];\n"},
        {4, 0, 1, "lc_tdl_doro_cen", "assign ser_dat_3_n = tdl_data_0_n[2];\n"},
    };
    for (const block_case &c : cases) {
        scratch_dir d;
        struct_writer_fir w = taps_core(1, c.n, c.code);
        const std::string t = delay_text(w, d);
        SCOPED_TRACE(testing::Message() << "taps " << c.n << " code " << c.code);
        // The ser_eab wires are numbered from 0, the input of the first block, up to the block
        // count, so one more than that must not appear.
        EXPECT_TRUE(has(t, "wire ser_eab_" + std::to_string(c.blocks) + "_n;\n"));
        EXPECT_FALSE(has(t, "wire ser_eab_" + std::to_string(c.blocks + 1) + "_n;\n"));
        EXPECT_TRUE(has(t, std::string(c.cell) + " Utdl_0_n (\n"));
        EXPECT_TRUE(has(t, c.last_assign));
        EXPECT_TRUE(has(t, "assign ser_dat_0_n = ser_eab_0_n; \n"));
        // One channel of 8-bit samples sent bit by bit needs 8 steps of delay per tap, hence 3
        // address bits.
        EXPECT_TRUE(has(t, "defparam Utdl_0_n.DEPTH = 8;\ndefparam Utdl_0_n.DEPTH_ADDR = 3;\n"));
        // Code 4 names a memory core but loads no file here, whereas in the parallel line it does
        // load the zero file.
        const bool memory_file = c.code != 0 && c.code != 4;
        EXPECT_EQ(has(t, "INIT_FILE"), memory_file);
        EXPECT_EQ(has(t, "MEM_CORE"), c.code != 0);
        EXPECT_EQ(has(t, "  .rst(rst),\n"), c.code == 0);
        EXPECT_EQ(file_exists(d / "lp_zero.hex"), memory_file);
        EXPECT_EQ(w.in_bit_width, 8);
    }
    // Block depth C*W' words of BW bits: 8 records of 36 bits (5 bytes).
    scratch_dir d;
    struct_writer_fir w = taps_core(1, 37, 3);
    delay_text(w, d);
    const std::string zero = read_file(d / "lp_zero.hex");
    // Searching backwards from position 0 makes this a test of how the file starts. The checksum
    // fb is the two's complement of the byte count 5.
    EXPECT_EQ(zero.rfind(":05000000"
                         "0000000000"
                         "fb\n:05000100",
                         0),
              0u);
    // The last 34 characters are the record for address 7 (22 with its newline) and the end record
    // (12). Address 7 shows there are 8 words; 5 + 7 = 12 gives f4.
    EXPECT_EQ(zero.substr(zero.size() - 34), ":05000700"
                                             "0000000000"
                                             "f4\n:00000001ff\n");
}

TEST(TapemitDelayLine, SerialSymmetricPreAdders)
{
    scratch_dir d;
    // Seven taps fold into four pre-adders. Tap k is bit k - 1 of the delay data, so the pairs are
    // taps 0 and 6, 1 and 5, 2 and 4, and the middle tap 3 is added to a constant 0.
    struct_writer_fir w = taps_core(1, 7, 3);
    w.coef_symmetry = 1;
    const std::string t = delay_text(w, d);
    // The sign bit is repeated so that a sum of two samples fits: -128 + -128 = -256 needs 9 bits.
    // The depth becomes 9 as well, which takes 4 address bits.
    EXPECT_TRUE(has(t, "assign data_ee = {data_in[DATA_WIDTH -1],data_in}; \n"));
    EXPECT_TRUE(has(t, "defparam Utdl_0_a.WIDTH = 9;\n"));
    EXPECT_TRUE(has(
        t,
        "defparam Utdl_0_n.DEPTH = 9;\ndefparam Utdl_0_n.DEPTH_ADDR = 4;\ndefparam Utdl_0_n.WIDTH = 9;\n"));
    EXPECT_TRUE(has(
        t, "sym_add_ser_cen sym_0_n(.gclk_en(clk_en), .rst(sym_rst), .clk(clk),.a_in(ser_eab_0_n),"
           ".b_in(tdl_data_0_n[5]),.data_out(ser_dat_0_n));\ndefparam sym_0_n.DATA_WIDTH = 1;\n"));
    EXPECT_TRUE(has(t, ".a_in(tdl_data_0_n[0]),.b_in(tdl_data_0_n[4]),.data_out(ser_dat_1_n));\n"));
    EXPECT_TRUE(has(t, ".a_in(tdl_data_0_n[1]),.b_in(tdl_data_0_n[3]),.data_out(ser_dat_2_n));\n"));
    EXPECT_TRUE(has(
        t,
        "sym_add_ser_cen sym_3_n(.gclk_en(clk_en), .clk(clk), .rst(sym_rst),.a_in(tdl_data_0_n[2]),"
        ".b_in(1'b0),.data_out(ser_dat_3_n));\n"));
    // The pre-adders drive the ser_dat wires here, so a plain assignment would be a second driver.
    EXPECT_FALSE(has(t, "assign ser_dat_"));
    // The widened word lasts until the module is closed.
    EXPECT_EQ(w.in_bit_width, 8);

    scratch_dir d2;
    // Four taps make two pairs, so sym_2_n must be absent. Symmetry 2 selects subtracters,
    // unsigned data is widened with a 0, and ctrl_flag 0 ties the enable to 1.
    struct_writer_fir a = taps_core(1, 4, 0);
    a.coef_symmetry = 2;
    a.data_unsigned = 1;
    a.ctrl_flag = 0;
    const std::string u = delay_text(a, d2);
    EXPECT_TRUE(has(u, "assign data_ee = {1'b0,data_in}; \n"));
    EXPECT_TRUE(has(u, "sym_sub_ser_cen sym_1_n(.gclk_en(1'b1), "));
    EXPECT_FALSE(has(u, "sym_2_n"));
}

TEST(TapemitDelayLine, ActiveTaps)
{
    scratch_dir d;
    struct_writer_fir w = taps_core(3, 5, 0);
    w.coef = {3, 0, -2, 0, 7};
    // The returned text is ignored; the run is made for the tap lists it leaves in the writer. The
    // zeros at 1 and 3 drop out, and values and indices stay in step.
    delay_text(w, d);
    EXPECT_EQ(w.active_tap_count, 3);
    EXPECT_EQ(w.active_tap_values, (std::vector<int>{3, -2, 7}));
    EXPECT_EQ(w.active_tap_indices, (std::vector<int>{0, 2, 4}));
    // A tap that is zero in one set may be nonzero in another, so none is dropped. The values from
    // the single-set run must be gone after the rebuild.
    w.set_num_sets(2); // several sets: every tap, no values
    w.build_active_taps();
    EXPECT_EQ(w.active_tap_indices, (std::vector<int>{0, 1, 2, 3, 4}));
    EXPECT_TRUE(w.active_tap_values.empty());
}
