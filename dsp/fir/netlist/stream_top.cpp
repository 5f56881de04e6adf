// The streaming top-level wrapper and the flow module.

#include "netlist/stream_top.h"

#include "netlist/struct_writer_fir.h"
#include "netlist/top_wrapper.h"
#include "netlist/verilog_name.h"
#include "out_file.h"

#include <sstream>
#include <vector>

namespace {

struct stream_view {
    bool reload, reload_clk, sets, trim;
    int coef_width_in;
    explicit stream_view(const struct_writer_fir &w)
    {
        reload = w.arch_reload_coef == 1;
        reload_clk = reload && w.arch_coef_store > 0 && w.arch_reload_coef_sgl_clock == 0;
        sets = w.num_sets > 1;
        trim = w.out_trim == 1;
        coef_width_in = w.arch_struct_sel < ARCH_MCV ? w.coef_mem_width : w.coef_bit_width;
    }
};

// The port list; the flow module adds err_i and err_o.
std::vector<std::string> stream_ports(const stream_view &v, bool flow)
{
    std::vector<std::string> p = {"clk", "rst", "dav_i", "ena_i", "sop_i", "eop_i", "dat_i"};
    if (flow)
        p.push_back("err_i");
    for (const char *n : {"dav_o", "ena_o", "sop_o", "eop_o", "dat_o"})
        p.push_back(n);
    if (flow)
        p.push_back("err_o");
    if (v.reload) {
        p.push_back("coef_we");
        p.push_back("coef_in");
        if (v.reload_clk)
            p.push_back("coef_in_clk");
        if (v.sets)
            p.push_back("coef_set_in");
    }
    return p;
}

void write_head(std::ostream &o, const struct_writer_fir &w, const stream_view &v, bool flow)
{
    o << "module " << verilog_ident(top_module_name(w) + (flow ? "_flow" : ""))
      << (flow ? " (" : "(") << "\n";
    const std::vector<std::string> ports = stream_ports(v, flow);
    for (size_t i = 0; i < ports.size(); ++i)
        o << "\t" << ports[i] << (i + 1 < ports.size() ? ",\n" : "\t);\n");

    o << "parameter DATA_WIDTH  = " << w.in_bit_width << ";\n"
      << "parameter ACCUM_WIDTH = " << w.out_bit_width << ";\n";
    if (v.trim)
        o << "parameter MSB_RM = " << w.out_lose_msb << ";\n"
          << "parameter LSB_RM = " << w.out_lose_lsb << ";\n";
    if (v.sets)
        o << "parameter COEF_SET_WIDTH = " << w.set_sel_width << ";\n";
    if (v.reload)
        o << "parameter COEF_WIDTH_IN = " << v.coef_width_in << ";\n";
    o << (v.sets ? "parameter IN_DATA_WIDTH = DATA_WIDTH + COEF_SET_WIDTH;\n"
                 : "parameter IN_DATA_WIDTH = DATA_WIDTH;\n")
      << "parameter OUT_DATA_WIDTH = ACCUM_WIDTH" << (v.trim ? " - MSB_RM - LSB_RM" : "")
      << (v.sets && !flow ? " + COEF_SET_WIDTH" : "") << ";\n";
}

void write_declarations(std::ostream &o, const stream_view &v, const stream_setup &s, bool flow)
{
    o << "input clk;\n"
      << "input rst;\n"
      << "input eop_i;\n"
      << "input sop_i;\n"
      << (flow ? "output err_i;\n" : "wire err_i;\n") << "input [IN_DATA_WIDTH-1 : 0]dat_i;\n";
    if (s.meridel_in == 0)
        o << "output ena_i;\n"
          << "input  dav_i;\n";
    else
        o << "output dav_i;\n"
          << "input  ena_i;\n";
    if (v.reload) {
        o << "input\tcoef_we;\n"
          << "input\t[COEF_WIDTH_IN - 1: 0]coef_in;\n";
        if (v.reload_clk)
            o << "input\tcoef_in_clk;\n";
        if (v.sets)
            o << "input\t[COEF_SET_WIDTH -1 :0]coef_set_in; \n";
    }
    o << "output eop_o;\n"
      << "output sop_o;\n"
      << (flow ? "output err_o;\n" : "wire err_o;\n") << "output [OUT_DATA_WIDTH-1 : 0]dat_o;\n";
    if (s.meridel_out == 1)
        o << "input   ena_o;\n"
          << "output  dav_o;\n";
    else
        o << "input   dav_o;\n"
          << "output  ena_o;\n";
    o << "\n";
}

// One instance with its connections, one per line.
void write_instance(std::ostream &o, const std::string &cell, const std::string &name,
                    const std::vector<std::pair<std::string, std::string>> &conns)
{
    o << cell << " " << name << "(";
    for (size_t i = 0; i < conns.size(); ++i)
        o << (i == 0 ? "" : "\t\t") << "." << conns[i].first << "(" << conns[i].second << ")"
          << (i + 1 < conns.size() ? ",\n" : ");\n");
}

// "_par" for one result per clock, "_bin" for the two-cycle MCV sink.
std::string cell_suffix(const struct_writer_fir &w, bool sink)
{
    if (w.arch_struct_sel == ARCH_PARALLEL || (w.arch_struct_sel == ARCH_MCV && w.num_cycles == 1))
        return "_par";
    if (sink && w.arch_struct_sel == ARCH_MCV && w.num_cycles == 2)
        return "_bin";
    return "";
}

void write_sink(std::ostream &o, const struct_writer_fir &w, const stream_setup &s,
                bool behind_slave)
{
    const std::string sfx = behind_slave ? "_to_sink" : "_i";
    write_instance(o, "md_sink_mod" + cell_suffix(w, true), "MD_IN_MASTER",
                   {{"clk", "clk"},
                    {"rst", "rst"},
                    {"dav_in", "dav" + sfx},
                    {"ena_out", "ena" + sfx},
                    {"val_in", "1'b1"},
                    {"sop_in", "sop" + sfx},
                    {"eop_in", "eop" + sfx},
                    {"dat_in", behind_slave ? "dat_to_sink" : "dat_i"},
                    {"md_err", "err" + sfx},
                    {"core_clk_en", "core_clk_en"},
                    {"core_dat_out", "core_dat_rd"}});
    o << "defparam MD_IN_MASTER.CLK_CNT = " << s.clocks_per_input << ";\n"
      << "defparam MD_IN_MASTER.DATA_WIDTH = IN_DATA_WIDTH;\n"
      << "defparam MD_IN_MASTER.FIFO_SIZE = " << 16 << ";\n"
      << "defparam MD_IN_MASTER.FIFO_ADDR_WIDTH = " << 5 << ";\n";
}

void write_flow_input(std::ostream &o, const struct_writer_fir &w, const stream_setup &s)
{
    o << "wire core_clk_en;\n"
      << "wire [IN_DATA_WIDTH -1 :0]core_dat_rd;\n";
    if (s.meridel_in == 1)
        o << "wire [IN_DATA_WIDTH -1 :0]dat_to_sink;\n";
    if (s.meridel_out == 1)
        o << "wire [OUT_DATA_WIDTH -1 :0]md_dat;\n";
    o << "wire [OUT_DATA_WIDTH -1 :0]core_dat_wr;\n"
      << "wire done;\n"
      << "\n";
    if (s.meridel_in == 1) {
        o << "slave2slave MD_IN_SLAVE(.clk(clk),\n"
          << "\t\t.rst(rst),\n"
          << "// slave sink\n"
          << "\t\t.dav1(dav_i),\n\t\t.ena1(ena_i),\n\t\t.sop1(sop_i),\n\t\t.dat1(dat_i),\n\t\t.err1(err_i),\n"
          << "\t\t.eop1(eop_i),\n"
          << "// slave source\n"
          << "\t\t.dav2(dav_to_sink),\n\t\t.ena2(ena_to_sink),\n\t\t.sop2(sop_to_sink),\n"
          << "\t\t.dat2(dat_to_sink),\n\t\t.eop2(eop_to_sink));\n"
          << "defparam MD_IN_SLAVE.FIFO_SIZE = " << 16 << ";\n"
          << "defparam MD_IN_SLAVE.FIFO_ADDR_WIDTH = " << 4 << ";\n"
          << (w.num_sets == 1 ? "defparam MD_IN_SLAVE.DATA_WIDTH = DATA_WIDTH;\n"
                              : "defparam MD_IN_SLAVE.DATA_WIDTH = IN_DATA_WIDTH;\n");
    }
    write_sink(o, w, s, s.meridel_in == 1);
    o << "\n";
}

void write_flow_output(std::ostream &o, const struct_writer_fir &w, const stream_setup &s)
{
    const bool big = w.device_family == 1 || w.device_family == 8;
    const int fifo = big ? 64 : 16, src_addr = big ? 7 : 5, slave_addr = big ? 6 : 4;
    const std::string cell = "md_src_mod" + cell_suffix(w, false);
    if (s.meridel_out == 0) {
        write_instance(o, cell, "MD_OUT_MASTER",
                       {{"clk", "clk"},
                        {"rst", "rst"},
                        {"done_in", "done"},
                        {"dat_in", "core_dat_wr"},
                        {"clk_en", "core_clk_en"},
                        {"md_dav", "dav_o"},
                        {"md_ena", "ena_o"},
                        {"md_sop", "sop_o"},
                        {"md_eop", "eop_o"},
                        {"md_err", "err_o"},
                        {"md_dat_out", "dat_o"}});
    } else {
        o << "slave2slave MD_OUT_SLAVE(.clk(clk),\n"
          << "\t\t.rst(rst),\n"
          << "// slave sink\n"
          << "\t\t.dav1(dav_to_source),\n\t\t.ena1(ena_to_source),\n\t\t.sop1(sop_to_source),\n"
          << "\t\t.dat1(md_dat),\n\t\t.eop1(eop_to_source),\n"
          << "// slave source\n"
          << "\t\t.dav2(dav_o),\n\t\t.ena2(ena_o),\n\t\t.sop2(sop_o),\n\t\t.dat2(dat_o),\n\t\t.err2(err_o),\n"
          << "\t\t.eop2(eop_o));\n"
          << "defparam MD_OUT_SLAVE.FIFO_SIZE = " << fifo << ";\n"
          << "defparam MD_OUT_SLAVE.FIFO_ADDR_WIDTH = " << slave_addr << ";\n"
          << "defparam MD_OUT_SLAVE.DATA_WIDTH = OUT_DATA_WIDTH;\n";
        write_instance(o, cell, "MD_OUT_MASTER",
                       {{"clk", "clk"},
                        {"rst", "rst"},
                        {"md_dav", "dav_to_source"},
                        {"md_ena", "ena_to_source"},
                        {"md_sop", "sop_to_source"},
                        {"md_eop", "eop_to_source"},
                        {"dat_in", "core_dat_wr"},
                        {"done_in", "done"},
                        {"clk_en", "core_clk_en"},
                        {"md_dat_out", "md_dat"}});
    }
    o << "defparam MD_OUT_MASTER.CLK_CNT = " << s.clocks_per_output << ";\n"
      << "defparam MD_OUT_MASTER.DATA_WIDTH = OUT_DATA_WIDTH;\n"
      << "defparam MD_OUT_MASTER.FIFO_SIZE = " << fifo << ";\n"
      << "defparam MD_OUT_MASTER.FIFO_ADDR_WIDTH = " << src_addr << ";\n"
      << "\n";
}

void write_flow_core(std::ostream &o, const struct_writer_fir &w, const stream_setup &s,
                     const stream_view &v)
{
    o << "wire [IN_DATA_WIDTH -1 :0]data_to_core;\n"
      << "assign data_to_core = core_dat_rd[DATA_WIDTH -1:0];\n";
    if (v.sets)
        o << "wire [COEF_SET_WIDTH - 1 :0]coef_set;\n"
          << "assign coef_set = core_dat_rd[IN_DATA_WIDTH -1 : DATA_WIDTH];\n";
    o << verilog_ident(w.module_name + (s.multi_rate_core ? "_wr" : "")) << "  UST (.clk(clk),\n";
    auto conn = [&](const char *port, const char *net) {
        o << "\t\t." << port << "(" << net << "),\n";
    };
    conn("rst", "rst");
    conn("data_in", "data_to_core");
    if (w.arch_no_ctrl == 0)
        conn("clk_en", "core_clk_en");
    if (v.reload) {
        conn("coef_we", "coef_we");
        conn("coef_in", "coef_in");
        if (v.reload_clk)
            conn("coef_in_clk", "coef_in_clk");
    }
    if (v.sets)
        conn("coef_set", "coef_set");
    if (v.reload && v.sets)
        conn("coef_set_in", "coef_set_in");
    conn("done", "done");
    o << "\t\t.fir_result(core_dat_wr) );\n"
      << "\n"
      << "endmodule\n";
}

} // namespace

std::string streaming_top_text(const struct_writer_fir &w, const stream_setup &s)
{
    const stream_view v(w);
    std::ostringstream o;
    write_head(o, w, v, false);
    write_declarations(o, v, s, false);
    o << verilog_ident(top_module_name(w) + "_flow") << "  UST (.clk(clk)";
    std::vector<std::string> conns = {"rst",   "dav_i", "ena_i", "sop_i", "eop_i", "dat_i", "err_i",
                                      "dav_o", "ena_o", "sop_o", "eop_o", "dat_o", "err_o"};
    if (v.reload) {
        conns.push_back("coef_we");
        conns.push_back("coef_in");
        if (v.reload_clk)
            conns.push_back("coef_in_clk");
        if (v.sets)
            conns.push_back("coef_set_in");
    }
    for (const std::string &c : conns)
        o << ",\n\t\t." << c << "(" << c << ")";
    o << ");\n"
      << "endmodule\n";
    return o.str();
}

std::string flow_module_text(const struct_writer_fir &w, const stream_setup &s)
{
    const stream_view v(w);
    std::ostringstream o;
    o << "// Generated by Tapforge\n"
      << "// " << std::string(60, '*') << "\n"
      << "// THIS IS A WIZARD-GENERATED FILE. DO NOT EDIT THIS FILE!\n"
      << "// " << std::string(60, '*') << "\n";
    write_head(o, w, v, true);
    write_declarations(o, v, s, true);
    write_flow_input(o, w, s);
    write_flow_output(o, w, s);
    write_flow_core(o, w, s, v);
    return o.str();
}

std::string flow_module_path(const struct_writer_fir &w)
{
    return w.directory + top_module_name(w) + "_flow.v";
}

void write_streaming_top(const struct_writer_fir &w, const stream_setup &s)
{
    out_file f(top_wrapper_path(w));
    f << streaming_top_text(w, s);
    f.close();
}

void write_flow_module(const struct_writer_fir &w, const stream_setup &s)
{
    out_file f(flow_module_path(w));
    f << flow_module_text(w, s);
    f.close();
}
