// Tapped delay lines of the serial and parallel cores, the set delay and
// the bit-serial symmetric pre-adders.
#include "struct_writer_fir.h"
#include "verilog_name.h"

#include "../fir_math.h"
#include "../out_file.h"

#include <ostream>

namespace {

// Writes the sample storage of the serial and parallel cores, the delayed coefficient-set
// selection, the serial pre-adders and the zero-filled hex file that memories start from.
// write_delay_lines runs the steps: set delay, the line of the chosen core, the list of active
// taps, then the zero file. The line writers pass the size of that file on through a zero_image.
// For a symmetric serial filter in_bit_width is left one bit wider, which later steps have to
// reckon with.
const char *mem_core_name(int code)
{
    switch (code) {
    case 2:
        return "M512";
    case 3:
        return "M4K";
    case 4:
        return "M-RAM";
    case 5:
        return "MLAB";
    default:
        return "AUTO";
    }
}

} // namespace

// Lists the taps that need a table input. In a single set, coefficients 0, 5, 0, -3 give the
// values 5, -3, the indices 1, 3 and a count of 2; taps past the end of coef count as zero. With
// several sets each tap is kept, since a coefficient may be zero in one set and not in another,
// and active_tap_values stays empty.
void struct_writer_fir::build_active_taps()
{
    active_tap_values.clear();
    active_tap_indices.clear();
    for (int t = 0; t < num_taps; ++t) {
        if (num_sets > 1) {
            active_tap_indices.push_back(t);
            continue;
        }
        const int v = size_t(t) < coef.size() ? coef[size_t(t)] : 0;
        if (v != 0) {
            active_tap_values.push_back(v);
            active_tap_indices.push_back(t);
        }
    }
    // A set of zeros still needs one table (of zeros) for its trees and
    // accumulator to have an input: tap 0 stands in for the filter.
    if (active_tap_indices.empty() && num_taps > 0) {
        active_tap_values.push_back(0);
        active_tap_indices.push_back(0);
    }
    active_tap_count = int(active_tap_indices.size());
}

void struct_writer_fir::write_tdl_set_delay()
{
    std::ostream &o = net();
    const int c = std::max(num_ch, 1);
    const bool serial = arch_struct_sel == ARCH_SERIAL;
    // 1. The set selection delayed to line up with the data path.  The
    // serial core takes the set into the trigger stage on the clock that
    // loads its sample (WHOLE 1), so it changes exactly when the sample's
    // first bit leaves the load register; the fine stage then only covers
    // the clock of the bit-serial pre-adder.  Counting a whole sample plus
    // one clock more here would switch the set one clock into the sample
    // and mix both sets in one result.
    if (num_sets > 1) {
        // Clocks of delay in the parallel core: one per channel and one for the pre-adder. Four
        // channels with symmetry give 5, split into WHOLE_DELAY 1 and FINE_DELAY 4, or 5 when
        // rate_mode is 1. The serial core takes its fine delay from the symmetry alone.
        const int d = c + (coef_symmetry != 0 ? 1 : 0);
        o << "wire [COEF_SET_WIDTH-1 :0]coef_set_dly;\n";
        // A core with a clock enable holds the set in the enabled cell
        // whatever D is: the plain register took the next sample's set
        // during a clock-enable gap, while the line and the LUTs still
        // held the sample before it.
        if (d == 1 && !serial && ctrl_flag != 1) {
            o << "delay coef_set_reg(.clk(clk),.data_in(coef_set),.data_out(coef_set_dly));\n"
              << "defparam coef_set_reg.IN_WIDTH = COEF_SET_WIDTH;\n"
              << "defparam coef_set_reg.STORE_CELL = COEF_SET_WIDTH;\n";
        } else {
            const int whole = 1;
            const int fine =
                serial ? (coef_symmetry != 0 ? 1 : 0) : d - 1 + (rate_mode == 1 ? 1 : 0);
            o << "delay_trig_cen coef_set_reg(.clk(clk),"
              << (ctrl_flag == 1 ? ".gclk_en(clk_en)," : ".gclk_en(1'b1),")
              << (serial ? ".enable(pre_rdy), " : ".enable(1'b1), ") << ".data_in(coef_set),"
              << ".data_out(coef_set_dly));\n"
              << "defparam coef_set_reg.IN_WIDTH = COEF_SET_WIDTH;\n"
              << "defparam coef_set_reg.WHOLE_DELAY = " << whole << ";\n"
              << "defparam coef_set_reg.FINE_DELAY = " << fine << ";\n";
        }
    }
}

// 2. Parallel: C samples per tap, in registers or one memory per tap.
void struct_writer_fir::write_parallel_tdl(zero_image &zero)
{
    std::ostream &o = net();
    const int n = num_taps;
    const int w = in_bit_width;
    const int c = std::max(num_ch, 1);
    const bool interp = rate_factor > 1 && rate_mode == 1;
    // Code 0 keeps the samples in registers for whatever number of channels. Code 6 does so for
    // one or two channels and turns to memories from three on; its registers are written without
    // the reset pin.
    const bool lc_storage = data_store_code == 0 || (data_store_code == 6 && c < 3);
    const std::string zero_file = verilog_string(zero_stem() + "zero.hex");
    o << "\n\n//--- Parallel TDL Storage ---\n"
      << "wire inv_rst;\nassign inv_rst = ~rst;\nassign data_ld = rdy_int;\n";
    for (int i = 0; i < n; ++i) {
        o << "wire [" << w - 1 << ":0] tdl_" << i << "_n;\n";
        if (lc_storage && c > 1)
            for (int j = 0; j <= c - 2; ++j)
                o << "wire [" << w - 1 << ":0] tdl_" << i << "_ch_" << j << "_n;\n";
    }
    o << "\n\n//--- TDL  ---\n";
    // Source of tap 0. An interpolating filter puts one more register in front, loaded on
    // rdy_int_ph, while the line behind it moves on rdy_int.
    std::string line_in = "data_in";
    if (interp) {
        o << "wire [DATA_WIDTH-1:0] data_in_delayed_w;\n"
          << "tdl_da_lc Uch_par_interp(.clk(clk), .rst(rst), .clk_en(rdy_int_ph & clk_en),"
          << ".data_in(data_in), .data_out(data_in_delayed_w));\n"
          << "defparam Uch_par_interp.WIDTH = DATA_WIDTH;\n";
        line_in = "data_in_delayed_w";
    }
    const char *const rst_pin = data_store_code == 0 ? ".rst(rst)," : "";
    for (int i = 0; i < n; ++i) {
        const std::string prev = i == 0 ? line_in : "tdl_" + std::to_string(i - 1) + "_n";
        if (lc_storage) {
            // Each tap is a chain of C registers, so the next tap holds the same channel's
            // previous sample. With 3 channels the sample passes ch_0 and ch_1 and ends in
            // tdl_i_n. With one channel this loop is empty and the final register reads the
            // previous tap directly.
            for (int j = 0; j <= c - 2; ++j) {
                const std::string src =
                    j > 0 ? "tdl_" + std::to_string(i) + "_ch_" + std::to_string(j - 1) + "_n"
                          : prev;
                o << "tdl_da_lc Uch_" << j << "_n_" << i
                  << "_n(.clk(clk), .clk_en(rdy_int & clk_en)," << rst_pin << ".data_in(" << src
                  << "), .data_out(tdl_" << i << "_ch_" << j << "_n) );\n"
                  << "defparam Uch_" << j << "_n_" << i << "_n.WIDTH = DATA_WIDTH;\n";
            }
            const std::string src =
                c > 1 ? "tdl_" + std::to_string(i) + "_ch_" + std::to_string(c - 2) + "_n" : prev;
            o << "tdl_da_lc Utdldalc" << i << "n (.clk(clk), .clk_en(rdy_int & clk_en)," << rst_pin
              << ".data_in(" << src << "), .data_out(tdl_" << i << "_n) );\n"
              << "defparam Utdldalc" << i << "n.WIDTH = DATA_WIDTH;\n";
        } else {
            // One memory does the work of the register chain: LENGTH is the number of channels,
            // and its output feeds the next tap in the same way.
            const std::string id = "tdl_ff_" + std::to_string(i) + "_n";
            o << (petrafix_selected == 1 ? "msft_mem_pfx" : "msft_mem") << " " << id
              << "(.rst(rst), .clk(clk), .clk_en(clk_en), .we(data_ld),.data_in(" << prev << "),"
              << ".data_out(tdl_" << i << "_n));\n"
              << "defparam " << id << ".WIDTH = " << w << ";\n"
              << "defparam " << id << ".LENGTH = " << c << ";\n"
              << "defparam " << id << ".ADDR_WIDTH = " << ceil_log2(c) << ";\n"
              << "defparam " << id << ".READ_ST = 3;\n"
              << "defparam " << id << ".MEM_CORE = \""
              << (data_store_code == 2 || data_store_code == 3 || data_store_code == 5
                      ? mem_core_name(data_store_code)
                      : "AUTO")
              << "\";\n";
            if (petrafix_selected == 0)
                o << "defparam " << id << ".INIT_FILE = \"" << zero_file << "\";\n";
        }
    }
    o << "\n\n";
    // M-RAM memories name the zero file too, so it is written for them.
    if (!lc_storage)
        zero = {c, w};
}

// 3. Serial: bit-serial memory blocks of BW taps, C*W' bits deep, then
// (4.) the pre-adders of a symmetric set.
void struct_writer_fir::write_serial_tdl(zero_image &zero)
{
    std::ostream &o = net();
    const int n = num_taps;
    const int c = std::max(num_ch, 1);
    const bool sym = coef_symmetry == 1 || coef_symmetry == 2;
    const bool interp = rate_factor > 1 && rate_mode == 1;
    const std::string zero_file = verilog_string(zero_stem() + "zero.hex");
    // A pre-adder result needs one bit more than the data, so each sample is sent with an extra
    // bit, a copy of the sign or 0 for unsigned data. The widening must precede ws, from which the
    // load register width and the memory depth follow.
    if (sym) {
        saved_in_bit_width = in_bit_width;
        saved_in_bit_width_valid = 1;
        in_bit_width += 1;
    }
    const int ws = in_bit_width;
    const int bw = data_store_code == 0   ? 16
                   : data_store_code == 2 ? 18
                   : data_store_code == 3 ? 36
                   : data_store_code == 4 ? 144
                   : data_store_code == 5 ? 18
                                          : std::max(n, 1);
    // Tap 0 comes straight from the load register, so n - 1 taps are shared out over blocks of bw,
    // rounded up. For 40 taps and bw 16 that is (39 + 15) / 16 = 3 blocks, the last with 7 outputs
    // in use. A single tap needs no block.
    const int blocks = n > 1 ? (n - 1 + bw - 1) / bw : 0;
    // There is one chain wire more than there are blocks, because block k reads wire k and drives
    // wire k + 1.
    for (int k = 0; k <= blocks; ++k)
        o << "wire ser_eab_" << k << "_n;\n";
    if (sym)
        o << "wire [DATA_WIDTH : 0]data_ee;\n"
          << (data_unsigned == 0 ? "assign data_ee = {data_in[DATA_WIDTH -1],data_in}; \n"
                                 : "assign data_ee = {1'b0,data_in}; \n");
    o << "wire ser_dat_0_n;\n"
      << "par_ld_ser_tdl" << (interp ? "_wr" : "_nc")
      << " Utdl_0_a(.clk(clk), .clk_en(clk_en), .rst(rst), "
      << (sym ? ".data_in(data_ee), " : ".data_in(data_in), ")
      << (interp ? ".tdl_upd(pre_rdy), .tdl_ld(rdy_int_ph)," : ".tdl_ld(pre_rdy),")
      << ".data_out(ser_eab_0_n) );\n"
      << "defparam Utdl_0_a.WIDTH = " << ws << ";\n";
    if (!sym)
        o << "assign ser_dat_0_n = ser_eab_0_n; \n";
    // The samples are stored bit by bit, so a delay of one tap spans the bits of one sample from
    // each channel: 2 channels of 9 bits make 18 addresses.
    const int depth = c * ws;
    for (int k = 0; k < blocks; ++k) {
        // Output s of block k is tap k * bw + s + 1. The second test ends the last block at tap n
        // - 1, leaving its spare outputs without a wire.
        for (int s = 0; s < bw && k * bw + s + 1 < n; ++s)
            o << "wire ser_dat_" << k * bw + s + 1 << "_n;\n";
        o << "wire [" << bw - 1 << ":0]tdl_data_" << k << "_n;\n";
        o << (data_store_code == 0     ? "lc_tdl_doro_cen"
              : petrafix_selected == 1 ? "eab_tdl_pfx"
              : data_store_code == 4   ? "eab_tdl_doro_mram"
                                       : "eab_tdl_doro")
          << " Utdl_" << k << "_n (\n  .clk(clk),\n  .clk_en(clk_en),\n  .data_ld(data_ld),\n"
          << (data_store_code == 0 ? "  .rst(rst),\n" : "  .rst(tdl_ld),\n  .grst(rst), \n")
          << "  .data_in(ser_eab_" << k << "_n),\n  .data_out(tdl_data_" << k
          << "_n),\n  .ntdl(ser_eab_" << k + 1 << "_n) \n);\n"
          << "defparam Utdl_" << k << "_n.CORE_WIDTH = " << bw << ";\n";
        if (data_store_code >= 2 && data_store_code <= 6)
            o << "defparam Utdl_" << k << "_n.MEM_CORE = \"" << mem_core_name(data_store_code)
              << "\";\n";
        o << "defparam Utdl_" << k << "_n.DEPTH = " << depth << ";\n"
          << "defparam Utdl_" << k << "_n.DEPTH_ADDR = " << ceil_log2(depth) << ";\n"
          << "defparam Utdl_" << k << "_n.WIDTH = " << ws << ";\n";
        if (data_store_code != 0 && data_store_code != 4 && petrafix_selected == 0)
            o << "defparam Utdl_" << k << "_n.INIT_FILE = \"" << zero_file << "\";\n";
        // In a symmetric filter the pre-adders drive the ser_dat wires; an assign here would give
        // them a second driver.
        if (!sym)
            for (int s = 0; s < bw && k * bw + s + 1 < n; ++s)
                o << "assign ser_dat_" << k * bw + s + 1 << "_n = tdl_data_" << k << "_n[" << s
                  << "];\n";
    }

    if (sym)
        write_serial_pre_adders(bw);
    if (data_store_code != 0 && data_store_code != 4)
        zero = {depth, bw};
}

// 4. One bit-serial adder or subtractor per tap pair.
void struct_writer_fir::write_serial_pre_adders(int bw)
{
    std::ostream &o = net();
    const int n = num_taps;
    const char *const cell = coef_symmetry == 1 ? "sym_add_ser_cen" : "sym_sub_ser_cen";
    const char *const gce = ctrl_flag == 1 ? ".gclk_en(clk_en), " : ".gclk_en(1'b1), ";
    // Names the memory output that carries tap t. Counting starts at tap 1, so with bw 16 tap 17
    // is bit 0 of block 1. It must not be asked for tap 0, which is on ser_eab_0_n; hence the
    // tests for 0 at the a_in pins.
    auto bit_of = [&](int t) {
        return "tdl_data_" + std::to_string((t - 1) / bw) + "_n[" + std::to_string((t - 1) % bw) +
               "]";
    };
    // Pairs each tap with its mirror: of 7 taps, 0 and 6, 1 and 5, 2 and 4. The results take the
    // names ser_dat_0_n onwards, which are the table inputs that write_da_luts expects after
    // halving the tap count.
    for (int i = 0; i < n / 2; ++i)
        o << cell << " sym_" << i << "_n(" << gce << ".rst(sym_rst), .clk(clk),"
          << ".a_in(" << (i == 0 ? std::string("ser_eab_0_n") : bit_of(i)) << "),"
          << ".b_in(" << bit_of(n - 1 - i) << "),"
          << ".data_out(ser_dat_" << i << "_n));\n"
          << "defparam sym_" << i << "_n.DATA_WIDTH = 1;\n";
    // The middle tap of an odd filter has no partner. It passes through the same kind of cell with
    // a zero as second input, so that it is delayed just as the pairs are. With a single tap, m is
    // 0 and the load register feeds it.
    if (n % 2 == 1) {
        const int m = (n - 1) / 2;
        o << cell << " sym_" << m << "_n(" << gce << ".clk(clk), .rst(sym_rst),"
          << ".a_in(" << (m == 0 ? std::string("ser_eab_0_n") : bit_of(m)) << "),"
          << ".b_in(1'b0),"
          << ".data_out(ser_dat_" << m << "_n));\n"
          << "defparam sym_" << m << "_n.DATA_WIDTH = 1;\n";
    }
}

bool struct_writer_fir::write_tdl_zero_file(const zero_image &zero)
{
    // Zero records mean that the line writer asked for no file, which counts as success.
    if (zero.records == 0)
        return true;
    out_file f(directory + zero_stem() + "zero.hex");
    // The word width is rounded up to whole bytes, so 18 bits take 3. There is one record per
    // address, and the result of close decides what the caller gets.
    const int bytes = (zero.bits + 7) / 8;
    for (int a = 0; a < zero.records; ++a)
        f << write_hex_record(0, a, bytes) << "\n";
    f << hex_eof_lower << "\n";
    return f.close();
}

bool struct_writer_fir::write_delay_lines()
{
    write_tdl_set_delay();
    zero_image zero;
    if (arch_struct_sel == ARCH_SERIAL)
        write_serial_tdl(zero);
    else
        write_parallel_tdl(zero);
    // write_da_luts needs the active tap count, so it has to be ready on return. It is taken over
    // the full num_taps; the halving for symmetry is done there.
    build_active_taps();
    return write_tdl_zero_file(zero);
}
