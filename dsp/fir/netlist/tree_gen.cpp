// Adder trees: levels of two- or three-input adders, each level's node
// wires feeding the next, until one adder is left.
#include "tree_gen.h"

#include "../fir_math.h"

#include <vector>

// Builds an adder tree as Verilog text, one level at a time: the current operands are grouped by
// two or three, each group gets an adder and a node wire, and those wires are the operands of the
// next level until a level has a single adder. The public generators differ only in the kind they
// pass to generate, which fixes the adder size per level, the cell names and whether a clock
// enable is connected. Names, widths and ports must be set before a generator runs, and the result
// width is valid only after one has returned true.
void tree_gen::set_ports2(const std::string &a, const std::string &b, const std::string &res)
{
    port_a = a;
    port_b = b;
    port_res = res;
}

void tree_gen::set_ports3(const std::string &a, const std::string &b, const std::string &c,
                          const std::string &res)
{
    port_a = a;
    port_b = b;
    port_c = c;
    port_res = res;
}

// The leading :: reaches the global function; without it the name would find this member again and
// recurse without end.
int tree_gen::ceil_log2(int x)
{
    return ::ceil_log2(double(x));
}

bool tree_gen::gen_tree2_plain(std::string &t)
{
    return generate(kind::plain, t);
}
bool tree_gen::gen_tree2_nogce(std::string &t)
{
    return generate(kind::nogce, t);
}
bool tree_gen::gen_tree2(std::string &t)
{
    return generate(kind::two, t);
}
bool tree_gen::gen_tree3(std::string &t)
{
    return generate(kind::three, t);
}
bool tree_gen::gen_tree23(std::string &t)
{
    return generate(kind::two_three, t);
}
bool tree_gen::gen_tree223(std::string &t)
{
    return generate(kind::two_two_three, t);
}

bool tree_gen::generate(kind k, std::string &text)
{
    // Leaves before text or result_width is touched, so a width from an earlier run stays in
    // place.
    if (num_inputs < 1)
        return false;
    const bool tree2 = k == kind::plain || k == kind::nogce || k == kind::two;
    const bool enable = k != kind::plain && k != kind::nogce;
    // Levels below this one have two inputs per adder, the rest three.
    const int two_levels = tree2 ? 1 << 30 : k == kind::three ? 0 : k == kind::two_three ? 1 : 2;

    std::string out;
    std::vector<std::string> inputs;
    for (int i = 0; i < num_inputs; ++i)
        inputs.push_back(in_prefix + std::to_string(i) + in_suffix);
    int w = in_width;
    int last_w = w, last_growth = width_growth;
    bool last_three = false;
    for (int level = 0;; ++level) {
        const bool three = level >= two_levels;
        const int r = three ? 3 : 2;
        // In the mixed kinds width_growth is the growth of a three-input level, and a two-input
        // level grows one bit less: with width_growth 2, an 8-bit operand gives 9 bits from two
        // inputs and 10 from three.
        const int growth = (tree2 || three) ? width_growth : width_growth - 1;
        const int node_bits = tree2 ? w + 1 : w + growth;
        const std::string &c = k == kind::plain ? cell
                               : level == 0     ? cell_l0
                               : level == 1     ? cell_l1
                                                : cell;
        const std::string zero = std::to_string(w) + "'d0";
        const int m = int(inputs.size());
        // Rounds up, so a short last group still gets an adder, its free inputs tied to zero: 7
        // operands by three make 3 adders, the last adding operand 6 and two zeros. A single input
        // likewise passes through one adder.
        const int adders = (m + r - 1) / r;
        std::vector<std::string> nodes;
        for (int a = 0; a < adders; ++a) {
            const std::string suffix =
                level_sep + std::to_string(level) + node_sep + std::to_string(a) + "_n";
            const std::string node = tree_name + suffix, inst = inst_prefix + suffix;
            auto in = [&](int j) { return r * a + j < m ? inputs[size_t(r * a + j)] : zero; };
            out += "wire [" + std::to_string(node_bits - 1) + ":0] " + node + ";";
            out += c + " " + inst + " " +
                   (enable ? "(.clk(clk),  .gclk_en(clk_en), ." : "(.clk(clk), .");
            // Port c takes the middle operand and port b the last one.
            if (three)
                out += port_a + "(" + in(0) + "), ." + port_c + "(" + in(1) + "), ." + port_b +
                       "(" + in(2);
            else
                out += port_a + "(" + in(0) + "), ." + port_b + "(" + in(1);
            out += "), ." + port_res + "(" + node + ") );\n";
            out += "defparam " + inst + ".IN_WIDTH = " + std::to_string(w) + ";";
            out += "defparam " + inst + ".PIPE_DEPTH = " + std::to_string(pipe_depth) + ";";
            nodes.push_back(node);
        }
        last_w = w;
        last_growth = growth;
        last_three = three;
        w += growth;
        out += "\n";
        inputs = nodes;
        if (adders == 1)
            break;
    }
    // The tree's width comes from the last level's operand width: five 8-bit inputs added in pairs
    // with width_growth 1 take three levels, the last with 10-bit operands, and give 11 bits. For
    // the kinds with three-input levels the wire follows width_growth while the reported width
    // counts 2 bits for a three-input last level and 1 for a two-input one; the two agree when
    // width_growth is 2.
    int declared, reported;
    if (tree2) {
        declared = reported = last_w + 1;
    } else if (k == kind::three) {
        declared = last_w + width_growth;
        reported = last_w + 2;
    } else {
        declared = last_w + last_growth;
        reported = last_w + (last_three ? 2 : 1);
    }
    out += "wire [" + std::to_string(declared - 1) + ":0] " + result_name + ";";
    out += "assign " + result_name + "=" + inputs[0] + ";";
    result_width = reported;
    text += out;
    return true;
}
