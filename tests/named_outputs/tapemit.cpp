// tapemit's files: every file a run writes is a row of its own, each in a
// run of the example core set up to write it.  The names are the run's
// own (the directory prefix and the base name), so a row names no input;
// the run's inputs named as outputs are cells of tapemit's own tests.
#include "named_outputs.h"
#include "scratch_dir.h"

#include <string>

namespace {

// Settings appended to the example's: a later line wins.
const char kParallel[] = "arch_coef_store : 2\narch_reload_coef : 1\nout_calc_basis : 1\n"
                         "m_file_gen : 1\nvec_file_gen : 1\n";
const char kDesigned[] = "blank_gen : GEN\n---new_set---\nlength : 11\n---end_set---\n";
const char kMultiBitSerial[] = "arch_struct_sel : 2\n";
const char kInterpolator[] = "arch_coef_store : 2\npoly_type : 1\npoly_fact : 2\n";
const char kMcv[] = "arch_struct_sel : 4\narch_coef_store : 1\nnum_cycles : 3\n";
const char kStreaming[] = "rate_ctrl : RATE_CTRL_MRL\n";

struct Row {
    const char *file;
    const char *settings;
};

const Row kRows[] = {
    {"lp_st.v", kParallel},
    {"lp.v", kParallel},
    {"tb_lp.v", kParallel},
    {"lp_rule_log.txt", kParallel},
    {"lp_param.txt", kParallel},
    {"lp_coef_0.hex", kParallel},
    {"lp_coef_0_inv.hex", kParallel},
    {"lp_coef_in.txt", kParallel},
    {"lp_coef_in_mlab.txt", kParallel},
    {"lp_constraints.tcl", kParallel},
    {"lp_data_in.txt", kParallel},
    {"lp_mlab.m", kParallel},
    {"tb_lp.m", kParallel},
    {"lp.vec", kParallel},
    {"lp_simgen_vo.tcl", kParallel},
    {"lp_simgen_vho.tcl", kParallel},
    {"lp_wave.do", kParallel},
    {"lp_coef.txt", kDesigned},
    {"lp_coef_int.txt", kDesigned},
    {"lp_st_u.v", kMultiBitSerial},
    {"lp_st_s.v", kMultiBitSerial},
    {"lp_st_wr.v", kInterpolator},
    {"lp_coef_arr.txt", kInterpolator},
    {"lp_coef_1.hex", kMcv},
    {"lp_zero.hex", kMcv},
    {"lp_flow.v", kStreaming},
};

// "lp_coef_0_inv.hex" -> "tapemit_lp_coef_0_inv_hex"
std::string row_id(const std::string &file)
{
    std::string id = "tapemit_";
    for (char c : file)
        id += (c == '.' ? '_' : c);
    return id;
}

const bool registered = [] {
    const std::string example = KVO_SOURCE_DIR "/examples/tapemit/";
    for (const Row &row : kRows) {
        const std::string settings = row.settings;
        named_outputs::writers().push_back({
            .id = row_id(row.file),
            .program = "tapemit",
            .setup =
                [example, settings](const std::string &dir) {
                    testsupport::write_file(
                        dir + "/lp_silent_param.txt",
                        testsupport::read_file(example + "lp_silent_param.txt") + settings);
                    testsupport::write_file(dir + "/lp_coef_int.txt",
                                            testsupport::read_file(example + "lp_coef_int.txt"));
                },
            .args = {"", "lp.txt"},
            .fixed = row.file,
            // The parameter file: named as an output, it must be refused.
            .input = "lp_silent_param.txt",
            // The simulator scripts are written where a library root is named.
            .env = {{"HALVERN_ROOTDIR", "/opt/sim_root"}},
            // Written under names tapemit forms, never read back.
            .reads_back = false,
        });
    }
    return true;
}();

} // namespace
