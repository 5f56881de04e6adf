// The Verilog test bench and the stimulus files it reads.

#include "report/testbench.h"

#include "coef/coef_gen.h"
#include "netlist/verilog_name.h"
#include "out_file.h"
#include "settings/para_read.h"

#include <algorithm>
#include <cmath>

namespace {

// Bits needed to count x values from 0, as log2 rounded up: 5 gives 3, 8 also gives 3. One value,
// like zero or a negative count, gives 0, so callers that need a non-empty Verilog range must
// clamp the result or skip the declaration.
int log2c(double x)
{
    return x <= 0 ? 0 : static_cast<int>(std::ceil(std::log(x) / std::log(2.0)));
}

// "always @(posedge <clk>)", "begin", the lines, "end".
std::string clocked(const std::string &head, const std::string &lines)
{
    // "end" is appended straight after lines, so the caller's text has to finish with a newline.
    return head + "\nbegin\n" + lines + "end\n";
}

std::string always_clk(const std::string &lines)
{
    return clocked("always @(posedge clk)", lines);
}

} // namespace

// Returns 0 to 32767 and advances state. The mask keeps the sequence the same whether unsigned
// long has 32 or 64 bits. Stimulus values and clock-enable gaps draw from one generator, so an
// added, dropped or reordered draw changes everything generated after it.
int tb_random::next()
{
    // A 32-bit linear congruential step; the draw is bits 16..30.
    state = (state * 1103515245UL + 12345UL) & 0xFFFFFFFFUL;
    return static_cast<int>((state >> 16) & 0x7FFF);
}

test_bench_gen::test_bench_gen(const para_read &para, const coef_gen &s) : p(para), store(s) {}

// Chooses between two sets of bench pieces: with the handshake the core is fed packets over
// dav/ena/sop/eop, otherwise it is fed through rdy_to_ld and done. Declarations, control, stream,
// port list and output must all branch on this same test to fit together.
bool test_bench_gen::handshake() const
{
    return p.rate_ctrl == RATE_CTRL_MRL;
}

// meridel_in and meridel_out name the roles of the streaming top's own
// interfaces: a master drives ena and reads dav, a slave drives dav and
// reads ena.  The bench is the other end of each link, so it feeds the
// core as a slave when the core's input is a master, and takes the
// results as a master when the core's output is a slave.
bool test_bench_gen::feeds_as_slave() const
{
    // Any setting other than MERIDEL_SLAVE counts as a master input here, whereas
    // takes_as_master() needs MERIDEL_SLAVE exactly.
    return p.meridel_in != MERIDEL_SLAVE;
}

bool test_bench_gen::takes_as_master() const
{
    return p.meridel_out == MERIDEL_SLAVE;
}

// Channels that the bench sees on one core. A polyphase core divides them by the factor: 8
// channels with factor 4 give 2. With 2 channels and factor 4 the integer division gives 0, which
// is raised to 1.
int test_bench_gen::tb_ch() const
{
    const int f = std::max(p.user_poly_fact, 1);
    return p.polyphase_core == 1 ? std::max(p.num_ch / f, 1) : std::max(p.num_ch, 1);
}

// True when the result has more bits than the 53 a double holds exactly. A 60-bit result trimmed
// by 4 and 2 bits leaves 54 and takes the integer path; trimmed by 4 and 3 it leaves 53 and stays
// a real. The choice sets both the declared types and the print format, so both must ask here.
bool test_bench_gen::exact_results() const
{
    const long long bits = p.out_full_chk == 1
                               ? p.fir_bit_width
                               : (long long)p.fir_bit_width - p.out_lose_msb - p.out_lose_lsb;
    return bits > 53;
}

// Largest positive input value. 8 bits give 255 for DATA_USN and 127 for every other type, which
// gives up one bit for the sign.
int test_bench_gen::amplitude() const
{
    const int bits = p.data_type == DATA_USN ? p.in_bit_width : p.in_bit_width - 1;
    return static_cast<int>(std::pow(2.0, bits)) - 1;
}

// Event header for the blocks that drive the reload stream. clk2 may be named only where the
// control piece declares it, which takes arch_reload_coef_sgl_clock at 0 and arch_reload_coef at
// 1.
std::string test_bench_gen::load_clock() const
{
    // Coefficients in logic cells are shifted in on the core's own clock:
    // such a core has no reload clock to take a stream on clk2.
    if (p.arch_reload_coef_sgl_clock == 1 || p.arch_coef_store <= 0)
        return "always @(posedge clk)";
    return "always @(posedge clk2)";
}

// Has to run before the pieces that write Verilog: it fills z, from which they take their lengths
// and counts, and it makes its random draws ahead of those for the clock-enable gaps.
void test_bench_gen::write_stimulus_files()
{
    z = tb_stimulus_sizes(p, store);
    const int f = std::max(p.user_poly_fact, 1);
    // This channel count is divided on user_poly_type and poly_type, while tb_ch() goes by
    // polyphase_core, so the two can differ for one setup.
    const int ch =
        std::max((p.user_poly_type > 0 && p.poly_type == 0) ? p.num_ch / f : p.num_ch, 1);
    const int A = amplitude();
    const std::string stem = p.base_path() + "_data_in";

    // Pads a block to data_len lines, the number the bench reads back. With 3 lead zeros, data_len
    // 8 and a block of 2 values it writes 3 zeros, the 2 values and 3 more zeros. A block that is
    // too long is cut at data_len.
    auto write = [&](const std::string &path, const std::vector<long long> &block) {
        out_file o(path);
        int lines = 0;
        for (; lines < z.lead_zeros; ++lines)
            o << "0\n";
        for (size_t i = 0; i < block.size() && lines < z.data_len; ++i, ++lines)
            o << block[i] << '\n';
        for (; lines < z.data_len; ++lines)
            o << "0\n";
        o.close();
    };

    // One impulse per channel, each of a different height so that the channels can be told apart
    // in the results. For user_poly_type 2 every channel takes f samples in a row, of which only
    // the first is non-zero: f = 3 and ch = 2 give 1 0 0 2 0 0, or with is_reg_test 1 and A = 127,
    // 127 0 0 126 0 0.
    std::vector<long long> imp;
    const int imp_len = p.user_poly_type == 2 ? f * ch : ch;
    for (int k = 0; k < imp_len; ++k) {
        const bool carries = p.user_poly_type != 2 || k % f == 0;
        const int c = p.user_poly_type == 2 ? k / f : k;
        imp.push_back(!carries ? 0 : p.is_reg_test == 1 ? A - c : c + 1);
    }
    // The suffix follows the same is_reg_test test as data_file_name in write_tb_declarations();
    // change one without the other and the bench opens a file that was not written.
    write(stem + (p.is_reg_test == 0 ? ".txt" : "_imp.txt"), imp);
    if (p.is_reg_test != 1)
        return;

    // A constant level per channel, each held for f samples before the next channel's turn. With f
    // = 2, ch = 2 and A = 127 the block runs 127 127 126 126 127 127 and so on.
    std::vector<long long> step;
    for (int k = 0, c = 0; k < 250; ++k) {
        step.push_back(A - c);
        if ((k + 1) % f == 0 && ++c == ch)
            c = 0;
    }
    write(stem + "_stp.txt", step);

    // Types other than DATA_SGN scale one draw to 0..A. DATA_SGN takes its value from a second
    // draw centred on zero, so it uses 500 draws for the 250 values instead of 250. That count
    // also decides which draws the clock-enable gaps get.
    std::vector<long long> rnd;
    for (int k = 0; k < 250; ++k) {
        const int r = rng.next();
        long long v;
        if (p.data_type != DATA_SGN) {
            v = static_cast<long long>(r * static_cast<double>(A) / 32767.0);
        } else {
            const int r2 = rng.next();
            v = static_cast<long long>((r2 - 16383.5) * A / 32767.0);
        }
        // Keeps the first value after the lead zeros from being zero.
        if (k == 0 && v == 0)
            v = A;
        rnd.push_back(v);
    }
    write(stem + "_rnd.txt", rnd);
}

// Only notes the path and empties the buffer. The pieces append to tb in memory, and the disk is
// not touched until close_tb_file().
void test_bench_gen::open_tb_file(const std::string &path, const std::string &base)
{
    file_path = path;
    base_name = base;
    tb.str("");
}

void test_bench_gen::write_tb_header()
{
    // The time unit set here is 100 ps, so a delay of #50 is 5 ns and a clock toggling on it has a
    // 10 ns period.
    tb << "\n// Ondrel FIR Varnook ver 3.3.1 Verilog HDL Testbench\n`timescale 100 ps / 100 ps\n\nmodule "
       << verilog_ident("tb_" + base_name) << ";\n\n";
}

// Besides writing text, this sets coef_set_width, coef_addr_width and num_out. The parameters
// declared here are used by name in the later pieces, so it must come before them.
void test_bench_gen::write_tb_declarations()
{
    const int ch = tb_ch();
    const bool reload = p.arch_reload_coef == 1;
    const bool sets = z.num_sets > 1;
    const int f = std::max(p.user_poly_fact, 1);
    coef_set_width = log2c(z.num_sets);
    // A single set needs 0 bits by log2c; the width is raised to 1 so that it stays usable in a
    // range.
    if (coef_set_width == 0)
        coef_set_width = 1;
    coef_addr_width = log2c(static_cast<double>(z.num_coef_in));
    // Results expected for one pass through the data. With data_len 400 and f = 4, type 2 gives
    // 100, type 1 gives 1600 and the rest 400. With several sets the plain bench uses this number
    // to switch result files.
    num_out = p.user_poly_type == 2   ? z.data_len / f
              : p.user_poly_type == 1 ? z.data_len * f
                                      : z.data_len;
    // The bench reads the impulse file that this run wrote.
    const std::string data_file =
        base_name + (p.is_reg_test == 0 ? "_data_in.txt" : "_data_in_imp.txt");
    // The file names are Verilog strings: a '\' or '"' of the name is
    // escaped there.
    const std::string b = verilog_string(base_name);
    tb << "parameter data_file_name = \"" << verilog_string(data_file) << "\" ;\n"
       << "parameter output_file_name = \"" << b << "_result.txt\" ;\n";
    if (reload)
        tb << "parameter coef_file_name = \"" << b << "_coef_in.txt\" ;\n";
    // File parameters are numbered from 1 but channel arrays and identifiers from 0, so
    // ch1_input_name belongs to channel0_in.
    if (ch > 1)
        for (int k = 1; k <= ch; ++k)
            tb << "parameter ch" << k << "_input_name = \"" << b << "_data_in_ch" << k
               << ".txt\" ;\n"
               << "parameter ch" << k << "_output_name = \"" << b << "_result_ch" << k
               << ".txt\" ;\n";
    // A full-width result is not trimmed, whatever the lose settings hold.
    const bool full = p.out_full_chk == 1;
    tb << "parameter DATA_WIDTH = " << p.in_bit_width << ";\n"
       << "parameter MSB_RM = " << (full ? 0 : p.out_lose_msb) << ";\n"
       << "parameter LSB_RM = " << (full ? 0 : p.out_lose_lsb) << ";\n"
       << "parameter ACCUM_WIDTH = " << p.fir_bit_width << ";\n";
    if (sets)
        tb << "parameter COEF_SET_WIDTH = " << coef_set_width << ";\n";
    // The ch > 1 guard keeps CH_WIDTH at 1 or more; 3 channels give 2 bits.
    if (ch > 1)
        tb << "parameter CH_WIDTH = " << log2c(ch) << ";\n";
    if (reload)
        tb << "parameter NUM_COEF_IN = " << z.num_coef_in << ";\n"
           << "parameter COEF_WIDTH = " << p.coef_mem_width << ";\n"
           << "parameter COEF_ADDR_WIDTH = " << coef_addr_width << ";\n";
    // Packet length for the handshake pieces, which compare data_cnt with DATA_LEN-2 and
    // DATA_LEN-1 to end a packet.
    if (handshake())
        tb << (p.device_family == 1 || p.device_family == 8 ? "parameter DATA_LEN = 64;\n"
                                                            : "parameter DATA_LEN = 16;\n");
    tb << "parameter ENDDAT = " << z.data_len - 1 << " ;\n"
       << "parameter NUM_OUT = " << num_out << " ;\n\n";

    // data_addr_cnt starts at -1 when the bench feeds as a slave, because there the ena_i that
    // opens a packet also steps the address; the step to 0 puts data[0] on the first word. In the
    // other cases the first word is shown before any step, so the count starts at 0.
    tb << "wire [ACCUM_WIDTH - MSB_RM - LSB_RM -1:0] fir_res;\n"
       << "integer data_addr_cnt;\n"
       << (handshake() && feeds_as_slave() ? "initial data_addr_cnt = -1;\n"
                                           : "initial data_addr_cnt = 0;\n")
       << "wire done;\nwire rdy_to_ld;\n";
    if (reload && p.arch_coef_store == 0)
        tb << "wire coef_ld;\n";
    if (sets)
        tb << "integer coef_set_cnt;\ninitial\ncoef_set_cnt = 0;\n"
           << "reg [COEF_SET_WIDTH -1 :0] coef_set;\ninitial\ncoef_set <= 0;\n";
    tb << "integer data[0:ENDDAT];\ninteger data_file;\n";
    // The reload words are as wide as the core's reload input: an integer
    // array cut those wider than 32 bits.
    if (reload)
        tb << "integer coef_file;\nreg [COEF_WIDTH-1:0] coef[0:NUM_COEF_IN];\n";
    tb << "integer i,j;\n";
    if (ch > 1) {
        tb << "wire [CH_WIDTH -1 :0] input_ch_id;\nwire [CH_WIDTH -1 :0] output_ch_id;\n";
        // An interpolating channel delivers up to NUM_OUT results, more
        // than it has samples; results are kept as the reals they are
        // converted to, since an integer cuts those wider than 32 bits.
        for (int k = 0; k < ch; ++k)
            tb << "integer channel" << k << "_in[0:ENDDAT];\n"
               << (exact_results() ? "reg signed [ACCUM_WIDTH - MSB_RM - LSB_RM : 0]" : "real")
               << " channel" << k << "_out[0:NUM_OUT];\n";
        tb << "integer sample_in_count[0:ENDDAT];\ninteger sample_out_count[0:ENDDAT];\n"
           << "initial\nbegin\n    for (i=0;i<" << ch << ";i=i+1)\n    begin\n"
           << "\tsample_in_count[i] <= 0;\n\tsample_out_count[i] <= 0;\n    end\nend\n";
        for (int k = 1; k <= ch; ++k)
            tb << "integer f_in_id" << k << ";\ninteger f_out_id" << k << ";\n";
    }
    // Signals the bench drives are reg and those the core drives are wire. Which end drives dav
    // and ena depends on the role, so these declarations must agree with the always blocks written
    // for the same role.
    if (handshake()) {
        tb << (feeds_as_slave() ? "reg dav_i;\nwire ena_i;\n" : "wire dav_i;\nreg ena_i;\n")
           << "reg sop_i;\nreg eop_i;\nreg err_i;\nwire dav_o;\n"
           << (takes_as_master() ? "reg  ena_o;\n" : "wire ena_o;\n")
           << "wire sop_o;\nwire eop_o;\nwire err_o;\n";
    }
    tb << "\n";
}

// Draws three windows in which clk_en will be low, measured in cnt_clks, then writes clocks and
// reset for the plain bench. The handshake bench also needs the windows, so the early return comes
// after the draws.
void test_bench_gen::write_tb_control()
{
    // The gaps are drawn for every bench, after the random stimulus.
    const long long q = static_cast<long long>(z.data_len) * p.clocks_per_input / 3;
    const double a = rng.next() * static_cast<double>(q) / 32767.0;
    const double b = rng.next() * static_cast<double>(q) / 32767.0;
    // The two draws are put in order so that the window cannot end before it starts.
    if (a < b) {
        gap_start[0] = static_cast<int>(a) + z.lead_zeros;
        gap_end[0] = static_cast<int>(b) + z.lead_zeros;
    } else {
        gap_start[0] = static_cast<int>(b);
        gap_end[0] = static_cast<int>(a);
    }
    // Moves the first window later by the reload length when coefficients are shifted into logic
    // cells. The later windows are placed relative to its end, so they move with it.
    if (p.arch_coef_store == 0 && p.arch_reload_coef == 1) {
        const int shift = static_cast<int>(z.num_coef_in) + z.lead_zeros;
        gap_start[0] += shift;
        gap_end[0] += shift;
    }
    // The one draw serves as both the distance from the previous window and the length of the new
    // one, so windows cannot overlap. If the first ends at 100 and the draws are 20 and 30, the
    // others are 120 to 140 and 170 to 200.
    const int c = static_cast<int>(rng.next() * static_cast<double>(q) / 32767.0);
    gap_start[1] = gap_end[0] + c;
    gap_end[1] = gap_start[1] + c;
    const int d = static_cast<int>(rng.next() * static_cast<double>(q) / 32767.0);
    gap_start[2] = gap_end[1] + d;
    gap_end[2] = gap_start[2] + d;

    // The handshake bench declares its clocks and reset in its own control
    // piece, which also takes the clock enable and start below.
    if (handshake())
        return;
    tb << "//Generate control circuit\nreg clk;\nreg clk_en;\ninitial clk = 0;\nalways\n  #50 clk <= ~clk;\n";
    // clk2 exists only for a reload with its own clock. It toggles on #40 against #50 for clk, so
    // the two edges drift against each other.
    if (p.arch_reload_coef_sgl_clock == 0 && p.arch_reload_coef == 1)
        tb << "reg clk2;\ninitial clk2 = 0;\nalways\n  #40 clk2 <= ~clk2;\n";
    tb << "integer cnt_clks;\n// keep track of clocks\ninitial cnt_clks = 0;\nalways @(posedge clk)\n"
          "  cnt_clks <= cnt_clks + 1'b1;\n\n";
    write_clock_enable();
    // The core is held in reset from time zero until cnt_clks reaches 5. start is set by the first
    // clock that sees the reset and is never cleared, so it means that a reset has been seen, not
    // that it has ended.
    tb << "\n// rest Unit under test\nreg rst_uut;\ninitial rst_uut = 1;\n"
       << always_clk(
              "  if (cnt_clks < 5 ) rst_uut <= 1'b1;\n  else               rst_uut <= 1'b0;\n")
       << "reg start;\ninitial start <= 0;\n"
       << always_clk("if (rst_uut == 1'b1) start <= 1; \n") << "\n";
}

// Needs the windows from write_tb_control(). Both comparisons are strict, so a window of 120 to
// 140 acts on counts 121 to 139, and one of zero length does nothing. With arch_no_ctrl set the
// enable stays high, in step with the port list, which then leaves out clk_en.
void test_bench_gen::write_clock_enable()
{
    tb << "initial clk_en = 1;\nalways @(posedge clk)\n";
    if (p.arch_no_ctrl != 0)
        tb << "clk_en = 1'b1;\n";
    else
        tb << "begin\n\tif(cnt_clks >" << gap_start[0] << "&& cnt_clks<" << gap_end[0]
           << ")  clk_en <= 1'b0;\n"
           << "\telse if(cnt_clks >" << gap_start[1] << " && cnt_clks<" << gap_end[1]
           << ")  clk_en <= 1'b0;\n"
           << "\telse if(cnt_clks >" << gap_start[2] << "&& cnt_clks<" << gap_end[2]
           << ") clk_en <= 1'b0;\n"
           << "\telse\t\t\t\t\tclk_en <= 1'b1;\nend\n";
}

// count_line must be a bare for header over j, since the $fscanf line that follows becomes its
// body. Counting j to ENDDAT reads data_len values, as many as the stimulus writer puts in the
// file.
void test_bench_gen::write_reading_block(const char *count_line)
{
    tb << "initial\n    begin\n    data_file = $fopen(data_file_name,\"r\");\n"
       << count_line
       << "\t\ti = $fscanf(data_file, \"%d\", data[j]);\n    $fclose(data_file);\nend\n";
}

// The address moves only when the core asks for data, clk_en is high and the reset is over.
// data_value is registered, so a sample appears one clock after the rdy_to_ld that called for it.
void test_bench_gen::write_tb_data_stream()
{
    const int f = std::max(p.user_poly_fact, 1);
    tb << "// generate input data stream\n";
    std::string addr =
        "  if (rst_uut == 1'b1)\tdata_addr_cnt <= 0;\n"
        "  else if (rdy_to_ld == 1'b1 && clk_en == 1'b1 && rst_uut == 1'b0 && start == 1'b1)\n"
        "  begin\n    if (data_addr_cnt != ENDDAT) data_addr_cnt <= data_addr_cnt + 1'b1;\n";
    // With one set the address stops at ENDDAT. With more it wraps to 0 and coef_set_cnt counts
    // the passes, which is what later ends the simulation.
    if (z.num_sets == 1)
        addr += "    else                         data_addr_cnt <= ENDDAT;\n";
    else
        addr += "    else \n    begin\n             data_addr_cnt <= 0;\n"
                "             coef_set_cnt <= coef_set_cnt +1;\n    end\n";
    addr += "  end\n";
    tb << always_clk(addr);
    write_reading_block("\t for(j = 0; j <= ENDDAT; j = j + 1)\n");
    tb << "reg [DATA_WIDTH-1:0] data_value;\nalways @(posedge clk) begin\n   if (clk_en == 1'b1) begin\n"
          "      if (rdy_to_ld == 1'b1 && start == 1'b1)\n         data_value <= data[data_addr_cnt];\n"
          "      else\n         data_value <= 0;\n   end\nend\n";
    // The change of set waits until the new pass is more than 2 * f samples in: with f = 4, from
    // address 9. For user_poly_type 0, coef_set also takes other values on clocks where rdy_to_ld
    // is low, so the intended set is present only while the core asks for data.
    if (z.num_sets >= 2) {
        std::ostringstream s;
        s << "  if (rdy_to_ld == 1'b1 &&  coef_set_cnt > 0 && data_addr_cnt > " << 2 * f << ")\n"
          << "             coef_set <= coef_set_cnt;\n";
        if (p.user_poly_type == 0)
            s << "  else if (rdy_to_ld == 1'b1 &&  coef_set_cnt == 0 )\n             coef_set <= 0;\n"
              << "  else if ( coef_set_cnt == 0 )\n             coef_set <= 1;\n  else coef_set <= 0;\n";
        tb << always_clk(s.str());
    }
    tb << "\n";
}

// Builds the packet framing. ena_i raises sop_i for one clock, data_cnt then counts the words, and
// active_dat marks the stretch in which the address advances. With DATA_LEN 16, eop_i rises as the
// count goes from 14 to 15, making 16 words with the sop_i word at count 0.
void test_bench_gen::write_tb_meridel_control()
{
    const bool feeds_slave = feeds_as_slave();
    tb << "//Generate control circuit with meridel interface\nreg clk;\nreg clk_en;\ninitial clk = 1;\nalways\n"
          "  #50 clk <= ~clk;\n";
    if (p.arch_reload_coef_sgl_clock == 0 && p.arch_reload_coef == 1)
        tb << "reg clk2;\ninitial clk2 = 0;\nalways\n  #80 clk2 <= ~clk2;\n";
    tb << "integer cnt_clks;\n// keep track of clocks\ninitial cnt_clks = 0;\nalways @(posedge clk)\n"
          "  cnt_clks <= cnt_clks + 1'b1;\n"
       << "integer data_cnt;\ninitial data_cnt = 0;\nreg active_dat;\nreg rst_uut;\n"
       << always_clk(
              "  if (cnt_clks == 5) rst_uut <= 1'b1;\n  else              rst_uut <= 1'b0;\n");
    // dav_i_gen starts low and rises only at a packet's end, so the first packet needs the
    // one-clock rise of dav_i at clock 10 to get going.
    if (feeds_slave)
        tb << "reg dav_i_gen;\n"
           << always_clk(
                  "  case (cnt_clks)\n    10 :      dav_i <= 1'b1;\n    default : dav_i <= dav_i_gen;\n"
                  "  endcase\n");
    // eop_i_ok is low from sop_i until eop_i, which prevents a second sop_i inside a packet while
    // ena_i stays high.
    tb << "reg eop_i_ok;\ninitial eop_i_ok = 1'b1;\n"
       << always_clk(
              "  if (sop_i  == 1'b1)     eop_i_ok <= 1'b0;\n  else if (eop_i == 1'b1) eop_i_ok <= 1'b1;\n")
       << always_clk(
              "  if (sop_i == 1'b1)  sop_i <= 1'b0;\n  else\n  if (eop_i_ok == 1'b1)\n  begin\n"
              "     if (ena_i == 1'b1) sop_i <= 1'b1;\n     else             sop_i <= 1'b0;\n end\n")
       << always_clk(feeds_slave
                         ? "  if (ena_i == 1'b1)\n                 active_dat <= 1'b1;\n"
                           "  else if (data_cnt == DATA_LEN-2) active_dat <= 1'b0;\n"
                         : "  if (data_cnt >= DATA_LEN-2)\n                 active_dat <= 1'b0;\n"
                           "  else if (ena_i == 1'b1) active_dat <= 1'b1;\n")
       << always_clk(
              "  if (sop_i == 1'b1)  data_cnt <= 1;\n  else if (data_cnt == 1) data_cnt <= 2;\n"
              "  else if (active_dat == 1'b1) data_cnt <= data_cnt + 1'b1;\n"
              "  else if (ena_i == 1'b1)  data_cnt <= 0;\n");
    // The clock enable with its gaps, the start flag and the payload reset.
    write_clock_enable();
    tb << "reg start;\ninitial start <= 0;\n"
       << always_clk("if (rst_uut == 1'b1) start <= 1; \n")
       << "reg pld_rst;\ninitial pld_rst = 1;\n"
       << always_clk(
              "  if (cnt_clks <= 3) pld_rst <= 1'b1;\n  else               pld_rst <= 1'b0;\n")
       << "\n";
}

// Supplies samples for the framing made by write_tb_meridel_control(), whose sop_i, data_cnt and
// active_dat it reads, and raises eop_i and the bench's side of dav and ena in return.
void test_bench_gen::write_tb_meridel_data_stream()
{
    const bool feeds_slave = feeds_as_slave();
    // active_dat covers all but one address step of a packet. As a slave the missing step is taken
    // on ena_i before the first word, starting from -1; as a master it is taken on eop_i after the
    // last word, starting from 0. Either way each packet moves the address by DATA_LEN.
    tb << always_clk(
        feeds_slave
            ? "  if ((ena_i == 1'b1 || active_dat == 1'b1) && data_addr_cnt == ENDDAT)  data_addr_cnt <= 0;\n"
              "  else if (ena_i == 1'b1)                 data_addr_cnt <= data_addr_cnt + 1;\n"
              "  else if (active_dat == 1'b1)     data_addr_cnt <= data_addr_cnt + 1'b1;\n"
            : "  if ((eop_i == 1'b1 || active_dat == 1'b1) && data_addr_cnt == ENDDAT)      data_addr_cnt <= 0;\n"
              "  else if (eop_i == 1'b1)                 data_addr_cnt <= data_addr_cnt + 1;\n"
              "  else if (active_dat == 1'b1)     data_addr_cnt <= data_addr_cnt + 1'b1;\n");
    // coef_set_cnt steps under the same condition that wraps the address, so it counts finished
    // passes. The new set is applied when the new pass reaches address 1.
    if (z.num_sets > 1)
        tb << clocked(
                  "always @(data_addr_cnt)",
                  "  if (coef_set_cnt > 0 && data_addr_cnt == 1)\n  \t\tcoef_set <= coef_set_cnt;\n")
           << always_clk(
                  std::string(
                      feeds_slave
                          ? "  if ((ena_i == 1'b1 || active_dat == 1'b1) && data_addr_cnt == ENDDAT)\n"
                          : "  if ((eop_i == 1'b1 || active_dat == 1'b1) && data_addr_cnt == ENDDAT)\n") +
                  "            coef_set_cnt <= coef_set_cnt + 1;\n");
    tb << "wire [DATA_WIDTH-1:0] data_value;\n";
    write_reading_block("\t for(j = 0; j <= ENDDAT; j = j + 1)\n");
    // data_value follows the address directly here, without the register of the plain bench, so a
    // word changes together with its sop_i or eop_i.
    tb << "assign data_value = data[data_addr_cnt];\n"
       << always_clk(
              "  if (data_cnt == DATA_LEN-2 ) eop_i <= 1'b1;\n  else                         eop_i <= 1'b0;\n");
    if (feeds_slave)
        tb << "initial dav_i_gen = 0;\n"
           << always_clk(
                  "  if (eop_i == 1'b1) dav_i_gen <= 1'b1;\n  else if (sop_i == 1'b1) dav_i_gen  <= 1'b0;\n");
    else
        tb << "initial ena_i = 0;\n"
           << always_clk(
                  "\tif(dav_i == 1'b1) \tena_i <= 1'b1;\n\telse if(data_cnt == DATA_LEN-1) ena_i <= 1'b0;\n");
    if (takes_as_master())
        tb << "initial ena_o = 1'b0;\n"
           << always_clk(
                  "\tif(dav_o == 1'b1) \tena_o <= 1'b1;\n\telse if(dav_o == 1'b0) ena_o <= 1'b0;\n");
    tb << "\n";
}

// Called for arch_reload_coef 1 only, since coef, coef_file and COEF_WIDTH are declared under that
// condition. Memory stores are loaded by a sequence the bench starts itself; an ARCH_MCV core with
// its store in logic cells asks for its words through coef_ld.
void test_bench_gen::write_tb_coef_stream()
{
    const std::string lc = load_clock();
    tb << "// generate coefficient data stream\nreg [COEF_ADDR_WIDTH -1:0] coef_addr_cnt;\n// set coef_write enable\n";
    const bool mem = p.arch_coef_store > 0;
    const bool mcv = p.arch_struct_sel == ARCH_MCV;
    if (mem) {
        std::ostringstream s;
        // The load runs once. It starts after reset when the data address has passed 2, and stops
        // at the last coefficient address. we_flag then blocks a restart, but is set only a clock
        // after do_load falls; ld_reg2, still high at that moment, closes the gap.
        tb << "reg coef_we;\nreg do_load;\nreg we_flag;\nreg ld_reg1;\nreg ld_reg2;\nreg ld_reg3;\ninitial we_flag <= 0;\n"
           << clocked(lc, "\tif(coef_we == 1 && do_load == 0)  we_flag <= 1;\n")
           << "initial do_load <= 0;\n"
           << clocked(
                  lc,
                  "  if (rst_uut == 1'b0 && ld_reg2 == 0 &&  data_addr_cnt >2 && we_flag == 0) do_load <= 1;\n"
                  "  else if (coef_addr_cnt == " +
                      std::to_string(z.num_coef_in - 1) + ") do_load <= 0;\n")
           << "initial coef_we <= 0;\n"
           << clocked(lc, "  if (do_load == 1) coef_we <= 1;\n  else  coef_we <= 0;\n")
           << "initial\nbegin\n\tld_reg1 <= 0;\n\tld_reg2 <= 0;\n\tld_reg3 <= 0;\nend\n"
           << clocked(lc, "\tld_reg1 <= do_load;\n\tld_reg2 <= ld_reg1;\n\tld_reg3 <= ld_reg2;\n")
           << "initial coef_addr_cnt <= 0;\n"
           << clocked(lc, std::string(p.arch_struct_sel == ARCH_PARALLEL
                                          ? "  if (ld_reg1 == 0) coef_addr_cnt <=0;\n"
                                          : "  if (ld_reg2 == 0) coef_addr_cnt <=0;\n") +
                              "  else              coef_addr_cnt <= coef_addr_cnt + 1'b1;\n");
    } else if (mcv) {
        // The stop comes first: a store of one coefficient (coef_ld still
        // high when its word is in) took a second, undefined word over it.
        tb << "reg do_load;\ninitial do_load <= 0;\ninteger load_cnt;\ninitial load_cnt = 0;\n"
           << clocked(lc,
                      "  if (do_load == 1 && load_cnt >= NUM_COEF_IN -1) do_load <= 0;\n"
                      "  else if (load_cnt == 0 && coef_ld == 1 && start == 1'b1) do_load <= 1;\n")
           << clocked(lc, "  if (do_load == 1) load_cnt <= load_cnt + 1;\n");
    }
    // The reload is aimed at set 1, while the first pass through the data runs on set 0.
    if (z.num_sets > 1)
        tb << "reg [COEF_SET_WIDTH -1 :0] coef_set_in;\ninitial\ncoef_set_in = 1;\n";
    tb << "initial\n    begin\n    coef_file = $fopen(coef_file_name,\"r\");\n"
          "\t for(j = 0; j < NUM_COEF_IN; j = j + 1)\n\t\ti = $fscanf(coef_file, \"%d\", coef[j]);\n"
          "    $fclose(coef_file);\n    end\n";
    if (p.arch_struct_sel < ARCH_MCV)
        tb << "initial\ncoef[j] = 0;\n";
    if (p.arch_struct_sel < ARCH_MCV || (mcv && mem)) {
        tb << "reg [COEF_WIDTH -1:0] coef_in;\n"
           << clocked(
                  lc,
                  "   if(ld_reg2== 1) coef_in <= coef[coef_addr_cnt];\n   else\t\t\tcoef_in <= 0;\n");
    } else {
        // coef_in follows load_cnt with no register. With NUM_COEF_IN 3, do_load is high for
        // counts 0, 1 and 2; load_cnt then rests at 3, and since a load starts only from 0 it is
        // not repeated.
        tb << "wire [COEF_WIDTH -1:0] coef_in;\nassign coef_in = coef[load_cnt];\n";
        if (p.polyphase_core == 1 && p.user_poly_type > 0)
            tb << "reg coef_we;\n" << always_clk("  coef_we <= do_load;\n");
        else
            tb << "wire coef_we;\nassign coef_we = do_load;\n";
    }
    tb << "\n";
}

// Each optional port is written under the condition that governs its signal's declaration or its
// presence on the core. A change to one of these tests needs the same change where the signal is
// declared.
void test_bench_gen::write_tb_uut()
{
    const bool plain = !handshake();
    const bool reload = p.arch_reload_coef == 1;
    const std::string ind(10, ' ');
    tb << verilog_ident(base_name) << "  UUT (.clk(clk),\n" << ind << ".rst(rst_uut),\n";
    if (plain)
        tb << ind << ".data_in(data_value), \n";
    if (p.arch_no_ctrl == 0 && plain)
        tb << ind << ".clk_en(clk_en),\n";
    if (reload)
        tb << ind << ".coef_we(coef_we),\n" << ind << ".coef_in(coef_in),\n";
    if (reload && p.arch_coef_store > 0 && p.arch_reload_coef_sgl_clock == 0)
        tb << ind << ".coef_in_clk(clk2),\n";
    if (reload && p.arch_coef_store == 0)
        tb << ind << ".coef_ld(coef_ld),\n";
    if (z.num_sets >= 2 && plain)
        tb << ind << ".coef_set(coef_set),\n";
    if (reload && z.num_sets >= 2)
        tb << ind << ".coef_set_in(coef_set_in),\n";
    if (plain) {
        if (tb_ch() > 1)
            tb << ind << ".input_ch_id(input_ch_id),\n" << ind << ".output_ch_id(output_ch_id),\n";
        tb << ind << ".done(done),\n"
           << ind << ".rdy_to_ld(rdy_to_ld),\n"
           << ind << ".fir_result(fir_res) );\n";
    } else {
        // The handshake top has no coef_set port: the set number travels above the sample in
        // dat_i, so both change in the same word.
        tb << ind << ".dav_i(dav_i),\n"
           << ind << ".ena_i(ena_i),\n"
           << ind << ".sop_i(sop_i),\n"
           << ind << ".eop_i(eop_i),\n"
           << ind << (z.num_sets > 1 ? ".dat_i({coef_set,data_value}),\n" : ".dat_i(data_value),\n")
           << ind << ".dav_o(dav_o),\n"
           << ind << ".ena_o(ena_o),\n"
           << ind << ".sop_o(sop_o),\n"
           << ind << ".eop_o(eop_o),\n"
           << ind << ".dat_o(fir_res) );\n";
    }
    tb << "\n\n";
}

void test_bench_gen::write_tb_output()
{
    const bool plain = !handshake();
    const bool one = z.num_sets == 1;
    const int ch = tb_ch();
    tb << "// write the output to a file\n"
       << (one ? "integer fid;\n" : "integer fid_0,fid_1;\n")
       << "integer samp_cnt;\ninitial\nbegin\n";
    if (one)
        tb << "  fid = $fopen(output_file_name);\n";
    else
        tb << "  fid_0 = $fopen(\"" << verilog_string(base_name) << "_fir_results_0.txt\");\n"
           << "  fid_1 = $fopen(\"" << verilog_string(base_name) << "_fir_results_1.txt\");\n";
    // A result wider than a double's mantissa is converted in integers:
    // through a real its low bits were lost.
    const bool exact = exact_results();
    const std::string num = exact ? "%0d" : "%17.0f";
    // conv is 2 to the power of the result width, subtracted to turn a raw negative pattern into
    // its value: for 8 bits, 200 becomes 200 - 256 = -56. conv_vec has one bit more than the
    // result to hold that power, and the signed conv one more again so that it stays positive.
    tb << "  samp_cnt = 0;\nend\n"
       << (exact ? "reg signed [ACCUM_WIDTH - MSB_RM - LSB_RM : 0] fir_conv;\n"
                   "reg signed [ACCUM_WIDTH - MSB_RM - LSB_RM + 1 : 0] conv;\n"
                 : "real fir_conv;\nreal conv;\n")
       << "reg [ACCUM_WIDTH - MSB_RM - LSB_RM : 0] conv_vec;\n"
       << always_clk("conv_vec <= 1<<(ACCUM_WIDTH - MSB_RM - LSB_RM);\nconv <= conv_vec;\n");
    // rd_dat_en is high from the clock after sop_o through the clock after eop_o. fir_conv is also
    // registered one clock behind fir_res in this bench, so the window fits the converted words;
    // clearing on eop_o itself would lose the last one.
    if (!plain)
        tb << "reg eop_o_dly;\nalways @(posedge clk)\neop_o_dly <= eop_o;\nreg rd_dat_en;\ninitial rd_dat_en = 0;\n"
           << always_clk(
                  "\tif(sop_o == 1) rd_dat_en <= 1'b1;\n\tif(eop_o_dly == 1) rd_dat_en <= 1'b0;\n");
    // Results are unsigned only if the data is not DATA_SGN, coef_unsigned is non-zero and there
    // is no reload. Otherwise the top bit is taken as a sign.
    const bool is_signed =
        p.data_type == DATA_SGN || p.coef_unsigned == 0 || p.arch_reload_coef == 1;
    tb << (plain ? "always @(fir_res)\n" : "always @(posedge clk)\n") << "begin\n"
       << "  if (fir_res[ACCUM_WIDTH - MSB_RM - LSB_RM-1] == 1 ) \n"
       << (is_signed ? "      fir_conv <= fir_res - conv;\n" : "     fir_conv <= fir_res;\n")
       << "  else\n     fir_conv <= fir_res;\nend \n";
    // A core raises done for the clock after the one that updated its
    // result, so the result of the last enabled clock before a gap is
    // written while clk_en is low: done alone marks a fresh result.
    const char *wr = "\tbegin\n\t\tsamp_cnt <= samp_cnt + 1;\n";
    // With several sets the results are split over two files. The plain bench goes by number: with
    // NUM_OUT 100, results 0 to 99 go to the first file and the rest to the second. The handshake
    // bench also requires coef_set_cnt to be 1 for the second.
    if (one)
        tb << always_clk(
            std::string(plain ? "\tif(done == 1 && start == 1)\n" : "\tif(rd_dat_en == 1)\n") + wr +
            "\t\t$fwrite (fid, \"" + num + "\\n\",fir_conv);\n\tend\n");
    else
        tb << always_clk(std::string(plain ? "\tif(done == 1 && samp_cnt < NUM_OUT && start ==1)\n"
                                           : "\tif(rd_dat_en == 1 && samp_cnt < NUM_OUT)\n") +
                         wr + "\t\t$fwrite (fid_0, \"" + num + "\\n\",fir_conv);\n\tend\n" +
                         (plain ? "\telse if(done == 1 && samp_cnt >= NUM_OUT && start ==1)\n"
                                : "\telse if(rd_dat_en == 1 && coef_set_cnt == 1)\n") +
                         wr + "\t\t$fwrite (fid_1, \"" + num + "\\n\",fir_conv);\n\tend\n");
    // The channel identifiers are ports of the plain top only.
    if (ch > 1 && plain) {
        tb << "// OUTPUT DATA AND RESULT ACCORDING TO CHANNEL\ninteger data_int;\ninteger data_conv;\n"
           << always_clk("data_conv <= 1<<(DATA_WIDTH);\n") << "always @(data_value)\nbegin\n";
        if (p.data_type == DATA_SGN)
            tb << "  if (data_value[DATA_WIDTH-1] == 1 )\n      data_int <= data_value - data_conv;\n  else\n";
        // rdy_dly matches the clock that data_value lags behind rdy_to_ld, and like data_value it
        // holds while clk_en is low. Capturing on rdy_to_ld itself would store the previous
        // sample.
        tb << "    data_int <= data_value;\nend\nreg rdy_dly;\n"
           << always_clk("   if(clk_en == 1)\n\trdy_dly <= rdy_to_ld;\n");
        std::ostringstream in, out;
        in << "\tif(rdy_dly == 1 && clk_en == 1 && start ==1)\n\tbegin\n";
        out << "\tif(done == 1 && start ==1)\n\tbegin\n";
        // Each value is stored at its channel's count before the count
        // moves on, so entries 0 .. count-1 are exactly what was captured.
        for (int k = 0; k < ch; ++k) {
            in << "\t\tif(input_ch_id == " << k << ")\n\t\tbegin\n            channel" << k
               << "_in[sample_in_count[" << k << "]] = data_int;\n            sample_in_count[" << k
               << "] = sample_in_count[" << k << "]+1;\n\t\tend\n";
            out << "\t\tif(output_ch_id == " << k << ")\n\t\tbegin\n            channel" << k
                << "_out[sample_out_count[" << k << "]] = fir_conv;\n            sample_out_count["
                << k << "] = sample_out_count[" << k << "]+1;\n\t\tend\n";
        }
        tb << always_clk(in.str() + "\tend\n") << always_clk(out.str() + "\tend\n");
    }
    tb << "// end simulation and write results into files\n";
    // One set ends when the address reaches ENDDAT - 10, so with data_len 400 at 389, before the
    // whole file is used. Several sets end when coef_set_cnt reaches 2, after two passes, so sets
    // beyond the second are not run.
    if (one)
        tb << "always @(data_addr_cnt)\nbegin\n  if (data_addr_cnt == ENDDAT - 10)\n  begin\n     $fclose(fid);\n";
    else
        tb << "always @(coef_set_cnt)\nbegin\n  if (coef_set_cnt >1)\n  begin\n     $fclose(fid_0);\n     $fclose(fid_1);\n";
    if (ch > 1 && plain) {
        // Channel files are written only now, from the arrays filled during the run, and the
        // counts limit each loop to entries that were captured.
        for (int k = 1; k <= ch; ++k)
            tb << "      f_in_id" << k << " = $fopen(ch" << k << "_input_name);\n      f_out_id"
               << k << "= $fopen(ch" << k << "_output_name);\n      for (i=0;i<sample_in_count["
               << k - 1 << "];i=i+1)\n"
               << "          $fwrite (f_in_id" << k << ",  \"%17.0f\\n\",channel" << k - 1
               << "_in[i]);\n"
               << "      for (i=0;i<sample_out_count[" << k - 1 << "];i=i+1)\n"
               << "          $fwrite (f_out_id" << k << ", \"" << num << "\\n\",channel" << k - 1
               << "_out[i]);\n"
               << "      $fclose(f_in_id" << k << ");\n      $fclose(f_out_id" << k << ");\n";
        tb << "\n\n";
    }
    // $finish ends the simulator for an unattended regression run, while $stop only pauses it so
    // that the waves can be looked at.
    tb << (p.is_reg_test == 1 ? "     $finish;\n" : "     $stop;\n") << "  end\nend\nendmodule\n";
}

// The bench reaches the disk here in one piece, so the file does not exist in a half-built state
// while the pieces are being generated.
void test_bench_gen::close_tb_file()
{
    out_file o(file_path);
    o << tb.str();
    o.close();
    tb.str("");
}

// The order matters twice over: stimulus comes first for the sizes and random draws, and the
// pieces follow in the order in which the Verilog names are declared and used. The sizes are
// returned so that the caller can work with the ones this bench was built on.
stimulus_sizes report_write_test_bench(const para_read &para, const coef_gen &store)
{
    test_bench_gen g(para, store);
    g.write_stimulus_files();
    g.open_tb_file(para.design_dir + "tb_" + para.base_name() + ".v", para.base_name());
    g.write_tb_header();
    g.write_tb_declarations();
    g.write_tb_control();
    // write_tb_control() runs for both kinds of bench, but for the handshake it only works out the
    // windows, and the clocks and reset come from write_tb_meridel_control().
    if (g.handshake()) {
        g.write_tb_meridel_control();
        g.write_tb_meridel_data_stream();
    } else {
        g.write_tb_data_stream();
    }
    if (para.arch_reload_coef == 1)
        g.write_tb_coef_stream();
    g.write_tb_uut();
    g.write_tb_output();
    g.close_tb_file();
    return g.sizes();
}
