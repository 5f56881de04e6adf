// MCV data side: the circulating tapped delay line of single-rate and
// interpolating cores, and the re-sequencing delay line and control
// block of a core that decimates.
#include "mcv_writer.h"
#include "struct_writer_fir.h"
#include "verilog_name.h"

#include "../fir_math.h"

#include <algorithm>
#include <ostream>
#include <string>

namespace {

// MEM_CORE value of a data memory by data-store code.
const char *mem_core(int ds)
{
    // The returned text carries its own quotes and closing semicolon, so callers add only a
    // newline. Any code other than 2 or 3, including 0, gives AUTO.
    return ds == 2 ? "\"M512\";" : ds == 3 ? "\"M4K\";" : "\"AUTO\";";
}

// Every tap net's name is built here, so a driver and its readers agree as long as they use the
// same index and suffix. For example, tdl(3, "_n_pre") gives tdl_dat_3_n_pre.
std::string tdl(int i, const char *suffix = "_n")
{
    return "tdl_dat_" + std::to_string(i) + suffix;
}

// Re-sequencing offsets of a decimator: R sample periods and the section
// Q that feeds the multi-cycle re-sequencing memory.
void reseq_offsets(int m, int n, int *r, int *q)
{
    *r = 1;
    *q = 0;
    // With one cycle the result stays R = 1, Q = 0. Otherwise Q starts at M * n - 3, which is -1
    // for M = 1, n = 2; callers must expect that negative value.
    if (n > 1) {
        *q = m * n - 3;
        // Q may not pass the last unfolded section M - 1, so the excess moves into R. With M = 4
        // and n = 2, Q starts at 5, which gives R = 5 - 4 + 2 = 3 and Q = 3.
        if (*q > m - 1) {
            *r = *q - m + 2;
            *q = m - 1;
        }
    }
}

// The decimating delay line: its figures (names as in the decimator's
// description: M units, n cycles, C channels, L = F * n clocks an output,
// N sections, A address bits, the re-sequencing offsets R and Q and the
// fold length D) and its text, step by step.
struct deci_line {
    // Sets only the stream. The caller must fill every other field the writers read, including the
    // derived l, sections, a, r, q, d and lc, before calling any of them.
    explicit deci_line(std::ostream &out) : o(out) {}

    // Borrowed, not owned: the stream must outlive this object.
    std::ostream &o;
    int m = 0, n = 0, c = 0, wd = 0, odd_code = 0, ds = 0, l = 0, sections = 0, a = 0, r = 0, q = 0,
        d = 0;
    int shift = 0; // loads each channel's samples are held back (folded line)
    // odd and even are decoded from odd_code 1 and 0, so both are false for any other code. lc
    // chooses logic cells instead of memories for the whole line.
    bool sym = false, odd = false, even = false, pfx = false, lc = false, unsigned_data = false;
    // ports holds an instance's opening parenthesis and common connections and ends in a comma, so
    // each user must add the data ports and close the list. reseq_input names the net that a
    // multi-cycle fold re-sequences.
    std::string wire, ports, stem, reseq_input;

    // The value goes out verbatim, so a string parameter must bring its own quotes.
    void defp(const std::string &inst, const char *param, const std::string &value) const
    {
        o << "defparam " << inst << "." << param << " = " << value << ";\n";
    }
    void defi(const std::string &inst, const char *param, int value) const
    {
        defp(inst, param, std::to_string(value));
    }
    void write_wires() const;
    std::string write_input_shift() const;
    void write_input_mux() const;
    void write_memory_sections() const;
    void write_memory_fold() const;
    void write_logic_sections() const;
    void write_logic_fold() const;
};

// 3. The section outputs and the fold's nets.
void deci_line::write_wires() const
{
    // Nets are declared before the instances that use them, because an undeclared net in a Verilog
    // port connection would become an implicit one-bit wire.
    for (int i = 0; i < sections; ++i)
        o << wire << tdl(i) << ";\n";
    // Section M needs additional nets because the fold sits at its input or output: _n_pre is the
    // data on the other side of the fold cell, and _n_dd, for an odd single-cycle line, is the
    // separate tap that feeds section M + 1.
    if (sym) {
        o << wire << tdl(m, "_n_pre") << ";\n";
        if (odd && n == 1)
            o << wire << tdl(m, "_n_dd") << ";\n";
    }
    o << wire << "data_in_mux;\n";
    if (n > 1)
        o << wire << "data_rev;\n" << wire << "data_rev_pre;\n";
}

// A folded line pairs the samples of each block of F mirrored, so its
// table must start with E = M*n*F - T empty slots for T halved taps, and
// its results are those of the blocks that ended E samples earlier.
// Holding each channel's samples back shift = T mod F loads moves every
// result onto the last sample of a block of the input, as in every other
// decimator.  A sample whose block position is below shift comes from the
// channel's previous block, (C-1)*F loads further back.  Returns the net
// the input multiplexer takes.
std::string deci_line::write_input_shift() const
{
    std::string in = unsigned_data ? "data_in_ext" : "data_in";
    if (shift == 0)
        return in;
    // l / n is F. With F = 4, C = 2 and shift = 3 the chain has 3 + 4 = 7 registers: the third
    // gives the near tap, the seventh the far one.
    const int length = shift + (c - 1) * (l / n);
    // The enable includes rdy_int, so the chain and the position counter advance once per loaded
    // sample and not once per clock. This is why length counts loads.
    const std::string step = "(.clk(clk), .clk_en(rdy_int & clk_en), .rst(rst), .data_in(";
    std::string near;
    for (int k = 0; k < length; ++k) {
        const std::string out = "data_in_sh_" + std::to_string(k) + "_n";
        o << wire << out << ";\n"
          << "tdl_da_lc Udin_sh_" << k << "_n" << step << in << "), .data_out(" << out << "));\n";
        defi("Udin_sh_" + std::to_string(k) + "_n", "WIDTH", wd);
        in = out;
        // length is at least shift, so this tap is always found.
        if (k == shift - 1)
            near = out;
    }
    // With one channel the chain is exactly shift long and its end serves every position, so
    // neither counter nor selector is needed.
    if (c == 1)
        return in;
    // shift is a remainder modulo F, so reaching this point with a non-zero shift means F is at
    // least 2. For F = 5 the counter takes 3 bits and wraps after 4.
    const int f = l / n, bits = std::max(ceil_log2(double(f)), 1);
    const std::string pos = "wire [" + std::to_string(bits - 1) + ":0] ";
    o << pos << "din_pos;\n"
      << pos << "din_pos_nx;\n"
      << "assign din_pos_nx = din_pos == " << f - 1 << " ? " << bits << "'d0 : din_pos + 1'b1;\n"
      << "tdl_da_lc Udin_pos" << step << "din_pos_nx), .data_out(din_pos));\n";
    defi("Udin_pos", "WIDTH", bits);
    // Traced for F = 4, C = 2, shift = 3: position 3 takes the sample 3 loads back, position 0 of
    // the same block. Position 0 takes the one 7 loads back, which is position 1 of the same
    // channel's previous block, since those blocks start 8 loads apart.
    o << wire << "data_in_shd;\n"
      << "mux_2to1_comb Udin_sel(.rst(rst), .bin(" << near << "), .ain(" << in
      << "), .data_out(data_in_shd), .sel(din_pos < " << shift << "));\n";
    defi("Udin_sel", "IN_WIDTH", wd);
    return "data_in_shd";
}

// 4. The input multiplexer: a new sample on rdy_int, else the line's end.
void deci_line::write_input_mux() const
{
    // This call writes declarations and instances to the same stream, so it must finish before the
    // tdl_mux text begins; called inside that expression, it could land in the middle of the
    // instance.
    const std::string in = write_input_shift();
    o << "mux_2to1_cen"
      << " tdl_mux(.clk(clk), .rst(rst), .gclk_en(clk_en), "
      << ".bin(" << tdl(m - 1) << "),"
      << " .ain(" << in << "),\n"
      << " .data_out(data_in_mux), "
      << ".sel(rdy_int));\n"
      << "defparam tdl_mux.IN_WIDTH = " << wd << ";\n";
}

// 5. Memory sections, the folded half's first one re-sequencing.
void deci_line::write_memory_sections() const
{
    for (int i = 0; i < sections; ++i) {
        const std::string name = "tdl_ff_" + std::to_string(i) + "_n";
        // Only a single-cycle fold re-sequences inside section M. With several cycles the fold's
        // own memory does it, after the sections.
        const bool reseq = sym && i == m && n == 1;
        o << (reseq ? "msft_mem_reseq" : "msft_mem") << (pfx ? "_pfx" : "") << " " << name << ports;
        // The order of these tests matters, as the later ones rely on the earlier ones having
        // failed. For a single-cycle fold, section M taps the line at M - 1 for several channels
        // and an even count, at M - 2 for one channel even or several odd, and at M - 3 for one
        // channel odd. Where that index falls below 0, data_in_mux, the input of section 0, stands
        // in: M = 2, odd, one channel takes data_in_mux, while M = 3 takes tdl_dat_0_n.
        std::string in;
        if (i == 0)
            in = "data_in_mux";
        else if (!sym)
            in = tdl(i - 1);
        else if (i == m && n > 1 && even)
            in = "data_rev";
        else if (i == m + 1 && odd && n == 1)
            in = tdl(i - 1, "_n_dd");
        else if (i == m && odd && n > 1)
            in = tdl(i, "_n_pre");
        else if (i == m + 1 && odd && n > 1)
            in = "data_rev";
        else if (i == m && n == 1 && ((c == 1 && even) || (c > 1 && odd)))
            in = i == 1 ? "data_in_mux" : tdl(i - 2);
        else if (i == m && n == 1 && c == 1 && odd)
            in = i > 2 ? tdl(i - 3) : "data_in_mux";
        else
            in = tdl(i - 1);
        // A re-sequencing section must not drive tdl_dat_M_n itself, because the delay_mux of the
        // fold drives that net from _n_pre.
        o << ".data_in(" << in << "),"
          << ".data_out(" << (reseq ? tdl(i, "_n_pre") : tdl(i)) << "));\n";
        defi(name, "WIDTH", wd);
        // The re-sequencing memory spans two blocks of l words. Since a covers c * l words, a + 1
        // bits are enough for 2 * l. With l = 8 and an odd count, writing starts at 4 and reading
        // at 10.
        if (reseq) {
            defi(name, "LENGTH", 2 * l);
            defi(name, "ADDR_WIDTH", a + 1);
            defi(name, "WRITE_ST", odd ? 4 : 3);
            // Memories are used only for l of 3 or more, so the lowest start, 2 * 3 - 6 = 0, is
            // still a valid address.
            defi(name, "READ_ST", odd ? 2 * l - 6 : 2 * l - 4);
        } else if (sym && i == m + 1 && n > 1 && odd) {
            defi(name, "LENGTH", 2 * c * l);
            defi(name, "ADDR_WIDTH", a + 1);
            defi(name, "READ_ST", 3);
        } else {
            defi(name, "LENGTH", c * l);
            defi(name, "ADDR_WIDTH", a);
            defi(name, "READ_ST", 3);
        }
        o << "defparam " << name << ".MEM_CORE = " << mem_core(ds) << "\n";
        // The _pfx cells get no INIT_FILE. The two double-length cases use zero_res.hex, so this
        // condition must stay in step with the LENGTH branches above.
        if (!pfx) {
            const bool res = sym && ((i == m && n == 1) || (i == m + 1 && n > 1 && odd));
            defp(name, "INIT_FILE", "\"" + stem + (res ? "zero_res.hex" : "zero.hex") + "\"");
        }
    }
}

// 6. The fold after the memory sections.
void deci_line::write_memory_fold() const
{
    // The fold cells continue the tdl_ff numbering after the last section, which keeps instance
    // names unique. Without symmetry neither branch below applies and nothing is written.
    const int k = sections;
    const std::string fold = "tdl_ff_" + std::to_string(k) + "_n";
    if (n == 1 && sym) {
        o << "delay_mux" << (odd && c >= 2 ? "_mch_odd" : "") << " " << fold
          << "(.rst(rst), .clk(clk), .clk_en(clk_en), .we(data_ld), .sel(rev_copy),"
          << ".data_in(" << tdl(m, "_n_pre") << "),";
        // An odd count needs two outputs: data_out_mux becomes the tap of section M, and
        // data_out_delay carries the line on into section M + 1.
        if (odd)
            o << ".data_out_mux(" << tdl(m) << "), .data_out_delay(" << tdl(m, "_n_dd") << "));\n";
        else
            o << ".data_out_delay(" << tdl(m) << "));\n";
        defi(fold, "WIDTH", wd);
        // D is written here without a lower limit, unlike the multi-cycle case below;
        // deci_fold_negative() reports the configurations in which it would be negative.
        defi(fold, "LENGTH", d);
        if (odd && c >= 2) {
            defi(fold, "CYCLE", l);
            defi(fold, "NUM_CH", c);
        }
    } else if (n > 1 && sym) {
        // A multi-cycle fold is two cells in series: this memory turns the block round into
        // data_rev_pre, and the delay_mux after it aligns the result into data_rev, which feeds
        // section M for an even count and M + 1 for an odd one.
        o << "msft_mem_reseq" << (pfx ? "_pfx" : "") << " " << fold << ports << ".data_in("
          << reseq_input << "),"
          << ".data_out(data_rev_pre));\n";
        defi(fold, "WIDTH", wd);
        defi(fold, "LENGTH", 2 * l);
        defi(fold, "ADDR_WIDTH", a + 1);
        if (odd) {
            // The write start is one lower exactly when D is negative and the delay below is held
            // at 0 instead, so the two adjustments belong together. For M = 1, n = 2, F = 2, C =
            // 1, D is 4 - 2 - 3 = -1 and x starts at 11.
            int x = 2 * n + 8 - (d < 0 ? 1 : 0);
            // The start address must lie inside the 2 * l words: with l = 4, 11 wraps to 3.
            while (x >= 2 * l)
                x -= 2 * l;
            defi(fold, "WRITE_ST", x);
            defi(fold, "READ_ST", 0);
        } else {
            defi(fold, "WRITE_ST", 3);
            defi(fold, "READ_ST", 2 * l - 4 - odd_code);
        }
        o << "defparam " << fold << ".MEM_CORE = " << mem_core(ds) << "\n";
        if (!pfx)
            defp(fold, "INIT_FILE", "\"" + stem + "zero_res.hex\"");

        const std::string fold2 = "tdl_ff_" + std::to_string(k + 1) + "_n";
        o << "delay_mux" << (odd && c >= 2 ? "_mch_odd_mcv" : "") << " " << fold2
          << "(.rst(rst), .clk(clk), .clk_en(clk_en), .we(data_ld),"
          << (odd ? ".sel(sym_odd_shd), " : ".sel(rev_copy), ");
        if (!odd) {
            o << ".data_in(data_rev_pre),.data_out_delay(data_rev));\n";
        } else {
            // mch_shift exists only for an odd count with several channels and cycles; the control
            // block connects it under the same condition.
            if (c > 1)
                o << ".mch_shift(mch_shift),\n";
            // The _n_pre net is the input of section M here, whereas in a single-cycle fold it is
            // that section's output.
            o << ".data_in(data_rev_pre), .data_out_delay(data_rev), .data_out_mux("
              << tdl(m, "_n_pre") << "));\n";
        }
        defi(fold2, "WIDTH", wd);
        defi(fold2, "LENGTH", std::max(d, 0));
        if (odd && c >= 2) {
            defi(fold2, "CYCLE", l);
            defi(fold2, "NUM_CH", c);
        }
    }
}

// 7. Logic-cell sections.
void deci_line::write_logic_sections() const
{
    for (int i = 0; i < sections; ++i) {
        const std::string name = "tdl_ff_" + std::to_string(i) + "_n";
        const bool reseq = sym && i == m && n == 1;
        o << (reseq ? "msft_data_reseq" : "msft_data") << " " << name << ports
          << (reseq ? " .copy(rev_copy)," : "");
        std::string in;
        // Section M takes a different net than in the memory version for some single-cycle sets:
        // here an even count, or an odd one with one channel, simply takes section M - 1.
        if (n >= 2 && sym && i == m && even)
            in = "data_rev";
        else if (i == 0)
            in = "data_in_mux";
        else if (sym && i == m + 1 && odd && n == 1)
            in = tdl(i - 1, "_n_dd");
        else if (sym && i == m && odd && n == 1 && c > 1)
            in = i == 1 ? "data_in_mux" : tdl(i - 2);
        else if (sym && i == m && odd && n >= 2)
            in = tdl(i, "_n_pre");
        else if (sym && i == m + 1 && odd && n >= 2)
            in = "data_rev";
        else
            in = tdl(i - 1);
        o << ".data_in(" << in << "),";
        // With one channel the re-sequencing cell drives the final taps directly and no fold cell
        // follows. With several channels it drives _n_pre, which write_logic_fold() delays
        // further.
        if (reseq && odd && c == 1)
            o << ".data_out_dd(" << tdl(i, "_n_dd") << "), .data_out(" << tdl(i) << "));\n";
        else if (reseq && odd)
            o << ".data_out_dd(" << tdl(i, "_n_pre") << "));\n";
        else if (reseq && even && c >= 2)
            o << ".data_out(" << tdl(i, "_n_pre") << "));\n";
        else
            o << ".data_out(" << tdl(i) << "));\n";
        defi(name, "WIDTH", wd);
        // A section normally holds one block of every channel. The re-sequencing one holds only
        // what its cell turns round, two blocks for odd and one for even, and the fold delay
        // supplies the rest. With C = 3 and l = 2 that is 6 words normally, 4 for odd and 2 for
        // even.
        int len = c * l;
        if (reseq && odd && c >= 2)
            len = 2 * l;
        else if (reseq && even && c >= 2)
            len = l;
        else if (sym && i == m + 1 && n >= 2 && odd)
            len = 2 * c * l;
        defi(name, "LENGTH", len);
        defi(name, "DELAY", 0);
        if (reseq)
            defi(name, "IS_ODD", odd_code);
    }
}

// 8. The fold of logic-cell sections (symmetric sets only).
void deci_line::write_logic_fold() const
{
    // The logic-cell re-sequencer is l long, where its memory counterpart takes 2 * l.
    if (n > 1) {
        o << "msft_data_reseq tdl_rev(.rst(rst), .clk(clk),"
          << ".clk_en(clk_en), .we(data_ld), .copy(rev_copy),"
          << ".data_in(" << reseq_input << "),"
          << ".data_out(data_rev_pre));\n";
        defi("tdl_rev", "WIDTH", wd);
        defi("tdl_rev", "LENGTH", l);
        defi("tdl_rev", "DELAY", 0);
        defi("tdl_rev", "IS_ODD", 0);
    }
    // A single-cycle, single-channel line is already complete after its re-sequencing section, so
    // nothing is written for it.
    if (n > 1 || c > 1) {
        const std::string fold = "tdl_ff_" + std::to_string(sections) + "_n";
        o << "delay_mux";
        if (odd && c > 1)
            o << "_mch_odd" << (n > 1 ? "_mcv" : "");
        o << " " << fold << "(.rst(rst), .clk(clk), .clk_en(clk_en), .we(data_ld),";
        // In the last branch n is above 1, because one of n and c is and the single-cycle case was
        // taken before. That matters, as the control block connects sym_odd_shd only for several
        // cycles and an odd count.
        if (!odd)
            o << ".sel(1'b1), ";
        else if (c > 1 && n == 1)
            o << ".sel(rev_copy), ";
        else
            o << ".sel(sym_odd_shd), ";
        if (odd && c > 1 && n > 1)
            o << ".mch_shift(mch_shift),\n";
        o << ".data_in(" << (n == 1 && c > 1 ? tdl(m, "_n_pre") : std::string("data_rev_pre"))
          << "),";
        if (odd && n == 1 && c > 1)
            o << ".data_out_delay(" << tdl(m, "_n_dd") << "), .data_out_mux(" << tdl(m) << "));\n";
        else if (odd)
            o << ".data_out_delay(data_rev), .data_out_mux(" << tdl(m, "_n_pre") << "));\n";
        else if (c > 1 && n == 1)
            o << ".data_out_delay(" << tdl(m) << "));\n";
        else
            o << ".data_out_delay(data_rev));\n";
        // These delays match deci_fold_delay() without its memory corrections: 2 clocks less there
        // for even counts, 3 for odd multi-cycle ones and 4 for odd single-cycle ones. With M = 4,
        // n = 2, F = 4, C = 2, so R = 3 and l = 8, the even delay is 7 * 8 = 56 here and 54 there;
        // the odd one is 48 - 2 = 46 here and 43 there.
        int len;
        if (odd && n == 1 && c > 1)
            len = c * l;
        else if (odd)
            len = c * r * l - n;
        else if (c > 1 && n > 1)
            len = ((r + 1) * c - 1) * l;
        else if (c > 1)
            len = (c * r - 1) * l;
        else
            len = c * r * l;
        defi(fold, "WIDTH", wd);
        defi(fold, "LENGTH", len);
        if (odd && c > 1) {
            defi(fold, "CYCLE", l);
            defi(fold, "NUM_CH", c);
        }
    }
}

} // namespace

// Writes nets first, then the input selection, the sections, and last the cells that correct the
// folded end. For several cycles the line is a ring: each half's end returns to its start except
// on rdy_int, when every half takes in its next word.
void mcv_writer::write_mcv_delay_line()
{
    // This change to the shared settings stays after the return, and it must come before
    // coef_symmetry is read below.
    if (f.no_sym_flag == 1)
        w.coef_symmetry = 0;
    std::ostream &o = w.net();
    // Must be constructed before in_bit_width is read into wd, and stays alive to the end of the
    // method so that all widths written include the added bit.
    mcv_unsigned_bit widen(w);
    if (w.data_unsigned == 1)
        o << " assign data_in_ext = { 1'b0, data_in};\n";

    const int m = w.mcv_num_mac, n = w.num_cycles, c_count = w.num_ch, wd = w.in_bit_width;
    const int s = w.coef_symmetry, ds = w.data_store_code;
    const bool sym = s != 0, odd = f.odd_length == 1;
    const int sections = sym ? 2 * m : m;
    const int cn = c_count * n;
    // Memories need a length of at least 3. A multi-cycle fold makes its last section one word
    // shorter, so with symmetry cn = 3 would leave 2 and also goes to logic cells.
    const bool lc_only = cn < 3 || ds == 0 || (cn == 3 && sym);
    const int aw = std::max(ceil_log2(double(cn)), 1);
    const std::string wire = "wire [" + std::to_string(wd - 1) + ":0] ";
    const std::string cen = w.ctrl_flag == 1 ? "_cen" : "";
    const std::string gclk = w.ctrl_flag == 1 ? ".gclk_en(clk_en), " : "";
    const char *const din = w.data_unsigned == 1 ? "data_in_ext" : "data_in";
    const bool interp = w.rate_factor > 1 && w.rate_mode == 1;

    for (int i = 0; i < sections; ++i) {
        o << wire << tdl(i) << ";\n";
        if (c_count > 1 && lc_only)
            for (int c = 0; c + 1 < c_count; ++c)
                o << wire << "tdl_dat_" << i << "_ch_" << c << "_n;\n";
        // The end of the folded half has its own _n_pre net, because for several cycles a register
        // follows before the final tap. With M = 1 and an odd count, the middle section is also
        // the last one, so _n_shd is needed to keep the two corrections apart.
        if (sym && i == sections - 1) {
            o << wire << tdl(sections - 1, "_n_pre") << ";\n";
            if (odd) {
                o << wire << tdl(m, "_n_ori") << ";\n";
                if (m == 1)
                    o << wire << tdl(1, "_n_shd") << ";\n";
            }
        }
    }

    // With one cycle each sample is used once, so the input is only registered and nothing
    // circulates.
    if (n == 1) {
        o << wire << "data_in_dd;\n"
          << "lc_store" << cen
          << (interp ? " Udin(.clk(clk), .rst(rst), .ce(rdy_int_ph),"
                     : " Udin(.clk(clk), .rst(rst), .ce(rdy_int),")
          << gclk << ".data_in(" << din << "),"
          << ".q(data_in_dd) );\n"
          << "defparam Udin.WIDTH = " << wd << ";\n";
    } else {
        const bool mr = w.rate_mode == 1;
        o << wire << "data_in_mux;\n"
          << (mr ? "mr_" : "") << "mux_2to1_cen" << (mr ? "_wr" : "")
          << " tdl_mux(.clk(clk), .rst(rst), "
          << ".gclk_en(clk_en), "
          << ".bin(" << tdl(m - 1) << "),"
          << " .ain(" << din << "),\n"
          << " .data_out(data_in_mux), " << (mr ? ".load(rdy_int_ph), " : "") << ".sel(rdy_int));\n"
          << "defparam tdl_mux.IN_WIDTH = " << wd << ";\n";
        if (mr)
            o << "defparam tdl_mux.NUM_CYCLES = " << n << ";\n";
        // The folded half has its own ring. On rdy_int it takes the word leaving the first half:
        // from section M - 1 for an even count and one section earlier for an odd one, which for M
        // = 1 means the input of section 0.
        if (sym) {
            o << wire << "data_in_mux2;\n"
              << "mux_2to1_comb tdl_mux2(.rst(rst), "
              << ".bin(" << tdl(2 * m - 1, "_n_pre") << "),";
            if (odd && m == 1)
                o << " .ain(data_in_mux),\n";
            else if (odd)
                o << " .ain(" << tdl(m - 2) << "),\n";
            else
                o << " .ain(" << tdl(m - 1) << "),\n";
            o << " .data_out(data_in_mux2),.sel(rdy_int));\n"
              << "defparam tdl_mux2.IN_WIDTH = " << wd << ";\n";
        }
    }

    // Inputs of the first section, of the folded half and of the section
    // after an odd count's middle tap; every other section takes the one
    // before.
    auto section_input = [&](int i, bool first_channel) -> std::string {
        if (i == 0 && first_channel)
            return n > 1 ? "data_in_mux" : "data_in_dd";
        if (first_channel && i == m && sym && n > 1)
            return "data_in_mux2";
        // Section M + 1 must take the middle section's raw output, because tdl_dat_M_n is forced
        // to zero on rdy_int by sym_mux.
        if (first_channel && i == m + 1 && sym && odd && n > 1)
            return tdl(m, "_n_ori");
        return tdl(i - 1);
    };

    if (ds != 0 && !lc_only) {
        const std::string stem = verilog_string(w.zero_stem());
        for (int i = 0; i < sections; ++i) {
            const std::string name = "tdl_ff_" + std::to_string(i) + "_n";
            o << (w.petrafix_selected == 1 ? "msft_mem_pfx " : "msft_mem ") << name
              << "(.rst(rst), .clk(clk), .clk_en(clk_en), .we(data_ld), "
              << ".data_in(" << section_input(i, true) << "),";
            // The middle-tap test comes first so that M = 1, where section 1 is both middle and
            // last, drives _n_ori; _n_pre is then assigned from it at the end.
            if (i == m && sym && odd && n > 1)
                o << ".data_out(" << tdl(i, "_n_ori") << "));\n";
            else if (i == sections - 1 && sym && n > 1)
                o << ".data_out(" << tdl(i, "_n_pre") << "));\n";
            else
                o << ".data_out(" << tdl(i) << "));\n";
            // The last folded section is one word short since the Udata_comp register supplies the
            // missing clock. With C = 2 and n = 4 it holds 7 words instead of 8.
            const int len = (i == sections - 1 && sym && n > 1) ? cn - 1 : cn;
            o << "defparam " << name << ".WIDTH = " << wd << ";\n"
              << "defparam " << name << ".LENGTH = " << len << ";\n"
              << "defparam " << name << ".ADDR_WIDTH = " << aw << ";\n"
              << "defparam " << name << ".READ_ST = 3;\n"
              << "defparam " << name << ".MEM_CORE = " << mem_core(ds) << "\n";
            if (w.petrafix_selected == 0)
                o << "defparam " << name << ".INIT_FILE = \"" << stem << "zero.hex\";\n";
        }
    }

    if (ds == 0 || lc_only) {
        // Each section is a chain of one cell per channel: the first takes the section's input,
        // the last drives its output, and the _ch_ nets link those between.
        for (int i = 0; i < sections; ++i)
            for (int c = 0; c < c_count; ++c) {
                const std::string name =
                    "tdl_ff_" + std::to_string(i) + "_ch_" + std::to_string(c) + "_n";
                const bool last_ch = c == c_count - 1;
                if (n == 1)
                    o << "tdl_da_lc " << name << "(.clk(clk), .clk_en(clk_en),"
                      << (ds == 0 ? ".rst(rst)," : "");
                else
                    o << "msft_data " << name
                      << "(.rst(rst), .clk(clk), .clk_en(clk_en), .we(data_ld), ";
                if (c > 0)
                    o << ".data_in(tdl_dat_" << i << "_ch_" << c - 1 << "_n),";
                else
                    o << ".data_in(" << section_input(i, true) << "),";
                if (i == m && sym && odd && last_ch && n > 1)
                    o << ".data_out(" << tdl(i, "_n_ori") << "));\n";
                else if (i == sections - 1 && sym && last_ch && n > 1)
                    o << ".data_out(" << tdl(i, "_n_pre") << "));\n";
                else if (last_ch)
                    o << ".data_out(" << tdl(i) << "));\n";
                else
                    o << ".data_out(tdl_dat_" << i << "_ch_" << c << "_n));\n";
                o << "defparam " << name << ".WIDTH = " << wd << ";\n";
                // Only the last channel's cell of the last folded section is shortened, which
                // gives the chain the same cn - 1 total as the memory version.
                if (n > 1)
                    o << "defparam " << name
                      << ".LENGTH = " << ((i == sections - 1 && last_ch && sym) ? n - 1 : n)
                      << ";\n"
                      << "defparam " << name << ".DELAY = 0;\n";
            }
    }

    // The register restores the word removed from the last section. The ring returns through
    // tdl_mux2 from _n_pre, ahead of this register, so only the tap sees the added clock.
    if (sym && n > 1) {
        o << "lc_store" << cen << " Udata_comp(.clk(clk), .ce(1'b1), .rst(rst),"
          << (w.ctrl_flag == 1 ? ".gclk_en(clk_en)," : "") << ".data_in("
          << tdl(sections - 1, "_n_pre") << "), "
          << ".q(tdl_dat_" << sections - 1 << ((odd && m == 1) ? "_n_shd) );\n" : "_n) );\n")
          << "defparam Udata_comp.WIDTH = " << wd << ";\n";
        // The middle tap of an odd count has no mirror partner, so on rdy_int its folded copy is
        // replaced by zero; otherwise that sample would enter the pair sum twice.
        if (odd) {
            o << "mux_2to1_comb sym_mux(.rst(rst),"
              << ".bin(" << tdl(m, m > 1 ? "_n_ori" : "_n_shd") << "),"
              << ".ain(" << wd << "'b0),\n"
              << ".data_out(" << tdl(m) << "),.sel(rdy_int));\n"
              << "defparam sym_mux.IN_WIDTH = " << wd << ";\n";
            if (m == 1)
                o << "assign tdl_dat_1_n_pre = tdl_dat_1_n_ori;\n";
        }
    }

    if (w.num_sets > 1 && w.arch_coef_store == 0 && !sym)
        for (int i = 0; i < sections; ++i)
            o << wire << tdl(i, "_n_d") << ";\n"
              << "lc_store" << cen << " tdl_dd_" << i << "_n "
              << "(.rst(rst), .clk(clk), .ce(1'b1), " << gclk << ".data_in(" << tdl(i) << "), "
              << ".q(" << tdl(i, "_n_d") << ") );\n"
              << "defparam tdl_dd_" << i << "_n.WIDTH = " << wd << ";\n";
    o << "\n";
}

// Gives D, the LENGTH of the memory version's delay_mux. The result can be negative, and callers
// must handle that.
int mcv_writer::deci_fold_delay() const
{
    const int m = w.mcv_num_mac, n = w.num_cycles, c = w.num_ch;
    const int l = w.poly_fact * n;
    int r, q;
    reseq_offsets(m, n, &r, &q);
    int d = c == 1 ? l - 2 : (c - 1) * l - 2;
    // For two or more channels this comes to c * l - 4: with C = 3 and l = 8, 2 * (16 - 2) = 28,
    // less one block of 8, is 20.
    if (n == 1 && f.odd_length == 1) {
        d = 2 * d;
        // One unit takes its fold a block sooner; with several channels the
        // fold's channel-interleaving cell already counts that block, and
        // the shorter delay paired the words of the wrong blocks.
        if (m == 1 && c == 1)
            d -= l;
        if (c > 2)
            d -= (c - 2) * l;
    }
    // Several cycles replace the value above entirely for odd_length 0 and 1.
    if (n > 1) {
        if (f.odd_length == 0)
            d = ((r + 1) * c - 1) * l - 2;
        else if (f.odd_length == 1)
            d = c > 1 ? c * r * l - n - 3 : r * l - n - 3;
    }
    return d;
}

// True only where write_memory_fold() would write a negative single-cycle LENGTH, for example M =
// 1, C = 1, F = 3 with an odd count: 2 * (3 - 2) - 3 = -1. The lc test must stay the same as the
// one in write_mcv_deci_delay_line().
bool mcv_writer::deci_fold_negative() const
{
    const int l = w.poly_fact * w.num_cycles;
    const bool lc = l < 3 || w.data_store_code == 0;
    return !lc && w.coef_symmetry != 0 && w.num_cycles == 1 && deci_fold_delay() < 0;
}

void mcv_writer::write_mcv_deci_delay_line()
{
    // 1. and 2.: no symmetry when it is forbidden; unsigned data one bit
    // wider, for as long as this writer runs.
    if (f.no_sym_flag == 1)
        w.coef_symmetry = 0;
    std::ostream &o = w.net();
    mcv_unsigned_bit widen(w);
    if (w.data_unsigned == 1)
        o << " assign data_in_ext = { 1'b0, data_in};\n";

    // Filled only after the symmetry and the width are settled above, since sym, sections and wd
    // are copies that would not follow a later change.
    deci_line g(o);
    g.m = w.mcv_num_mac;
    g.n = w.num_cycles;
    g.c = w.num_ch;
    g.wd = w.in_bit_width;
    g.odd_code = f.odd_length;
    g.ds = w.data_store_code;
    g.sym = w.coef_symmetry != 0;
    g.odd = g.odd_code == 1;
    g.even = g.odd_code == 0;
    g.pfx = w.petrafix_selected == 1;
    g.unsigned_data = w.data_unsigned == 1;
    g.l = w.poly_fact * g.n;
    g.sections = g.sym ? 2 * g.m : g.m;
    g.lc = g.l < 3 || g.ds == 0;
    g.a = std::max(ceil_log2(double(g.c) * g.l), 1);
    reseq_offsets(g.m, g.n, &g.r, &g.q);
    g.d = deci_fold_delay();
    // The halved tap count is rounded up: 29 taps give 15, and with F = 4 the shift is 3. The
    // lower limit of 1 avoids a division by zero.
    if (g.sym)
        g.shift = (w.num_taps + 1) / 2 % std::max(w.poly_fact, 1);
    g.wire = "wire [" + std::to_string(g.wd - 1) + ":0] ";
    g.ports = "(.rst(rst), .clk(clk), .clk_en(clk_en), .we(data_ld), ";
    g.stem = verilog_string(w.zero_stem()); // the INIT_FILE strings
    // Input of the re-sequencing section of a multi-cycle fold.
    g.reseq_input = (g.q < 0 || g.r < 1) ? "data_in_mux" : g.r == 1 ? tdl(g.q) : tdl(g.m - 1);

    g.write_wires();
    g.write_input_mux();
    if (!g.lc) {
        g.write_memory_sections();
        g.write_memory_fold();
    } else {
        g.write_logic_sections();
        if (g.sym)
            g.write_logic_fold();
    }
    // 9. The line ends with an empty line.
    o << "\n";
}

// Instantiates the block that drives rdy_int, data_ld and rev_copy, which the delay line uses. Its
// optional ports must be connected under the same conditions in which the fold reads them.
void mcv_writer::write_mcv_deci_control()
{
    std::ostream &o = w.net();
    // The pipeline delay is taken from mcv_latency(), so a change to the data path's latency has
    // to show there for done and the accumulator reset to stay aligned.
    const int p = mcv_latency();
    const int n = w.num_cycles, c = w.num_ch, fact = w.poly_fact;
    const bool odd = f.odd_length == 1;
    o << (n == 1 ? "scv_ctrl_deci ctrl" : "mcv_ctrl_deci ctrl") << "\n"
      << "(.rst(rst), .clk(clk), .acc_rst_out(acc_rst_out),.clk_en(clk_en), \n"
      << ".done_int(done_int), .rdy_int(rdy_int), .rev_copy(rev_copy), .data_ld(data_ld), ";
    if (c > 1)
        o << ".input_ch_id(input_ch_id), .output_ch_id(output_ch_id), ";
    if (n > 1 && odd) {
        o << ".sym_odd_shd(sym_odd_shd),\n";
        if (c > 1)
            o << ".mch_shift(mch_shift),";
    }
    if (w.arch_reload_coef == 1 && w.arch_coef_store == 0)
        o << ".coef_ld(coef_ld),";
    o << ".done(done), .rdy_to_ld(rdy_to_ld));\n";
    // The single-cycle controller counts the whole block in REG_LEN; the multi-cycle one gets
    // cycles and decimation factor separately, for example 2 and 4 instead of 8.
    if (n == 1) {
        o << "defparam ctrl.REG_LEN   = " << n * fact << ";\n";
    } else {
        o << "defparam ctrl.REG_LEN   = " << n << ";\n"
          << "defparam ctrl.DECI_FACT   = " << fact << ";\n"
          << "defparam ctrl.DECI_WIDTH   = " << ceil_log2(double(fact)) << ";\n";
    }
    // IS_SYM below follows coef_symmetry as it stands at this call. The delay line writer clears
    // that setting when no_sym_flag is 1, so the control must be written after it to describe the
    // same line.
    o << "defparam ctrl.PIPE_DLY  = " << p << ";\n"
      << "defparam ctrl.PIPE_WIDTH  = " << ceil_log2(double(p)) << ";\n"
      << (odd ? "defparam ctrl.IS_ODD  = 1;\n" : "defparam ctrl.IS_ODD  = 0;\n")
      << (w.coef_symmetry == 0 ? "defparam ctrl.IS_SYM  = 0;\n" : "defparam ctrl.IS_SYM  = 1;\n")
      << (w.num_sets == 1 ? "defparam ctrl.SINGLE_COEF_SET  = 1;\n"
                          : "defparam ctrl.SINGLE_COEF_SET  = 0;\n");
    if (c > 1) {
        o << "defparam ctrl.NUM_CH  = " << c << ";\n"
          << "defparam ctrl.CH_WIDTH  = " << ceil_log2(double(c)) << ";\n";
        // Limited to one cycle because DECI_WIDTH has already been written above for several
        // cycles.
        if (n == 1)
            o << "defparam ctrl.DECI_FACTOR  = " << w.rate_factor << ";\n"
              << "defparam ctrl.DECI_WIDTH  = " << ceil_log2(double(w.rate_factor)) << ";\n";
    }
}
