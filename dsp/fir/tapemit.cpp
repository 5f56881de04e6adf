// The driver of tapemit: the fixed sequence of stages of one run.
#include "tapemit.h"

#include "fir_math.h"
#include "out_file.h"
#include "netlist/mcv_writer.h"
#include "netlist/mr_wrapper.h"
#include "netlist/stream_top.h"
#include "netlist/top_wrapper.h"
#include "netlist/verilog_name.h"
#include "report/report.h"
#include "report/scripts.h"
#include "report/testbench.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>

namespace driver_text {
const char *const cannot_open_coef = "can not open coef_input file!";
const char *const coef_config_wrong = "coef configure setting is wrong!!!!!\n";
const char *const why_multi_rate =
    "Why are you trying to implement a multi-rate filter if you want single-rate?\n";
const char *const usage = "usage: tapemit <dir> <file>\n";
const char *const mcv_table_too_large =
    "MCV coefficient memory needs more than 1024 coefficients, 16 sets or 64-bit words;\n";
const char *const memory_file_too_large =
    "Memory initialisation file needs addresses above 0xFFFF;\n";

std::string cannot_open_params(const std::string &path, int error)
{
    return "tapemit: cannot open the parameter file " + path + ": " + std::strerror(error) + "\n";
}

std::string unknown_option(const std::string &arg)
{
    return "tapemit: unknown option \"" + arg + "\"\n";
}

std::string no_core(const std::string &log_path)
{
    return "tapemit: no core written; the reasons are in " + log_path + "\n";
}

std::string coef_token_refusal(const std::string &path, long line, const std::string &token)
{
    return path + " line " + std::to_string(line) + ": \"" + token +
           "\" is not a whole number from -2147483648 to 2147483647;\n";
}

std::string design_name_refused(const std::string &name, const std::string &reason)
{
    return "tapemit: the design name \"" + name + "\" " + reason + ": rename the design files\n";
}

std::string design_is_cell(const std::string &module)
{
    return "tapemit: the design's module " + module +
           " would have the name of a library cell: rename the design files\n";
}

}

namespace {

// The writer's output trimming from the output settings: trimmed when the
// output is not full and something is removed.
void apply_output_trim(struct_writer_fir &w, int full_chk, int lose_msb, int lose_lsb, int msb_rad,
                       int lsb_rad)
{
    if (full_chk == 0 && (lose_msb != 0 || lose_lsb != 0)) {
        w.set_output_trim(msb_rad == 0 || msb_rad == 1 ? lose_msb : 0,
                          lsb_rad == 0 || lsb_rad == 1 ? lose_lsb : 0);
        w.msb_sat = msb_rad == 1 ? 1 : 0;
        w.lsb_rnd = lsb_rad == 1 ? 1 : 0;
    } else {
        w.clear_output_trim();
    }
}

int32_t clamp_int(int64_t v)
{
    return int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}

void say(const char *text)
{
    std::fputs(text, stdout);
    std::fflush(stdout);
}

// The token as a message shows it: printable, and cut when long.
std::string shown_token(const std::string &tok)
{
    std::string out;
    for (size_t i = 0; i < tok.size() && i < 40; ++i) {
        const unsigned char c = static_cast<unsigned char>(tok[i]);
        if (c >= 0x20 && c < 0x7f) {
            out += char(c);
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            out += hex;
        }
    }
    return tok.size() > 40 ? out + "..." : out;
}

// A decimal integer with an optional sign that fits 32 bits.
bool parse_coef(const std::string &tok, int &v)
{
    const char *b = tok.data(), *e = b + tok.size();
    if (e - b > 1 && *b == '+' && b[1] != '-')
        ++b;
    const std::from_chars_result r = std::from_chars(b, e, v);
    return r.ec == std::errc() && r.ptr == e;
}

// The file part of a base path: '/' alone separates.
std::string design_name_of(const std::string &base)
{
    const size_t cut = base.rfind('/');
    return cut == std::string::npos ? base : base.substr(cut + 1);
}

// The module of the design named name that would have the name of a
// library cell (the design's files could not be compiled with the
// library), or "".
std::string cell_named_by(const std::string &name)
{
    for (const std::string &module : {name, name + "_st", name + "_st_wr", name + "_st_u",
                                      name + "_st_s", name + "_flow", "tb_" + name})
        if (is_cell_name(module))
            return module;
    return "";
}

// The length of name as verilator spells it within: "__05F" for a '_'
// after a '_', "__0" and two hex digits for a character that is no letter
// or digit (a leading digit too).  verilator shortens a spelling longer
// than 127 characters, and then finds no top module of that name.
size_t verilator_spelling_length(const std::string &name)
{
    size_t n = 0;
    for (size_t i = 0; i < name.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(name[i]);
        if (i == 0 ? std::isalpha(c) : std::isalnum(c))
            n += 1;
        else if (c == '_' && i + 1 < name.size() && name[i + 1] == '_')
            n += 6, ++i;
        else
            n += c == '_' ? 1 : 5;
    }
    return n;
}
const size_t verilator_top_max = 127;

// MATLAB's namelengthmax: a longer name is no name MATLAB keeps.
const size_t matlab_name_max = 63;

// The longest ending after the design name of a file the run reads,
// writes, or names in its bench for the simulation to write: the results
// of two sets, or of the last channel (of at most the count the rules let
// through).  The MATLAB files' names are far shorter, as MATLAB's names
// are.
std::string longest_file_suffix(const para_read &p)
{
    const std::string results = "_fir_results_0.txt";
    const std::string channel =
        "_result_ch" + std::to_string(std::clamp(p.num_ch, 1, 32768)) + ".txt";
    return channel.size() > results.size() ? channel : results;
}

// Why the design name (the base path's file part) cannot be written in
// every language and tool it lands in, or "".  It names Verilog modules,
// which take any printable ASCII name as an escaped identifier (no Verilog
// form keeps a blank), and files that the Verilog bench and netlists name
// in strings, which iverilog opens only when they are printable ASCII.
// The files are named on the command lines of iverilog and verilator too:
// iverilog copies a source file's name into its compiled file unescaped,
// where a '"' ends it, verilator fails on a file name with more closing
// than opening brackets, and a leading '-' makes an option of the name.
// The Tcl scripts take every such name as an escaped word.  With the
// MATLAB files it names the model's function and the bench script, which
// MATLAB calls only by a name of its own form and length.  Every file the
// run reads, writes or names in a bench (the per-channel results the
// longest) must be a name the file system can hold.
std::string design_name_refusal(const std::string &name, const para_read &p)
{
    if (name.empty())
        return "is empty: the top module would have no name";
    long brackets = 0;
    for (char c : name) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (u <= ' ' || u >= 127)
            return "holds a blank, a control character or a character outside ASCII, which no "
                   "Verilog name and no file name that iverilog opens can hold";
        if (c == '"')
            return "holds a '\"', which iverilog cannot compile in a file name";
        if (c == '`')
            return "holds a '`', which iverilog reads as a macro inside an escaped Verilog name";
        brackets += (c == '(' || c == '{') - (c == ')' || c == '}');
    }
    if (brackets < 0)
        return "closes more brackets than it opens, a file name verilator cannot read";
    if (name[0] == '-')
        return "begins with '-': its file names would be options to iverilog and verilator";
    if (const std::string suffix = longest_file_suffix(p); name.size() + suffix.size() > NAME_MAX)
        return "is longer than " + std::to_string(NAME_MAX - suffix.size()) +
               " characters: its file ending \"" + suffix + "\" would pass the " +
               std::to_string(NAME_MAX) + " bytes of a file name";
    // The top and the bench are the modules a run of verilator starts from.
    for (const std::string &module : {name, "tb_" + name})
        if (verilator_spelling_length(module) > verilator_top_max)
            return "gives the module " + module + " a name longer than the " +
                   std::to_string(verilator_top_max) +
                   " characters, in verilator's spelling, of a top module verilator can find";
    if (p.m_file_gen != 1)
        return "";
    bool id = std::isalpha(static_cast<unsigned char>(name[0])) != 0;
    for (char c : name)
        id = id && (std::isalnum(static_cast<unsigned char>(c)) || c == '_');
    if (!id)
        return "is no MATLAB name (a letter, then letters, digits or '_'), which the MATLAB "
               "model's function " +
               name + "_mlab must be (m_file_gen 1)";
    // The model declares <name>_mlab_mat, the longest of its names.
    const std::string mat = "_mlab_mat";
    if (name.size() + mat.size() > matlab_name_max)
        return "is longer than " + std::to_string(matlab_name_max - mat.size()) +
               " characters: the MATLAB model's function <name>" + mat + " would pass the " +
               std::to_string(matlab_name_max) + " characters of a MATLAB name (m_file_gen 1)";
    return "";
}

enum class coef_read { ok, cannot_open, bad_token };

// Reads count whitespace-separated integers of a coefficient file into v;
// values the file does not hold are 0, and what follows the count is not
// read.  A file that cannot be opened gives the driver's message and
// zeros; a token that is not such an integer stops the reading with its
// refusal in refusal.
coef_read read_ints(const std::string &path, size_t count, std::vector<int> &v,
                    std::string &refusal)
{
    v.assign(count, 0);
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        say(driver_text::cannot_open_coef);
        return coef_read::cannot_open;
    }
    out_file::note_input(path);
    std::istreambuf_iterator<char> it(in), end;
    long line = 1;
    std::string tok;
    const size_t max_token = 4096;
    for (size_t i = 0; i < count && it != end;) {
        const char c = *it++;
        if (std::isspace(static_cast<unsigned char>(c))) {
            line += c == '\n';
            continue;
        }
        tok.assign(1, c);
        // A token that long is no integer a tap can hold; cut, so that an
        // endless one (a device) ends, it is refused as it stands.
        while (it != end && !std::isspace(static_cast<unsigned char>(*it)) &&
               tok.size() <= max_token)
            tok += *it++;
        if (tok.size() > max_token || !parse_coef(tok, v[i++])) {
            refusal = driver_text::coef_token_refusal(path, line, shown_token(tok));
            return coef_read::bad_token;
        }
    }
    return coef_read::ok;
}

} // namespace

int tapemit_run::run(const std::string &dir, const std::string &file)
{
    const long failed_before = out_file::failures();
    out_file::clear_inputs();
    // Stage 1: names and parameter file.
    para.design_dir = dir;
    para.design_file = file;
    // Without its settings a run would build a filter of zeros: it stops
    // here, before any file is written.
    if (const int e = para.read_param_file(store)) {
        std::fputs(driver_text::cannot_open_params(para.param_file_path(), e).c_str(), stderr);
        return 1;
    }
    out_file::note_input(para.param_file_path());
    const std::string name = design_name_of(para.base_path());
    if (const std::string why = design_name_refusal(name, para); !why.empty()) {
        std::fputs(driver_text::design_name_refused(shown_token(name), why).c_str(), stderr);
        return 1;
    }
    if (const std::string cell = cell_named_by(name); !cell.empty()) {
        std::fputs(driver_text::design_is_cell(cell).c_str(), stderr);
        return 1;
    }
    // The run's files are one set: held until the last is made, and
    // written only when the folder takes every new one.
    out_file::begin_set();

    prepare_rate();      // stage 2
    load_coefficients(); // stage 3
    run_rules();         // stage 4
    first_derivations(); // stage 5
    bool gate = rules_ok && coef_ok && limits_ok;
    vec_setup constraints;
    if (gate) {
        constraints = setup_writers(); // stage 6
        // The trimming is checked against the width it cuts: the core's,
        // or the full-precision result the multi-rate wrapper trims.
        gate =
            rules.check_output_trim(para, polyphase ? para.fir_bit_width : writer.out_bit_width) &&
            check_memory_sizes();
    }
    // The log stays open through stage 7: the MCV writers refuse a core
    // they cannot build with a line of their own.
    if (gate)
        gate = write_core(); // stage 7
    // The constraints script of stage 6 waits for the core, so that a
    // refused core leaves none.
    if (gate)
        report_write_constraints_tcl(constraints);
    rules.close_rule_log();
    if (gate) {
        if (polyphase)
            write_multi_rate(); // stage 8
        write_side_files();     // stage 9
    }
    finish(gate); // stage 10
    out_file::commit_set();
    // The rule log alone said that nothing was built; a user at a
    // terminal saw a silent run.
    if (!gate)
        std::fputs(driver_text::no_core(para.base_path() + "_rule_log.txt").c_str(), stderr);
    // A file that could not be put in place was named and the run went
    // on; the status still says the output is not whole.
    return input_refused || out_file::failures() != failed_before ? 1 : 0;
}

// Stage 2: a multi-rate filter other than the MCV decimator becomes a
// single-rate polyphase core of T = B*L sets with P taps each.
void tapemit_run::prepare_rate()
{
    n_taps = store.get_tap_count();
    para.user_out_full_chk = para.out_full_chk;
    para.user_out_lose_msb = para.out_lose_msb;
    para.user_out_lose_lsb = para.out_lose_lsb;
    para.user_out_msb_rad = para.out_msb_rad;
    para.user_out_lsb_rad = para.out_lsb_rad;
    sets = para.num_bank_set;
    channels = para.num_ch;

    if (para.arch_struct_sel == ARCH_MCV && para.poly_type == 2) {
        rate = para.poly_fact;
        para.user_poly_type = 2;
        para.user_poly_fact = rate;
        not_mcv_deci = 0;
    } else if (para.poly_type >= 1) {
        polyphase = true;
        rate = para.poly_fact;
        // A factor below 1 is refused by the rules; until then it divides as 1.
        int div = std::max(rate, 1);
        int64_t p = int64_t(std::ceil(double(n_taps) / div));
        int64_t nf = n_taps;
        if (p < 3) {
            p = 3;
            nf = 3 * int64_t(rate);
        }
        if (para.arch_struct_sel == ARCH_MCV && para.num_cycles >= 1)
            p = int64_t(std::ceil(double(p) / para.num_cycles)) * para.num_cycles;
        phase_taps = clamp_int(p);
        full_taps = clamp_int(nf);
        core_sets = int64_t(sets) * rate;
        para.num_bank_set = clamp_int(core_sets);
        para.num_ch = clamp_int(int64_t(channels) * rate);
        para.user_poly_type = para.poly_type;
        para.user_poly_fact = rate;
        // Neither interpolation nor decimation: the rules refuse it.
        if (para.user_poly_type > 2)
            say(driver_text::why_multi_rate);
        para.out_full_chk = 1;
        para.poly_type = 0;
        para.poly_fact = 1;
    } else {
        para.user_poly_type = 0;
        para.poly_type = 0;
        para.user_poly_fact = 1;
        para.poly_fact = 1;
        rate = 1;
    }
    para.polyphase_core = uint8_t(not_mcv_deci);
}

// Runs whose sizes would write past the stores are refused here, with a
// line in the rule log, before anything is read or designed.
bool tapemit_run::check_store_limits()
{
    bool ok = true;
    auto refuse = [&](const char *text) {
        rules.log(text);
        ok = false;
    };
    int64_t starts = store.get_set_starts();
    switch (para.blank_gen) {
    case BLANK_GEN_READ:
        // A count of none or below wrote a core of no taps.
        if (n_taps < 1)
            refuse(store_limit_text::no_taps);
        // A set count missing from the file is 0: its core did not compile.
        if (sets < 1)
            refuse(store_limit_text::no_sets);
        if (n_taps > coef_gen::MAX_TAPS)
            refuse(store_limit_text::read_taps);
        if (polyphase) {
            if (sets > coef_gen::MAX_SETS)
                refuse(store_limit_text::set_count);
            else if (starts + std::max<int64_t>(core_sets, 0) > coef_gen::MAX_SETS)
                refuse(store_limit_text::poly_sets);
        } else if (starts + std::max(sets, 0) > coef_gen::MAX_SETS) {
            refuse(store_limit_text::set_count);
        }
        break;
    case BLANK_GEN_GEN: {
        if (starts > coef_gen::MAX_SETS)
            refuse(store_limit_text::set_count);
        // A file without set blocks designs nothing.
        if (store.get_set_count() < 1)
            refuse(store_limit_text::no_sets);
        int n = std::min(store.get_set_count(), coef_gen::MAX_SETS);
        bool too_long = false, differ = false;
        for (int s = 1; s <= n; ++s) {
            store.load_spec(s);
            int len = store.current.get_length();
            too_long |= len > coef_gen::MAX_TAPS;
            differ |= len != n_taps;
        }
        if (too_long)
            refuse(store_limit_text::gen_taps);
        if (differ)
            refuse(store_limit_text::gen_lengths);
        if (polyphase && int64_t(store.get_set_count()) * rate > coef_gen::MAX_SETS)
            refuse(store_limit_text::poly_sets);
        break;
    }
    default:
        if (starts + std::max(para.num_bank_set, 0) > coef_gen::MAX_SETS)
            refuse(store_limit_text::set_count);
        break;
    }
    if (polyphase && (phase_taps > coef_gen::MAX_TAPS || full_taps > coef_gen::MAX_TAPS))
        refuse(store_limit_text::poly_taps);
    return ok;
}

// Stage 3: the coefficient sets, by blank_gen.
void tapemit_run::load_coefficients()
{
    rules.open_rule_log(para);
    limits_ok = check_store_limits();
    switch (para.blank_gen) {
    case BLANK_GEN_READ:
        if (limits_ok)
            read_sets();
        break;
    case BLANK_GEN_GEN:
        generate_sets();
        break;
    default:
        blank_sets();
        break;
    }
}

// Distributes the row-major stream of the unsplit filter (N rows of B
// values, read as P rows of T values) over the T core sets: core set
// (b-1)*L + p + 1 gets the taps h_b[r*L + p], 0 past the filter's end.
void tapemit_run::split_phases(const std::vector<int> &flat, const std::vector<double> *real)
{
    const int t = int(core_sets);
    const int64_t used = int64_t(n_taps) * sets;
    for (int r = 0; r < phase_taps; ++r)
        for (int j = 0; j < t; ++j) {
            int64_t k = int64_t(r) * t + j;
            int s = sets == 1 ? j + 1 : (j < t - 1 ? (j * rate) % (t - 1) + 1 : t);
            bool in = k < used && size_t(k) < flat.size();
            store.set_int_tap(s, r, in ? flat[size_t(k)] : 0);
            if (real)
                store.set_real_tap(s, r, in ? (*real)[size_t(k)] : 0.0);
        }
}

// A table of integer taps: one line per tap of sets 1..sets, every value
// followed by a tab.
void tapemit_run::write_tap_table(const std::string &suffix, int rows, int64_t columns)
{
    out_file f(para.base_path() + suffix);
    for (int r = 0; r < rows; ++r) {
        for (int s = 1; s <= columns; ++s)
            f << store.get_int_tap(s, r) << '\t';
        f << '\n';
    }
    f.close();
}

// base path + "_coef_arr.txt": P rows of the T core sets.
void tapemit_run::write_split_file()
{
    write_tap_table("_coef_arr.txt", phase_taps, core_sets);
}

// A coefficient file with a token that is not an integer is refused
// whole: a filter built from the values before it would be wrong.
bool tapemit_run::read_coef_file(size_t count, std::vector<int> &v)
{
    std::string refusal;
    if (read_ints(para.base_path() + "_coef_int.txt", count, v, refusal) != coef_read::bad_token)
        return true;
    std::fputs(("tapemit: " + refusal).c_str(), stderr);
    rules.log(refusal);
    coef_ok = false;
    input_refused = true;
    return false;
}

void tapemit_run::read_sets()
{
    const size_t rows = size_t(std::max(n_taps, 0)), cols = size_t(std::max(sets, 0));
    std::vector<int> v;
    if (!polyphase) {
        for (int s = 0; s < sets; ++s)
            store.add_set();
        if (!read_coef_file(rows * cols, v))
            return;
        for (int i = 0; i < n_taps; ++i)
            for (int s = 1; s <= sets; ++s)
                store.set_int_tap(s, i, v[size_t(i) * cols + s - 1]);
        return;
    }
    store.set_tap_count(phase_taps);
    for (int s = 0; s < core_sets; ++s)
        store.add_set();
    unsplit.set_tap_count(full_taps);
    // The phases take the file's N*B values; the stream read as P rows of
    // T values holds zeros past them.
    if (!read_coef_file(rows * cols, v))
        return;
    split_phases(v, nullptr);
    for (int s = 0; s < sets; ++s)
        unsplit.add_set();
    if (!read_coef_file(rows * cols, v))
        return;
    for (int i = 0; i < n_taps; ++i)
        for (int s = 1; s <= sets; ++s)
            unsplit.set_int_tap(s, i, v[size_t(i) * cols + s - 1]);
    write_split_file();
}

void tapemit_run::generate_sets()
{
    sets = store.get_set_count();
    if (polyphase) {
        core_sets = int64_t(sets) * rate;
        para.num_bank_set = clamp_int(core_sets);
    } else {
        para.num_bank_set = sets;
    }
    if (!rules.check_filter_spec(store)) {
        say(driver_text::coef_config_wrong);
        coef_ok = false;
        return;
    }
    if (!limits_ok)
        return;

    para.coef_conv_sel = CONV_AUTO;
    for (int n = 1; n <= sets; ++n) {
        store.load_spec(n);
        designer.spec = store.current;
        store.set_tap_count(store.current.get_length());
        designer.design_filter(designer.out.data());
        const int taps = std::clamp(store.get_tap_count(), 0, coef_gen::MAX_TAPS);
        for (int i = 0; i < taps; ++i)
            store.set_real_tap(n, i, designer.get_tap(i));
        bool usable;
        std::vector<int> ints(size_t(taps) + 1);
        quantise_taps(quantiser, designer.out.data(), taps, para.coef_bit_width,
                      para.coef_pow2 != 0, usable, ints.data());
        // A designed set that quantises to nothing but zeros is no filter
        // the user asked for (a set read as zeros is, and is built).
        if (!usable ||
            std::all_of(ints.begin(), ints.begin() + taps, [](int v) { return v == 0; })) {
            if (coef_ok)
                rules.log(design_rule::no_active_taps);
            coef_ok = false;
        }
        for (int i = 0; i < taps; ++i)
            store.set_int_tap(n, i, ints[size_t(i)]);
    }
    n_taps = store.get_tap_count();

    write_tap_table("_coef_int.txt", n_taps, sets);
    if (polyphase)
        split_generated();
}

// The designed filters go whole into the unsplit store and are split into
// phases in the working store, as a read polyphase filter is.
void tapemit_run::split_generated()
{
    gen_split = true;
    unsplit.set_tap_count(full_taps);
    const size_t rows = size_t(std::max(n_taps, 0)), cols = size_t(std::max(sets, 0));
    std::vector<int> flat(rows * cols);
    std::vector<double> real(flat.size());
    for (int s = 1; s <= sets; ++s) {
        unsplit.add_set();
        store.load_spec(s);
        unsplit.current = store.current;
        unsplit.store_spec(s);
        for (int i = 0; i < n_taps; ++i) {
            unsplit.set_int_tap(s, i, store.get_int_tap(s, i));
            unsplit.set_real_tap(s, i, store.get_real_tap(s, i));
            flat[size_t(i) * cols + s - 1] = store.get_int_tap(s, i);
            real[size_t(i) * cols + s - 1] = store.get_real_tap(s, i);
            store.set_int_tap(s, i, 0);
            store.set_real_tap(s, i, 0.0);
        }
    }
    for (int64_t s = sets; s < core_sets; ++s)
        store.add_set();
    store.set_tap_count(phase_taps);
    split_phases(flat, &real);
    write_split_file();
}

void tapemit_run::blank_sets()
{
    para.blank_length = store.get_tap_count();
    para.blank_num_set = para.num_bank_set;
    int64_t want = std::max(para.num_bank_set, 0);
    int64_t room = std::max<int64_t>(coef_gen::MAX_SETS - store.get_set_count(), 0);
    for (int64_t s = 0; s < std::min(want, room); ++s)
        store.add_set();
    if (want > room)
        store.count_set_starts(want - room);
    para.blank_num_sys = para.coef_conv_sel;
    para.blank_sym = para.arch_no_sym == 0 ? 1 : 0;
}

// Stage 4: the rule chain stops at the first check that fails.
void tapemit_run::run_rules()
{
    const int n = store.get_set_count();
    rules_ok = rules.check_parameters(para) && rules.check_output_sbf(para) &&
               rules.check_input_width(para) && rules.check_rate_control(para, n) &&
               rules.check_data_store(para) && rules.check_coef_store(para, n) &&
               rules.check_blank_sets(para) && rules.check_reload_store(para) &&
               rules.check_dsp_block(para) && rules.check_reload_basis(para) &&
               rules.check_mcv_streaming(para);
    // The log stays open for the memory-size checks of stage 6.
}

// Stage 5: the derivations that run whatever the rules said.
void tapemit_run::first_derivations()
{
    const int n = store.get_tap_count();
    para.set_adder_structure();
    para.set_symmetry(store.symmetry_type(), n);
    para.set_clock_counts(n);
    para.map_data_store();
    if (polyphase) {
        para.num_bank_set = clamp_int(core_sets);
        para.check_coef_signs(store);
        para.num_bank_set = store.get_set_count();
    } else {
        para.check_coef_signs(store);
    }
}

// Stage 6: second derivations and the netlist writer's settings.  Returns
// what the constraints script is written from.
vec_setup tapemit_run::setup_writers()
{
    const int n = store.get_tap_count();
    para.map_data_store();
    if (para.arch_struct_sel == ARCH_MCV)
        para.set_mcv_pipeline();
    para.set_symmetry(store.symmetry_type(), n);
    // The resource figures begin with these.
    para.set_adder_structure();
    para.set_clock_counts(n);
    para.calc_coef_bit_width(store);
    para.cal_out_bit_width(store, unsplit);
    // Resource and clock estimates, then the coefficient-memory partition.
    if (para.arch_struct_sel == ARCH_MCV)
        report_estimate_resources_mcv(para, store);
    else
        report_estimate_resources(para, store);
    report_add_streaming_resources(para);
    report_estimate_fmax(para, n);
    if (para.netlist_only == 1)
        para.fir_bit_width = para.get_fir_bit_width(store, unsplit);
    report_calc_mem_partition(para, store);
    switch (para.data_type) {
    case DATA_SGN:
    case DATA_USN:
        break;
    case DATA_SBF:
        para.in_bit_width = clamp_int(int64_t(para.in_sbf_lt) + para.in_sbf_rt + 1);
        break;
    default:
        para.in_bit_width = 0;
        break;
    }
    const vec_setup constraints = vec_setup_of(para, n, store.get_set_count(), 0);

    struct_writer_fir &w = writer;
    w.coef.assign(size_t(std::max(n, 0)), 0);
    for (int i = 0; i < n; ++i)
        w.coef[size_t(i)] = store.get_int_tap(1, i);
    w.store = &store;
    w.arch_struct_sel = para.arch_struct_sel;
    w.coef_bit_width = para.coef_bit_width;
    w.rate_mode = para.user_poly_type;
    w.rate_factor = std::max(para.user_poly_fact, 1);
    w.petrafix_selected = para.petrafix_selected;
    w.coef_symmetry = para.is_sym == 1 ? 1 : para.is_sym == -1 ? 2 : 0;
    w.in_bit_width = para.in_bit_width;
    const std::string base = para.base_path();
    w.set_base_name(base);
    w.set_module_path(base + "_st");
    w.set_num_taps(n);
    w.set_mcv_num_mac(para.num_mac);
    w.coef_unsigned = para.coef_unsigned;
    w.data_unsigned = para.data_type == DATA_USN ? 1 : 0;
    if (para.coef_used_bit_width > 0)
        w.coef_bit_width = para.coef_used_bit_width;
    w.set_num_sets(store.get_set_count());
    w.set_mcv_num_mac(para.arch_struct_sel == ARCH_MCV ? para.num_mac : 1);
    apply_output_trim(w, para.out_full_chk, para.out_lose_msb, para.out_lose_lsb, para.out_msb_rad,
                      para.out_lsb_rad);
    w.arch_num_mbs = para.arch_num_mbs;
    w.mbs_slice_width = para.arch_num_mbs > 0 ? w.in_bit_width / para.arch_num_mbs : 0;
    w.out_calc_basis = para.out_calc_basis;
    w.arch_pipeline = para.arch_pipeline;
    w.poly_fact = para.poly_fact;
    w.poly_type = para.poly_type;
    w.blank_gen = para.blank_gen;
    w.unsplit_store = &unsplit;
    w.out_bit_width = para.fir_bit_width;

    // Direct fields.
    w.num_ch = std::max(para.num_ch, 1);
    w.device_family = para.device_family;
    w.data_store_code = para.data_store_code;
    w.arch_coef_store = para.arch_coef_store;
    w.arch_no_ctrl = para.rate_ctrl == RATE_CTRL_MRL ? 0 : para.arch_no_ctrl;
    w.arch_reload_coef = para.arch_reload_coef;
    w.reload_list_follows = para.arch_reload_coef == 1 && para.user_poly_type >= 0;
    w.arch_reload_coef_sgl_clock = para.arch_reload_coef_sgl_clock;
    w.num_cycles = std::max(para.num_cycles, 1);
    w.adder_type = para.adder_type;
    w.adder_pipeline = para.adder_pipeline;
    w.ctrl_flag = (para.arch_no_ctrl == 0 || para.rate_ctrl == RATE_CTRL_MRL) ? 1 : 0;
    w.data_store_lc = para.data_store_code <= 0 ? 1 : 0;

    // Bits of the largest |sum h*x| over the sets, which the adder trees
    // must carry.
    double x_max = w.data_unsigned == 1 ? std::ldexp(1.0, w.in_bit_width) - 1
                                        : std::ldexp(1.0, w.in_bit_width - 1);
    double worst = 0;
    for (int s = 1; s <= store.get_set_count(); ++s) {
        double sum = 0;
        for (int i = 0; i < n; ++i)
            sum += std::fabs(double(store.get_int_tap(s, i))) * x_max;
        worst = std::max(worst, sum);
    }
    w.sum_bits_needed = ceil_log2(worst + 1) + 1;

    if (para.blank_gen == BLANK_GEN_BLANK && para.netlist_only == 1) {
        w.set_num_sets(para.blank_num_set);
        w.out_bit_width = ceil_log2(para.blank_length) + w.in_bit_width + w.coef_bit_width;
    }
    if (para.arch_reload_coef == 1 && para.arch_struct_sel < ARCH_MCV) {
        w.partition_luts_reload();
        if (!w.lut_parts.empty())
            w.coef_mem_width = w.reload_word_width;
    }
    copy_memory_figures();
    return constraints;
}

// The coefficient-memory figures of the echo file, as far as stage 6
// knows them; an MCV core's are final once its writers ran.
void tapemit_run::copy_memory_figures()
{
    if (para.arch_struct_sel < ARCH_MCV) {
        para.num_coef_mem = writer.num_lut_parts;
        para.coef_mem_width = writer.arch_reload_coef == 1 ? writer.reload_word_width
                              : writer.lut_parts.empty()   ? 0
                                                           : writer.lut_parts[0].width;
        para.coef_mem_addr = writer.lut_parts.empty() ? 0 : writer.lut_parts[0].k;
    } else if (para.arch_struct_sel == ARCH_MCV) {
        para.num_coef_mem = para.num_mac;
        para.coef_mem_width = writer.coef_bit_width;
        const double depth = para.user_poly_type == 0
                                 ? double(para.num_cycles)
                                 : double(para.user_poly_fact) * para.num_cycles;
        para.coef_mem_addr = ceil_log2(depth);
    }
}

// Memories whose contents the HEX files could not hold (addresses above
// 0xFFFF) or the MCV table could not take close the gate, with a line in
// the rule log.
bool tapemit_run::check_memory_sizes()
{
    if (para.arch_struct_sel == ARCH_MCV) {
        if (!writer.mcv_table_fits(not_mcv_deci == 0)) {
            rules.log(driver_text::mcv_table_too_large);
            return false;
        }
        return true;
    }
    if (!writer.da_memory_files_fit()) {
        rules.log(driver_text::memory_file_too_large);
        return false;
    }
    return true;
}

// The MCV core in <base>_st.v and the figures its writers leave for the
// echo and vector files.  A core the writers refuse leaves their line in
// the rule log and no netlist; false then.
bool tapemit_run::write_mcv()
{
    struct_writer_fir &w = writer;
    mcv_fields f;
    f.no_sym_flag = para.arch_no_sym;
    f.mult_pipeline = para.mult_pipeline;
    f.adder_pipeline = para.adder_pipeline;
    f.adder_type = para.adder_type;
    f.dsp_family_flag = para.dsp_family_flag;
    f.use_dsp_block = para.use_dsp_block;
    f.device_family = para.device_family;
    f.blank_gen = para.blank_gen;
    f.poly_type = para.poly_type;
    f.not_mcv_decimation = not_mcv_deci;
    f.odd_length = para.is_odd_len;
    std::string refusal;
    const bool written = write_mcv_core(w, f, w.directory + w.module_name + ".v", &refusal);
    if (!written && !refusal.empty()) {
        rules.log(refusal);
        return false;
    }
    // A netlist that could not be put in place was named; the run goes on.
    w.ctrl_latency = f.ctrl_latency;
    para.num_coef_mem = w.num_coef_mem;
    para.num_coef_one_mem = w.num_coef_one_mem;
    para.coef_mem_width = w.coef_bit_width;
    para.coef_mem_addr = ceil_log2(double(para.num_cycles));
    return true;
}

// The user's top-level module around the core (or its multi-rate
// wrapper): the streaming form under RATE_CTRL_MRL.
static void write_top(const para_read &para, const struct_writer_fir &w, int not_mcv_deci)
{
    const bool multi_rate = w.rate_mode > 0 && not_mcv_deci == 1;
    if (para.rate_ctrl != RATE_CTRL_MRL) {
        write_top_wrapper(w, para.fir_bit_width, multi_rate);
        return;
    }
    stream_setup s;
    s.meridel_in = para.meridel_in;
    s.meridel_out = para.meridel_out;
    s.clocks_per_input = para.clocks_per_input;
    s.clocks_per_output = para.clocks_per_output;
    s.multi_rate_core = multi_rate;
    write_streaming_top(w, s);
}

// The flow module behind the streaming top.
static void write_flow(const para_read &para, const struct_writer_fir &w, int not_mcv_deci)
{
    if (para.rate_ctrl != RATE_CTRL_MRL)
        return;
    stream_setup s;
    s.meridel_in = para.meridel_in;
    s.meridel_out = para.meridel_out;
    s.clocks_per_input = para.clocks_per_input;
    s.clocks_per_output = para.clocks_per_output;
    s.multi_rate_core = w.rate_mode > 0 && not_mcv_deci == 1;
    write_flow_module(w, s);
}

// Stage 7: the core netlist and the top-level wrapper.  False when the
// core was refused.
bool tapemit_run::write_core()
{
    struct_writer_fir &w = writer;
    if (para.arch_struct_sel == ARCH_MCV) {
        // The top comes after the core, so a core the MCV writers refuse
        // leaves no top without a core behind.
        if (!write_mcv())
            return false;
        write_top(para, w, not_mcv_deci);
        write_flow(para, w, not_mcv_deci);
        return true;
    }
    w.open_netlist_file(w.directory + w.module_name + ".v");
    if (para.arch_struct_sel == ARCH_SERIAL || para.arch_struct_sel == ARCH_PARALLEL) {
        w.data_store_lc = para.data_store_code <= 0 ? 1 : 0;
        if (para.poly_type == 0) {
            w.write_top_module();
            w.write_delay_lines();
            w.write_da_luts();
            w.write_da_adder_trees();
            w.write_accumulator_and_result();
            w.write_control();
            w.close_netlist_file();
        }
    } else if (para.arch_struct_sel == ARCH_MBS) {
        w.data_store_lc = para.data_store_code <= 0 ? 1 : 0;
        w.write_mbs_top_module();
        w.write_mbs_slices();
        w.write_mbs_fill();
        w.write_mbs_adder_tree();
        if (para.poly_type == 0)
            w.write_mbs_slice_modules();
    }
    write_top(para, w, not_mcv_deci);
    if (para.arch_struct_sel < ARCH_MCV) {
        copy_memory_figures();
        para.num_coef_one_mem = 1;
    }
    write_flow(para, w, not_mcv_deci);
    return true;
}

// Stage 8: the multi-rate wrapper around a polyphase core, then the
// filter's own view of sets and channels for what follows.
void tapemit_run::write_multi_rate()
{
    struct_writer_fir &w = writer;
    {
        mr_wrapper_writer mr;
        mr.open_wrapper_file(para.base_path() + "_st_wr");
        mr_wrapper_inputs in;
        in.total_taps = full_taps;
        in.phase_taps = phase_taps;
        in.arch = para.arch_struct_sel;
        in.coef_store = para.arch_coef_store;
        in.reload = para.arch_reload_coef;
        in.in_width = para.in_bit_width;
        // The reload words go to the core as wide as its own input takes
        // them; the estimate's partition does not halve antisymmetric taps.
        in.coef_in_width = para.arch_reload_coef == 1 && para.arch_struct_sel < ARCH_MCV &&
                                   !writer.lut_parts.empty()
                               ? writer.reload_word_width
                               : para.mem_block_width;
        in.memories = para.num_coef_mem;
        in.mem_addr_width = para.coef_mem_addr;
        in.factor = rate;
        in.rate = para.user_poly_type;
        in.out_width = para.fir_bit_width;
        in.sets = sets;
        in.core_sets = int(core_sets);
        in.core_channels = channels * rate;
        in.num_cycles = std::max(para.num_cycles, 1);
        in.num_mbs = para.arch_num_mbs;
        in.no_ctrl = w.arch_no_ctrl;
        in.core_name = w.module_name;
        // The rules have refused every other rate type.
        if (para.user_poly_type == 1)
            mr.write_interp_wrapper(in, para, w);
        else
            mr.write_deci_wrapper(in, para, w);
    }
    // The filter as the user sees it, for the top written again.
    para.num_bank_set = sets;
    apply_output_trim(w, para.user_out_full_chk, para.user_out_lose_msb, para.user_out_lose_lsb,
                      para.user_out_msb_rad, para.user_out_lsb_rad);
    w.set_num_sets(sets);
    w.num_ch = std::max(channels, 1);
    w.set_num_taps(full_taps);
    write_top(para, w, not_mcv_deci);
    // The flow module of stage 7 saw the core's sets and full-precision
    // width; the wrapped core has the user's, so it is written again too.
    write_flow(para, w, not_mcv_deci);
}

// Stage 9: vector and MATLAB files.
void tapemit_run::write_side_files()
{
    if (para.vec_file_gen == 1) {
        // The filter as the wrapper shows it: a polyphase core's own sets,
        // channels and taps are the user's again here.
        vec_setup v = vec_setup_of(para, polyphase ? full_taps : store.get_tap_count(),
                                   polyphase ? sets : store.get_set_count(), writer.ctrl_latency);
        if (polyphase)
            v.num_ch = channels;
        report_write_vec_file(v, para.vec_clk_per);
    }
    if (para.m_file_gen == 1)
        report_write_matlab_files(para, store);
}

// base path + "_coef.txt": real and integer taps of every generated set.
void tapemit_run::write_coef_text()
{
    out_file f(para.base_path() + "_coef.txt");
    // A run refused for its sizes designed nothing.
    if (para.blank_gen == BLANK_GEN_GEN && limits_ok) {
        const coef_gen &src = gen_split ? unsplit : store;
        for (int i = 0; i < n_taps; ++i) {
            for (int s = 1; s <= sets; ++s)
                f << src.get_real_tap(s, i) << '\t' << src.get_int_tap(s, i) << '\t';
            f << '\n';
        }
    }
    f.close();
}

// Stage 10: the files every run writes.
void tapemit_run::finish(bool built)
{
    write_coef_text();
    if (para.user_poly_type > 0 && not_mcv_deci == 1)
        store.set_set_count(store.get_set_count() / std::max(rate, 1));
    para.out_full_chk = para.user_out_full_chk;
    report_write_param_file(para, store);
    // The test bench with its stimulus, then the simulator scripts that
    // go with it; a refused run has no core for them to drive.
    if (built) {
        const sim_script_setup scripts =
            sim_script_setup_of(para, report_write_test_bench(para, store));
        report_write_sim_scripts(scripts, std::cout);
        report_write_wave_script(scripts);
    }
    // The reload coefficient file comes last: it replaces the LUT reload
    // list of the memory files, which has the same name.
    if (para.arch_reload_coef == 1)
        report_write_reload_files(para, store);
}
