// struct_writer_fir: the netlist writer.  Its fields are the settings and
// derived figures the driver hands over; the core writers pass values to
// one another through them.  This part holds the fields that the memory
// files and the LUT partitions use.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class coef_gen;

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

    // LUT partitions (the table is rebuilt by each call).
    void partition_luts_4in();
    void partition_luts_mem();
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
    std::vector<int> coef;          // integer taps of set 1
    const coef_gen *store = nullptr;  // the working store, for several sets

    // Active-tap list.
    int active_tap_count = 0;
    std::vector<int> active_tap_values;
    std::vector<int> active_tap_indices;

    // LUT partition table.
    std::vector<lut_partition> lut_parts;
    int num_lut_parts = 0;
    int lut_inputs = 0;

private:
    int coef_of(int set, int tap) const;
    void apply_width_rule();
};
