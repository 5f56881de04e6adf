// struct_writer_fir: the netlist writer.  Its fields are the settings and
// derived figures the driver hands over; the core writers pass values to
// one another through them.  This part holds the fields that the memory
// files and the LUT partitions use.
#pragma once

#include "tree_gen.h"

#include "../settings/para_read.h" // the ARCH_ codes of arch_struct_sel

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

class coef_gen;
class out_file;

// One LUT partition: k taps sharing one table, tap refs[j] driving
// address bit j, and the table's width in bits.
struct lut_partition {
    int k = 0;
    int width = 0;
    std::vector<int> refs;
};

class struct_writer_fir {
public:
    struct_writer_fir() = default;
    virtual ~struct_writer_fir() = default;

    // Names of the core: directory and module name from the netlist path
    // (cut after its last '/', else its last '\').  Without a separator
    // the whole path is the module name and the directory is kept.
    void set_module_path(const std::string &path);
    void set_base_name(const std::string &path);
    void set_num_taps(int n);
    void set_num_sets(int n);
    // MCV cores without symmetry get zero taps up to a multiple of n;
    // every other architecture has one MAC.
    void set_mcv_num_mac(int n);
    void set_output_trim(int lose_msb, int lose_lsb);
    void clear_output_trim();

    // The core netlist: text gathered by the writers, put in place whole
    // when it is closed.  close_netlist_file ends the module and puts the
    // saved tap count and input width back; end_netlist_file restores
    // nothing.  Both return false when the file could not be written.
    void open_netlist_file(const std::string &path);
    std::ostream &net();
    bool close_netlist_file();
    bool end_netlist_file();
    // Drops the open netlist and its text: no file is written.
    void discard_netlist_file();
    // The file banner and the top module header of a serial or parallel
    // core, and the rounding and saturation tail from fir_int_res.
    void write_top_module();
    void write_output_tail();
    // True when no sum of the core can be negative: taps all >= 0 that no
    // reload can change (with unsigned data for the whole result).
    bool taps_stay_unsigned() const { return coef_unsigned == 1 && arch_reload_coef == 0; }
    bool result_unsigned() const { return data_unsigned == 1 && taps_stay_unsigned(); }
    // Position of the last occurrence of pattern in text; 0 when none.
    static size_t find_last(const std::string &text, const std::string &pattern);

    // One Intel HEX data record (without line end) of count bytes of value
    // at address: two's complement, most significant byte first.
    static std::string write_hex_record(int64_t value, int address, int count);
    // End-of-file records of the coefficient and LUT files, and of the
    // zero files.
    static const char *const hex_eof_upper;
    static const char *const hex_eof_lower;

    // One Intel HEX file per LUT partition (all sets, address s*2^k + a),
    // the "_inv" files of the parallel sign-bit LUTs and the reload text
    // list.  Writes nothing and returns false when a file would need
    // addresses above 0xFFFF, which plain data records cannot hold.
    bool write_lut_hex();
    bool lut_hex_fits() const;
    // The module name cut just before its last "st" ("lp_" for "lp_st").
    std::string zero_stem() const;

    // Serial and parallel bodies: the set delay, the tapped delay line,
    // the serial symmetric pre-adders, the active-tap list and the zero
    // file of the delay-line memories.  False when the zero file could
    // not be written.
    bool write_delay_lines();
    void build_active_taps();

    // MCV cores: the memory-order coefficient table (rotated by one
    // cycle at single rate, phase-major for a decimator), the packed
    // coefficient memories "<base>_coef_<g>.hex" (with memory stores),
    // the zero files of the data memory and the reload list.  Write
    // nothing and return false when the table would exceed 1024 slots or
    // 16 sets, a packed word 64 bits, or a memory address 0xFFFF.
    bool write_coef_hex();
    bool write_decim_coef_hex();
    // The module name cut at its last '_' ("lp" for "lp_st").
    std::string mcv_file_base() const;

    // The look-up-table section of a serial or parallel core: one LUT per
    // partition (serial) or per partition and input bit (parallel), the
    // reload write logic, the parallel symmetric pre-adders and, with
    // memory LUTs, their HEX files.  False when a HEX file could not be
    // written or would not fit plain records.
    bool write_da_luts();
    // The adder trees over the LUT outputs and the mac_tl register.
    void write_da_adder_trees();
    void write_serial_tree_register(const char *in, int width);
    // Serial shift-accumulator and combiner, the result and its tail, and
    // the ready and done outputs.
    void write_accumulator_and_result();
    // The control cell of the serial or parallel core; sets ctrl_latency.
    void write_control();
    // The "device_family" defparam text of a family code ("" when the
    // code has none).
    static const char *device_family_text(int code);
    // True when every memory file of the configured serial or parallel
    // core fits plain 16-bit record addresses; the writer itself is left
    // unchanged.
    bool da_memory_files_fit() const;
    // True when the MCV coefficient table and memories fit (1024 slots,
    // 16 sets, 64-bit words, 16-bit record addresses).
    bool mcv_table_fits(bool decimation) const;

    // Multi-bit-serial cores: the accumulator width from the taps (also
    // stored in out_bit_width), the top module with its slice instances,
    // alignment and slice-sum tree, and the "_u" and "_s" slice modules.
    int calc_accum_width();
    void write_mbs_top_module();
    void write_mbs_slices();
    void write_mbs_fill();
    // Bits above the aligned slice results, zeros: 1 for an unsigned
    // result, whose slice results have no sign bit, else 0.
    int mbs_fill_spare() const { return result_unsigned() ? 1 : 0; }
    void write_mbs_adder_tree();
    void write_mbs_result_delay();
    void write_mbs_slice_modules();

    // LUT partitions (the table is rebuilt by each call).
    void partition_luts_4in();
    void partition_luts_mem();
    // Sets lut_parts and reload_word_width.
    void partition_luts_reload();
    // v(a): the sum of the coefficients of set s whose address bits are set.
    int64_t lut_value(const lut_partition &p, int set, uint64_t address) const;
    // (-v) mod 2^W of the same address.
    static uint64_t inverted_lut_value(int64_t v, int width);
    // v in W-bit two's complement.
    static uint64_t lut_word(int64_t v, int width);

    // Fields handed over by the driver.
    std::string directory;
    std::string module_name;
    std::string core_name;
    std::string base_name;
    int in_bit_width = 0;
    int out_bit_width = 0;
    int int_result_width = 0;
    int mcv_num_mac = 1;
    int num_taps_even = 0;
    int rate_mode = 0;
    // Set by the driver when the reload writer puts its list under the
    // name of the memory writers' "_coef_in.txt" at the end of the run:
    // theirs is then not written, since a FIFO's reader would take it and
    // the second writing of the name would wait for a reader for ever.
    bool reload_list_follows = false;
    int arch_pipeline = 0;
    int arch_no_ctrl = 0;
    int arch_reload_coef_sgl_clock = 0;
    int coef_mem_width = 0;
    int num_ch = 1;
    int out_trim = 0;
    int out_lose_msb = 0;
    int out_lose_lsb = 0;
    int msb_sat = 0;
    int lsb_rnd = 0;
    int saved_num_taps = 0;
    int saved_num_taps_valid = 0;
    int saved_in_bit_width = 0;
    int saved_in_bit_width_valid = 0;
    int data_unsigned = 0;
    int rate_factor = 1;
    int arch_reload_coef = 0;
    int num_taps = 0;
    int coef_bit_width = 0;
    int num_sets = 0;
    int set_sel_width = 0;
    int coef_symmetry = 0;
    int coef_unsigned = 0;
    int arch_struct_sel = 0;
    int arch_coef_store = 0;
    std::vector<int> coef;           // integer taps of set 1
    const coef_gen *store = nullptr; // the working store, for several sets

    int data_store_code = 0;
    int data_store_lc = 0;
    int device_family = 0;
    int adder_type = 0;
    int adder_pipeline = 0;
    int adder_growth = 1;
    int lut_width = 0;
    // Reload: the width of the words the reload stream carries (the first
    // partition's sums); a parallel core's LUTs may be one bit wider.
    int reload_word_width = 0;
    int ctrl_latency = 0;
    // Width of the coefficient sums the adder trees must hold (bits of the
    // largest |sum h*x|); set by the driver, 0 when unknown.
    int sum_bits_needed = 0;
    tree_gen tree;
    tree_gen tree2; // the multi-bit-serial slice sum
    int arch_num_mbs = 0;
    int mbs_slice_width = 0;
    int mbs_top_width = 0;
    int mbs_low_width = 0;
    int blank_gen = 0;
    int poly_type = 0;
    int out_calc_basis = 0;
    const coef_gen *unsplit_store = nullptr; // the unsplit sets of a polyphase core
    int ctrl_flag = 1;
    int petrafix_selected = 0;

    // MCV figures.
    int poly_fact = 1;
    int num_cycles = 1;
    int num_coef_mem = 1;     // G: coefficient memories
    int num_coef_one_mem = 1; // P: coefficients in one memory word
    // mcv_coef_table[slot][set]: coef_bit_width-bit two's-complement patterns.
    std::vector<std::vector<uint64_t>> mcv_coef_table;

    // Active-tap list.
    int active_tap_count = 0;
    std::vector<int> active_tap_values;
    std::vector<int> active_tap_indices;

    // LUT partition table.
    std::vector<lut_partition> lut_parts;
    int num_lut_parts = 0;
    int lut_inputs = 0;

private:
    // The steps of write_delay_lines.  The line writers say which zero
    // file their memories name (no records: none).
    struct zero_image {
        int records = 0;
        int bits = 0;
    };
    void write_tdl_set_delay();
    void write_parallel_tdl(zero_image &zero);
    void write_serial_tdl(zero_image &zero);
    void write_serial_pre_adders(int bw);
    bool write_tdl_zero_file(const zero_image &zero);

    void restore_saved();
    bool write_mcv_files(bool decimation);
    std::shared_ptr<out_file> netlist;

    int coef_of(int set, int tap) const;
    void apply_width_rule();
    // DATA_WIDTH .. CH_WIDTH of a core's top module.
    void write_core_parameters(const char *ch_width_end);
    void prepare_lut_partitions();
    void write_ram_lut(const std::string &name, const std::string &inst,
                       const std::vector<std::string> &bits, int part, bool sign_bit);
    void write_logic_lut(const std::string &name, const std::string &inst,
                         const std::vector<std::string> &bits, int part, bool sign_bit);
    void write_reload_logic();
    std::string run_tree(bool final_tree);
};

// The trimmed result: fir_int_res_fill (TOT_WIDTH bits) cut by MSB_RM and
// LSB_RM into fir_result, saturating (sat) and rounding (rnd) through
// sat_dat and rnd_dat where bits are lost.  An unsigned result (unsigned
// data through taps of one sign, no reload) has no sign bit.  The core
// and its multi-rate wrapper both write it.
void write_output_trim(std::ostream &o, bool sat, bool rnd, bool lose_msb, bool lose_lsb,
                       int sat_in_width, bool unsigned_result);
