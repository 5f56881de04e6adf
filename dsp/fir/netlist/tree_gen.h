// tree_gen: writes the Verilog text of a pipelined adder tree that sums N
// equally wide inputs with adder cells of the cell library.  The caller
// sets the names, widths and cells, runs one generator and writes the
// text to its netlist; the generator writes no file.
#pragma once

#include <string>

class tree_gen {
public:
    tree_gen() = default;
    virtual ~tree_gen() = default;

    void set_cell_name(const std::string &s) { cell = s; }
    void set_cell_name_l0(const std::string &s) { cell_l0 = s; }
    void set_cell_name_l1(const std::string &s) { cell_l1 = s; }
    void set_inst_prefix(const std::string &s) { inst_prefix = s; }
    void set_ports2(const std::string &a, const std::string &b, const std::string &res);
    void set_ports3(const std::string &a, const std::string &b, const std::string &c,
                    const std::string &res);
    void set_in_prefix(const std::string &s) { in_prefix = s; }
    void set_in_suffix(const std::string &s) { in_suffix = s; }
    void set_level_sep(const std::string &s) { level_sep = s; }
    void set_node_sep(const std::string &s) { node_sep = s; }
    void set_result_name(const std::string &s) { result_name = s; }
    void set_tree_name(const std::string &s) { tree_name = s; }
    void set_num_inputs(int n) { num_inputs = n; }
    void set_in_width(int w) { in_width = w; }
    void set_width_growth(int g) { width_growth = g; }
    void set_pipe_depth(int d) { pipe_depth = d; }
    int get_result_width() const { return result_width; }

    // Each appends the whole tree to text and sets the result width; with
    // no inputs they append nothing and return false.
    bool gen_tree2_plain(std::string &text);
    bool gen_tree2_nogce(std::string &text);
    bool gen_tree2(std::string &text);
    bool gen_tree3(std::string &text);
    bool gen_tree23(std::string &text);
    bool gen_tree223(std::string &text);

    static int ceil_log2(int x);

private:
    enum class kind { plain, nogce, two, three, two_three, two_two_three };
    bool generate(kind k, std::string &text);

    std::string cell, cell_l0, cell_l1, inst_prefix;
    std::string port_a, port_b, port_c, port_res;
    std::string in_prefix, in_suffix, level_sep, node_sep, result_name, tree_name;
    int num_inputs = 0;
    int in_width = 0;
    int width_growth = 0;
    int pipe_depth = 1;
    int result_width = 0;
};
