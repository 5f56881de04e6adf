// mcv_writer: the writers of the multi-cycle variable (MCV) core.  They
// append the MCV top module, delay line (or the decimating one), the
// coefficient stores and set selection, the multiply-accumulate units,
// the result path and the control block to the open netlist of a
// struct_writer_fir, reading and changing its record as they go.  The
// figures only these writers use live in mcv_fields.
#pragma once

#include <string>

class struct_writer_fir;

// Settings and figures of the MCV writers beside the record of the
// netlist writer.
struct mcv_fields {
    int no_sym_flag = 0;     // 1 forbids the use of coefficient symmetry
    int mult_pipeline = 1;   // pipeline stages of the multipliers
    int adder_pipeline = 1;  // pipeline stages per adder-tree level
    int adder_type = 3;      // 3, 4, 5, 6 or 8; 4 and 6 use three-input adders
    int dsp_family_flag = 0; // 1: registered adder tops and accumulator input
    int use_dsp_block = 0;   // 0 NO, 1 YES, 2 AUTO
    int device_family = 0;
    int blank_gen = 0; // 2: blank sets, loaded by reload only
    int poly_type = 0; // 2: the core decimates
    int not_mcv_decimation = 1;
    int odd_length = 0;   // 1 odd tap count, 0 even, -1 no symmetry
    int acc_in_reg = 0;   // set by the result writer
    int ctrl_latency = 0; // set by mcv_latency, read by the vector file
};

namespace mcv_text {
// Rule-log line for a decimator whose fold delay would be negative.
extern const char *const negative_fold_delay;
// Rule-log line for a core whose coefficient table or memories would not
// fit (see struct_writer_fir::write_coef_hex).
extern const char *const table_too_large;
}

// Widens in_bit_width by one bit for unsigned data for as long as it lives.
class mcv_unsigned_bit {
public:
    explicit mcv_unsigned_bit(struct_writer_fir &w);
    ~mcv_unsigned_bit();
    mcv_unsigned_bit(const mcv_unsigned_bit &) = delete;
    mcv_unsigned_bit &operator=(const mcv_unsigned_bit &) = delete;

private:
    struct_writer_fir &w;
    bool on;
};

class mcv_writer {
public:
    mcv_writer(struct_writer_fir &w, mcv_fields &f) : w(w), f(f) {}
    virtual ~mcv_writer() = default;

    // The banner and header of the MCV top module.
    void write_mcv_top_module();
    // The circulating delay line of single-rate and interpolating cores.
    void write_mcv_delay_line();
    // Coefficient stores, set selection, pre-adders, multipliers and
    // mac_tl cells.  False (after the text written so far) when the
    // coefficient memories could not be laid out.
    bool write_mcv_datapath();
    // Adder tree, accumulator, result register and output tail.
    void write_mcv_result();
    // The control block and the ready block of an interpolating core.
    void write_mcv_control();
    // The latency in clocks; sets ctrl_latency.
    int mcv_latency();

    // The decimating delay line and control block.
    void write_mcv_deci_delay_line();
    void write_mcv_deci_control();
    // Length D of the decimator's fold delay (memory sections only), and
    // whether the one-cycle memory fold would be given a negative length.
    int deci_fold_delay() const;
    bool deci_fold_negative() const;

    // True for a core that decimates itself.
    bool is_decimator() const;
    // Memory word packing: sets num_coef_one_mem and num_coef_mem as the
    // datapath will (logic-cell stores: one coefficient, 0 memories).
    void layout_memories();

private:
    void write_set_delay();
    void write_pre_adders();
    void write_reload_path(int aw, int aw_write);
    void write_one_set_stores(int depth, int aw);
    void write_set_logic_stores();
    void write_set_memories(int depth);
    // READ_ST, ADDR_WIDTH (when addr_width > 0), INIT_FILE and MEM_CORE.
    void write_memory_tail(int m, int depth, int addr_width);
    void write_units();
    void write_coef_slots(int m);
    unsigned long long table_entry(int row, int set) const;

    struct_writer_fir &w;
    mcv_fields &f;
};

// The whole MCV core: opens the netlist of w on path, writes the core in
// assembly order and ends it with end_netlist_file.  False when the
// netlist could not be written, and also, with the rule-log line in
// *refusal and no netlist written, when the core cannot be built: a
// decimator with a negative fold delay, or a coefficient table that does
// not fit.  The driver copies w.num_coef_mem, w.num_coef_one_mem and
// f.ctrl_latency back afterwards.
bool write_mcv_core(struct_writer_fir &w, mcv_fields &f, const std::string &path,
                    std::string *refusal);
