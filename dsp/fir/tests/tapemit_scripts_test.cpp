// The simulator and wave scripts: their text, their run length and
// signal lists, the missing-root warning of a run, and Tcl reading them
// with every name as one word.
#include "support.h"

#include "coef/coef_gen.h"
#include "netlist/struct_writer_fir.h"
#include "netlist/top_wrapper.h"
#include "netlist/verilog_name.h"
#include "report/scripts.h"
#include "settings/para_read.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>

using namespace tapemit_test;

namespace {

// Baseline the script tests vary one setting at a time: no flow control, so the run length stays
// untripled. 100 inputs at 2 clocks each are 200 clocks, and the scripts print that as 2000 ns, so
// a clock counts as 10 ns.
sim_script_setup plain_setup()
{
    sim_script_setup s;
    s.base_name = "lp";
    s.rate_ctrl = RATE_CTRL_OFF;
    s.arch_no_ctrl = 1;
    s.clocks_per_input = 2;
    s.data_len = 100;
    return s;
}

// The last n + 1 lines of text (which ends in a line break).
std::string last_lines(const std::string &text, int n)
{
    // Steps back one line break per round. The first round finds the break that ends the text, so
    // n + 1 lines need n + 2 rounds: for n = 1 the third break found is the one just before the
    // last two lines.
    size_t at = text.size();
    // The at > 0 test keeps at - 1 from wrapping round to the largest size_t, which would restart
    // the search from the end.
    for (int i = 0; i < n + 2 && at != std::string::npos && at > 0; ++i)
        at = text.rfind('\n', at - 1);
    // Running out of line breaks means the text has no more than the lines asked for, so it comes
    // back whole.
    return at == std::string::npos ? text : text.substr(at + 1);
}

// The signal names of the wave script's "add wave" lines, with their format.
std::vector<std::string> wave_signals(const std::string &text)
{
    // Turns each matching line into "name:format" in script order. For example "add wave -noupdate
    // -format Literal -radix decimal /tb_lp/UUT/data_in" gives "data_in:Literal -radix decimal".
    // Comparing whole lists therefore also catches a signal that is extra or out of order.
    std::vector<std::string> v;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("add wave -noupdate -format ", 0) == 0) {
            // 27 is the length of the prefix tested above, so the two must change together. The
            // format runs up to the blank before the signal path and keeps its own blanks, as in
            // "Literal -radix decimal".
            const std::string fmt = line.substr(27, line.find(" /") - 27);
            v.push_back(line.substr(line.rfind('/') + 1) + ":" + fmt);
        }
    return v;
}

// Restores HALVERN_ROOTDIR when a test ends.
class root_env {
public:
    // Takes the value at construction, so the object has to be declared before the test's first
    // setenv.
    root_env()
    {
        const char *v = std::getenv("HALVERN_ROOTDIR");
        // Kept apart from the text because a variable set to an empty string and one that is not
        // set must be restored differently.
        had_ = v != nullptr;
        if (had_)
            old_ = v;
    }
    // Runs on early exits too, such as a failed ASSERT, so a changed root does not leak into tests
    // that run later in the same process.
    ~root_env()
    {
        if (had_)
            setenv("HALVERN_ROOTDIR", old_.c_str(), 1);
        else
            unsetenv("HALVERN_ROOTDIR");
    }

private:
    bool had_ = false;
    // A copy, not the getenv pointer, since a later setenv or unsetenv may invalidate that
    // pointer.
    std::string old_;
};

} // namespace

// Pins both scripts byte for byte, including the stray blanks before some line breaks and the tab
// before some braces. A change to the generated text has to be repeated here.
TEST(TapemitScripts, VerilogAndVhdlScriptsLineByLine)
{
    const sim_script_setup s = plain_setup();
    EXPECT_EQ(sim_script_vo_text(s, "/opt/r"),
              "if {[file exist [project env]] > 0} {project close}\n"
              "if {[file exist \"lp.tvxp\"] == 0} {\n"
              "\tproject new . lp lp\n"
              "} else {\n"
              "project open lp\n"
              "}\n"
              "if {[file exist work] ==0} \t{\n"
              "  exec hdnew work\n"
              "  exec hdbind work work\n"
              "}\n"
              "hdveri -work work /opt/r/eda/sim_lib/220model.v\n"
              "hdveri -work work /opt/r/eda/sim_lib/kestrin.v\n"
              "hdveri -work work /opt/r/eda/sim_lib/ondrel_mf.v\n"
              "hdveri -work work lp.vo\n"
              "hdveri -work work tb_lp.v\n"
              "hdrun tb_lp +nowarnTSCALE +nowarnTFMPC \n"
              "do lp_wave.do \n"
              "run 2000ns\n");
    // The two scripts open alike, from closing the project to binding the work library. The place
    // where the VHDL script turns to lpm gives the length of that shared part, which is cut from
    // the Verilog script and compared first, so the literal below holds just the VHDL remainder.
    const std::string vho = sim_script_vho_text(s, "/opt/r");
    const std::string head =
        sim_script_vo_text(s, "/opt/r").substr(0, vho.find("if {[file exist lpm]"));
    EXPECT_EQ(vho.substr(0, head.size()), head);
    EXPECT_EQ(vho.substr(head.size()),
              "if {[file exist lpm] ==0} \t{ \n"
              "  exec hdnew lpm \n"
              "  exec hdbind lpm lpm}\n"
              "hdvhd -93 -work lpm /opt/r/eda/sim_lib/220pack.vhd \n"
              "hdvhd -93 -work lpm /opt/r/eda/sim_lib/220model.vhd \n"
              "if {[file exist ondrel_mf] ==0} \t{ \n"
              "  exec hdnew ondrel_mf \n"
              "  exec hdbind ondrel_mf ondrel_mf}\n"
              "hdvhd -93 -work ondrel_mf /opt/r/eda/sim_lib/ondrel_mf_components.vhd \n"
              "hdvhd -93 -work ondrel_mf /opt/r/eda/sim_lib/ondrel_mf.vhd \n"
              "if {[file exist kestrin] ==0} \t{ \n"
              "  exec hdnew kestrin \n"
              "  exec hdbind kestrin kestrin} \n"
              "hdvhd -93 -work kestrin /opt/r/eda/sim_lib/kestrin_pack.vhd  \n"
              "hdvhd -93 -work kestrin /opt/r/eda/sim_lib/kestrin.vhd \n"
              "hdvhd -93 lp.vho \n"
              "hdveri -work work tb_lp.v\n"
              "hdrun  tb_lp -t 1ps \n"
              "do lp_wave.do \n"
              "run 2000ns\n");
}

// Checks the end of both scripts for each mode. Flow control triples the time only while rate
// control is off: 100 x 2 x 10 = 2000 ns becomes 6000 ns, while RATE_CTRL_ON and RATE_CTRL_MRL
// keep 2000 ns. A regression run has a fixed length that ignores data_len, and loads no wave
// script.
TEST(TapemitScripts, RunLengthByModeAndFlowControl)
{
    struct row {
        int reg_test, no_ctrl, rate_ctrl;
        const char *tail;
    };
    // data_len 100, 2 clocks per input: 2000 ns, tripled with flow control.
    const row rows[] = {
        {0, 1, RATE_CTRL_OFF, "do lp_wave.do \nrun 2000ns\n"},
        {0, 0, RATE_CTRL_OFF, "do lp_wave.do \nrun 6000ns\n"},
        {0, 0, RATE_CTRL_ON, "do lp_wave.do \nrun 2000ns\n"},
        {0, 0, RATE_CTRL_MRL, "do lp_wave.do \nrun 2000ns\n"},
        {1, 0, RATE_CTRL_OFF, "hdrun tb_lp +nowarnTSCALE +nowarnTFMPC \nrun 50000000 ns\n"},
    };
    for (const row &r : rows) {
        sim_script_setup s = plain_setup();
        s.is_reg_test = r.reg_test;
        s.arch_no_ctrl = r.no_ctrl;
        s.rate_ctrl = r.rate_ctrl;
        // Two lines are compared, so the regression row also proves that the run line follows
        // hdrun directly, with no "do" line in between.
        EXPECT_EQ(last_lines(sim_script_vo_text(s, "/r"), 1), r.tail)
            << r.reg_test << r.no_ctrl << r.rate_ctrl;
        const std::string vho = sim_script_vho_text(s, "/r");
        EXPECT_EQ(vho.find("do lp_wave.do") == std::string::npos, r.reg_test == 1);
        // Just the last line is compared here, because the line before it in a regression run is
        // hdrun, which the VHDL script writes with other options.
        EXPECT_EQ(last_lines(vho, 0), last_lines(r.tail, 0));
    }
}

// Compares the complete signal list for each setting. clk and rst come first, done and fir_result
// last, and the settings decide what stands between them.
TEST(TapemitScripts, WaveSignalsBySettings)
{
    sim_script_setup s = plain_setup();
    std::string w = wave_script_text(s);
    // Everything ahead of the first signal line must be exactly these two lines.
    EXPECT_EQ(w.substr(0, w.find("add wave")),
              "onerror {resume}\nquietly WaveActivateNextPane {} 0\n");
    EXPECT_NE(w.find("add wave -noupdate -format Literal -radix decimal /tb_lp/UUT/data_in\n"),
              std::string::npos);
    EXPECT_EQ(last_lines(w, 1), "configure wave -griddelta 40\nconfigure wave -timeline 0\n");
    // fir_result sits directly before TreeUpdate, which shows that it is the last signal and that
    // the layout commands follow all of them.
    EXPECT_NE(
        w.find("fir_result\nTreeUpdate [SetDefaultTree]\nWaveRestoreCursors {{Cursor 1} {0 ps} 0}\n"
               "configure wave -namecolwidth 245\n"),
        std::string::npos);

    using sv = std::vector<std::string>;
    const sv always_head = {"clk:Logic", "rst:Logic"};
    // Builds an expected list as clk, rst, mid, before_done, done, fir_result. The second argument
    // is for the set and channel signals, which come after the data and reload signals.
    auto with = [&](sv mid, sv before_done = {}) {
        sv v = always_head;
        v.insert(v.end(), mid.begin(), mid.end());
        v.insert(v.end(), before_done.begin(), before_done.end());
        v.push_back("done:Logic");
        v.push_back("fir_result:Literal -radix decimal");
        return v;
    };
    const std::string dec = "data_in:Literal -radix decimal",
                      usn = "data_in:Literal -radix Unsigned";

    // Handshake or streaming control: the four common signals, nothing more.
    for (int rc : {RATE_CTRL_ON, RATE_CTRL_MRL}) {
        s = plain_setup();
        s.rate_ctrl = rc;
        s.arch_no_ctrl = 0;
        // Three sets and four channels are given on purpose: with either rate control they must
        // not bring in coef_set or the channel numbers, nor may flow control bring in clk_en.
        s.num_sets = 3;
        s.num_ch = 4;
        EXPECT_EQ(wave_signals(wave_script_text(s)), with({"rdy_to_ld:Logic", dec})) << rc;
    }
    // Flow control, unsigned data, several sets and channels.
    s = plain_setup();
    // With rate control off, this is what adds clk_en to the list.
    s.arch_no_ctrl = 0;
    s.data_type = DATA_USN;
    s.num_sets = 2;
    s.num_ch = 2;
    EXPECT_EQ(wave_signals(wave_script_text(s)),
              with({"clk_en:Logic", "rdy_to_ld:Logic", usn},
                   {"coef_set:Literal -radix Unsigned", "input_ch_id:Literal -radix Unsigned",
                    "output_ch_id:Literal -radix Unsigned"}));
    // A polyphase core's channel count is the user's: 2 channels at rate 2
    // are one channel.
    s.polyphase_core = 1;
    // num_ch is still 2 from the case above, so 2 / 2 = 1 channel and both channel signals go. The
    // set count drops to 1 on the next line, which removes coef_set as well.
    s.user_poly_fact = 2;
    s.num_sets = 1;
    EXPECT_EQ(wave_signals(wave_script_text(s)), with({"clk_en:Logic", "rdy_to_ld:Logic", usn}));

    // Reload: memory store on two clocks, logic store, several sets.
    s = plain_setup();
    // The setup is fresh, so arch_no_ctrl is 1 again and clk_en is absent from the reload cases.
    // Reload itself adds coef_we and coef_in.
    s.arch_reload_coef = 1;
    s.arch_coef_store = 2;
    EXPECT_EQ(wave_signals(wave_script_text(s)),
              with({"rdy_to_ld:Logic", dec, "coef_we:Logic", "coef_in:Literal -radix decimal",
                    "coef_in_clk:Logic"}));
    // One clock for both sides drops coef_in_clk. The second set then adds two selectors, coef_set
    // and coef_set_in, where a core without reload has coef_set alone.
    s.arch_reload_coef_sgl_clock = 1;
    s.num_sets = 2;
    EXPECT_EQ(wave_signals(wave_script_text(s)),
              with({"rdy_to_ld:Logic", dec, "coef_we:Logic", "coef_in:Literal -radix decimal"},
                   {"coef_set:Literal -radix Unsigned", "coef_set_in:Literal -radix Unsigned"}));
    // A logic store shows coef_ld. The single-clock flag is still set from the case above and
    // makes no difference to that.
    s.arch_coef_store = 0;
    s.num_sets = 1;
    EXPECT_EQ(wave_signals(wave_script_text(s)),
              with({"rdy_to_ld:Logic", dec, "coef_we:Logic", "coef_in:Literal -radix decimal",
                    "coef_ld:Logic"}));
}

// The expected length is taps x (50 + channels) + 250 + lead, so 10 taps give 10 x 51 for one
// channel and 10 x 52 for two. The lead leaves time for a delay line in logic to fill with zeros
// or for a coefficient reload to finish.
TEST(TapemitScripts, StimulusSizes)
{
    // Inputs first, expected results last. arch 4 is the MCV core, poly_type 2 is decimation by
    // fact, and cpi is the clocks per input that the reload time is divided by.
    struct row {
        int taps, ch, store_code, reload, sets, poly_type, fact, arch, cpi;
        int lead, len;
    };
    // num_coef_in: 2^4 words x 2 memories (MCV: 3 cycles x 2 x 2).
    const row rows[] = {
        // Delay line in memory (code 1): no lead for the line.
        {10, 1, 1, 0, 1, 0, 1, 3, 1, 0, 10 * 51 + 250},
        // Delay line in logic (code 0): N x ch + 30 leading zeros.
        {10, 2, 0, 0, 1, 0, 1, 3, 1, 50, 10 * 52 + 250 + 50},
        // Reload of one set: ceil(2 x 32 / 3) + 10 = 32.
        {10, 1, 1, 1, 1, 0, 1, 3, 3, 32, 10 * 51 + 250 + 32},
        // ... but not with several sets.
        {10, 1, 1, 1, 2, 0, 1, 3, 3, 0, 10 * 51 + 250},
        // MCV reload: ceil(2 x 12 / 5) + 10 = 15.
        {10, 1, 1, 1, 1, 0, 1, 4, 5, 15, 10 * 51 + 250 + 15},
        // Decimation by 3 over 3 channels of the core: lead 10x3x1+30 = 60,
        // length 10 x 51 + 250 + 60 = 820 rounded up to 822.
        {10, 3, 0, 0, 1, 2, 3, 3, 1, 60, 822},
        // A zero clock count cannot divide by zero.
        {10, 1, 1, 1, 1, 0, 1, 3, 0, 74, 10 * 51 + 250 + 74},
    };
    for (const row &r : rows) {
        para_read p;
        p.num_ch = r.ch;
        p.data_store_code = r.store_code;
        p.arch_reload_coef = r.reload;
        p.user_poly_type = r.poly_type;
        p.user_poly_fact = r.fact;
        p.arch_struct_sel = r.arch;
        p.clocks_per_input = r.cpi;
        // 2^4 = 16 words in 2 memories make the 32 reload words behind the leads of 32 and 74.
        // With cpi 0 the division counts as one clock: 2 x 32 / 1 + 10 = 74.
        p.coef_mem_addr = 4;
        p.num_coef_mem = 2;
        // These two count for the MCV row: 3 cycles x 2 coefficients x 2 memories = 12 words, so
        // its lead is 5 + 10 = 15. The other rows carry the same values and do not depend on them.
        p.num_cycles = 3;
        p.num_coef_one_mem = 2;
        coef_gen store;
        // The sizes follow from the tap and set counts, so the store needs no coefficient values.
        store.set_tap_count(r.taps);
        store.set_set_count(r.sets);
        const stimulus_sizes z = tb_stimulus_sizes(p, store);
        EXPECT_EQ(z.lead_zeros, r.lead) << r.taps << ' ' << r.ch << ' ' << r.arch << ' ' << r.cpi;
        EXPECT_EQ(z.data_len, r.len) << r.taps << ' ' << r.ch << ' ' << r.arch << ' ' << r.cpi;
        // p is given no set count here, so the number has to come from the coefficient store.
        EXPECT_EQ(z.num_sets, r.sets);
    }
}

// Three runs share one directory: without a root, with a backslashed root and with a very long
// one. Each later run rewrites the scripts, and its root differs from the one before, so a script
// left over from an earlier run cannot satisfy the search.
TEST(TapemitScripts, RunWarnsTwiceWithoutRootAndStillWritesWaveScript)
{
    root_env keep;
    scratch_dir d;
    write_file(d / "lp_silent_param.txt", passing_params() + "length : 5\n");
    write_file(d / "lp_coef_int.txt", "1\n2\n3\n2\n1\n");
    const run_result r = run_tapemit_without_root(d.path(), {"", "lp.v"});
    // The absent root is a warning, not an error: the run still ends with status 0.
    EXPECT_EQ(r.status, 0);
    const std::string warn = std::string(missing_rootdir_warning) + "\n";
    const size_t first = r.out.find(warn);
    ASSERT_NE(first, std::string::npos) << r.out;
    // Starting one past the first hit makes this find a second copy of the warning.
    EXPECT_NE(r.out.find(warn, first + 1), std::string::npos);
    // Both simulator scripts name library files under the root, so neither is written without it.
    // The wave script holds no such path and still appears.
    EXPECT_FALSE(file_exists(d / "lp_simgen_vo.tcl"));
    EXPECT_FALSE(file_exists(d / "lp_simgen_vho.tcl"));
    EXPECT_TRUE(file_exists(d / "lp_wave.do"));

    // With the root set (backslashes as on the design suite's home
    // platform) both scripts appear and name the libraries with '/'.
    setenv("HALVERN_ROOTDIR", "C:\\suite\\q", 1);
    // Same directory as the first run, so the two scripts asserted absent above must now have been
    // created by this one.
    const run_result r2 = run_tapemit(d.path(), {"", "lp.v"});
    EXPECT_EQ(r2.out.find(warn), std::string::npos);
    EXPECT_NE(read_file(d / "lp_simgen_vo.tcl")
                  .find("hdveri -work work C:/suite/q/eda/sim_lib/kestrin.v\n"),
              std::string::npos);
    EXPECT_NE(
        read_file(d / "lp_simgen_vho.tcl").find("-work lpm C:/suite/q/eda/sim_lib/220pack.vhd \n"),
        std::string::npos);

    // A root longer than 255 characters is kept whole.
    const std::string deep = "/opt/" + std::string(300, 'r');
    // 5 + 300 = 305 characters, beyond what a 256-byte buffer could hold.
    setenv("HALVERN_ROOTDIR", deep.c_str(), 1);
    run_tapemit(d.path(), {"", "lp.v"});
    EXPECT_NE(read_file(d / "lp_simgen_vo.tcl")
                  .find("hdveri -work work " + deep + "/eda/sim_lib/kestrin.v\n"),
              std::string::npos);
}

// Runs the generated scripts through a real Tcl interpreter and checks the words each command
// receives, which a text comparison could not show: quoting is right if Tcl hands back the
// original name.
TEST(TapemitScripts, TclReadsEveryNameAsOneWord)
{
    if (!have_tclsh())
        GTEST_SKIP() << "tclsh not installed";
    root_env keep;
    // A root with blanks, brackets and braces, a design name with
    // brackets, braces, a dollar, a semicolon, a backslash and a hash:
    // sourced, nothing splits and nothing runs.  The bench's module, an
    // escaped Verilog identifier, is an extended identifier where the
    // simulator scripts name it as a module (it was written plain, a path
    // that the '[' split).
    setenv("HALVERN_ROOTDIR", "/opt/a b\\[exit 3]\\{x}", 1);
    scratch_dir d;
    // As a string this is lp[exit]$x{;}\# with a single backslash. Unquoted, Tcl would run [exit]
    // as a command, replace $x by a variable and end the command at the semicolon.
    const std::string base = "lp[exit]$x{;}\\#";
    write_file(d / (base + "_silent_param.txt"), passing_params() + "length : 5\n");
    write_file(d / (base + "_coef_int.txt"), "1\n2\n3\n2\n1\n");
    const run_result r = run_tapemit(d.path(), {"", base + ".v"});
    EXPECT_EQ(r.status, 0);
    // The simulator's extended identifier: '\' to '\', a '\' inside doubled.
    const std::string bench = "\\tb_lp[exit]$x{;}\\\\#\\";
    // Makes sure the bench name really needs escaping as a Verilog identifier. If it did not, the
    // checks on the extended form below would rest on a false premise.
    ASSERT_NE(verilog_ident("tb_" + base), "tb_" + base);

    for (const char *suffix :
         {"_simgen_vo.tcl", "_simgen_vho.tcl", "_wave.do", "_constraints.tcl"}) {
        const std::string script = d / (base + suffix);
        ASSERT_TRUE(file_exists(script)) << suffix;
        // The expectations read one call per line with its words joined by '|', so a name that Tcl
        // had split would show a '|' inside it and no longer match.
        const std::string calls = tcl_calls(d.path(), script);
        // The entity is named with the plain base plus "_st", not in the simulator's extended
        // form, so this script is checked apart from the others.
        if (std::string(suffix) == "_constraints.tcl") {
            EXPECT_NE(
                calls.find("set_global_assignment|-name|DSP_BLOCK_BALANCING|-remove|-entity|" +
                           base + "_st\n"),
                std::string::npos)
                << calls;
            continue;
        }
        // The extended identifier stands as one level of the signal path, with its closing
        // backslash before "/UUT".
        if (std::string(suffix) == "_wave.do") {
            EXPECT_NE(calls.find("add|wave|-noupdate|-format|Logic|/" + bench + "/UUT/clk\n"),
                      std::string::npos)
                << calls;
            continue;
        }
        // From here on both simulator scripts are checked. The bench is named as a module here,
        // hence the extended form, while its source file further down keeps the plain name tb_ +
        // base + ".v".
        EXPECT_NE(calls.find("hdrun|" + bench + "|"), std::string::npos) << calls;
        // The backslashes of the root have become '/', while its blank, brackets and braces come
        // through unchanged.
        const std::string root = "/opt/a b/[exit 3]/{x}/eda/sim_lib/";
        EXPECT_NE(calls.find("file|exist|" + base + ".tvxp\n"), std::string::npos) << calls;
        EXPECT_NE(calls.find("project|new|.|" + base + "|" + base + "\n"), std::string::npos)
            << calls;
        EXPECT_NE(calls.find("hdveri|-work|work|tb_" + base + ".v\n"), std::string::npos) << calls;
        // The wave script it loads is the one the run wrote.
        const std::string wave = base + "_wave.do";
        EXPECT_NE(calls.find("do|" + wave + "\n"), std::string::npos) << calls;
        EXPECT_TRUE(file_exists(d / wave));
        // What differs between the two: the Verilog script compiles the .v libraries and the .vo
        // netlist, the VHDL script the .vhd packages and the .vho netlist.
        if (std::string(suffix) == "_simgen_vo.tcl") {
            EXPECT_NE(calls.find("hdveri|-work|work|" + root + "220model.v\n"), std::string::npos)
                << calls;
            EXPECT_NE(calls.find("hdveri|-work|work|" + base + ".vo\n"), std::string::npos)
                << calls;
        } else {
            EXPECT_NE(calls.find("hdvhd|-93|-work|kestrin|" + root + "kestrin_pack.vhd\n"),
                      std::string::npos)
                << calls;
            EXPECT_NE(calls.find("hdvhd|-93|" + base + ".vho\n"), std::string::npos) << calls;
        }
    }
}

// ---------------------------------------------------------------------
// The plain top-level wrapper.

namespace {

// The port names of a module header "module x(\t a,\n\t\t\t b,\n ... z);".
std::vector<std::string> header_ports(const std::string &text)
{
    // Reads from the first '(' to the first ");", which closes the header because the header comes
    // before any instance. "module lp(\t clk,\n\t\t\t rst);" gives clk and rst. The text must
    // contain such a header.
    std::vector<std::string> v;
    const size_t open = text.find('('), close = text.find(");");
    std::string list = text.substr(open + 1, close - open - 1);
    // With commas, tabs and line breaks turned into blanks, the stream extraction below splits the
    // names by itself.
    for (char &c : list)
        if (c == ',' || c == '\t' || c == '\n')
            c = ' ';
    std::istringstream in(list);
    std::string p;
    while (in >> p)
        v.push_back(p);
    return v;
}

} // namespace

// Pins the whole wrapper of the smallest core, so its fixed parts are checked once here and the
// next test can look at the parts that settings add.
TEST(TapemitTopWrapper, MinimalTopLineByLine)
{
    struct_writer_fir w = small_core(3, 8, 20);
    // Takes clk_en out of the ports. rdy_to_ld stays even without flow control.
    w.arch_no_ctrl = 1;
    EXPECT_EQ(top_wrapper_path(w), "lp.v");
    // The accumulator width comes from the argument: 21 is passed although the core was made with
    // 20, and the text must say 21.
    EXPECT_EQ(top_wrapper_text(w, 21, false), "module lp(\t clk,\n"
                                              "\t\t\t rst,\n"
                                              "\t\t\t data_in,\n"
                                              "\t\t\t fir_result,\n"
                                              "\t\t\t done,\n"
                                              "\t\t\t rdy_to_ld);\n"
                                              "parameter DATA_WIDTH  = 8;\n"
                                              "parameter ACCUM_WIDTH = 21;\n"
                                              "\n"
                                              "input clk, rst;\n"
                                              "input [DATA_WIDTH-1:0] data_in;\n"
                                              "output done, rdy_to_ld;\n"
                                              "output [ACCUM_WIDTH-1:0] fir_result;\n"
                                              "\n"
                                              "wire done, rdy_to_ld;\n"
                                              "wire [ACCUM_WIDTH-1:0] fir_result;\n"
                                              "\n"
                                              "lp_st  UST (.clk(clk),\n"
                                              "          .rst(rst),\n"
                                              "          .data_in(data_in),\n"
                                              "          .done(done),\n"
                                              "          .rdy_to_ld(rdy_to_ld),\n"
                                              "          .fir_result(fir_result) );\n"
                                              "\n"
                                              "endmodule\n");
}

// The port order matters as well as the set of ports, so whole lists are compared. Settings carry
// over from case to case until w is made anew, and each list shows the effect of what changed
// since the one before.
TEST(TapemitTopWrapper, PortsAndParametersBySettings)
{
    using sv = std::vector<std::string>;
    struct_writer_fir w = small_core(3, 8, 20);
    // The width of a memory word, which COEF_WIDTH_IN shows while the core is not MCV.
    w.coef_mem_width = 16;

    // Reload with coefficients in logic: the load strobe, no reload clock.
    w.arch_reload_coef = 1;
    w.arch_coef_store = 0;
    std::string t = top_wrapper_text(w, 20, false);
    EXPECT_EQ(header_ports(t), (sv{"clk", "rst", "data_in", "clk_en", "coef_we", "coef_in",
                                   "coef_ld", "fir_result", "done", "rdy_to_ld"}));
    EXPECT_NE(t.find("parameter COEF_WIDTH_IN = 16;\n"), std::string::npos);
    // An output needs all three: its direction, its wire and its connection to the core.
    EXPECT_NE(t.find("output coef_ld;\n"), std::string::npos);
    EXPECT_NE(t.find("wire coef_ld;\n"), std::string::npos);
    EXPECT_NE(t.find("          .coef_ld(coef_ld),\n"), std::string::npos);

    // Memory storage on its own clock: the reload clock instead.
    w.arch_coef_store = 2;
    t = top_wrapper_text(w, 20, false);
    EXPECT_EQ(header_ports(t), (sv{"clk", "rst", "data_in", "clk_en", "coef_we", "coef_in",
                                   "coef_in_clk", "fir_result", "done", "rdy_to_ld"}));
    EXPECT_NE(t.find("input coef_in_clk;\n"), std::string::npos);

    // Single-clock reload into memory: neither.  An MCV core takes the
    // coefficient width for the reload word.
    w.arch_reload_coef_sgl_clock = 1;
    w.arch_struct_sel = 4;
    t = top_wrapper_text(w, 20, false);
    EXPECT_EQ(header_ports(t), (sv{"clk", "rst", "data_in", "clk_en", "coef_we", "coef_in",
                                   "fir_result", "done", "rdy_to_ld"}));
    EXPECT_NE(t.find("parameter COEF_WIDTH_IN = 12;\n"), std::string::npos);

    // Several sets and channels, trimmed output, a multi-rate core.
    w = small_core(1, 8, 20);
    // 3 sets need 2 bits for their number, as do 3 channels, which gives COEF_SET_WIDTH = 2 and
    // CH_WIDTH = 2 below.
    w.set_num_sets(3);
    w.num_ch = 3;
    w.arch_reload_coef = 1;
    w.arch_coef_store = 1;
    w.arch_reload_coef_sgl_clock = 1;
    // Two bits off the top and three off the bottom: fir_result is 20 - 2 - 3 = 15 bits wide. The
    // wrapper writes this as an expression of its parameters, in the port and in the wire alike.
    w.set_output_trim(2, 3);
    // The true flag makes the wrapper instantiate lp_st_wr instead of lp_st.
    t = top_wrapper_text(w, 20, true);
    EXPECT_EQ(header_ports(t), (sv{"clk", "rst", "data_in", "clk_en", "coef_we", "coef_in",
                                   "coef_set", "coef_set_in", "input_ch_id", "output_ch_id",
                                   "fir_result", "done", "rdy_to_ld"}));
    // w was made anew and this case gives it no coef_mem_width, so COEF_WIDTH_IN reads 0 and not
    // the 16 of the cases above.
    EXPECT_NE(t.find("parameter MSB_RM = 2;\nparameter LSB_RM = 3;\nparameter COEF_SET_WIDTH = 2;\n"
                     "parameter COEF_WIDTH_IN = 0;\nparameter CH_WIDTH = 2;\n\n"),
              std::string::npos);
    EXPECT_NE(
        t.find("input [COEF_SET_WIDTH-1 :0]coef_set;\ninput [COEF_SET_WIDTH-1 :0]coef_set_in;\n"),
        std::string::npos);
    EXPECT_NE(t.find("output [ACCUM_WIDTH-MSB_RM-LSB_RM-1:0] fir_result;\n"), std::string::npos);
    // Both channel numbers are outputs of the core, input_ch_id included, despite its name.
    EXPECT_NE(
        t.find("output [CH_WIDTH -1: 0] input_ch_id;\noutput [CH_WIDTH -1: 0] output_ch_id;\n"),
        std::string::npos);
    EXPECT_NE(t.find("wire [ACCUM_WIDTH-MSB_RM-LSB_RM-1:0] fir_result;\n"), std::string::npos);
    EXPECT_NE(t.find("lp_st_wr  UST (.clk(clk),\n"), std::string::npos);
    EXPECT_NE(
        t.find("          .input_ch_id(input_ch_id),\n          .output_ch_id(output_ch_id),\n"
               "          .coef_set(coef_set),\n          .coef_set_in(coef_set_in),\n"),
        std::string::npos);
}

// Compiles the written top, the generated core and the simulation cells together, so a port or
// parameter on which they disagree shows up even when each text looks right alone.
TEST(TapemitTopWrapper, RunWritesTopThatElaboratesWithItsCore)
{
    if (std::system("command -v iverilog >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "iverilog not installed";
    // keys are settings lines added to the passing ones. coefs has one line per tap and one column
    // per set, so the second row, with num_bank_set 2, has two columns.
    struct row {
        const char *keys;
        const char *coefs;
    };
    // Parallel and serial cores with flow control, channels and sets; an
    // MCV core; a parallel core without clock enable and a trimmed output.
    const row rows[] = {
        {"arch_struct_sel : 3\nrate_ctrl : RATE_CTRL_OFF\nnum_ch : 2\n",
         "5 -9 100 -2048 7 3 11 -1\n"},
        {"arch_struct_sel : 1\nrate_ctrl : RATE_CTRL_OFF\nnum_bank_set : 2\n",
         "5 1\n-9 2\n100 3\n-2048 4\n7 5\n3 6\n11 7\n-1 8\n"},
        {"arch_struct_sel : 4\nnum_cycles : 4\narch_coef_store : 2\n",
         "5 -9 100 -2048 7 3 11 -1\n"},
        {"arch_struct_sel : 3\narch_no_ctrl : 1\nout_full_chk : 0\nout_lose_lsb : 2\n",
         "5 -9 100 -2048 7 3 11 -1\n"},
    };
    for (const row &r : rows) {
        // A new directory for each row, because the compile below picks up lp_st*.v and would
        // otherwise take in core files of an earlier row.
        scratch_dir d;
        write_file(d / "lp_silent_param.txt", passing_params() + "length : 8\n" + r.keys);
        write_file(d / "lp_coef_int.txt", r.coefs);
        run_tapemit(d.path(), {"", "lp.v"});
        // If the settings were refused there is no top to compile, and the rule log in the message
        // tells why.
        ASSERT_TRUE(file_exists(d / "lp.v")) << r.keys << read_file(d / "lp_rule_log.txt");
        // The whole cell library in one compile, whatever the core type.
        const std::string cmd = "cd '" + d.path() +
                                "' && iverilog -g2005 -Wall -s lp -o top.vvp lp.v lp_st*.v '" +
                                TAPEMIT_SIM_CELLS + "'/*.v > log.txt 2>&1";
        // "-s lp" makes the wrapper the only root, so library cells this core does not use are not
        // elaborated as tops. The && passes on the compiler's status.
        const int st = std::system(cmd.c_str());
        // The status alone is not enough, since a warning leaves it at 0. The log is therefore
        // searched too: a message that names lp.v fails the row, while one that names just a core
        // file such as lp_st.v does not match "lp.v".
        const std::string log = read_file(d / "log.txt");
        EXPECT_EQ(st, 0) << r.keys << log;
        // Port mismatches between the top and the core are warnings.
        EXPECT_EQ(log.find("lp.v"), std::string::npos) << r.keys << log;
        // So is a parameter or instance that the cells do not have.
        EXPECT_EQ(log.find(" not found"), std::string::npos) << r.keys << log;
    }
}
