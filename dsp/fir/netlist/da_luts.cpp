// The look-up-table section of the serial and parallel distributed-
// arithmetic cores: memory or logic LUTs, the reload write logic and the
// parallel symmetric pre-adders.
#include "struct_writer_fir.h"
#include "verilog_name.h"

#include "../fir_math.h"

#include <algorithm>
#include <cstdio>
#include <ostream>

// Writes the Verilog for the tables that turn groups of tap bits into partial sums, either as
// memories started from hex files or as logic tables with their contents in defparams.
// write_da_luts drives the section: it halves the tap counts of a symmetric filter, has
// prepare_lut_partitions settle lut_parts and lut_width, emits the reload logic where wanted and
// then instantiates the tables. The active tap count must be set before it runs.
// da_memory_files_fit repeats the partitioning on a copy to check the hex files in advance.
const char *struct_writer_fir::device_family_text(int code)
{
    switch (code) {
    case 0:
        return ".device_family = \"DOROMEL\";\n";
    case 1:
        return ".device_family = \"LUMIVEL\";\n";
    case 2:
        return ".device_family = \"DOROMELGX\";\n";
    case 8:
        return ".device_family = \"LUMIVELII\";\n";
    case 10:
        return ".device_family = \"DOROMELII\";\n";
    case 20:
        return ".device_family = \"DOROMELIII\";\n";
    case 21:
        return ".device_family = \"LUMIVELIII\";\n";
    case 30:
        return ".device_family = \"DOROMELIV\";\n";
    case 31:
    case 32:
        return ".device_family = \"KASMEREII\";\n";
    case 40:
        return ".device_family = \"DOROMELV\";\n";
    default:
        return "";
    }
}

namespace {

// These codes are numbered differently from the data store codes of the delay lines: M512 is 1
// here and 2 there, MLAB is 3 here and 5 there. The text carries its own quotes, semicolon and
// newline.
const char *mem_core_text(int coef_store)
{
    switch (coef_store) {
    case 1:
        return "\"M512\";\n";
    case 2:
        return "\"M4K\";\n";
    case 3:
        return "\"MLAB\";\n";
    default:
        return "\"AUTO\";\n";
    }
}

bool symmetric(int coef_symmetry)
{
    return coef_symmetry == 1 || coef_symmetry == 2;
}

} // namespace

// Partitions as write_da_luts builds them; with reload the driver has
// partitioned already.
void struct_writer_fir::prepare_lut_partitions()
{
    if (arch_reload_coef != 1) {
        if (arch_coef_store == 0)
            partition_luts_4in();
        else
            partition_luts_mem();
    }
    // lut_width is the word width of the widest partition: widths of 9, 11 and 10 give 11. The LUT
    // writers declare their outputs that wide, so it has to be recomputed whenever lut_parts
    // changes.
    lut_width = 0;
    for (const lut_partition &p : lut_parts)
        lut_width = std::max(lut_width, p.width);
}

// Logic tables, and structures outside the range from ARCH_SERIAL to ARCH_PARALLEL, pass at once.
// For the rest a copy of the writer is partitioned, so the tap counts and partitions of the real
// one stay as they are.
bool struct_writer_fir::da_memory_files_fit() const
{
    if (arch_coef_store <= 0 || arch_struct_sel < ARCH_SERIAL || arch_struct_sel > ARCH_PARALLEL)
        return true;
    struct_writer_fir probe = *this;
    if (arch_struct_sel == ARCH_MBS)
        probe.arch_struct_sel = ARCH_SERIAL; // the slices are serial cores
    // The active taps are counted over the full filter and halved afterwards, as write_delay_lines
    // and then write_da_luts do it. With 7 taps, 5 of them active, the partitioning sees 4 and 3.
    // Halving first would count the first 4 coefficients alone.
    probe.build_active_taps();
    if (symmetric(coef_symmetry)) {
        probe.num_taps = (num_taps + 1) / 2;
        probe.active_tap_count = (probe.active_tap_count + 1) / 2;
    }
    probe.prepare_lut_partitions();
    return probe.lut_hex_fits();
}

// Emits the write side of reloadable tables. addr_cnt drives the word address, and its
// one_mem_done triggers we_shift, whose output coef_wr_mem holds one write enable per partition.
// It has to be written before the tables, because write_ram_lut connects to the wires declared
// here.
void struct_writer_fir::write_reload_logic()
{
    std::ostream &o = net();
    const int k0 = lut_parts.empty() ? 0 : lut_parts[0].k;
    const int g = num_lut_parts;
    const bool parallel = arch_struct_sel == ARCH_PARALLEL;
    o << "wire [" << k0 - 1 << ":0]mem_wr_addr;\n";
    if (num_sets <= 1) {
        o << "wire [" << k0 - 1 << ":0]wr_addr_comb;\n"
          << "assign wr_addr_comb =  mem_wr_addr;\n";
    } else {
        // The set number sits above the word address, in the same place as coef_set_dly in the
        // read address of write_ram_lut; otherwise words would be read from other places than they
        // were written to. With set_sel_width 2 and k0 4, word 3 of set 1 goes to address 19.
        o << "wire [COEF_SET_WIDTH-1:0] coef_set_in_dly;\n"
          << "wire [" << set_sel_width + k0 - 1 << ":0]wr_addr_comb;\n"
          << "assign wr_addr_comb = {coef_set_in_dly, mem_wr_addr };\n"
          << "delay_mul_cen set_in_dly(.clk(coef_in_clk),\n"
          << ".rst(rst), .gclk_en(1'b1), .data_in(coef_set_in), \n"
          << ".data_out(coef_set_in_dly));\n"
          << "defparam set_in_dly.IN_WIDTH = COEF_SET_WIDTH;\n"
          << "defparam set_in_dly.STORE_CELL = COEF_SET_WIDTH *3;\n";
    }
    if (parallel) {
        // The words are converted at the widest LUT's width; a stream word
        // narrower than that is sign-extended first, so that the negated
        // sums of the sign-bit LUTs keep their bit of headroom.
        const int ws = reload_word_width;
        int wc = ws;
        for (const lut_partition &p : lut_parts)
            wc = std::max(wc, p.width);
        // A stream word of 8 bits and a widest table of 10 give two copies of coef_in[7] in front
        // of coef_in. If no table is wider than the stream, coef_in is connected directly.
        const bool ext = wc > ws && ws > 0;
        if (ext)
            o << "wire [" << wc - 1 << ":0]coef_in_ext;\n"
              << "assign coef_in_ext = {{" << wc - ws << "{coef_in[" << ws - 1
              << "]}}, coef_in};\n";
        o << "wire [" << wc - 1 << ":0]coef_in_dly;\n"
          << "wire [" << wc - 1 << ":0]coef_in_inv;\n"
          << "coef_in_conv coef_conv(.clk(coef_in_clk), .coef_in("
          << (ext ? "coef_in_ext" : "coef_in") << "),"
          << ".coef_in_dly(coef_in_dly), .coef_in_inv(coef_in_inv)); \n"
          << "defparam coef_conv.COEF_WIDTH = " << wc << ";\n";
    }
    // The counter covers 2 to the power k0 words, 16 for k0 4, whichever partition is being
    // written. Smaller partitions are therefore filled to that depth too. In the parallel core the
    // tables of one partition share a write enable across the data bits.
    o << "wire [" << g - 1 << ":0]coef_wr_mem;\n"
      << "wire one_mem_done;\n"
      << (parallel ? "addr_cnt_up addr_cnt(.clk(coef_in_clk), .cnt_out(mem_wr_addr),"
                   : "addr_cnt_up addr_cnt(.clk(coef_in_clk), .rst(rst), .cnt_out(mem_wr_addr),")
      << ".cnt_done(one_mem_done), .enable(coef_we));\n"
      << "defparam addr_cnt.NUM_DATA = " << (int64_t(1) << k0) << ";\n"
      << "defparam addr_cnt.DATA_ADDR_WIDTH = " << k0 << ";\n"
      << "defparam addr_cnt.STARTER = " << (int64_t(1) << k0) - 2 << ";\t\n";
    if (rate_mode > 0)
        o << "mr_ser_shift_wr we_shift(.clk(coef_in_clk), .shift_out(coef_wr_mem),"
          << ".shift_trig(one_mem_done), .enable(coef_we));\t\n"
          << "defparam we_shift.SHIFT_WIDTH =" << g << ";\t\n"
          << "defparam we_shift.OUT_WIDTH =" << g << ";\t\n"
          << "defparam we_shift.POLY_FACT =" << rate_factor << ";\t\n"
          << "defparam we_shift.POLY_WIDTH =" << ceil_log2(rate_factor) << ";\t\n";
    else
        o << "ser_shift we_shift(.clk(coef_in_clk), .shift_out(coef_wr_mem),"
          << ".shift_trig(one_mem_done), .enable(coef_we));\t\n"
          << "defparam we_shift.SHIFT_WIDTH =" << g << ";\t\n";
}

// Declares the output wire of one memory table and instantiates it. bits lists the address signals
// from the lowest up and must hold at least p.k of them. sign_bit selects the negated contents, in
// the init file and, in the parallel core, in the reload data.
void struct_writer_fir::write_ram_lut(const std::string &name, const std::string &inst,
                                      const std::vector<std::string> &bits, int part, bool sign_bit)
{
    std::ostream &o = net();
    const lut_partition &p = lut_parts[size_t(part)];
    const bool reload = arch_reload_coef == 1;
    const bool parallel = arch_struct_sel == ARCH_PARALLEL;
    const int k0 = lut_parts[0].k;
    const int k = p.k;
    const int64_t depth = int64_t(1) << (reload ? k0 : k);
    o << "wire [" << lut_width - 1 << ":0] " << name << ";\n"
      << "ram_lut" << (ctrl_flag == 1 ? "_cen" : "");
    if (!parallel) {
        o << " " << inst << "(" << (ctrl_flag == 1 ? ".gclk_en(clk_en), " : "")
          << (reload ? ".clk_in(coef_in_clk), .clk_out(clk), .addr_in( {"
                     : ".clk_in(clk), .clk_out(clk), .addr_in( {");
    } else {
        o << " " << inst;
        if (reload)
            o << (ctrl_flag == 1
                      ? "(.clk_in(coef_in_clk), .gclk_en(clk_en),.clk_out(clk), .addr_in( {"
                      : "(.clk_in(coef_in_clk), .clk_out(clk), .addr_in( {");
        else
            o << (ctrl_flag == 1 ? "(.clk_in(clk),  .gclk_en(clk_en),.clk_out(clk), .addr_in( {"
                                 : "(.clk_in(clk), .clk_out(clk), .addr_in( {");
    }
    // A Verilog concatenation starts at the top bit, hence the order of set bits, padding, then
    // bits from high to low. For two sets under reload with k0 4 and k 3 it reads coef_set_dly[0],
    // addr_low, bits[2], bits[1], bits[0].
    std::vector<std::string> addr;
    if (num_sets > 1)
        for (int i = set_sel_width - 1; i >= 0; --i)
            addr.push_back("coef_set_dly[" + std::to_string(i) + "]");
    if (reload)
        for (int i = 0; i < k0 - k; ++i)
            addr.push_back("addr_low");
    for (int j = k - 1; j >= 0; --j)
        addr.push_back(bits[size_t(j)]);
    // The set bits and padding end in "," as the address bits are joined.
    for (size_t i = 0; i < addr.size(); ++i)
        o << addr[i] << (i + 1 < addr.size() ? "," : "");
    o << " } ), ";
    // The enables run against the partition order: of 5 partitions, number 0 takes coef_wr_mem[4]
    // and number 4 takes coef_wr_mem[0]. Another index would load a table with the words of a
    // different partition.
    if (reload)
        o << ".wr_addr(wr_addr_comb),"
          << ".wr_en(coef_wr_mem[" << num_lut_parts - part - 1 << "]),"
          << (!parallel  ? ".data_in(coef_in),"
              : sign_bit ? ".data_in(coef_in_inv),"
                         : ".data_in(coef_in_dly),");
    else
        o << ".wr_en(1'b0),";
    o << ".data_out( " << name << "[" << p.width - 1 << ":0]) ) ;\n";
    const std::string d = "defparam " + inst;
    // The file name depends on the partition and the sign bit but not on the data bit, so parallel
    // tables of one partition share a file. Two sets of 16 words give addr_width 5 and depth 32.
    o << d << device_family_text(device_family) << d << ".init_file = \""
      << verilog_string(zero_stem()) << "coef_" << part
      << (sign_bit ? "_inv.hex\";\n" : ".hex\";\n") << d << ".data_width = " << p.width << ";\n"
      << d << ".addr_width = " << set_sel_width + (reload ? k0 : k) << ";\n"
      << d << ".depth = " << int64_t(std::max(num_sets, 1)) * depth << ";\n"
      << d << ".mem_core = " << mem_core_text(arch_coef_store);
    if (arch_coef_store == 3)
        o << d << ".READ_DURING_WRITE_MODE = \"DONT_CARE\";\n";
    // data_out drives just the low p.width bits, so the rest repeat the table's top bit to keep
    // negative sums negative. A 9 bit table in an 11 bit wire fills bits 10 and 9 from bit 8.
    for (int i = lut_width - 1; i >= p.width; --i)
        o << "assign " << name << "[" << i << "]"
          << " = " << name << "[" << p.width - 1 << "];\n";
}

void struct_writer_fir::write_logic_lut(const std::string &name, const std::string &inst,
                                        const std::vector<std::string> &bits, int part,
                                        bool sign_bit)
{
    std::ostream &o = net();
    const lut_partition &p = lut_parts[size_t(part)];
    const bool parallel = arch_struct_sel == ARCH_PARALLEL;
    const int k = p.k;
    const int sets = std::max(num_sets, 1);
    const int64_t d0 = int64_t(1) << lut_parts[0].k;
    const bool registered = (adder_type != 5 && arch_pipeline > 0) || sets > 1;
    const int w = p.width;
    for (int s = 0; s < sets; ++s) {
        if (s == 0) {
            // The instance is written once, in the first round; later sets just add constants to
            // it. The suffixes follow the ports: 16 entries, 20 sets and a clock enable give
            // rom_mset_lut_r_cen_wr, while more than 16 entries pick rom_6_lut whatever the number
            // of sets.
            o << "wire [" << lut_width - 1 << ":0] " << name << ";\n"
              << (d0 > 16     ? "rom_6_lut"
                  : sets == 1 ? "rom_lut"
                              : "rom_mset_lut")
              << (registered ? "_r" : "") << (registered && ctrl_flag == 1 ? "_cen" : "")
              << (sets > 16 ? "_wr" : "") << " " << inst << " (";
            if (registered) {
                o << ".clk(clk),";
                if (ctrl_flag == 1)
                    o << ".gclk_en(clk_en),";
            }
            if (sets > 1)
                o << (parallel ? ".coef_set(coef_set_dly)," : ".coef_set(coef_set_dly), ");
            o << ".addr_in( {";
            for (int i = k; i < lut_inputs; ++i)
                o << "addr_low,";
            for (int j = k - 1; j >= 0; --j)
                o << bits[size_t(j)] << (j > 0 ? "," : "");
            o << " } ), "
              << ".data_out( " << name << "[" << w - 1 << ":0]) ) ;\n"
              << (parallel ? " defparam " : "defparam ") << inst << ".DATA_WIDTH = " << w << ";\n";
            if (sets > 1)
                o << "defparam " << inst << ".COEF_SET_WIDTH = COEF_SET_WIDTH;\n";
        }
        // Keeps the low k address bits. With k 2 and d0 16, address 6 takes the sum of address 2,
        // so the 4 sums fill the 16 constants four times over.
        const uint64_t mask = (uint64_t(1) << k) - 1;
        for (int64_t i = 0; i < d0; ++i) {
            // Addresses past the partition's own size repeat the lower ones.
            const int64_t v = lut_value(p, s, uint64_t(i) & mask);
            const uint64_t word = sign_bit ? inverted_lut_value(v, w) : lut_word(v, w);
            char value[40];
            std::snprintf(value, sizeof value, "'d%20.0f", double(word));
            char addr[24];
            std::snprintf(addr, sizeof addr, "%llX", static_cast<unsigned long long>(i));
            o << "defparam " << inst;
            // Constants are named by the address in upper-case hex and, with several sets, by the
            // set counted from 1. Address 10 is .CA in a single set and .C_2_A in the second of
            // several.
            if (sets == 1)
                o << ".C" << addr;
            else
                o << ".C_" << s + 1 << "_" << addr;
            o << " = " << w << value << ";\n";
        }
    }
    for (int i = lut_width - 1; i >= w; --i)
        o << "assign " << name << "[" << i << "]"
          << " = " << name << "[" << w - 1 << "];\n";
}

// Returns the result of write_lut_hex for memories and true for logic tables. The tap counts are
// restored on return, but in_bit_width stays one bit wider after a symmetric parallel core, with
// the old value in saved_in_bit_width.
bool struct_writer_fir::write_da_luts()
{
    std::ostream &o = net();
    const bool sym = symmetric(coef_symmetry);
    const int n0 = num_taps;
    const int active0 = active_tap_count;
    // One table input serves a pair of taps, so both counts are halved, rounding up for a middle
    // tap: 7 taps become 4. This must come before the partitioning, which is then made for pairs.
    if (sym) {
        saved_num_taps = n0;
        saved_num_taps_valid = 1;
        num_taps = (n0 + 1) / 2;
        active_tap_count = (active0 + 1) / 2;
    }
    prepare_lut_partitions();
    o << "// --- ROM LUTs ---- \n";
    const bool memory = arch_coef_store > 0;
    const bool reload = arch_reload_coef == 1 && memory;
    auto lut = [&](const std::string &name, const std::string &inst,
                   const std::vector<std::string> &bits, int part, bool sign_bit) {
        if (memory)
            write_ram_lut(name, inst, bits, part, sign_bit);
        else
            write_logic_lut(name, inst, bits, part, sign_bit);
    };

    if (arch_struct_sel == ARCH_SERIAL) {
        if (reload)
            write_reload_logic();
        for (int p = 0; p < num_lut_parts; ++p) {
            std::vector<std::string> bits;
            for (int r : lut_parts[size_t(p)].refs)
                bits.push_back("ser_dat_" + std::to_string(r) + "_n");
            lut("lut_val_" + std::to_string(p) + "_n", "Ur" + std::to_string(p) + "_n", bits, p,
                false);
        }
    } else if (arch_struct_sel == ARCH_PARALLEL) {
        if (reload)
            write_reload_logic();
        if (sym) {
            o << "// symmetrical adders ...\n";
            const int din = in_bit_width;
            const char *cell = coef_symmetry == 1 ? (data_unsigned == 1 ? "uadd" : "sadd")
                                                  : (data_unsigned == 1 ? "u2ssub" : "ssub");
            // Tap i is joined with its mirror q. Of 7 taps, 0 goes with 6, 1 with 5 and 2 with 4;
            // tap 3 would meet itself, so it gets a zero as second input instead of being counted
            // twice. The result has one bit more than the data.
            for (int i = 0; i < num_taps; ++i) {
                const int q = n0 - 1 - i;
                o << "wire [" << din << ":0] sym_res_" << i << "_n;\n"
                  << cell << (ctrl_flag == 1 ? "_cen" : "") << " U_" << i
                  << (ctrl_flag == 1 ? "_sym_add (.clk(clk), .gclk_en(clk_en), .ain("
                                     : "_sym_add (.clk(clk), .ain(")
                  << "tdl_" << i << "_n"
                  << "), .bin(";
                if (q > i)
                    o << "tdl_" << q << "_n";
                else
                    o << din << "'d0";
                o << "), .res("
                  << "sym_res_" << i << "_n"
                  << ") );\n"
                  << "defparam U_" << i << "_sym_add.IN_WIDTH = " << din << ";\n"
                  << "defparam U_" << i << "_sym_add.PIPE_DEPTH = 1;\n";
            }
            o << "\n\n";
        }
        // The tables now read the pre-adder results, so 8 bit samples need 9 bit planes. The step
        // has to follow the adder loop, whose IN_WIDTH is the unwidened width.
        if (coef_symmetry != 0) {
            saved_in_bit_width = in_bit_width;
            saved_in_bit_width_valid = 1;
            ++in_bit_width;
        }
        const int din = in_bit_width;
        // The top bit of a two's complement number has negative weight, so its tables hold negated
        // sums. Subtracting pre-adders give signed results even from unsigned data, while sums of
        // unsigned samples stay unsigned and need no negated table.
        const bool signed_top = data_unsigned == 0 || coef_symmetry == 2;
        for (int p = 0; p < num_lut_parts; ++p)
            for (int b = 0; b < din; ++b) {
                std::vector<std::string> bits;
                for (int r : lut_parts[size_t(p)].refs)
                    bits.push_back((coef_symmetry != 0 ? "sym_res_" : "tdl_") + std::to_string(r) +
                                   "_n[" + std::to_string(b) + "]");
                // One table per partition and data bit: partition 0 at bit 3, with tap 2 among its
                // refs, reads sym_res_2_n[3] in a symmetric filter and drives lut_val_0_n_3_pp.
                const std::string tag = std::to_string(p) + "_n_" + std::to_string(b) + "_pp";
                lut("lut_val_" + tag, "Ur" + tag, bits, p, b == din - 1 && signed_top);
            }
    }

    // lut_parts is left as built for the pairs, so write_lut_hex below still finds the partitions
    // that the instances were written from.
    if (sym) {
        num_taps = n0;
        active_tap_count = active0;
    }
    return memory ? write_lut_hex() : true;
}
