// Elaboration stubs of the streaming-interface cells: their ports and
// parameters as the flow module binds them, every output held at 0.

`define FIR_MD_SINK(name) \
module name (clk, rst, dav_in, ena_out, val_in, sop_in, eop_in, dat_in, md_err, core_clk_en, core_dat_out); \
    parameter CLK_CNT = 1; \
    parameter DATA_WIDTH = 1; \
    parameter FIFO_SIZE = 16; \
    parameter FIFO_ADDR_WIDTH = 5; \
    input clk, rst, dav_in, val_in, sop_in, eop_in; \
    input [DATA_WIDTH-1:0] dat_in; \
    output ena_out, md_err, core_clk_en; \
    output [DATA_WIDTH-1:0] core_dat_out; \
    assign ena_out = 1'b0; \
    assign md_err = 1'b0; \
    assign core_clk_en = 1'b0; \
    assign core_dat_out = 0; \
endmodule

`FIR_MD_SINK(md_sink_mod)
`FIR_MD_SINK(md_sink_mod_par)
`FIR_MD_SINK(md_sink_mod_bin)

`define FIR_MD_SRC(name) \
module name (clk, rst, done_in, dat_in, clk_en, md_dav, md_ena, md_sop, md_eop, md_err, md_dat_out); \
    parameter CLK_CNT = 1; \
    parameter DATA_WIDTH = 1; \
    parameter FIFO_SIZE = 16; \
    parameter FIFO_ADDR_WIDTH = 5; \
    input clk, rst, done_in, clk_en, md_dav; \
    input [DATA_WIDTH-1:0] dat_in; \
    output md_ena, md_sop, md_eop, md_err; \
    output [DATA_WIDTH-1:0] md_dat_out; \
    assign md_ena = 1'b0; \
    assign md_sop = 1'b0; \
    assign md_eop = 1'b0; \
    assign md_err = 1'b0; \
    assign md_dat_out = 0; \
endmodule

`FIR_MD_SRC(md_src_mod)
`FIR_MD_SRC(md_src_mod_par)

module slave2slave (clk, rst, dav1, ena1, sop1, dat1, err1, eop1, dav2, ena2, sop2, dat2, err2, eop2);
    parameter FIFO_SIZE = 16;
    parameter FIFO_ADDR_WIDTH = 4;
    parameter DATA_WIDTH = 1;
    input clk, rst, ena1, sop1, eop1, ena2;
    input [DATA_WIDTH-1:0] dat1;
    output dav1, err1, dav2, sop2, eop2, err2;
    output [DATA_WIDTH-1:0] dat2;
    assign dav1 = 1'b0;
    assign err1 = 1'b0;
    assign dav2 = 1'b0;
    assign sop2 = 1'b0;
    assign eop2 = 1'b0;
    assign err2 = 1'b0;
    assign dat2 = 0;
endmodule
