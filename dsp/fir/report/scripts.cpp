// Simulator and wave scripts, and the stimulus sizes they share with the
// test bench.

#include "report/scripts.h"

#include "coef/coef_gen.h"
#include "netlist/verilog_name.h"
#include "out_file.h"
#include "settings/para_read.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <sstream>

// Printed by read_root once for each netlist script that is skipped.
const char *const missing_rootdir_warning =
    "Warning: Please set HALVERN_ROOTDIR in your environment variable, the simulation tcl won't be generated!";

namespace {

// Rounds a count up to a multiple of f, so 37 by 4 gives 40. A factor of 0 or 1 returns x
// unchanged, which also avoids a division by zero.
int round_up(int x, int f)
{
    return f > 1 ? (x + f - 1) / f * f : x;
}

} // namespace

// Two layers of quoting are applied in order. A name that is no plain identifier is enclosed in
// backslashes with inner ones doubled, and the result is then escaped for Tcl. For a.b the script
// holds \\a.b\\, which Tcl reads back as \a.b\.
std::string sim_module_word(const std::string &module)
{
    if (is_simple_verilog_ident(module))
        return tcl_word(module);
    std::string name = "\\";
    for (char c : module) {
        if (c == '\\')
            name += '\\';
        name += c;
    }
    return tcl_word(name + '\\');
}

// Works out how many coefficients the bench loads, how many zero samples come before the data and
// how many samples there are in total. The steps build on each other: the coefficient count feeds
// the zeros, and the zeros feed the length.
stimulus_sizes tb_stimulus_sizes(const para_read &p, const coef_gen &store)
{
    stimulus_sizes z;
    const int f = std::max(p.user_poly_fact, 1);
    if (p.arch_struct_sel == ARCH_MCV)
        z.num_coef_in = static_cast<long long>(p.num_cycles) * p.num_coef_one_mem * p.num_coef_mem;
    else
        z.num_coef_in = static_cast<long long>(std::ldexp(1.0, p.coef_mem_addr)) * p.num_coef_mem;
    if (p.user_poly_type > 0)
        z.num_coef_in *= f;
    z.num_sets = store.get_set_count();
    const int n = store.get_tap_count();
    const int ch = (p.user_poly_type > 0 && p.poly_type == 0) ? p.num_ch / f : p.num_ch;
    if (z.num_sets == 1 && p.arch_reload_coef == 1) {
        // A zero clock count would divide by zero; one clock per input is
        // the least a core can take.
        const double cpi = std::max(p.clocks_per_input, 1);
        // The zeros keep the input idle while a single set is reloaded, allowing two clocks per
        // value plus a margin. 96 values at 4 clocks per input give 48 + 10 = 58 samples.
        z.lead_zeros =
            static_cast<int>(std::ceil(2.0 * static_cast<double>(z.num_coef_in) / cpi)) + 10;
    }
    const int dsc = p.data_store_code;
    // For these stores the zeros also cover the whole delay line of every channel, so old contents
    // are pushed out before the data. 40 taps on 2 channels with f 1 ask for 110; the longer
    // demand wins.
    if (dsc == 0 || dsc == 4 || dsc == 5 || dsc == 6)
        z.lead_zeros = std::max(z.lead_zeros, n * f * ch + 30);
    // Rounding to a multiple of f lets the real data begin at a whole group of f samples.
    if (p.user_poly_type == 2)
        z.lead_zeros = round_up(z.lead_zeros, f);
    // The length includes the zeros, so they must be final by now. 40 taps, 2 channels and 110
    // zeros give 40 x 52 + 250 + 110 = 2440. The sum need not be a multiple of f, hence the second
    // rounding.
    z.data_len = n * (ch + 50) + 250 + z.lead_zeros;
    if (p.user_poly_type == 2)
        z.data_len = round_up(z.data_len, f);
    return z;
}

// Gathers what the script writers need. Sample length and set count come from z, so the sizes have
// to be computed first and from the same settings, or the run time will not match the bench.
sim_script_setup sim_script_setup_of(const para_read &p, const stimulus_sizes &z)
{
    sim_script_setup s;
    s.directory = p.design_dir;
    s.base_name = p.base_name();
    s.is_reg_test = p.is_reg_test;
    s.arch_no_ctrl = p.arch_no_ctrl;
    s.rate_ctrl = p.rate_ctrl;
    s.clocks_per_input = p.clocks_per_input;
    s.data_type = p.data_type;
    s.arch_reload_coef = p.arch_reload_coef;
    s.arch_coef_store = p.arch_coef_store;
    s.arch_reload_coef_sgl_clock = p.arch_reload_coef_sgl_clock;
    s.num_ch = p.num_ch;
    s.polyphase_core = p.polyphase_core;
    s.user_poly_fact = p.user_poly_fact;
    s.data_len = z.data_len;
    s.num_sets = z.num_sets;
    return s;
}

std::string tcl_word(const std::string &s)
{
    std::string r;
    for (unsigned char c : s) {
        if (c < 0x20 || c == 0x7f) {
            // A backslash before a line break would join lines; an octal
            // escape keeps every control character literal.
            char buf[8];
            // Three fixed digits end the escape before a following digit could join it; a line
            // feed becomes \012.
            std::snprintf(buf, sizeof buf, "\\%03o", c);
            r += buf;
        } else if (c == ' ' || c == '"' || c == '$' || c == '[' || c == ']' || c == '{' ||
                   c == '}' || c == '\\' || c == ';' || c == '#') {
            r += '\\';
            r += static_cast<char>(c);
        } else {
            r += static_cast<char>(c);
        }
    }
    return r;
}

namespace {

// Closes an open project first, then creates or reopens the one for this core and sets up its work
// library if absent. The name is inserted as given, so callers pass it already escaped.
void project_head(std::ostream &o, const std::string &b)
{
    o << "if {[file exist [project env]] > 0} {project close}\n"
      << "if {[file exist \"" << b << ".tvxp\"] == 0} {\n"
      << "\tproject new . " << b << ' ' << b << '\n'
      << "} else {\n"
      << "project open " << b << '\n'
      << "}\n"
      << "if {[file exist work] ==0} \t{\n"
      << "  exec hdnew work\n"
      << "  exec hdbind work work\n"
      << "}\n";
}

void run_tail(std::ostream &o, const sim_script_setup &s, const std::string &b)
{
    // A regression run gets a fixed time and loads no wave window.
    if (s.is_reg_test != 0) {
        o << "run 50000000 ns\n";
        return;
    }
    // Ten nanoseconds are allowed per clock: 2440 samples at 1 clock per input run 24400 ns, or
    // 73200 with the tripling below. Widening before the product avoids an int overflow.
    long long t = static_cast<long long>(s.data_len) * s.clocks_per_input * 10;
    if (s.arch_no_ctrl == 0 && s.rate_ctrl == RATE_CTRL_OFF)
        t *= 3;
    o << "do " << b << "_wave.do \n"
      << "run " << t << "ns\n";
}

// Creates the library when its directory is absent and compiles two files into it. The close text
// carries the brace that ends the condition, so the compile lines run every time. The package file
// goes first, because VHDL units need their packages compiled before them.
void vendor_lib(std::ostream &o, const std::string &lib, const std::string &r, const char *close,
                const char *first, const char *first_tail, const char *second)
{
    o << "if {[file exist " << lib << "] ==0} \t{ \n"
      << "  exec hdnew " << lib << " \n"
      << "  exec hdbind " << lib << ' ' << lib << close << '\n'
      << "hdvhd -93 -work " << lib << ' ' << r << "/eda/sim_lib/" << first << first_tail << '\n'
      << "hdvhd -93 -work " << lib << ' ' << r << "/eda/sim_lib/" << second << " \n";
}

} // namespace

// Compiles the library models, then the Verilog netlist and its bench, and starts the bench. File
// names use the escaped b, while sim_module_word receives the raw name because it does its own
// escaping.
std::string sim_script_vo_text(const sim_script_setup &s, const std::string &root)
{
    const std::string b = tcl_word(s.base_name);
    const std::string r = tcl_word(root);
    std::ostringstream o;
    project_head(o, b);
    for (const char *lib : {"220model.v", "kestrin.v", "ondrel_mf.v"})
        o << "hdveri -work work " << r << "/eda/sim_lib/" << lib << '\n';
    o << "hdveri -work work " << b << ".vo\n"
      << "hdveri -work work tb_" << b << ".v\n"
      << "hdrun " << sim_module_word("tb_" + s.base_name) << " +nowarnTSCALE +nowarnTFMPC \n";
    run_tail(o, s, b);
    return o.str();
}

// The VHDL counterpart: the three libraries are built before the netlist that refers to them, and
// the bench remains the Verilog one.
std::string sim_script_vho_text(const sim_script_setup &s, const std::string &root)
{
    const std::string b = tcl_word(s.base_name);
    const std::string r = tcl_word(root);
    std::ostringstream o;
    project_head(o, b);
    vendor_lib(o, "lpm", r, "}", "220pack.vhd", " ", "220model.vhd");
    vendor_lib(o, "ondrel_mf", r, "}", "ondrel_mf_components.vhd", " ", "ondrel_mf.vhd");
    vendor_lib(o, "kestrin", r, "} ", "kestrin_pack.vhd", "  ", "kestrin.vhd");
    o << "hdvhd -93 " << b << ".vho \n"
      << "hdveri -work work tb_" << b << ".v\n"
      << "hdrun  " << sim_module_word("tb_" + s.base_name) << " -t 1ps \n";
    run_tail(o, s, b);
    return o.str();
}

std::string wave_script_text(const sim_script_setup &s)
{
    // A path through the bench: a module name that is no plain identifier
    // stays one element of the path only escaped (a '.' or '[' would
    // split it).
    const std::string uut = "/" + sim_module_word("tb_" + s.base_name) + "/UUT/";
    std::ostringstream o;
    auto logic = [&](const char *sig) {
        o << "add wave -noupdate -format Logic " << uut << sig << '\n';
    };
    auto literal = [&](const char *radix, const char *sig) {
        o << "add wave -noupdate -format Literal -radix " << radix << ' ' << uut << sig << '\n';
    };
    const bool off = s.rate_ctrl == RATE_CTRL_OFF;
    const bool reload = s.arch_reload_coef == 1;
    int ch = s.num_ch;
    // For a polyphase core num_ch also counts the phases. 8 with a factor of 4 leaves 2 channels;
    // with a factor of 8 it leaves 1, and the channel number signals are omitted below.
    if (s.polyphase_core == 1)
        ch /= std::max(s.user_poly_fact, 1);
    o << "onerror {resume}\n"
      << "quietly WaveActivateNextPane {} 0\n";
    logic("clk");
    logic("rst");
    // The signals shown depend on the ports implied by the settings: here the clock enable,
    // further down the reload, set and channel signals.
    if (s.arch_no_ctrl == 0 && off)
        logic("clk_en");
    logic("rdy_to_ld");
    literal(s.data_type == DATA_SGN ? "decimal" : "Unsigned", "data_in");
    if (reload) {
        logic("coef_we");
        literal("decimal", "coef_in");
        if (s.arch_coef_store > 0 && s.arch_reload_coef_sgl_clock == 0)
            logic("coef_in_clk");
        if (s.arch_coef_store == 0)
            logic("coef_ld");
    }
    if (s.num_sets > 1 && off)
        literal("Unsigned", "coef_set");
    if (reload && s.num_sets > 1)
        literal("Unsigned", "coef_set_in");
    if (off && ch > 1) {
        literal("Unsigned", "input_ch_id");
        literal("Unsigned", "output_ch_id");
    }
    logic("done");
    literal("decimal", "fir_result");
    for (const char *line :
         {"TreeUpdate [SetDefaultTree]", "WaveRestoreCursors {{Cursor 1} {0 ps} 0}",
          "configure wave -namecolwidth 245", "configure wave -valuecolwidth 39",
          "configure wave -justifyvalue left", "configure wave -signalnamewidth 0",
          "configure wave -snapdistance 10", "configure wave -datasetprefix 0",
          "configure wave -rowmargin 4", "configure wave -childrowmargin 2",
          "configure wave -gridoffset 0", "configure wave -gridperiod 1",
          "configure wave -griddelta 40", "configure wave -timeline 0"})
        o << line << '\n';
    return o.str();
}

namespace {

void write_text(const std::string &path, const std::string &text)
{
    out_file f(path);
    f << text;
    f.close();
}

// The simulation library root, or false (after the warning) when unset.
bool read_root(std::string &root, std::ostream &out)
{
    const char *v = std::getenv("HALVERN_ROOTDIR");
    if (v == nullptr) {
        out << missing_rootdir_warning << '\n';
        return false;
    }
    // Kept whole, as the file names are: a cut root names libraries that
    // do not exist.
    root = v;
    // Forward slashes are put in before the root is escaped for Tcl, where a backslash would need
    // doubling.
    std::replace(root.begin(), root.end(), '\\', '/');
    return true;
}

} // namespace

// Reads the root separately for each script, so an unset variable prints the warning twice and
// writes neither. The paths here go to the file system and stay unescaped, unlike the names inside
// the scripts.
void report_write_sim_scripts(const sim_script_setup &s, std::ostream &out)
{
    const std::string base = s.directory + s.base_name;
    std::string root;
    if (read_root(root, out))
        write_text(base + "_simgen_vo.tcl", sim_script_vo_text(s, root));
    if (read_root(root, out))
        write_text(base + "_simgen_vho.tcl", sim_script_vho_text(s, root));
}

// Needs no library root, so it works without the environment variable. The file name must match
// the one the run step of the netlist scripts loads.
void report_write_wave_script(const sim_script_setup &s)
{
    write_text(s.directory + s.base_name + "_wave.do", wave_script_text(s));
}
