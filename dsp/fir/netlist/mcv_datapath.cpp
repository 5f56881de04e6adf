// MCV coefficient side and arithmetic: the set-selector delay, the
// coefficient stores (constants in logic cells or packed memory words),
// the reload write path, the set selection, the symmetric pre-adders,
// the multiply-accumulate units, the adder tree over the units, the
// accumulator and the result register.
#include "mcv_writer.h"
#include "struct_writer_fir.h"
#include "verilog_name.h"
#include "tree_gen.h"

#include "../fir_math.h"

#include <algorithm>
#include <cmath>
#include <ostream>
#include <string>

namespace {

// Writes the coefficient and arithmetic half of the multiply-accumulate core as Verilog text, in
// two steps. write_mcv_datapath lays out the stores, writes them and ends with the multipliers;
// write_mcv_result then adds the products, accumulates them over the cycles of a sample and
// registers the sum. The stores differ, but each kind ends in nets named coef_st_<unit>_n, which
// write_units reads. The steps share the writer w: the pre-adders change its num_taps and
// in_bit_width, later widths build on that, and write_mcv_result takes the added data bit off
// again.
std::string num(long long v)
{
    return std::to_string(v);
}

// The logic-cell store for a table of length constants C0..: the cells
// hold fewer than 32, fewer than 128, or more.  Chosen by the table's
// length (a decimator's is factor x cycles), since a cell drops the
// constants it has no parameter for.
const char *constant_store_cell(int length)
{
    // A length of 31 takes the first cell, 32 to 127 the second, 128 and up the last.
    return length < 32 ? "msft_lt_32" : length < 128 ? "msft_lt_128" : "msft";
}

} // namespace

// Finds how many coefficients share a memory word and how many memories the units need. With 8-bit
// coefficients a word of 18 bits holds 2 and one of 36 bits holds 4; a coefficient wider than the
// word still counts as 1. Logic cells hold one coefficient per store, and their num_coef_mem stays
// 0 until write_mcv_datapath sets it to the number of units.
void mcv_writer::layout_memories()
{
    const int cw = std::max(w.coef_bit_width, 1), cs = w.arch_coef_store, m = w.mcv_num_mac;
    const int word = cs == 0 ? cw : cs == 2 ? 36 : 18;
    w.num_coef_one_mem = std::max(trunc_to_int(std::floor(double(word) / cw)), 1);
    if (cs > 0) {
        w.num_coef_mem = trunc_to_int(std::ceil(double(m) / w.num_coef_one_mem));
        // Clamped after the division: 3 units with room for 4 need one memory, and its word then
        // holds 3 coefficients.
        w.num_coef_one_mem = std::min(w.num_coef_one_mem, m);
    } else {
        w.num_coef_mem = 0;
    }
}

// Gives 0 for a row or set outside the table, so store positions beyond the last coefficient are
// written as zero. A negative set turns into a huge unsigned index and also ends as 0.
unsigned long long mcv_writer::table_entry(int row, int set) const
{
    if (row < 0 || size_t(row) >= w.mcv_coef_table.size())
        return 0;
    const auto &r = w.mcv_coef_table[size_t(row)];
    return size_t(set) < r.size() ? r[size_t(set)] : 0;
}

// Delays coef_set so that the coefficients switch together with the data they belong to. It must
// run before write_pre_adders, because the formulas need the full num_taps, which that method
// halves. It also declares coef_in_dly, which write_set_logic_stores feeds to its first unit.
void mcv_writer::write_set_delay()
{
    std::ostream &o = w.net();
    const int n = w.num_cycles, c = w.num_ch, cs = w.arch_coef_store, m = w.mcv_num_mac;
    const bool sym = w.coef_symmetry != 0;
    // Number of clocks before the corrections for store type and cycle count below. With one cycle
    // per sample it follows the channels and store type, otherwise it is one sample of every
    // channel plus a clock.
    int base = 0;
    if (n == 1 && f.poly_type < 2)
        base = (w.coef_symmetry == 1 || w.coef_symmetry == 2)
                   ? c + 2
                   : (cs == 0 ? 3 : 2) + (c > 1 ? c - 1 : 0);
    else if (f.poly_type < 2)
        base = c * n + 1;
    else if (f.poly_type == 2)
        base = c * w.poly_fact * n + 1 + (sym ? 1 : 0);
    int d = base + (cs == 0 && n != 1 ? 1 : 0) - (cs > 0 ? 2 : 1) + n - 1;
    // Symmetric folding can leave table slots without a tap, and each one delays the set by a
    // sample of every channel. 14 taps fold to 7; with 2 units and 4 cycles there are 8 slots, one
    // empty, so 4 clocks are added for one channel.
    if (sym && f.poly_type != 2)
        d += c * n * (m * n - trunc_to_int(std::ceil(0.5 * w.num_taps)));
    // Set memories read one clock later behind the pre-adders; without
    // this clock a set switch would reach the last cycle of the sample
    // before it, whose result would mix two sets.  (Logic-cell sets have
    // the clock in their multiplexers, one cycle per sample in base.)
    if (sym && cs > 0 && n > 1 && f.poly_type != 2)
        d += 1;
    // A decimator's set waits one sample more than the delay it is
    // given: with that delay a set arriving with a block's first sample
    // reached the last cycles of the block before, whose result mixed
    // both sets.
    if (is_decimator())
        d = base - 2 - (cs > 0 ? 1 : 0) + n;
    // Splits d into whole samples and remaining clocks, with the remainder kept in 1 to n. For n =
    // 4, d = 6 gives q = 1 and r = 2, while d = 8 gives q = 1 and r = 4 rather than 2 and 0.
    int q = trunc_to_int(std::floor(double(d) / n));
    int r = trunc_to_int(std::fmod(double(d), double(n)));
    if (r == 0) {
        q -= 1;
        r = n;
    }

    o << "wire [COEF_SET_WIDTH-1 :0]coef_set_dly;\n";
    if (w.arch_reload_coef != 0 && w.poly_fact > 0) {
        o << "wire [COEF_WIDTH-1 :0]coef_in_dly;\n"
          << "assign coef_in_dly = coef_in;\n";
    } else if (w.arch_reload_coef == 0 || w.poly_fact == 0) {
        o << "wire [COEF_WIDTH-1 :0]coef_in_dly;\n"
          << "lc_store_cen Coef_in_reg (.clk(clk), .ce(1'b1),\n"
          << ".rst(rst), .gclk_en(clk_en),.data_in(coef_in), .q(coef_in_dly) );\n"
          << "defparam Coef_in_reg.WIDTH = COEF_WIDTH;\n";
    }
    // With clock-enable control the _cen variants of the delay cells are used, and these take the
    // extra gclk_en port. Suffix and port text must change together.
    const std::string cen = w.ctrl_flag == 1 ? "_cen" : "";
    const std::string gclk = w.ctrl_flag == 1 ? ".gclk_en(clk_en)," : "";
    // A folded decimator gives the result of a block E + s samples after
    // the block's end (E empty table slots, s loads the line holds its
    // samples back): the set waits as long, a whole number of blocks of
    // every channel, or it switched as many samples early.
    std::string set_in = "coef_set";
    if (is_decimator() && sym) {
        const int halved = (w.num_taps + 1) / 2, fact = std::max(w.poly_fact, 1);
        // The integer division holds both parts of the wait. With 7 folded taps, factor 2 and m *
        // n = 4, it gives (4 - 3) * 2 = 2 samples per channel: one empty slot and one held load.
        const int hold = (m * n - halved / fact) * fact * c;
        if (hold > 0) {
            set_in = "coef_set_hld";
            o << "wire [COEF_SET_WIDTH-1 :0]coef_set_hld;\n"
              << "delay_trig" << cen << " coef_set_hold(.clk(clk), .rst(rst)," << gclk
              << ".enable(rdy_int), .data_in(coef_set),.data_out(coef_set_hld));\n"
              << "defparam coef_set_hold.IN_WIDTH = COEF_SET_WIDTH;\n"
              << "defparam coef_set_hold.WHOLE_DELAY = " << hold << ";\n"
              << "defparam coef_set_hold.FINE_DELAY = 0;\n";
        }
    }
    // The cell depends on the length of the delay. The test for 1 comes before the one for n, so
    // with one cycle per sample a delay of 1 is a plain register. Delays longer than a sample
    // count samples with rdy_int, one of exactly n needs a single register loaded on rdy_int, and
    // shorter ones become a chain of d registers.
    if (d == 0) {
        o << "assign coef_set_dly = " << set_in << ";\n";
    } else if (d == 1) {
        o << "delay" << cen << "  coef_set_reg(.clk(clk), .rst(rst)," << gclk << ".data_in("
          << set_in << "),.data_out(coef_set_dly));\n"
          << "defparam coef_set_reg.IN_WIDTH = COEF_SET_WIDTH;\n"
          << "defparam coef_set_reg.STORE_CELL = COEF_SET_WIDTH;\n";
    } else if (d > n) {
        o << "delay_trig" << cen << " coef_set_reg(.clk(clk), .rst(rst)," << gclk
          << ".enable(rdy_int), .data_in(" << set_in << "),"
          << ".data_out(coef_set_dly));\n"
          << "defparam coef_set_reg.IN_WIDTH = COEF_SET_WIDTH;\n"
          << "defparam coef_set_reg.WHOLE_DELAY = " << q << ";\n"
          << "defparam coef_set_reg.FINE_DELAY = " << r << ";\n";
    } else if (d == n) {
        o << "tdl_da_lc coef_set_reg(.clk(clk),"
          << ".clk_en(rdy_int & clk_en), .rst(rst),.data_in(" << set_in << "),"
          << ".data_out(coef_set_dly));\n"
          << "defparam coef_set_reg.WIDTH = COEF_SET_WIDTH;\n";
    } else {
        o << "delay_mul" << cen << " coef_set_reg(.clk(clk), .rst(rst)," << gclk << ".data_in("
          << set_in << "),"
          << ".data_out(coef_set_dly));\n"
          << "defparam coef_set_reg.IN_WIDTH = COEF_SET_WIDTH;\n"
          << "defparam coef_set_reg.STORE_CELL = COEF_SET_WIDTH * " << d << ";\n";
    }
}

// Adds or subtracts the two samples that share a coefficient, so a unit multiplies once for both.
// Call it once per core: it halves num_taps and widens in_bit_width, and write_units takes its
// operand width from the new value.
void mcv_writer::write_pre_adders()
{
    std::ostream &o = w.net();
    const int m = w.mcv_num_mac, wd = w.in_bit_width, t = w.num_taps;
    o << "// symmetrical adders ...\n";
    for (int j = 0; j < m; ++j) {
        o << "wire [" << wd << ":0] sym_res_" << j << "_n;\n";
        const bool add = w.coef_symmetry == 1;
        // Symmetry 1 adds the pair, signed or unsigned as the data are. Otherwise the mirrored
        // taps have opposite signs and the pair is subtracted, which needs the signed cell even
        // for unsigned data.
        o << (add ? (w.data_unsigned == 1 ? "uadd_cen U_" : "sadd_cen U_") : "ssub_cen U_") << j
          << "_sym_add (.clk(clk), .gclk_en(clk_en), .ain("
          << "tdl_dat_" << j << "_n"
          << "), .bin(";
        if (t - 1 - j > j) {
            const int k = w.rate_mode == 2    ? 2 * m - 1 - j
                          : w.num_cycles == 1 ? t - 1 - j
                                              : 2 * m - 1 - j;
            o << "tdl_dat_" << k << "_n";
        } else {
            o << wd << "'d0";
        }
        o << "), .res("
          << "sym_res_" << j << "_n"
          << ") );\n"
          << "defparam U_" << j << "_sym_add.IN_WIDTH = " << wd << ";\n"
          << "defparam U_" << j << "_sym_add.PIPE_DEPTH = 1;\n";
    }
    o << "\n\n";
    // From here the core is treated as the folded one: 5 taps become 3, and 8-bit samples become
    // 9-bit sums. The flag tells write_mcv_result to take that bit back.
    w.num_taps = trunc_to_int(std::ceil(0.5 * w.num_taps));
    ++w.in_bit_width;
    w.saved_in_bit_width_valid = 1;
}

// Writes the loader that fills the coefficient memories: it gathers arriving coefficients into
// memory words, counts the write address and selects the memory. This logic runs on coef_in_clk,
// not on the filter clock. The nets mem_wr_addr, coef_wr_mem and coef_in_reg are read by the
// memories written afterwards.
void mcv_writer::write_reload_path(int aw, int aw_write)
{
    std::ostream &o = w.net();
    const int cw = w.coef_bit_width, g = w.num_coef_mem, p = w.num_coef_one_mem, m = w.mcv_num_mac;
    const int n = w.num_cycles;
    const int depth = is_decimator() ? w.rate_factor * n : n;
    (void)aw;
    o << "wire [" << aw_write - 1 << ":0]mem_wr_addr;\n"
      << "wire [" << g - 1 << ":0]coef_wr_mem;\n"
      << "wire mem_done, one_set_done;\n"
      << "wire [" << cw * p - 1 << ":0]coef_in_reg;\n";
    // With several coefficients to a word a shift register collects them until the word is
    // complete; a single one just needs a register.
    if (p > 1)
        o << "shift_in in_coef(.clk(coef_in_clk),"
          << ".rst(coef_we), .load(coef_we), .data_in(coef_in),"
          << ".data_out(coef_in_reg));\n"
          << "defparam in_coef.IN_WIDTH = " << cw << ";\n"
          << "defparam in_coef.OUT_WIDTH = " << cw * p << ";\n";
    else
        o << "tdl_da_lc in_coef(.clk(coef_in_clk),"
          << ".clk_en(coef_we), .rst(rst),.data_in(coef_in),"
          << ".data_out(coef_in_reg));\n"
          << "defparam in_coef.WIDTH = " << cw << ";\n";
    const bool interp = w.rate_mode > 0 && !is_decimator();
    o << (interp ? "addr_cnt_dn_poly addr_cnt(.clk(coef_in_clk),"
                 : "addr_cnt_dn addr_cnt(.clk(coef_in_clk),")
      << ".rst(coef_we),.cnt_out(mem_wr_addr),.cnt_done(mem_done),"
      << ".enable(one_set_done));\n";
    if (w.rate_mode >= 0)
        o << "defparam addr_cnt.NUM_DATA = " << depth << ";\n"
          << "defparam addr_cnt.DATA_ADDR_WIDTH = " << aw_write << ";\n";
    if (w.rate_mode == 0)
        o << "defparam addr_cnt.IS_DECI = 0;\n";
    else if (is_decimator())
        o << "defparam addr_cnt.IS_DECI = 1;\n";
    else if (interp)
        o << "defparam addr_cnt.POLY_FACTOR = " << w.rate_factor << ";\n"
          << "defparam addr_cnt.POLY_WIDTH = " << ceil_log2(double(w.rate_factor)) << ";\n";
    // The start value n - 2 would be zero or negative for a depth of 2 or less, so those counters
    // start at 0, as a decimator's do.
    if (is_decimator() || depth <= 2)
        o << "defparam addr_cnt.STARTER = 0;\t\n";
    else
        o << "defparam addr_cnt.STARTER = " << n - 2 << ";\t\n";
    // One write enable per memory, stepped after p coefficients. SHIFT_WIDTH counts memories but
    // FULL_CNT counts units, because the last memory may be partly filled: 3 units with 2 per word
    // give 2 memories and a full count of 3.
    o << "wr_en_gen we_shift(.clk(coef_in_clk), "
      << ".rst(coef_we), .done(mem_done), "
      << ".shift_out(coef_wr_mem),.addr_inc(one_set_done));\n"
      << "defparam we_shift.SHIFT_WIDTH =" << g << ";\t\n"
      << "defparam we_shift.SUB_CNT =" << p << ";\t\n"
      << "defparam we_shift.FULL_CNT =" << m << ";      \n"
      << "defparam we_shift.SUB_ADDR =" << ceil_log2(double(p)) << ";\t\n"
      << "defparam we_shift.FULL_ADDR =" << std::max(ceil_log2(double(g) * p), 1) << ";\t\n";
}

// The packed word of memory m and the slices that unit k takes from it:
// a partly filled memory keeps its coefficients at the top of the word.
void mcv_writer::write_coef_slots(int m)
{
    std::ostream &o = w.net();
    const int cw = w.coef_bit_width, p = w.num_coef_one_mem, units = w.mcv_num_mac;
    // With 3 units and 2 coefficients per word, memory 1 has one empty slot, so unit 2 reads the
    // upper half of the word. The hex files must place the coefficients the same way.
    const int empty = std::max(0, (m + 1) * p - units);
    o << "wire [" << cw * p - 1 << ":0] coef_st_comb_" << m << "_n;\n";
    for (int t = 0; t < p; ++t) {
        const int k = p * m + t;
        if (k >= units)
            continue;
        o << "wire [COEF_WIDTH-1:0]coef_st_" << k << "_n;\n"
          << "assign coef_st_" << k << "_n = coef_st_comb_" << m << "_n["
          << (t + empty + 1) * cw - 1 << ":" << (t + empty) * cw << "];\n";
    }
}

// Parameters shared by the two kinds of memory store: read start, file and block type. An
// addr_width of 0 means that the caller has written ADDR_WIDTH itself, as write_set_memories does;
// a second defparam for it would clash with the first.
void mcv_writer::write_memory_tail(int m, int depth, int addr_width)
{
    std::ostream &o = w.net();
    const std::string inst = "defparam Ucoef_" + std::to_string(m) + "_n";
    const bool deci_rate = w.rate_mode == 2;
    // The read starts one address lower behind pre-adders. write_one_set_stores moves its
    // constants by the same one position for symmetric filters, so a change here has to be checked
    // there too.
    if (w.coef_symmetry != 0)
        o << inst << ".READ_ST = " << (deci_rate ? depth - 2 : 2) << ";\n";
    else
        o << inst << ".READ_ST = " << (deci_rate ? depth - 1 : 3) << ";\n";
    if (addr_width > 0)
        o << inst << ".ADDR_WIDTH = " << addr_width << ";\n";
    o << inst << ".INIT_FILE = "
      << "\"" << verilog_string(w.zero_stem()) << "coef_" << m << ".hex\";\n";
    const int cs = w.arch_coef_store, fam = f.device_family;
    if (cs == 1) {
        o << inst << ".MEM_CORE = \"M512\";\n";
    } else if (cs == 3) {
        // The explicit block name for store type 2 is written for the listed families alone; on
        // others, and for the remaining store types, the tool chooses the block.
        o << inst << ".MEM_CORE = \"MLAB\";\n"
          << inst << ".READ_DURING_WRITE_MODE = \"DONT_CARE\";\n";
    } else if (cs == 2 && (fam == 0 || fam == 1 || fam == 2 || fam == 8 || fam == 10)) {
        o << inst << ".MEM_CORE = \"M4K\";\n";
    } else {
        o << inst << ".MEM_CORE = \"AUTO\";\n";
    }
}

// Writes the stores of a core with one coefficient set, in one of three forms: a plain register,
// constants in logic cells, or a packed memory. coef_en must already be declared, because the
// logic-cell form uses it as clock enable.
void mcv_writer::write_one_set_stores(int depth, int aw)
{
    std::ostream &o = w.net();
    const int cw = w.coef_bit_width, p = w.num_coef_one_mem, units = w.mcv_num_mac,
              n = w.num_cycles;
    const bool reload = w.arch_reload_coef == 1;
    const int e = f.poly_type == 2 ? n * w.poly_fact : n;
    for (int m = 0; m < w.num_coef_mem; ++m) {
        write_coef_slots(m);
        const std::string name = "Ucoef_" + std::to_string(m) + "_n";
        // Logic-cell stores are reloaded as one long shift chain: the first takes coef_in, and
        // each later one takes the output of the store before it. Coefficients must therefore
        // arrive in the order of the chain. Memories ignore this net and are written by address.
        const std::string chain =
            m == 0 ? std::string("coef_in") : "coef_st_" + std::to_string(m - 1) + "_n";
        if (w.arch_coef_store == 0 && f.blank_gen == 2 && n == 1) {
            o << "tdl_da_lc " << name << " "
              << "(.clk(clk), .rst(rst), .clk_en(coef_we && clk_en),"
              << ".data_in(" << chain << "), .data_out(coef_st_comb_" << m << "_n));\n"
              << "defparam " << name << ".WIDTH = COEF_WIDTH;\n";
        } else if (w.arch_coef_store == 0) {
            o << constant_store_cell(e) << " Ucoef_" << m << "_n "
              << "(.rst(rst), .clk(clk), .clk_en(coef_en), ";
            if (reload)
                o << ".we(coef_we), .data_in(" << chain << "),";
            else
                o << ".we(1'b0), .data_in(" << cw << "'b0),";
            o << " .data_out(coef_st_comb_" << m << "_n));\n"
              << "defparam " << name << ".WIDTH = COEF_WIDTH;\n"
              << "defparam " << name << ".LENGTH = " << e << ";\n"
              << "defparam " << name << ".DELAY = 0;\n";
            for (int c = 0; c < e; ++c) {
                int row;
                if (f.poly_type == 2) {
                    // The polyphase table keeps the e rows of a unit together, and the constants
                    // start 4 rows into them, 5 with symmetry, wrapping at the end. With e = 8,
                    // unit 1 and no symmetry, C5 comes from row 8 + 9 % 8 = 9.
                    row = e * m + (c + 4 + (w.coef_symmetry != 0 ? 1 : 0)) % e;
                } else {
                    // Here the table has one row per unit within a cycle, and cycles are stored
                    // last to first. With 4 cycles, 3 units and symmetry, C3 gives t = -1, which
                    // wraps to 3, so unit 1 reads row 3 * 3 + 1 = 10.
                    int t = n - c - 1 - (w.coef_symmetry != 0 ? 1 : 0);
                    if (t < 0)
                        t += n;
                    row = units * t + m;
                }
                o << "defparam " << name << ".C" << c << " = " << table_entry(row, 0) << ";\n";
            }
        } else {
            o << "msft_mem_coef " << name << " "
              << "(.rst(rst), .clk_in(coef_in_clk), .clk_out(clk),.clk_en(clk_en), ";
            // The enables are assigned in reverse: with 3 memories, memory 0 listens to
            // coef_wr_mem[2]. Without reload the write side is tied to zeros of matching widths.
            if (reload)
                o << ".we(coef_wr_mem[" << w.num_coef_mem - m - 1 << "]),"
                  << ".wr_addr(mem_wr_addr),.data_in(coef_in_reg),";
            else
                o << ".we(1'b0),.wr_addr(" << aw << "'b0),"
                  << ".data_in(" << cw * p << "'b0),";
            o << ".data_out(coef_st_comb_" << m << "_n));\n"
              << "defparam " << name << ".WIDTH = " << cw * p << ";\n"
              << "defparam " << name << ".LENGTH = " << depth << ";\n";
            write_memory_tail(m, depth, aw);
        }
    }
    o << "\n\n";
}

// Keeps a separate chain of logic-cell stores for each set and lets a clocked multiplexer per unit
// pick the set in use. It depends on write_set_delay for coef_set_dly and coef_in_dly. A decoder
// turns coef_set_in into one write enable per set, so a reload shifts the chain of the addressed
// set and leaves the others running.
void mcv_writer::write_set_logic_stores()
{
    std::ostream &o = w.net();
    const int cw = w.coef_bit_width, units = w.mcv_num_mac, n = w.num_cycles, sets = w.num_sets;
    const int e = f.poly_type == 2 ? n * w.poly_fact : n;
    o << "wire [" << sets - 1 << " : 0] coef_set_we ;\n"
      << (w.rate_mode == 0 ? "decoder_we decoder(" : "mr_decoder_we_wr decoder(")
      << ".clk(clk),.rst(rst),.we(coef_we),.clk_en(clk_en),.data_in(coef_set_in),.en_out(coef_set_we));\n"
      << "defparam decoder.DATA_ADDR_WIDTH = " << w.set_sel_width << ";\n"
      << "defparam decoder.OUT_WIDTH = " << sets << ";\n";
    for (int s = 0; s < sets; ++s) {
        for (int m = 0; m < units; ++m) {
            const std::string net = "coef_st_" + num(s) + "_mac_" + num(m) + "_n";
            const std::string name = "Ucoef_set_" + num(s) + "_mac_" + num(m) + "_n";
            o << "wire [" << cw - 1 << ":0] " << net << ";\n"
              << constant_store_cell(e) << " " << name << " "
              << "(.rst(rst), .clk(clk),"
              << ".clk_en(clk_en),"
              << " .we(coef_set_we[" << s << "]), .data_in("
              << (m == 0 ? std::string("coef_in_dly")
                         : "coef_st_" + num(s) + "_mac_" + num(m - 1) + "_n")
              << "), .data_out(" << net << "));\n"
              << "defparam " << name << ".WIDTH = COEF_WIDTH;\n"
              << "defparam " << name << ".LENGTH = " << e << ";\n"
              << "defparam " << name << ".DELAY = 0;\n";
            for (int c = 0; c < e; ++c) {
                // The starting positions differ from write_one_set_stores: 3 instead of 4 in the
                // polyphase case, and no symmetry shift in the other. The two formulas can't be
                // merged without shifting coefficients against their samples.
                const int row = f.poly_type == 2
                                    ? e * m + (c + 3 + (w.coef_symmetry != 0 ? 1 : 0)) % e
                                    : units * (n - c - 1) + m;
                o << "defparam " << name << ".C" << c << " = " << table_entry(row, s) << ";\n";
            }
        }
        o << "\n";
    }
    o << "wire [7:0]coef_set_ext;\n";
    // The multiplexers take an 8-bit select. Eight bits need their own branch, since padding would
    // then be written as 0'b0, a zero-width constant that Verilog does not allow.
    if (w.set_sel_width == 8)
        o << "assign coef_set_ext = coef_set_dly;\n";
    else
        o << "assign coef_set_ext = {" << 8 - w.set_sel_width << "'b0, coef_set_dly};\n";
    for (int m = 0; m < units; ++m) {
        o << "wire [" << cw - 1 << ":0] coef_st_" << m << "_n;\n"
          << "mux_16" << (w.ctrl_flag == 1 ? "_cen" : "") << " Umux_coef_" << m << "_n "
          << "(.clk(clk),\n";
        if (w.ctrl_flag == 1)
            o << ".gclk_en(clk_en),\n";
        // One data port per set, numbered like the select value that picks it.
        for (int s = 0; s < sets; ++s)
            o << ".data_" << s << "_in(coef_st_" << s << "_mac_" << m << "_n),\n";
        o << ".data_out(coef_st_" << m << "_n),\n"
          << ".sel(coef_set_ext));\n"
          << "defparam Umux_coef_" << m << "_n.IN_WIDTH = COEF_WIDTH;\n";
    }
    o << "\n\n";
}

// Puts all sets of a memory into one block, selected by coef_set_dly next to the read address.
// Each set occupies a power of two of words, so set number and address can be joined without an
// adder. With depth 6 and 3 sets a set takes 8 words, LENGTH_ALL is 24 and FULL_WIDTH is 2 + 3 =
// 5.
void mcv_writer::write_set_memories(int depth)
{
    std::ostream &o = w.net();
    const int cw = w.coef_bit_width, p = w.num_coef_one_mem, sets = w.num_sets,
              ssw = w.set_sel_width;
    const bool reload = w.arch_reload_coef == 1;
    const int aws = ceil_log2(double(depth));
    for (int m = 0; m < w.num_coef_mem; ++m) {
        write_coef_slots(m);
        const std::string name = "Ucoef_" + num(m) + "_n";
        o << "msft_mem_mcoef " << name << " "
          << "(.rst(rst), .clk_in(coef_in_clk), .clk_out(clk),.clk_en(clk_en), ";
        if (reload)
            o << ".we(coef_wr_mem[" << w.num_coef_mem - m - 1 << "]),.wr_addr(mem_wr_addr), "
              << ".coef_set_in(coef_set_in), .data_in(coef_in_reg),";
        else
            o << ".we(1'b0),.wr_addr(" << std::max(aws, 1) << "'b0), "
              << ".coef_set_in(" << ssw << "'b0), .data_in(" << cw * p << "'b0),";
        o << ".coef_set(coef_set_dly), "
          << ".data_out(coef_st_comb_" << m << "_n));\n"
          << "defparam " << name << ".WIDTH = " << cw * p << " ;\n"
          << "defparam " << name << ".LENGTH_ALL = " << (1LL << aws) * sets << ";\n"
          << "defparam " << name << ".LENGTH = " << depth << ";\n"
          << "defparam " << name << ".COEF_SET_WIDTH = " << ssw << ";\n"
          << "defparam " << name << ".ADDR_WIDTH = " << std::max(aws, 1) << ";\n"
          << "defparam " << name << ".FULL_WIDTH = " << ssw + aws << ";\n";
        write_memory_tail(m, depth, 0);
    }
    o << "\n";
}

// Writes one multiplier and one product register per unit. Pre-adders and stores have to come
// first, since the operand nets and the widened in_bit_width come from them. The products
// mlu_res_<unit>_n are the inputs of the tree in write_mcv_result, which computes the same width
// from the same members.
void mcv_writer::write_units()
{
    std::ostream &o = w.net();
    const int cw = w.coef_bit_width, wd = w.in_bit_width;
    o << "\n";
    for (int j = 0; j < w.mcv_num_mac; ++j) {
        const std::string x = "mlu_resx_" + num(j) + "_n", r = "mlu_res_" + num(j) + "_n";
        const std::string u = "Umlu_" + num(j) + "_n";
        o << "wire [" << wd + cw - 1 << ":0] " << x << ";\n";
        if (f.mult_pipeline <= 1)
            o << "mlu_inf_1reg Umlu_";
        else if (f.mult_pipeline == 2)
            o << "mlu_inf_2reg Umlu_";
        else
            o << (f.use_dsp_block > 0 ? "mlu_nd Umlu_" : "mlu_nd_lc Umlu_");
        o << j << "_n (.clk(clk), ";
        // Symmetric cores multiply the pre-adder results. The _d copies of the samples are for
        // logic-cell sets, whose coefficients pass through the clocked multiplexers; memories and
        // single sets read the delay line directly.
        if (w.coef_symmetry != 0)
            o << ".data_in(sym_res_" << j << "_n), ";
        else if (w.num_sets > 1 && w.arch_coef_store == 0 && f.not_mcv_decimation == 1)
            o << ".data_in(tdl_dat_" << j << "_n_d), ";
        else
            o << ".data_in(tdl_dat_" << j << "_n), ";
        o << ".coef_in(coef_st_" << j << "_n), .clk_en(clk_en), .mlu_out(" << x << ") );\n"
          << "defparam " << u << ".DATA_WIDTH = " << wd << ";\n"
          << "defparam " << u << ".COEF_WIDTH = COEF_WIDTH;\n"
          << "defparam " << u << ".PIPE = " << f.mult_pipeline << ";\n";
        if (f.use_dsp_block == 0)
            o << "defparam " << u << ".DSP_USE = \"NO\";\n";
        else if (f.use_dsp_block == 1)
            o << "defparam " << u << ".DSP_USE = \"YES\";\n";
        else if (f.use_dsp_block == 2)
            o << "defparam " << u << ".DSP_USE = \"AUTO\";\n";
        o << "wire [" << wd + cw - 1 << ":0] " << r << ";\n";
        // With a clock enable the product register steps on clk_en like
        // the multiplier before it and the tree after it: an always-loading
        // mac_tl would hand the tree a product one clock early after every
        // clock-enable gap.
        if (w.ctrl_flag == 1)
            o << "tdl_da_lc Umtl_" << j << "_n \n"
              << "            (.clk(clk), .clk_en(clk_en), .rst(1'b0),\n"
              << "             .data_in(" << x << "),\n"
              << "             .data_out(" << r << "));\n"
              << "defparam Umtl_" << j << "_n.WIDTH = " << wd + cw << ";\n\n";
        else
            o << "mac_tl Umtl_" << j << "_n \n"
              << "            (.clk(clk), \n"
              << "             .data_in(" << x << "),\n"
              << "             .data_out(" << r << "));\n"
              << "defparam Umtl_" << j << "_n.DATA_WIDTH = " << wd + cw << ";\n\n";
    }
}

// Writes set delay, pre-adders, stores and multipliers in that order, because each step uses nets
// or widths of the ones before. A coefficient file that fails does not stop the netlist: the text
// is still completed and the result is returned at the end, so the caller has to check it.
bool mcv_writer::write_mcv_datapath()
{
    // Taken before widen is constructed, so it holds the data width without the temporary bits.
    const int entry_width = w.in_bit_width;
    bool ok = true;
    {
        mcv_unsigned_bit widen(w);
        layout_memories();
        const int n = w.num_cycles;
        const int depth = is_decimator() ? w.rate_factor * n : n;
        const int aw = std::max(ceil_log2(double(depth)), 1);

        if (w.num_sets > 1)
            write_set_delay();
        if (w.coef_symmetry == 1 || w.coef_symmetry == 2) {
            w.saved_in_bit_width = entry_width;
            write_pre_adders();
        }
        // layout_memories left 0 for logic cells. They need one store per unit, and the loop in
        // write_one_set_stores would otherwise write none.
        if (w.arch_coef_store <= 0)
            w.num_coef_mem = w.mcv_num_mac;

        // The memory files take the data width without the datapath's
        // temporary bits.
        const int wide = w.in_bit_width;
        w.in_bit_width = entry_width;
        // Other values of poly_type write no coefficient file here, and ok stays true.
        if (f.poly_type == 0)
            ok = w.write_coef_hex();
        else if (f.poly_type == 2)
            ok = w.write_decim_coef_hex();
        w.in_bit_width = wide;

        // One memory holding one coefficient gives ceil_log2(1) = 0, and the write address then
        // gets a bit more than the read address.
        const int fill = ceil_log2(double(w.num_coef_mem) * w.num_coef_one_mem);
        const int aw_write = fill == 0 ? aw + 1 : aw;
        if (w.arch_coef_store > 0 && w.arch_reload_coef == 1)
            write_reload_path(aw, aw_write);

        std::ostream &o = w.net();
        // With reload, coef_we also enables the clock of the logic-cell stores, so coefficients
        // can be shifted in while clk_en holds the filter still.
        auto coef_en = [&]() {
            o << "wire coef_en ;\n"
              << (w.arch_reload_coef == 1 ? "assign coef_en = coef_we | clk_en;\n"
                                          : "assign coef_en = clk_en;\n");
        };
        if (w.num_sets == 1) {
            coef_en();
            write_one_set_stores(depth, aw);
        } else if (w.arch_coef_store == 0) {
            write_set_logic_stores();
        } else {
            coef_en();
            write_set_memories(depth);
        }
        write_units();
    }
    return ok;
}

// Sums the products of a cycle in the tree, adds the cycles of a sample in the accumulator and
// loads the output register when done_int comes. It must follow write_mcv_datapath, because
// in_bit_width still has to carry the bit added by the pre-adders. Call it once per core, as the
// last step takes that bit away.
void mcv_writer::write_mcv_result()
{
    std::ostream &o = w.net();
    {
        mcv_unsigned_bit widen(w);
        const int n = w.num_cycles, units = w.mcv_num_mac, cw = w.coef_bit_width,
                  wd = w.in_bit_width;
        const int a = w.out_bit_width;
        // Families with the DSP flag get an extra register in front of the accumulator, but just
        // where there are several cycles to accumulate or the core is polyphase. The flag is kept
        // in f and decides below whether the register is written and which net the accumulator
        // reads.
        f.acc_in_reg = (f.dsp_family_flag == 1 && (n > 1 || f.poly_type == 2)) ? 1 : 0;

        const bool dsp = f.dsp_family_flag == 1;
        // Suffix of the adder cells: pipeline 1 with the DSP flag gives tsadd_reg_top_cen, while a
        // deeper pipeline without it gives tsadd_lpm_cen.
        const std::string k = f.adder_pipeline == 1 ? (dsp ? "_reg_top_cen" : "_cen")
                                                    : (dsp ? "_lpm_reg_top_cen" : "_lpm_cen");
        tree_gen tree;
        tree.set_num_inputs(units);
        tree.set_in_width(cw + wd);
        tree.set_level_sep("l_");
        tree.set_node_sep("_n_");
        tree.set_in_suffix("_n");
        tree.set_tree_name("tree_");
        tree.set_result_name("fir_mc_res");
        tree.set_in_prefix("mlu_res_");
        tree.set_inst_prefix("Uadd");
        const int type = f.adder_type;
        // Types 8 and 6 have cells of their own on the first two levels. Type 6 goes on with
        // three-input adders, whereas type 8 uses two-input ones throughout.
        if (type == 8 || type == 6) {
            tree.set_cell_name_l0("sadd_c_cen");
            tree.set_cell_name_l1("sadd_cen");
        } else if (type == 4) {
            tree.set_cell_name_l0("tsadd" + k);
            tree.set_cell_name_l1("tsadd" + k);
        } else if (type == 3 && f.adder_pipeline == 1) {
            tree.set_cell_name_l0("sadd" + k);
            tree.set_cell_name_l1("sadd" + k);
        } else {
            const char *lpm = dsp ? "sadd_lpm_reg_top_cen" : "sadd_lpm_cen";
            tree.set_cell_name_l0(lpm);
            tree.set_cell_name_l1(lpm);
        }
        const bool three = type == 6 || type == 4;
        if (three)
            tree.set_ports3("ain", "bin", "cin", "res");
        else
            tree.set_ports2("ain", "bin", "res");
        tree.set_cell_name(three ? "tsadd" + k : "sadd" + k);
        // Adding three words can need two more bits, adding two needs one. The growth must match
        // the cells, as get_result_width and the extension below rest on it.
        tree.set_width_growth(three ? 2 : 1);
        tree.set_pipe_depth(f.adder_pipeline);
        std::string text;
        // Reserves 4 MiB at once, so that appending the text of a large tree does not copy it
        // again and again.
        text.reserve(4194304);
        if (type == 6)
            tree.gen_tree223(text);
        else if (type == 4)
            tree.gen_tree3(text);
        else
            tree.gen_tree2(text);
        o << text;
        const int r = tree.get_result_width();

        // Fits the tree result of r bits to the accumulator width a. With a = 20 and r = 18 the
        // top bit is repeated twice, which keeps the sign; if the tree is as wide or wider, its
        // low ACCUM_WIDTH bits are taken.
        auto extend = [&](const char *target) {
            if (a - r > 0) {
                o << "assign " << target << " = {";
                for (int i = 0; i < a - r; ++i)
                    o << "fir_mc_res[" << r - 1 << "], ";
                o << "fir_mc_res};\n";
            } else {
                o << "assign " << target << " = fir_mc_res[ACCUM_WIDTH-1:0];\n";
            }
        };
        const int cy = f.poly_type == 2 ? n * w.poly_fact : n;
        const std::string acc = "wire [" + num(a - 1) + ":0] ";
        // A sample spread over several cycles needs the accumulator, which acc_rst_out restarts.
        // With a single cycle the tree result is already the whole sum and drives fir_temp_res
        // directly, so the output register below reads the same net in both cases.
        if (cy > 1) {
            o << acc << "fir_acc_in;\n" << acc << "fir_temp_res;\n";
            if (f.acc_in_reg == 1)
                o << acc << "fir_acc_in_reg;\n";
            extend("fir_acc_in");
            if (f.acc_in_reg == 1)
                o << "lc_store_cen"
                  << " Uaccum_reg (.clk(clk), .ce(1'b1), .gclk_en(clk_en),"
                  << ".rst(rst), .data_in(fir_acc_in), .q(fir_acc_in_reg) );\n"
                  << "defparam Uaccum_reg.WIDTH = ACCUM_WIDTH;\n";
            o << "maccum_cen"
              << " Usa (.clk(clk), .gclk_en(clk_en),"
              << ".rst(acc_rst_out), "
              << ".ain(fir_acc_in" << (f.acc_in_reg == 1 ? "_reg" : "")
              << "), .accum_out(fir_temp_res));\n"
              << "defparam Usa.WIDTH_A = ACCUM_WIDTH;\n";
        } else if (n == 1) {
            o << acc << "fir_temp_res;\n";
            extend("fir_temp_res");
        }
        // done_int loads the register, so fir_int_res holds a finished sum while the accumulator
        // works on the next one.
        o << acc << "fir_int_res;\n"
          << "lc_store_cen"
          << " Ures_reg (.clk(clk), .ce(done_int), .rst(rst), .gclk_en(clk_en),"
          << ".data_in(fir_temp_res[ACCUM_WIDTH-1:0]), .q(fir_int_res) );\n"
          << "defparam Ures_reg.WIDTH = ACCUM_WIDTH;\n";
        if (w.out_trim == 1) {
            o << "// ---- Limiting Precision ---- \n";
            w.write_output_tail();
            o << "\n\n";
        } else {
            o << "assign fir_result = fir_int_res;\n";
        }
    }
    // Takes back the bit that write_pre_adders added, outside the block so that widen has ended
    // first. The flag stays set, so a second call would subtract another bit.
    if (w.saved_in_bit_width_valid == 1)
        --w.in_bit_width;
}
