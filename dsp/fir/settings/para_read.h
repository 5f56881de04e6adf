// para_read: the settings record of one tapemit run.  One field per
// parameter-file key, the driver's saved copies and the derived figures.
// The record starts all-zero, so a key missing from the parameter file
// leaves its setting 0.  It also owns the rule for forming file names
// from the two command-line arguments.
#pragma once

#include <cstdint>
#include <string>

class coef_gen;

// Codes of the word-valued settings.
enum { BLANK_GEN_READ = 0, BLANK_GEN_GEN = 1, BLANK_GEN_BLANK = 2 };
enum { CONV_NONE = 0, CONV_AUTO = 1, CONV_MANU = 2, CONV_FRAC = 3 };
enum { DATA_SGN = 0, DATA_USN = 1, DATA_SBF = 2 };
enum { RATE_CTRL_ON = 0, RATE_CTRL_OFF = 1, RATE_CTRL_MRL = 2 };
enum { MERIDEL_MASTER = 0, MERIDEL_SLAVE = 1 };
enum { ARCH_SERIAL = 1, ARCH_MBS = 2, ARCH_PARALLEL = 3, ARCH_MCV = 4 };

class para_read {
public:
    para_read() = default;
    virtual ~para_read() = default;

    // Path fields: the two command-line arguments.
    std::string design_dir;
    std::string design_file;

    // The design file without its last extension; a name without '.' is
    // its own base.  The cut looks at the file name only, never at dir.
    std::string base_name() const;
    // design_dir followed by base_name(): the prefix of every file name.
    std::string base_path() const;

    // base_path() + "_silent_param.txt".
    std::string param_file_path() const;
    // Reads the parameter file into this record and its set blocks into
    // the store: 0, or the errno of the open or read that failed (nothing
    // is read then); EFBIG for a file of more than max_param_file_bytes.
    int read_param_file(coef_gen &store);
    static constexpr size_t max_param_file_bytes = size_t(64) << 20;
    // Same, from text already in memory (the file's contents).
    void read_param_text(const std::string &text, coef_gen &store);

    // Width and structure derivations.  store is the working coefficient
    // store, unsplit the unsplit store of a polyphase filter (tap count 0
    // otherwise).  Figures that would need a division by a zero setting
    // are left 0; the rules have refused such settings.
    int map_data_store();
    void set_symmetry(int sym, int n);
    void set_clock_counts(int n);
    void check_coef_signs(const coef_gen &store);
    int calc_coef_bit_width(const coef_gen &store);
    int get_fir_bit_width(const coef_gen &store, const coef_gen &unsplit);
    int cal_out_bit_width(const coef_gen &store, const coef_gen &unsplit);
    void set_adder_structure();
    void set_mcv_pipeline();
    // The input width by data_type (SGN, USN: in_bit_width; SBF: the
    // fields plus the sign bit; any other code 0).
    int input_width() const;

    // Settings read from the parameter file.
    int32_t blank_gen = 0;
    int32_t coef_bit_width = 0;
    int32_t coef_conv_sel = 0;
    uint8_t coef_pow2 = 0;
    int32_t coef_sbf_left = 0;
    int32_t coef_sbf_right = 0;
    int32_t data_type = 0;
    int32_t in_bit_width = 0;
    int32_t in_sbf_lt = 0;
    int32_t in_sbf_rt = 0;
    int32_t num_ch = 0;
    int32_t out_calc_basis = 0;
    int32_t out_full_chk = 0;
    int32_t out_msb_rad = 0;
    int32_t out_lsb_rad = 0;
    int32_t out_lose_lsb = 0;
    int32_t out_lose_msb = 0;
    int32_t out_sbf_chk = 0;
    int32_t poly_type = 0;
    int32_t poly_fact = 0;
    int32_t arch_struct_sel = 0;
    int32_t arch_data_store = 0;
    int32_t arch_coef_store = 0;
    int32_t arch_no_ctrl = 0;
    int32_t arch_num_mbs = 0;
    int32_t arch_no_sym = 0;
    int32_t arch_reload_coef = 0;
    int32_t arch_reload_coef_sgl_clock = 0;
    int32_t num_cycles = 0;
    int32_t num_bank_set = 0;
    int32_t arch_pipeline = 0;
    int32_t device_family = 0;
    int32_t use_dsp_block = 0;
    int32_t rate_ctrl = 0;
    int32_t meridel_out = 0;
    int32_t meridel_in = 0;
    int32_t m_file_gen = 0;
    int32_t ver_file_gen = 0;
    int32_t vec_file_gen = 0;
    float vec_clk_per = 0.0f;
    float fc_version = 0.0f;
    int32_t blank_num_sys = 0;
    int32_t is_reg_test = 0;
    int32_t netlist_only = 0;
    int32_t petrafix_selected = 0;

    // Filled by the reader in the BLANK case, or by the driver.
    int32_t blank_length = 0;
    int32_t blank_num_set = 0;
    int32_t blank_sym = 0;
    int32_t user_poly_type = 0;
    int32_t user_poly_fact = 0;
    uint8_t polyphase_core = 0;
    int32_t user_out_full_chk = 0;
    int32_t user_out_lose_msb = 0;
    int32_t user_out_lose_lsb = 0;
    int32_t user_out_msb_rad = 0;
    int32_t user_out_lsb_rad = 0;
    int32_t num_coef_one_mem = 0;
    int32_t num_coef_mem = 0;
    int32_t coef_mem_width = 0;
    int32_t coef_mem_addr = 0;
    int32_t mod_param = 0;

    // Derived figures.
    int32_t fir_bit_width = 0;
    int32_t coef_used_bit_width = 0;
    int32_t data_store_code = 0;
    int32_t is_sym = 0;
    int32_t is_odd_len = 0;
    int32_t clocks_per_input = 0;
    int32_t clocks_per_output = 0;
    int32_t num_mac = 0;
    int32_t mult_pipeline = 0;
    int32_t adder_pipeline = 0;
    int32_t adder_type = 0;
    int32_t dsp_family_flag = 0;
    int32_t coef_unsigned = 0;
    int32_t mem_block_width = 0;
    int32_t num_mem_part = 0;
    int32_t num_wide_part = 0;
    int32_t fmax = 0;
    int32_t num_lc = 0;
    int32_t num_m4k = 0;
    int32_t num_m512 = 0;
    int32_t num_MRAM = 0;
    int32_t num_mul = 0;
    int32_t num_mul_bit = 0;
    int32_t num_MLAB = 0;
};
