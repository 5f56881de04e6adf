/*
 * The two emitters.  Both walk the finished graph in index order, select
 * the same nodes and compute the same numbers; the VHDL text of an
 * instance is composed once and the Verilog text is derived from it
 * association by association (name=>sig(a DOWNTO b) becomes
 * .name(sig[a : b])), so the two files cannot disagree on what connects to
 * what.  The file is composed in memory and moved into place whole.
 */
#include "numconv.h"

#include "hdlwords.h"

#include <cctype>
#include <cstdarg>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

// Chooses the output language for the whole run. emit sets it before it calls check_emittable,
// because the name checks and the section writers read it here and are not passed it.
bool verilog = false;
std::string out; /* the file being composed */

// Declared apart from its definition to carry the format attribute, which lets the compiler check
// each call's arguments against its format string. The (int) casts at the call sites make the
// int32_t arguments match %d.
std::string fmt(const char *f, ...) __attribute__((format(printf, 1, 2)));
/* The whole text, however long (a "%f" of a double alone takes up to 317
 * characters). */
std::string fmt(const char *f, ...)
{
    va_list ap;
    // vsnprintf uses up the argument list, so the second pass below has to start it again.
    va_start(ap, f);
    char buf[512];
    int n = vsnprintf(buf, sizeof buf, f, ap);
    va_end(ap);
    // n does not count the terminating NUL, so a text of 511 characters still fits the 512-byte
    // buffer while one of 512 would lose its last character and takes the long path.
    if (n < (int)sizeof buf)
        return buf;
    // One more than n because vsnprintf also writes a NUL. The resize below drops it, so the
    // string's size is the text's length.
    std::string text((size_t)n + 1, '\0');
    va_start(ap, f);
    vsnprintf(&text[0], text.size(), f, ap);
    va_end(ap);
    text.resize((size_t)n);
    return text;
}

/* The file being written: `out` goes to it whenever it has grown past
 * this, so that a long design is never held whole.  The file is opened
 * with the first piece; a failure is said once the whole text has been
 * composed, as when it was written in one piece. */
const size_t out_piece = 1 << 20;
// emit resets this record and sets its path, flush_out opens it and writes to it, and emit closes
// it and reports any error.
numconv_output file;

// Called by put at each full piece and once more by emit at the end. A design shorter than one
// piece therefore opens its file only in that last call.
void flush_out()
{
    if (!file.open)
        numconv_output_open(file, file.path);
    numconv_output_write(file, out.data(), out.size());
    out.clear();
}

// The size is tested after appending, so out may pass out_piece by the length of the last string.
// emit reserves some room beyond out_piece so that such a step seldom needs a reallocation.
void put(const std::string &s)
{
    out += s;
    if (out.size() >= out_piece)
        flush_out();
}

// The reference points into an array that moves when the graph grows. It may be held across calls
// here because the emitters add no nodes.
dfg_node &node(int32_t i)
{
    return graph->nodes[i];
}

dfg_attributes &attr(int32_t i)
{
    return *graph->nodes[i].attributes;
}

// Matches the whole core name. A node without an operator has the empty core that dfg_init_node
// gives it and so matches none of the names asked for here.
bool cored(int32_t i, const char *c)
{
    return strcmp(attr(i).core, c) == 0;
}

/* "synth" and the node index, four digits at least: indexes from 10000 on
 * take as many digits as they need, so no two nodes share a name. */
std::string synth_name(int32_t i)
{
    // Node 7 becomes synth0007 and node 12345 becomes synth12345. The numbered test in
    // reserved_name keeps ports away from this pattern.
    return fmt("synth%04d", (int)i);
}

// dfg_source_of returns -1 for a port that the node lacks or that has no source. The name then
// falls back to synth0000, so callers that need a real operand must check for a source or a
// constant themselves.
std::string source_name(int32_t i, int32_t port)
{
    int32_t s = dfg_source_of(node(i), port);
    return synth_name(s < 0 ? 0 : s);
}

// The used test must come first: a slot that was not handed out is all zeros, and attr would
// follow its null attributes pointer. The same short-circuit protects the dfg_is_input and
// dfg_is_output tests that callers put after live.
bool live(int32_t i)
{
    return dfg_is_used(node(i)) && !attr(i).removed;
}

/* ---- VHDL to Verilog, one association at a time ---- */

/* Rewrites name=>value associations: a slice (a DOWNTO b) becomes [a : b],
 * a bit (n) becomes [n], a literal bit '0' becomes 0 (or `bit_form` for
 * addsub).  Everything between associations is kept as it is. */
std::string to_verilog(const std::string &v, const char *addsub_form)
{
    // One association is handled per round, with i at the first character not yet copied. For
    // example "  aa=>synth0003(42 DOWNTO 1),\n" becomes "  .aa(synth0003[42 : 1]),\n": the blanks
    // are copied, the association is rewritten, and the comma and newline are copied by the next
    // round.
    std::string r;
    size_t i = 0;
    while (i < v.size()) {
        size_t arrow = v.find("=>", i);
        if (arrow == std::string::npos) {
            r += v.substr(i);
            break;
        }
        // Walks back from the arrow to the start of the formal name. The bound i keeps it from
        // reaching into text that an earlier round has already copied.
        size_t name = arrow;
        while (name > i && (isalnum((unsigned char)v[name - 1]) || v[name - 1] == '_'))
            name--;
        r += v.substr(i, name - i);
        std::string key = v.substr(name, arrow - name);
        size_t p = arrow + 2;
        std::string value;
        // A quoted bit takes three characters, quote, digit and quote, hence the step of 3 below.
        // aasat=>'0' becomes .aasat(0), while addsub=>'1' with the form "1'b " becomes .addsub(1'b
        // 1).
        if (v[p] == '\'') {
            std::string bit = v.substr(p + 1, 1);
            value = key == "addsub" ? std::string(addsub_form) + bit : bit;
            p += 3;
        } else {
            // Takes a signal name or a plain number, so generics pass through here as well:
            // mantissa=>32 becomes .mantissa(32).
            size_t q = p;
            while (q < v.size() && (isalnum((unsigned char)v[q]) || v[q] == '_'))
                q++;
            value = v.substr(p, q - p);
            // Only a parenthesis directly after the name belongs to the value. The search stops at
            // the first closing one, which leaves the parenthesis that ends the whole port map to
            // be copied as ordinary text.
            if (q < v.size() && v[q] == '(') {
                size_t close = v.find(')', q);
                std::string inside = v.substr(q + 1, close - q - 1);
                // The separator " DOWNTO " is eight characters long, which is the 8 skipped below
                // to reach the low bound.
                size_t d = inside.find(" DOWNTO ");
                if (d != std::string::npos)
                    value += "[" + inside.substr(0, d) + " : " + inside.substr(d + 8) + "]";
                else
                    value += "[" + inside + "]";
                q = close + 1;
            }
            p = q;
        }
        r += "." + key + "(" + value + ")";
        i = p;
    }
    return r;
}

/* Re-indents every line of a generic list to `indent` blanks. */
std::string reindent(const std::string &text, const char *indent)
{
    // Each line keeps its own newline, and a text that ends in a newline gets no extra indented
    // line after it. An empty indent just strips the leading blanks, which castytod uses.
    std::string r;
    size_t i = 0;
    while (i < text.size()) {
        size_t e = text.find('\n', i);
        std::string line = text.substr(i, e == std::string::npos ? std::string::npos : e - i + 1);
        size_t k = line.find_first_not_of(' ');
        r += indent + line.substr(k == std::string::npos ? line.size() : k);
        if (e == std::string::npos)
            break;
        i = e + 1;
    }
    return r;
}

// What one operator writer hands to write_instance. The module is filled in before the writer
// runs, since alufp1, muldivfp1 and muldivfp2 look at it to tell their variants apart. The writer
// adds the texts in VHDL form and changes a default only where its module's layout differs.
struct instance {
    std::string module;
    std::string generics; /* VHDL text after "GENERIC MAP (", with its ")\n" */
    std::string ports;    /* VHDL port lines */
    // Cleared for a combinational module, which gets no sysclk, reset and enable. Its port text
    // then has to start without indentation, because it continues the line that opens the port
    // map.
    bool clocked = true;
    // Selects the label prefix and counter: lib for the functions, cmp for the other operators.
    bool library = false;
    bool vlg_break = false;           /* Verilog: a line break after "# (" */
    const char *vlg_indent = nullptr; /* Verilog: generic lines re-indented */
    bool dot_blank = false;           /* Verilog: "cmpN  (" */
    // The text that to_verilog puts before the addsub bit. It affects spacing alone.
    const char *addsub = "1'b ";
    const char *vlg_plain_end = "\n"; /* Verilog: after a module without generics */
};

// Counted separately, so the labels run cmp0, cmp1 and so on beside lib0, lib1. emit resets both,
// and a second output in the same run starts again from 0.
int32_t cmp_counter = 0, lib_counter = 0;

// Writes one instance from the texts its writer composed. In VHDL they go out as they are; in
// Verilog generics and ports first pass through to_verilog. The vlg_ fields, dot_blank and addsub
// have no effect on the VHDL.
void write_instance(const instance &in)
{
    int32_t n = in.library ? lib_counter++ : cmp_counter++;
    const char *label = in.library ? "lib" : "cmp";
    if (!verilog) {
        put(fmt("  %s%d: %s\n", label, (int)n, in.module.c_str()));
        if (!in.generics.empty())
            put("  GENERIC MAP (" + in.generics);
        // The clocked form ends its line after the three common ports, so the port text starts on
        // a fresh, indented line. The other form leaves the line open.
        put(in.clocked ? "  PORT MAP (sysclk=>sysclk,reset=>reset,enable=>enable,\n"
                       : "  PORT MAP (");
        put(in.ports);
        return;
    }
    put("  " + in.module);
    if (!in.generics.empty()) {
        // The generic text carries its own closing parenthesis and newline, so nothing has to be
        // closed here. Re-indenting comes after the rewrite and so sees the final lines.
        std::string g = to_verilog(in.generics, in.addsub);
        put(" # (");
        if (in.vlg_break)
            put("\n");
        put(in.vlg_indent ? reindent(g, in.vlg_indent) : g);
    } else {
        put(in.vlg_plain_end);
    }
    if (in.clocked)
        put(fmt("  %s%d %s(.sysclk(sysclk),.reset(reset),.enable(enable),\n", label, (int)n,
                in.dot_blank ? " " : ""));
    else
        put(fmt("  %s%d (", label, (int)n));
    put(to_verilog(in.ports, in.addsub));
}

/* ---- port-line groups ---- */

/* The signal that feeds operand `port`: the constant signal or the
 * source's signal. */
std::string operand(int32_t i, int32_t port, bool &constant)
{
    // The port count is checked before the array is read, because a node may have fewer inputs
    // than the writer asks for. The constant's name comes from the consuming node and not from the
    // port, so a node can have one constant operand at most; plan_constants settles on input 0 if
    // that is a constant.
    constant = port < node(i).input_count && node(i).inputs[port].is_constant;
    return constant ? "const" + synth_name(i) : source_name(i, port);
}

// Operand line for a plain 32-bit value without flag bits. The constant flag is not needed, as a
// constant signal is sliced in the same way as a source's.
std::string l32_in(int32_t i, int32_t port, const char *p)
{
    bool c;
    std::string s = operand(i, port, c);
    return fmt("            %s=>%s(32 DOWNTO 1),\n", p, s.c_str());
}

// The first closing parenthesis ends the slice and the second ends the port map, so this must be
// the last line of a port text. The same holds for flt_out and ieee_double_out.
std::string l32_out(int32_t i)
{
    return fmt("            cc=>%s(32 DOWNTO 1));\n\n", synth_name(i).c_str());
}

/* X, Y and the Y multiply/divide form: the bus, then sat, zip and nan. */
std::string flt_in(int32_t i, int32_t port, const char *p, int32_t top, bool blank_end)
{
    // top is the highest bit of mantissa and exponent together, and the three flags sit directly
    // above it. With top 77 the bus is bits 77 to 1, sat is bit 78, zip is 79 and nan is 80.
    bool c;
    std::string s = operand(i, port, c);
    std::string r = fmt("            %s=>%s(%d DOWNTO 1),\n", p, s.c_str(), (int)top);
    // A constant signal carries no flag bits, so its three flags are tied to '0'. This return also
    // skips the blank line that blank_end asks for.
    if (c)
        return r + fmt("            %ssat=>'0',%szip=>'0',%snan=>'0',\n", p, p, p);
    r += fmt("            %ssat=>%s(%d),", p, s.c_str(), (int)top + 1);
    r += fmt("%szip=>%s(%d),%snan=>%s(%d),\n", p, s.c_str(), (int)top + 2, p, s.c_str(),
             (int)top + 3);
    if (blank_end)
        r += "\n";
    return r;
}

// Uses the same layout as flt_in, so one node's output can feed another's operand bit for bit if
// both use the same top. sat_end only adds a blank that some modules have in their text.
std::string flt_out(int32_t i, int32_t top, const char *sat_end = "")
{
    std::string s = synth_name(i);
    return fmt("            cc=>%s(%d DOWNTO 1),\n", s.c_str(), (int)top) +
           fmt("            ccsat=>%s(%d),%s", s.c_str(), (int)top + 1, sat_end) +
           fmt("cczip=>%s(%d),ccnan=>%s(%d));\n\n", s.c_str(), (int)top + 2, s.c_str(),
               (int)top + 3);
}

std::string ieee_double_out(int32_t i)
{
    return fmt("            cc=>%s(64 DOWNTO 1));\n\n", synth_name(i).c_str());
}

// '0' selects addition. Any node whose operation is not "+" gets '1', so this must be called for
// adders only.
std::string addsub_line(int32_t i)
{
    return dfg_is_operation(node(i), "+") ? "            addsub=>'0',\n"
                                          : "            addsub=>'1',\n";
}

// Writes the target as one flag per output form, with a 1 at the position that equals target.
// Target 1 with four flags gives ieeeoutput=>0,xoutput=>1,multoutput=>0,divoutput=>0, and a target
// outside the range sets none of them.
std::string target_flags(int32_t target, bool div_flag, bool four)
{
    static const char *const names4[] = {"ieeeoutput", "xoutput", "multoutput", "divoutput"};
    std::string r;
    int32_t flags = four ? 4 : 3;
    for (int32_t k = 0; k < flags; k++) {
        const char *name = names4[k];
        // With three flags the last one depends on the operator: a divider names it divoutput, a
        // multiplier multoutput.
        if (!four && k == 2 && div_flag)
            name = "divoutput";
        r += fmt("%s=>%d,", name, target == k ? 1 : 0);
    }
    return r + "\n";
}

/* ---- sections ---- */

void write_box(const char *c)
{
    // The title is padded to 38 columns so that the closing stars line up. A title longer than
    // that would push them to the right.
    put(fmt("%s**********************************************\n", c));
    put(fmt("%s***                                        ***\n", c));
    put(fmt("%s*** %-38s ***\n", c, "numconv floating-point datapath"));
    for (int k = 0; k < 3; k++)
        put(fmt("%s***                                        ***\n", c));
    put(fmt("%s*** Version 10R2 - December 1, 2010        ***\n", c));
    for (int k = 0; k < 2; k++)
        put(fmt("%s***                                        ***\n", c));
    put(fmt("%s**********************************************\n\n", c));
}

// Writes the port list in node order. In VHDL the list is left open here and closed by
// write_signals. The Verilog header holds bare names, whose directions and widths follow from
// write_ports.
void write_entity(const std::string &entity)
{
    if (!verilog) {
        put(fmt("ENTITY %s IS\nPORT (\n      sysclk : IN STD_LOGIC;", entity.c_str()));
        put("\n      reset : IN STD_LOGIC;\n      enable : IN STD_LOGIC;\n"
            "      startin : IN STD_LOGIC;\n");
        for (int32_t i = 0; i < graph->capacity; i++)
            if (live(i) && dfg_is_input(node(i)))
                put(fmt("      %s : IN STD_LOGIC_VECTOR (%d DOWNTO 1);\n", node(i).name,
                        (int)node(i).inputs[0].width));
        // No semicolon here: VHDL separates ports with it and allows none after the last. Each
        // output therefore brings its own in front, and the list is correct even without outputs.
        put("\n      startout : OUT STD_LOGIC");
        for (int32_t i = 0; i < graph->capacity; i++)
            if (live(i) && dfg_is_output(node(i)))
                put(fmt(";\n      %s : OUT STD_LOGIC_VECTOR (%d DOWNTO 1)", node(i).name,
                        (int)node(i).outputs[0].width));
        return;
    }
    put(fmt("`timescale 1 ps / 1 ps\n\nmodule %s (\n      sysclk,", entity.c_str()));
    put("\n      reset,\n      enable,\n      startin,\n");
    for (int32_t i = 0; i < graph->capacity; i++)
        if (live(i) && dfg_is_input(node(i)))
            put(fmt("      %s,\n", node(i).name));
    // The comma follows the same scheme as in VHDL and is written in front of each output name.
    put("      startout");
    for (int32_t i = 0; i < graph->capacity; i++)
        if (live(i) && dfg_is_output(node(i)))
            put(fmt(",\n      %s", node(i).name));
    put("\n);\n\n");
}

// Called for Verilog alone, directly after write_entity, and selects the same nodes by the same
// tests. Otherwise a name in the header could lack its declaration.
void write_ports()
{
    put("input sysclk;");
    put("\ninput reset;\ninput enable;\ninput startin;\n");
    for (int32_t i = 0; i < graph->capacity; i++)
        if (live(i) && dfg_is_input(node(i)))
            put(fmt("input [%d : 1] %s;\n", (int)node(i).inputs[0].width, node(i).name));
    put("\noutput startout;\n");
    // Newlines go between the outputs and not after the last one; write_signals starts with the
    // newline that ends it.
    bool first = true;
    for (int32_t i = 0; i < graph->capacity; i++)
        if (live(i) && dfg_is_output(node(i))) {
            put(fmt("%soutput [%d : 1] %s;", first ? "" : "\n", (int)node(i).outputs[0].width,
                    node(i).name));
            first = false;
        }
}

/* Which constant lines a node gets, and the value they encode. */
struct constant_plan {
    bool any = false;
    bool ieee_float = false, ieee_double = false, long_form = false, x = false, y = false;
    double value = 0;
};

// These cores take an integer exponent on input 0, so a constant there is a 32-bit Long whatever
// the type of the node.
bool ldexp_core(int32_t i)
{
    return cored(i, "qcf_ldexp1x") || cored(i, "qcf_ldexp2x") || cored(i, "fp_ldexp") ||
           cored(i, "dp_ldexp");
}

/* The extended formats decide by the node's type: an extended product
 * whose result leaves as a 32-bit IEEE value still takes its constant in
 * the X layout, never as a Long. */
constant_plan plan_constants(int32_t i)
{
    // Stays empty for removed nodes, for inputs and for nodes that nothing consumes, outputs among
    // them. live is tested first because an unused slot has no ports to look at.
    constant_plan p;
    const dfg_node &n = node(i);
    if (!live(i) || dfg_is_input(n) || !n.outputs[0].consumers)
        return p;
    // For a type other than XFloat and YDouble the width decides on input 0: 32 bits take a Long,
    // up to 49 the X layout and from 50 on the Y layout. With a mantissa of 32 an X signal is 32 +
    // 10 + 3 = 45 bits wide, and a Y signal of 77 + 3 = 80 bits lies well above the limit.
    int32_t w = n.outputs[0].width;
    const char *type = attr(i).type;
    bool xf = strcmp(type, "XFloat") == 0, yd = strcmp(type, "YDouble") == 0;
    if (n.inputs[0].is_constant) {
        p.any = true;
        p.value = n.inputs[0].constant_value;
        if (ldexp_core(i) || (!xf && !yd && w == 32))
            p.long_form = true;
        else if (yd || (!xf && w > 49))
            p.y = true;
        else
            p.x = true;
        if (!p.long_form) {
            p.ieee_float = strcmp(type, "Float") == 0;
            p.ieee_double = strcmp(type, "Double") == 0;
        }
    } else if (n.input_count == 2 && n.inputs[1].is_constant) {
        // Reached only if input 0 is not a constant. Here the type is asked before the width, so a
        // Float of 32 bits is written as IEEE bits and not as a Long.
        p.any = true;
        p.value = n.inputs[1].constant_value;
        if (strcmp(type, "Float") == 0)
            p.ieee_float = true;
        else if (strcmp(type, "Double") == 0)
            p.ieee_double = true;
        else if (xf)
            p.x = true;
        else if (yd)
            p.y = true;
        else if (w == 32)
            p.long_form = true;
        else if (w < 50)
            p.x = true;
        else
            p.y = true;
    }
    return p;
}

/* The highest bit that the constant lines of the node assign. */
int32_t constant_top(int32_t i, const constant_plan &p)
{
    // The bounds here have to match the slices that write_constants assigns, since write_signals
    // declares the constant signal from them. A change to a layout must be made in both places.
    if (cored(i, "qcf_mulfp2x") || cored(i, "qcf_divfp2x"))
        return p.y ? 67 : 64;
    if (ldexp_core(i))
        return 32;
    if (p.y)
        return 77;
    // With a mantissa of 32 this is 42, the same top that x_top gives the instances that read the
    // constant.
    if (p.x)
        return settings.mantissa + 10;
    if (p.ieee_double)
        return 64;
    return 32;
}

void write_signals(const std::string &entity)
{
    // Closes the port list and the entity that write_entity left open, then opens the architecture
    // whose body the later sections fill.
    if (!verilog)
        put(fmt("\n     );\nEND %s;\n\nARCHITECTURE gen OF %s IS\n\n", entity.c_str(),
                entity.c_str()));
    else
        put("\n");
    for (int32_t i = 0; i < graph->capacity; i++) {
        if (!live(i))
            continue;
        // Every live node gets a signal of its output's full width, flags included. The instances
        // and connections can then name any live node as a source, whatever its position in the
        // graph.
        const dfg_node &n = node(i);
        std::string s = synth_name(i);
        if (!verilog)
            put(fmt("  signal %s : STD_LOGIC_VECTOR (%d DOWNTO 1);\n", s.c_str(),
                    (int)n.outputs[0].width));
        else
            put(fmt("wire [%d : 1] %s;\n", (int)n.outputs[0].width, s.c_str()));
        bool has_const = n.inputs[0].is_constant || (n.input_count == 2 && n.inputs[1].is_constant);
        if (!has_const)
            continue;
        constant_plan p = plan_constants(i);
        // The instance of qcf_mulfp2x reads bits 67 to 1 of its operand, so its constant signal is
        // declared that wide whichever layout the plan picks. A narrower signal would make the
        // slice go out of range.
        int32_t top = cored(i, "qcf_mulfp2x") ? 67 : constant_top(i, p);
        if (!verilog)
            put(fmt("  signal const%s : STD_LOGIC_VECTOR (%d DOWNTO 1);\n", s.c_str(), (int)top));
        else if (top == 67 && cored(i, "qcf_mulfp2x"))
            put(fmt("wire [67 : 1] const%s;\n", s.c_str()));
        else
            put(fmt("wire [%d : 1] const%s;\n\n", (int)top, s.c_str()));
    }
    /* Only a run with syntax errors gets here without an operation: its
     * start flag then passes straight through, as its outputs do. */
    int32_t L = settings.max_latency;
    if (!verilog)
        put((L > 0 ? fmt("\n  signal startff : STD_LOGIC_VECTOR (%d DOWNTO 1);\n", (int)L) : "") +
            "\nBEGIN\n\n");
    else if (L > 0)
        put(fmt("\nreg [%d : 1] startff;\n\n", (int)L));
}

// Writes a shift register of max_latency bits that carries startin along with the data, so
// startout rises when the result belonging to that start is ready. It moves only while enable is
// set. With a latency of 1 the inner loop has an empty range and only the first stage is loaded.
void write_process()
{
    int32_t L = settings.max_latency;
    if (L < 1)
        return;
    if (!verilog) {
        put("  psd: PROCESS (sysclk,reset)\n  BEGIN\n    IF (reset = '1') THEN");
        put(fmt("\n      FOR k IN 1 TO %d LOOP\n", (int)L));
        put("        startff(k) <= '0';\n      END LOOP;\n");
        put("    ELSIF (rising_edge(sysclk)) THEN\n      IF (enable = '1') THEN\n");
        put(fmt("        startff(1) <= startin;\n        FOR k IN 2 TO %d LOOP\n", (int)L));
        put("          startff(k) <= startff(k-1);\n        END LOOP;\n      END IF;\n");
        put("    END IF;\n");
        put("  END PROCESS;\n\n");
        return;
    }
    // This loop variable is the k that verilog_body_names keeps ports from using.
    put("integer k;\n");
    put("  always @ (posedge sysclk or posedge reset)\n  begin\n    if (reset == 1'b1) begin");
    put(fmt("\n        startff <= %d'b0;\n    end", (int)L));
    put(" else begin\n      if (enable == 1'b1) begin\n");
    put(fmt("        startff[1] <= startin;\n        for (k=2; k <= %d; k = k + 1) begin\n",
            (int)L));
    put("          startff[k] <= startff[k-1];\n        end\n      end\n");
    put("    end\n");
    put("  end\n\n");
}

/* One constant assignment of bits hi..lo: conv_std_logic_vector in VHDL
 * (the value as the 32-bit signed number it is), a sized hex literal in
 * Verilog. */
void constant_line(const std::string &s, int32_t hi, int32_t lo, int64_t value, int32_t width,
                   const char *comment)
{
    if (!verilog) {
        // conv_std_logic_vector takes a signed integer, so a pattern with its top bit set has to
        // be written as a negative number. The bits of -1.0f, BF800000 in hex, come out as
        // -1082130432 here and as 32'hBF800000 in Verilog.
        put(fmt("  const%s(%d DOWNTO %d) <= conv_std_logic_vector(%d,%d);  -- %s\n", s.c_str(),
                (int)hi, (int)lo, (int)(int32_t)(uint32_t)(uint64_t)value, (int)width, comment));
        return;
    }
    // A shift by 64 is undefined in C++, so the full mask is a case of its own. For a width of 25
    // the mask is 1FFFFFF, which cuts off any sign extension above the field.
    uint64_t mask = width >= 64 ? ~0ull : ((1ull << width) - 1);
    put(fmt("  assign const%s[%d : %d] = %d'h%llX;  // %s\n", s.c_str(), (int)hi, (int)lo,
            (int)width, (unsigned long long)((uint64_t)value & mask), comment));
}

// Puts the decimal value above the constant's lines, where the fields alone would not show it to a
// reader of the HDL.
void comment_line(double v)
{
    put(fmt(verilog ? "  // %f\n" : "  -- %f\n", v));
}

void write_constants()
{
    // Both figures are fixed progress text on standard output and do not take part in the
    // constants below.
    printf("unsigned %d\n", 4);
    printf("double %d\n", 8);
    const int32_t m = settings.mantissa;
    // Set by the Long, X and Y layouts. A design with IEEE constants alone gets no blank line
    // after the section.
    bool wrote = false;
    for (int32_t i = 0; i < graph->capacity; i++) {
        constant_plan p = plan_constants(i);
        if (!p.any)
            continue;
        std::string s = synth_name(i);
        double v = p.value;
        if (p.ieee_float) {
            // The value is rounded to single precision first, then its bit pattern is copied with
            // memcpy, which avoids reading a float through an integer pointer.
            float f = (float)v;
            uint32_t bits;
            memcpy(&bits, &f, 4);
            constant_line(s, 32, 1, bits, 32, "IEEE Float");
        }
        if (p.ieee_double) {
            uint64_t bits;
            memcpy(&bits, &v, 8);
            // Split into two 32-bit halves because constant_line can give VHDL at most 32 bits as
            // one integer.
            constant_line(s, 64, 33, (int64_t)(bits >> 32), 32, "IEEE Double");
            constant_line(s, 32, 1, (int64_t)(bits & 0xffffffffu), 32, "IEEE Double");
        }
        if (p.long_form) {
            // Clamped before the cast, because converting a double outside the int32 range is
            // undefined. 3e9 becomes 2147483647, and the cast then drops any fraction toward zero,
            // so -2.9 becomes -2.
            double t = v < -2147483648.0 ? -2147483648.0 : v > 2147483647.0 ? 2147483647.0 : v;
            constant_line(s, 32, 1, (int32_t)t, 32, "Long");
            wrote = true;
        }
        if (p.x) {
            float f = (float)v;
            comment_line(f);
            uint32_t bits;
            memcpy(&bits, &f, 4);
            // Takes the IEEE single apart. 1.5 has the bits 3FC00000: sign 0, exponent e = 127 and
            // fraction r = 400000 in hex. e keeps its IEEE bias and goes unchanged into the lowest
            // ten bits.
            int64_t sign = bits >> 31, e = (bits >> 23) & 0xff, r = bits & 0x7fffff;
            // Adds the leading one that IEEE leaves out, so 1.5 gives q = C00000 in hex, a 24-bit
            // magnitude.
            int64_t q = r + (1 << 23);
            bool neg = f < 0;
            // The multiplier reads the mantissa left-aligned in 25 bits. With a mantissa of 32
            // these are bits 42 to 18, and bits 17 to 11 fill the other seven. A negative value is
            // the ones' complement of q over the whole field, so the filler becomes ones too.
            if (cored(i, "qcf_mulfp1x")) {
                constant_line(s, m + 10, m - 14, neg ? q ^ ((1 << 25) - 1) : q, 25,
                              "X Float (mult)");
                constant_line(s, m - 15, 11, neg ? (1ll << (m - 25)) - 1 : 0, m - 25,
                              "X Float (mult)");
            } else if (cored(i, "qcf_divfp1x")) {
                // The divider takes sign and magnitude, not a complement: the sign stands at bit
                // 24 directly above q, and the filler stays zero. -1.5 gives 1000000 + C00000 =
                // 1C00000 in hex.
                constant_line(s, m + 10, m - 14, (sign << 24) + q, 25, "X Float (div)");
                constant_line(s, m - 15, 11, 0, m - 25, "X Float (div)");
            } else {
                // The general layout leaves room above q, with 29 bits for a 24-bit magnitude. For
                // a mantissa of 32, 1.5 puts C00000 in bits 42 to 14, zeros in 13 to 11 and 127 in
                // 10 to 1; -1.5 puts 1F3FFFFF and ones there. The filler is m - 29 bits wide, so
                // the mantissa has to be above 29.
                constant_line(s, m + 10, m - 18, neg ? q ^ ((1 << 29) - 1) : q, 29, "X Float");
                constant_line(s, m - 19, 11, neg ? (1ll << (m - 29)) - 1 : 0, m - 29, "X Float");
            }
            constant_line(s, 10, 1, e, 10, "X Float");
            wrote = true;
        }
        if (p.y) {
            comment_line(v);
            uint64_t bits;
            memcpy(&bits, &v, 8);
            // Takes the IEEE double apart into the sign, the 11-bit exponent, the upper 20
            // fraction bits and the lower 32. The exponent keeps its bias and goes into a 13-bit
            // field.
            int64_t sign = (int64_t)(bits >> 63), e = (int64_t)((bits >> 52) & 0x7ff);
            int64_t hi20 = (int64_t)((bits >> 32) & 0xfffff), lo = (int64_t)(bits & 0xffffffffu);
            if (cored(i, "qcf_mulfp2x") || cored(i, "qcf_divfp2x")) {
                // Packs sign, leading one and 52 fraction bits into 54 bits, written as two halves
                // of 27. In the upper half the sign lands on bit 26, the leading one on bit 25,
                // hi20 on bits 24 to 5 and the top five bits of lo below. 1.5 gives 3000000 in hex
                // and -1.5 gives 7000000.
                constant_line(s, 67, 41, ((sign * (1 << 21) + (1 << 20) + hi20) * 32) + (lo >> 27),
                              27, "Y Double");
                constant_line(s, 40, 14, lo & ((1 << 27) - 1), 27, "Y Double");
            } else {
                // a holds the leading one and the upper 23 fraction bits, b the lower 29, together
                // all 52 bits of the fraction. 1.5 gives a = C00000 in hex and b = 0. The two
                // 29-bit fields and the six bits below them make up the 64-bit mantissa.
                int64_t a = hi20 * 8 + (lo >> 29) + (1 << 23), b = lo & ((1 << 29) - 1);
                bool neg = v < 0;
                constant_line(s, 77, 49, neg ? a ^ ((1 << 29) - 1) : a, 29, "Y Double");
                constant_line(s, 48, 20, neg ? b ^ ((1 << 29) - 1) : b, 29, "Y Double");
                /* The adder reads its whole 64-bit mantissa field as a ones'
                 * complement, as its own results are, so a negative
                 * constant's six low bits are complemented too: zeros there
                 * would read as 63/64 of a unit more in magnitude. */
                if (!verilog)
                    put(fmt("  const%s(19 DOWNTO 14) <= \"%s\";  -- Y Double\n", s.c_str(),
                            neg ? "111111" : "000000"));
                else
                    put(fmt("  assign const%s[19 : 14] = 6'h%s;  // Y Double\n", s.c_str(),
                            neg ? "3F" : "0"));
            }
            constant_line(s, 13, 1, e, 13, "Y Double");
            wrote = true;
        }
    }
    if (wrote)
        put("\n");
}

// The right side is appended outside fmt, and the semicolon is added here, so callers pass a bare
// name.
void assign_line(const std::string &lhs, const std::string &rhs)
{
    put(fmt(verilog ? "  assign %s = " : "  %s <= ", lhs.c_str()));
    put(rhs + ";\n");
}

// Three passes tie ports and pass-through nodes to signals: an input port drives its node's
// signal, a node without a core copies its source, and an output port is driven from its source.
// The indexes printed along the way are progress output and do not reach the file.
void write_connections()
{
    printf("\nInputs\n");
    for (int32_t i = 0; i < graph->capacity; i++)
        if (live(i) && dfg_is_input(node(i))) {
            printf("%d", (int)i);
            assign_line(synth_name(i), node(i).name);
        }
    put("\n");
    printf("\nNodes\n");
    bool any = false;
    for (int32_t i = 0; i < graph->capacity; i++) {
        const dfg_node &n = node(i);
        // A node with a core is skipped because its signal is driven by an instance, and a second
        // assignment would give it two drivers. Nodes without consumers are outputs and belong to
        // the last pass.
        if (!live(i) || dfg_is_input(n) || !n.outputs[0].consumers || attr(i).core[0])
            continue;
        printf("%d", (int)i);
        assign_line(synth_name(i), source_name(i, 0));
        any = true;
    }
    if (any)
        put("\n");
    printf("\nOutputs\n");
    for (int32_t i = 0; i < graph->capacity; i++)
        if (live(i) && dfg_is_output(node(i))) {
            printf("%d", (int)i);
            assign_line(node(i).name, source_name(i, 0));
        }
    put("\n");
}

/* ---- operator instances: one writer a core, chosen from a table ---- */

int32_t target_of(int32_t i)
{
    // The number's meaning depends on the core: it selects the output form or is passed on as the
    // target generic.
    return node(i).naming->target;
}

int32_t width_of(int32_t i)
{
    return node(i).outputs[0].width;
}

// Top bit of the X format: the mantissa with a 10-bit exponent below it. The three flags follow at
// x_top() + 1 to + 3, so a whole X signal has mantissa + 13 bits.
int32_t x_top()
{
    return settings.mantissa + 10;
}

// Always names the source's signal, unlike l32_in, so it suits conversions whose operand comes
// from another node. a64_in does the same for a double.
std::string a32_in(int32_t i)
{
    return fmt("            aa=>%s(32 DOWNTO 1),\n", source_name(i, 0).c_str());
}

std::string a64_in(int32_t i)
{
    return fmt("            aa=>%s(64 DOWNTO 1),\n", source_name(i, 0).c_str());
}

void alulong(int32_t i, instance &in)
{
    in.addsub = "1'b";
    in.ports = addsub_line(i) + l32_in(i, 0, "aa") + l32_in(i, 1, "bb") + l32_out(i);
}

void mullong(int32_t i, instance &in)
{
    in.ports = l32_in(i, 0, "aa") + l32_in(i, 1, "bb") + l32_out(i);
}

// Serves both qcf_alufp1x and qcf_alufp1_dot, which differ in one blank of the Verilog text.
void alufp1(int32_t i, instance &in)
{
    const CompilerSettings &s = settings;
    in.dot_blank = in.module == "qcf_alufp1_dot";
    in.generics = fmt("mantissa=>%d,shiftspeed=>%d,outputpipe=>%d)\n", (int)s.mantissa,
                      (int)s.shiftspeed, (int)s.outputpipe);
    in.ports = addsub_line(i) + flt_in(i, 0, "aa", x_top(), false) +
               flt_in(i, 1, "bb", x_top(), false) + flt_out(i, x_top());
}

// Takes two plain 32-bit operands without flags and delivers the X format with flags, so the input
// and output lines come from different groups.
void mulfp1_dot(int32_t i, instance &in)
{
    const CompilerSettings &s = settings;
    in.generics = fmt("mantissa=>%d,device=>%d,optimization=>%d,synthesize=>%d)\n", (int)s.mantissa,
                      (int)s.device, (int)s.optimization, (int)s.synthesize);
    in.ports = fmt("            aa=>%s(32 DOWNTO 1),\n", source_name(i, 0).c_str()) +
               fmt("            bb=>%s(32 DOWNTO 1),\n", source_name(i, 1).c_str()) +
               flt_out(i, x_top());
}

/* qcf_mulfp1x and qcf_divfp1x: the output form by target, a 32-bit IEEE
 * result on the plain output line. */
void muldivfp1(int32_t i, instance &in)
{
    const CompilerSettings &s = settings;
    bool div = in.module == "qcf_divfp1x";
    in.generics = fmt("mantissa=>%d,", (int)s.mantissa) + target_flags(target_of(i), false, true) +
                  (div ? fmt("               roundconvert=>%d,synthesize=>%d)\n",
                             (int)s.roundconvert, (int)s.synthesize)
                       : fmt("            outputscale=>%d,synthesize=>%d)\n", (int)s.outputscale,
                             (int)s.synthesize));
    // The operands are always in X format. The result's width decides on the output line, since a
    // 32-bit signal has no flag bits to connect.
    in.ports = flt_in(i, 0, "aa", x_top(), false) + flt_in(i, 1, "bb", x_top(), false) +
               (width_of(i) == 32 ? l32_out(i) : flt_out(i, x_top()));
}

// The inputnormalize setting applies to target 0 alone; any other target forces it to 1. The speed
// comes from normspeed_single, not from the normspeed that normfp2 uses.
void normfp1(int32_t i, instance &in)
{
    const CompilerSettings &s = settings;
    int32_t t = target_of(i);
    in.generics =
        fmt("mantissa=>%d,", (int)s.mantissa) +
        (t == 0 ? fmt("inputnormalize=>%d,", (int)s.inputnormalize)
                : std::string("inputnormalize=>1,")) +
        fmt("roundnormalize=>%d,\n", (int)s.roundnormalize) +
        fmt("               normspeed=>%d,target=>%d)\n", (int)s.normspeed_single, (int)t);
    in.ports = flt_in(i, 0, "aa", x_top(), true) + flt_out(i, x_top(), " ");
}

// The Y format has a fixed top of 77 and does not depend on the mantissa setting, so no mantissa
// generic is passed.
void alufp2(int32_t i, instance &in)
{
    const CompilerSettings &s = settings;
    in.generics = fmt("shiftspeed=>%d,doublespeed=>%d,synthesize=>%d)\n", (int)s.shiftspeed,
                      (int)s.doublespeed, (int)s.synthesize);
    in.ports = addsub_line(i) + flt_in(i, 0, "aa", 77, false) + flt_in(i, 1, "bb", 77, false) +
               flt_out(i, 77);
}

/* qcf_mulfp2x and qcf_divfp2x: target 0 IEEE double, 1 Y, 2 the 70-bit
 * multiplier form. */
void muldivfp2(int32_t i, instance &in)
{
    const CompilerSettings &s = settings;
    bool div = in.module == "qcf_divfp2x";
    int32_t t = target_of(i);
    in.vlg_break = true;
    in.generics =
        target_flags(t, div, false) +
        (div ? fmt("               roundconvert=>%d,doublespeed=>%d,\n", (int)s.roundconvert,
                   (int)s.doublespeed) +
                   fmt("               doubleaccuracy=>%d,device=>%d,synthesize=>%d)\n",
                       (int)s.doubleaccuracy, (int)s.device, (int)s.synthesize)
             : fmt("               roundconvert=>%d,roundnormalize=>%d,doublespeed=>%d,\n",
                   (int)s.roundconvert, (int)s.roundnormalize, (int)s.doublespeed) +
                   fmt("               outputpipe=>%d,doubleaccuracy=>%d,\n", (int)s.outputpipe,
                       (int)s.doubleaccuracy) +
                   fmt("               device=>%d,synthesize=>%d)\n", (int)s.device,
                       (int)s.synthesize));
    // Both operands use the 67-bit form, the same layout that write_constants gives Y constants of
    // these two cores. Target 0 leaves as 64 bits without flags, target 1 with top 77 and target 2
    // with top 67.
    in.ports = flt_in(i, 0, "aa", 67, false) + flt_in(i, 1, "bb", 67, false) +
               (t == 0 ? ieee_double_out(i) : flt_out(i, t == 1 ? 77 : 67));
}

void normfp2(int32_t i, instance &in)
{
    const CompilerSettings &s = settings;
    int32_t t = target_of(i);
    in.vlg_break = true;
    in.generics = fmt("roundconvert=>%d,roundnormalize=>%d,normspeed=>%d,\n", (int)s.roundconvert,
                      (int)s.roundnormalize, (int)s.normspeed) +
                  fmt("               doublespeed=>%d,target=>%d,synthesize=>%d)\n",
                      (int)s.doublespeed, (int)t, (int)s.synthesize);
    // Target 0 delivers the 67-bit form for the multiplier and divider, target 1 the 77-bit form
    // for the adder: 67 + 10 * 1 = 77.
    in.ports = flt_in(i, 0, "aa", 77, true) + flt_out(i, 67 + 10 * t, " ");
}

// Delays the node's whole signal by its latency in clocks. The width includes any flag bits, so
// sat, zip and nan stay in step with their value.
void delay(int32_t i, instance &in)
{
    int32_t w = width_of(i);
    in.generics = fmt("width=>%d,delay=>%d,synthesize=>%d)\n", (int)w, (int)attr(i).latency,
                      (int)settings.synthesize);
    in.ports = fmt("            aa=>%s(%d DOWNTO 1),\n", source_name(i, 0).c_str(), (int)w) +
               fmt("            cc=>%s(%d DOWNTO 1));\n\n", synth_name(i).c_str(), (int)w);
}

void castftox(int32_t i, instance &in)
{
    const CompilerSettings &s = settings;
    in.vlg_break = true;
    in.generics = fmt("target=>%d,roundconvert=>%d,mantissa=>%d,outputpipe=>%d)\n",
                      (int)target_of(i), (int)s.roundconvert, (int)s.mantissa, (int)s.outputpipe);
    in.ports = a32_in(i) + flt_out(i, x_top());
}

void castxtof(int32_t i, instance &in)
{
    in.generics = fmt("mantissa=>%d,normspeed=>%d)\n", (int)settings.mantissa,
                      (int)settings.normspeed_single);
    in.ports = flt_in(i, 0, "aa", x_top(), false) + l32_out(i);
}

void castftoy(int32_t i, instance &in)
{
    in.generics = fmt("target=>%d,roundconvert=>%d,mantissa=>%d)\n", (int)target_of(i),
                      (int)settings.roundconvert, (int)settings.mantissa);
    // The node's width includes the three flags, so taking off 3 gives the top bit: 80 becomes 77
    // and 70 becomes 67. castdtoy finds its output form in the same way.
    in.ports = a32_in(i) + flt_out(i, width_of(i) - 3);
}

void castdtoy(int32_t i, instance &in)
{
    const CompilerSettings &s = settings;
    in.vlg_break = true;
    in.generics = fmt("target=>%d,roundconvert=>%d,outputpipe=>%d,\n", (int)target_of(i),
                      (int)s.roundconvert, (int)s.outputpipe) +
                  fmt("               doublespeed=>%d,synthesize=>%d)\n", (int)s.doublespeed,
                      (int)s.synthesize);
    in.ports = a64_in(i) + flt_out(i, width_of(i) - 3);
}

void castdtox(int32_t i, instance &in)
{
    in.vlg_break = true;
    in.generics = fmt("target=>%d,roundconvert=>%d,doublespeed=>%d)\n", (int)target_of(i),
                      (int)settings.roundconvert, (int)settings.doublespeed);
    in.ports = a64_in(i) + flt_out(i, x_top());
}

void castxtod(int32_t i, instance &in)
{
    in.generics = fmt("mantissa=>%d,roundconvert=>%d,doublespeed=>%d)\n", (int)settings.mantissa,
                      (int)settings.roundconvert, (int)settings.doublespeed);
    in.ports = flt_in(i, 0, "aa", x_top(), false) + ieee_double_out(i);
}

/* Combinational: no clock ports, the operand on the PORT MAP line. */
void castxtoy(int32_t i, instance &in)
{
    const int32_t X = x_top();
    in.clocked = false;
    in.generics = fmt("target=>1,mantissa=>%d)\n", (int)settings.mantissa);
    std::string src = source_name(i, 0), own = synth_name(i);
    // Starts without indentation because the unclocked form continues the line that opens the port
    // map. The lines are built by hand for that reason, with the same bit layout that flt_in and
    // flt_out use.
    in.ports = fmt("aa=>%s(%d DOWNTO 1),\n", src.c_str(), (int)X) +
               fmt("            aasat=>%s(%d),aazip=>%s(%d),aanan=>%s(%d),\n", src.c_str(),
                   (int)X + 1, src.c_str(), (int)X + 2, src.c_str(), (int)X + 3) +
               fmt("            cc=>%s(77 DOWNTO 1),\n", own.c_str()) +
               fmt("            ccsat=>%s(78),cczip=>%s(79),ccnan=>%s(80));\n\n", own.c_str(),
                   own.c_str(), own.c_str());
}

void castytod(int32_t i, instance &in)
{
    const CompilerSettings &s = settings;
    in.vlg_break = true;
    // An empty indent strips the leading blanks from the generic lines in Verilog; the VHDL keeps
    // them.
    in.vlg_indent = "";
    in.generics = fmt("roundconvert=>%d,normspeed=>%d,\n", (int)s.roundconvert, (int)s.normspeed) +
                  fmt("               doublespeed=>%d,synthesize=>%d)\n", (int)s.doublespeed,
                      (int)s.synthesize);
    in.ports = flt_in(i, 0, "aa", 77, false) + ieee_double_out(i);
}

/* An IEEE single result has no flag bits: its 32-bit signal gets the plain
 * output line. */
void castytof(int32_t i, instance &in)
{
    in.generics = fmt("roundconvert=>%d)\n", (int)settings.roundconvert);
    in.ports = flt_in(i, 0, "aa", 77, true) + l32_out(i);
}

void castytox(int32_t i, instance &in)
{
    in.generics =
        fmt("roundconvert=>%d,mantissa=>%d)\n", (int)settings.roundconvert, (int)settings.mantissa);
    in.ports = flt_in(i, 0, "aa", 77, true) + flt_out(i, x_top());
}

void castdtof(int32_t i, instance &in)
{
    in.generics = fmt("roundconvert=>%d)\n", (int)settings.roundconvert);
    in.ports = a64_in(i) + l32_out(i);
}

// Has no generics, so write_instance leaves out the generic map and ends the Verilog module line
// with vlg_plain_end.
void castftod(int32_t i, instance &in)
{
    in.ports = a32_in(i) + ieee_double_out(i);
}

/* Which writer a node's core takes, and the module its instance names.
 * Normalisations, delays and conversions that REMOVE REDUNDANT NODES merged
 * away are left out; the other cores are written for every node. */
struct operator_form {
    // core is the name stored in the graph, module the name written into the HDL. They differ for
    // several conversions, so both are kept.
    const char *core;
    const char *module;
    bool mergeable;
    // Fills in an instance whose module is already set; write_operators passes the result on to
    // write_instance.
    void (*write)(int32_t i, instance &in);
};

// form_of takes the first row that matches. A core name starting with "cast" marks a conversion,
// so an operator of another kind must not start that way. A new row also reserves its module name,
// because instantiated_module reads this table.
const operator_form operator_forms[] = {
    {"qcf_alulong", "qcf_alulong", false, alulong},
    {"qcf_mullong", "qcf_mullong", false, mullong},
    {"qcf_alufp1_dot", "qcf_alufp1_dot", false, alufp1},
    {"qcf_alufp1x", "qcf_alufp1x", false, alufp1},
    {"qcf_mulfp1_dot", "qcf_mulfp1_dot", false, mulfp1_dot},
    {"qcf_mulfp1x", "qcf_mulfp1x", false, muldivfp1},
    {"qcf_divfp1x", "qcf_divfp1x", false, muldivfp1},
    {"qcf_normfp1x", "qcf_normfp1x", true, normfp1},
    {"qcf_alufp2x", "qcf_alufp2x", false, alufp2},
    {"qcf_mulfp2x", "qcf_mulfp2x", false, muldivfp2},
    {"qcf_divfp2x", "qcf_divfp2x", false, muldivfp2},
    {"qcf_normfp2x", "qcf_normfp2x", true, normfp2},
    {"qcf_delay", "qcf_delay", true, delay},
    {"castftox", "qcf_castftox", true, castftox},
    {"castxtof", "qcf_castxtof", true, castxtof},
    {"castftoy", "castftoy", true, castftoy},
    {"castdtoy", "qcf_castdtoy", true, castdtoy},
    {"castdtox", "castdtox", true, castdtox},
    {"castxtod", "castxtod", true, castxtod},
    {"castxtoy", "castxtoy", true, castxtoy},
    {"castytod", "qcf_castytod", true, castytod},
    {"castytof", "qcf_castytof", true, castytof},
    {"castytox", "qcf_castytox", true, castytox},
    {"castdtof", "qcf_castdtof", true, castdtof},
    {"castftod", "qcf_castftod", true, castftod},
};

/* A delay is known by its kind, a conversion by its kind and core, any
 * other operator by its core. */
const operator_form *form_of(int32_t i)
{
    // Returns null for nodes without an operator and for the library functions, which
    // write_functions handles. The cast comparison needs node kind and row to agree, so a
    // conversion matches cast rows alone and any other node the rest.
    const char *core = attr(i).core;
    if (node(i).kind == DFG_DELAY)
        core = "qcf_delay";
    bool cast = node(i).kind == DFG_CAST;
    for (const operator_form &f : operator_forms)
        if (strcmp(f.core, core) == 0 && (cast == (strncmp(f.core, "cast", 4) == 0)))
            return &f;
    return nullptr;
}

void write_operators()
{
    for (int32_t i = 0; i < graph->capacity; i++) {
        // Tests for use and not for live, because a removed node is still written if its form is
        // not mergeable.
        if (!dfg_is_used(node(i)))
            continue;
        const operator_form *f = form_of(i);
        if (!f || (f->mergeable && attr(i).removed))
            continue;
        instance in;
        // Must be set before the writer runs, since some writers choose their text by the module
        // name.
        in.module = f->module;
        f->write(i, in);
        write_instance(in);
    }
}

// core serves as both the graph's name and the module's name. dbl selects the double's bit fields
// for the operand and the result.
struct library_row {
    const char *core;
    bool dbl;
};

const library_row library_rows[] = {
    {"fp_sqr", false}, {"fp_invsqr", false}, {"fp_inv", false},  {"fp_exp", false},
    {"fp_log", false}, {"fp_ldexp", false},  {"fp_fabs", false}, {"fp_neg", false},
    {"dp_sqr", true},  {"dp_invsqr", true},  {"dp_inv", true},   {"dp_exp", true},
    {"dp_log", true},  {"dp_ldexp", true},   {"dp_fabs", true},  {"dp_neg", true}};

// Writes the functions in a pass of their own after the operators, with lib labels. Removed nodes
// are left out here. Operand and result are split into sign, exponent and mantissa ports and have
// no flag bits.
void write_functions()
{
    const CompilerSettings &s = settings;
    for (int32_t i = 0; i < graph->capacity; i++) {
        if (!live(i))
            continue;
        const library_row *row = nullptr;
        for (const library_row &r : library_rows)
            if (cored(i, r.core))
                row = &r;
        if (!row)
            continue;
        const std::string f = row->core;
        instance in;
        in.module = f;
        in.library = true;
        in.vlg_break = true;
        in.vlg_indent = "  ";
        // Functions not named in this chain get no generics, and their Verilog module line ends
        // with vlg_plain_end instead.
        if (f == "fp_inv" || f == "fp_invsqr" || f == "fp_exp")
            in.generics = fmt("synthesize=>%d)\n", (int)s.synthesize);
        else if (f == "dp_invsqr")
            in.generics = fmt("doubleaccuracy=>%d,doublespeed=>%d,\n", (int)s.doubleaccuracy,
                              (int)s.doublespeed) +
                          fmt("               device=>%d,synthesize=>%d)\n", (int)s.device,
                              (int)s.synthesize);
        else if (f == "dp_inv" || f == "dp_exp")
            in.generics = fmt("roundconvert=>%d,doubleaccuracy=>%d,\n", (int)s.roundconvert,
                              (int)s.doubleaccuracy) +
                          fmt("               doublespeed=>%d,device=>%d,\n", (int)s.doublespeed,
                              (int)s.device) +
                          fmt("               synthesize=>%d)\n", (int)s.synthesize);
        else if (f == "dp_log")
            in.generics = fmt("device=>%d,doublespeed=>%d,\n", (int)s.device, (int)s.doublespeed) +
                          fmt("               synthesize=>%d)\n", (int)s.synthesize);
        if (f == "fp_sqr")
            in.vlg_plain_end = " ";
        /* The operand: ldexp holds x on input 1 and its exponent on input
         * 0; an inverse without a source on input 0 takes input 1. */
        bool ldexp = f == "fp_ldexp" || f == "dp_ldexp";
        int32_t port = ldexp ? 1 : 0;
        if ((f == "fp_inv" || f == "dp_inv") && dfg_source_of(node(i), 0) < 0)
            port = 1;
        std::string src = source_name(i, port), own = synth_name(i);
        // The IEEE fields counted from bit 1: a single has its sign at 32, exponent at 31 to 24
        // and fraction at 23 to 1, a double at 64, 63 to 53 and 52 to 1. Operand and result use
        // the same split.
        const char *sign = row->dbl ? "64" : "32";
        const char *expo = row->dbl ? "63 DOWNTO 53" : "31 DOWNTO 24";
        const char *mant = row->dbl ? "52 DOWNTO 1" : "23 DOWNTO 1";
        in.ports = fmt("            signin=>%s(%s),\n", src.c_str(), sign) +
                   fmt("            exponentin=>%s(%s),\n", src.c_str(), expo) +
                   fmt("            mantissain=>%s(%s),\n", src.c_str(), mant);
        if (ldexp) {
            bool c;
            // The exponent may be a constant, so it goes through operand. plan_constants writes
            // such a constant as a Long, which fits the 32 bits read here.
            std::string e = operand(i, 0, c);
            in.ports += fmt("            bb=>%s(32 DOWNTO 1),\n", e.c_str());
        }
        in.ports += fmt("            signout=>%s(%s),\n", own.c_str(), sign) +
                    fmt("            exponentout=>%s(%s),\n", own.c_str(), expo) +
                    fmt("            mantissaout=>%s(%s));\n\n", own.c_str(), mant);
        write_instance(in);
    }
}

// Kept in lower case and ended by a null pointer, which in_list needs to stop. VHDL ignores case,
// so names are compared folded and "Signal" is refused like "signal".
const char *const vhdl_reserved[] = {
    "abs",          "access",     "after",      "alias",     "all",       "and",
    "architecture", "array",      "assert",     "attribute", "begin",     "block",
    "body",         "buffer",     "bus",        "case",      "component", "configuration",
    "constant",     "disconnect", "downto",     "else",      "elsif",     "end",
    "entity",       "exit",       "file",       "for",       "function",  "generate",
    "generic",      "group",      "guarded",    "if",        "impure",    "in",
    "inertial",     "inout",      "is",         "label",     "library",   "linkage",
    "literal",      "loop",       "map",        "mod",       "nand",      "new",
    "next",         "nor",        "not",        "null",      "of",        "on",
    "open",         "or",         "others",     "out",       "package",   "port",
    "postponed",    "procedure",  "process",    "pure",      "range",     "record",
    "register",     "reject",     "rem",        "report",    "return",    "rol",
    "ror",          "select",     "severity",   "signal",    "shared",    "sla",
    "sll",          "sra",        "srl",        "subtype",   "then",      "to",
    "transport",    "type",       "unaffected", "units",     "until",     "use",
    "variable",     "wait",       "when",       "while",     "with",      "xnor",
    "xor",          "context",    "force",      "release",   "parameter", "protected",
    "default",      "assume",     "cover",      "property",  "sequence",  "restrict",
    "fairness",     "strong",     "vunit",      "vmode",     "vprop",     nullptr};

/* Names of the written architecture or module body itself, which a port
 * may not take: the architecture and process labels, the start
 * pipeline's loop variable. */
const char *const vhdl_body_names[] = {"gen", "psd", nullptr};
const char *const verilog_body_names[] = {"k", nullptr};

// The sizes are compared first, so both strings can be indexed by the same i. The casts are needed
// because tolower is undefined for negative char values.
bool same_text(const std::string &a, const std::string &b, bool fold)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); i++)
        if (fold ? tolower((unsigned char)a[i]) != tolower((unsigned char)b[i]) : a[i] != b[i])
            return false;
    return true;
}

/* "prefix" followed by one or more digits. */
bool numbered(const std::string &name, const char *prefix, bool fold)
{
    size_t n = strlen(prefix);
    // A name no longer than the prefix fails, so a port may be called "synth" but not "synth12". A
    // letter after the prefix, as in "synth1a", also makes the name free to use.
    if (name.size() <= n || !same_text(name.substr(0, n), prefix, fold))
        return false;
    for (size_t i = n; i < name.size(); i++)
        if (!isdigit((unsigned char)name[i]))
            return false;
    return true;
}

/* Names the VHDL text refers to from inside the entity, where an entity of
 * the same name would hide them. */
const char *const vhdl_context_names[] = {"ieee",        "work",
                                          "std_logic",   "std_logic_vector",
                                          "rising_edge", "conv_std_logic_vector",
                                          "qcf_package", "qcf_library_package",
                                          nullptr};

bool in_list(const std::string &name, const char *const *list, bool fold)
{
    for (const char *const *k = list; *k; k++)
        if (same_text(name, *k, fold))
            return true;
    return false;
}

/* A keyword of Verilog or a word that a Verilog tool reserves (Verilog
 * names are compared as they are written). */
bool verilog_word(const std::string &name)
{
    return verilog_word_reserved(name);
}

/* A module that the instances name: a design of the same name would
 * instantiate itself, and in VHDL a port of that name hides the
 * component. */
bool instantiated_module(const std::string &name, bool fold)
{
    // Covers every row of both tables, whether or not the present design uses that module. A name
    // is thus accepted or refused regardless of the operators in the program.
    for (const operator_form &f : operator_forms)
        if (same_text(name, f.module, fold))
            return true;
    for (const library_row &r : library_rows)
        if (same_text(name, r.core, fold))
            return true;
    return false;
}

bool reserved_name(const std::string &name)
{
    // VHDL names are compared without regard to case, Verilog names exactly. The language comes
    // from the file-wide flag, so emit must have set it by now.
    bool fold = !verilog;
    if ((verilog ? verilog_word(name) : in_list(name, vhdl_reserved, fold)) ||
        in_list(name, verilog ? verilog_body_names : vhdl_body_names, fold))
        return true;
    /* A port named as a core: VHDL hides the component by it, and
     * verilator refuses a Verilog variable named as a module the design
     * instantiates. */
    if (instantiated_module(name, fold) || (!verilog && in_list(name, vhdl_context_names, fold)))
        return true;
    static const char *const fixed[] = {"sysclk",  "reset",    "enable",
                                        "startin", "startout", "startff"};
    for (const char *f : fixed)
        if (same_text(name, f, fold))
            return true;
    // Names that the emitter makes up itself: node signals, their constants and the two kinds of
    // instance label.
    return numbered(name, "synth", fold) || numbered(name, "constsynth", fold) ||
           numbered(name, "cmp", fold) || numbered(name, "lib", fold);
}

/* Programs whose HDL would not analyse are refused before anything is
 * written. */
void check_emittable()
{
    // Runs before the output file is opened. It looks at each name that would become a port, then
    // at the program as a whole.
    std::map<std::string, std::string> ports; /* folded name -> name */
    bool any_output = false;
    for (int32_t i = 0; i < graph->capacity; i++) {
        if (!dfg_is_used(node(i)))
            continue;
        const dfg_node &n = node(i);
        bool in = dfg_is_input(n), outp = live(i) && dfg_is_output(n);
        if (!in && !outp)
            continue;
        // Such a node has neither a source nor a consumer. write_entity would list its name twice,
        // once in each direction.
        if (in && outp) {
            /* After syntax errors its statements may be among those the
             * parser dropped: it gets no port, and the file is written. */
            if (parse_error_count != 0) {
                // Marking the node removed makes live false for it, so the sections that ask live
                // pass over it.
                attr(i).removed = 1;
                continue;
            }
            numconv_refuse("Variable %s is never used: it would be an input and an "
                           "output port of the same name",
                           n.name);
        }
        // write_connections drives an output from its source's signal. With a literal alone there
        // is no source, and source_name would fall back to synth0000, a signal that has nothing to
        // do with it.
        if (outp && n.inputs[0].is_constant && !n.inputs[0].source)
            numconv_refuse("Output %s is assigned only a literal", n.name);
        any_output = any_output || outp;
        if (!emit_name_is_legal(n.name, verilog) || reserved_name(n.name))
            numconv_refuse("Variable name %s cannot be a %s port name", n.name,
                           verilog ? "Verilog" : "VHDL");
        // VHDL treats Sum and sum as one name, so the key is folded there and the second is
        // refused; in Verilog both may stand. The map's value keeps the first spelling for the
        // message.
        std::string key = n.name;
        if (!verilog)
            for (char &ch : key)
                ch = (char)tolower((unsigned char)ch);
        auto seen = ports.find(key);
        if (seen != ports.end())
            numconv_refuse("Variables %s and %s are the same %s name", seen->second.c_str(), n.name,
                           verilog ? "Verilog" : "VHDL");
        ports.emplace(key, n.name);
    }
    /* Programs without errors only: after syntax errors, what the parser
     * dropped may have been every output or operation. */
    if (parse_error_count != 0)
        return;
    if (!any_output)
        numconv_refuse("The program has no output");
    if (settings.max_latency < 1)
        numconv_refuse("The datapath has no operation: nothing to pipeline");
}

// Writes one file in one language. The order of the sections matters: each continues the text of
// the one before, the entity that write_signals closes being one case, and signals are declared
// before the body uses them.
void emit(const char *base_name, bool as_verilog)
{
    verilog = as_verilog;
    out.clear();
    // Room for a full piece and the string that takes it over the limit, so out need not grow
    // while it fills.
    out.reserve(out_piece + 4096);
    cmp_counter = lib_counter = 0;
    std::string base = base_name;
    size_t slash = base.rfind('/');
    // The design is named after the last path component, cut to 31 characters, while the file path
    // below keeps the whole base name. "run/filter" gives the entity filter in run/filter.vhd.
    std::string entity = (slash == std::string::npos ? base : base.substr(slash + 1)).substr(0, 31);
    check_emittable();
    // A fresh record clears what an earlier emission left behind, its open state included.
    file = numconv_output();
    file.path = base + (verilog ? ".v" : ".vhd");
    const char *t = verilog ? "VLG" : "VHDL";
    if (!verilog)
        put("\nLIBRARY ieee;\nLIBRARY work;\nUSE ieee.std_logic_1164.all;\n"
            "USE ieee.std_logic_unsigned.all;\nUSE ieee.std_logic_arith.all;\n"
            "USE work.qcf_package.all;\nUSE work.qcf_library_package.all;\n\n");
    write_box(verilog ? "//" : "--");
    printf("*** %s ENTITY ***\n", t);
    write_entity(entity);
    if (verilog) {
        printf("*** VLG PORTS ***\n");
        write_ports();
    }
    printf("*** %s SIGNALS ***\n", t);
    write_signals(entity);
    printf("*** %s PROCESSES ***\n", t);
    write_process();
    printf("*** %s CONSTANTS ***\n", t);
    write_constants();
    printf("*** %s NODE CONNECTIONS ***\n", t);
    write_connections();
    printf("*** %s OPERATORS ***\n", t);
    write_operators();
    printf("*** %s FUNCTIONS ***\n", t);
    write_functions();
    // The last stage of the start pipeline. Without latency there is no startff signal, so startin
    // is used directly.
    std::string start = settings.max_latency < 1 ? std::string("startin")
                                                 : fmt(verilog ? "startff[%d]" : "startff(%d)",
                                                       (int)settings.max_latency);
    if (!verilog)
        put("  startout <= " + start + ";\n\nEND GEN;\n\n");
    else
        put("  assign startout = " + start + ";\n\nendmodule\n\n");
    // Writes what is left below one piece. It has to come before the close below, which is where
    // errors are reported.
    flush_out();
    std::string error;
    /* Unlike the refusals of the options and the graph, which keep their
     * old form, the output file's reason ends its line. */
    if (!numconv_output_close(file, error))
        numconv_refuse("%s\n", error.c_str());
}

} // namespace

// Checks a design's name, not a port's, so the signal names and generated labels of reserved_name
// are not considered. The language is passed in, because the file-wide flag may not be set yet
// when this is asked.
bool emit_design_name_is_reserved(const char *name, bool as_verilog)
{
    bool fold = !as_verilog;
    if (as_verilog)
        return verilog_word(name) || instantiated_module(name, fold);
    return in_list(name, vhdl_reserved, fold) || instantiated_module(name, fold) ||
           in_list(name, vhdl_context_names, fold);
}

// Both languages take letters, digits and underscores. Verilog also allows a leading underscore
// and a $ after the first character; VHDL forbids a doubled or a trailing underscore. So a_1 is
// legal in both, while _a and a__b are legal in Verilog alone. The parameter hides the file-wide
// flag of the same name.
bool emit_name_is_legal(const char *name, bool verilog)
{
    // An empty name fails here too, as its first character is the terminator. The index
    // strlen(name) - 1 below therefore cannot wrap around.
    if (!isalpha((unsigned char)name[0]) && !(verilog && name[0] == '_'))
        return false;
    for (const char *p = name; *p; p++) {
        if (!isalnum((unsigned char)*p) && *p != '_' && !(verilog && *p == '$'))
            return false;
        // p[1] may be the terminator, which is not an underscore, so the last character is handled
        // without a read past the end.
        if (!verilog && p[0] == '_' && p[1] == '_')
            return false;
    }
    if (!verilog && name[strlen(name) - 1] == '_')
        return false;
    return true;
}

void emit_vhdl(const char *base_name)
{
    emit(base_name, false);
}

void emit_verilog(const char *base_name)
{
    emit(base_name, true);
}
