// Behavioural stand-ins for the adder cells of the FIR cell library.
//
// Contract (what the generated netlists rely on; nothing more is modelled):
// - Two-input adders (sadd*): signed inputs ain, bin of IN_WIDTH bits,
//   result res of IN_WIDTH+1 bits, res = ain + bin (sign-extended).
// - Three-input adders (tsadd*): ain, bin, cin of IN_WIDTH bits, res of
//   IN_WIDTH+2 bits, res = ain + bin + cin.
// - Latency: PIPE_DEPTH clock cycles (0: combinational).  Cells whose name
//   ends in "_cen" advance their pipeline only on a clock with gclk_en high;
//   the others on every clock.
// - The "_c" cells are combinational whatever PIPE_DEPTH says (the MCV
//   latency counts no clock for the first adder level of its structures 6
//   and 8).  The other variants (_lpm, _reg_top) differ only in how the
//   library builds them, so they share one model here.

// The register chains of every cell model: D registers (none: a wire)
// advancing on a clock with en high, cleared while rst is 1; the same
// without a reset; and WHOLE of them on en & enable, then FINE on en.
module fir_mcv_reg #(parameter W = 1, parameter D = 1) (
    input clk, input rst, input en, input [W-1:0] d, output [W-1:0] q);
    generate
        if (D <= 0) begin : comb
            assign q = d;
        end else begin : regs
            // One vector, the newest word lowest: verilator refuses
            // non-blocking writes to an array inside a loop.
            reg [W*D-1:0] stage = {W*D{1'b0}};
            always @(posedge clk)
                if (rst === 1'b1)
                    stage <= {W*D{1'b0}};
                else if (en)
                    stage <= (stage << W) | d;
            assign q = stage[W*D-1 -: W];
        end
    endgenerate
endmodule

module fir_adder_pipe #(parameter W = 1, parameter D = 1) (
    input clk, input en, input [W-1:0] d, output [W-1:0] q);
    fir_mcv_reg #(W, D) chain(clk, 1'b0, en, d, q);
endmodule

module fir_mcv_trig #(parameter W = 1, parameter WHOLE = 1, parameter FINE = 1) (
    input clk, input rst, input en, input enable, input [W-1:0] d, output [W-1:0] q);
    wire [W-1:0] mid;
    fir_mcv_reg #(W, WHOLE) whole(clk, rst, en & enable, d, mid);
    fir_mcv_reg #(W, FINE) fine(clk, rst, en, mid, q);
endmodule

module fir_sadd2 #(parameter IN_WIDTH = 8, parameter PIPE_DEPTH = 1) (
    input clk, input en, input [IN_WIDTH-1:0] ain, input [IN_WIDTH-1:0] bin,
    output [IN_WIDTH:0] res);
    wire [IN_WIDTH:0] sum = {ain[IN_WIDTH-1], ain} + {bin[IN_WIDTH-1], bin};
    fir_adder_pipe #(.W(IN_WIDTH+1), .D(PIPE_DEPTH)) p (.clk(clk), .en(en), .d(sum), .q(res));
endmodule

module fir_sadd3 #(parameter IN_WIDTH = 8, parameter PIPE_DEPTH = 1) (
    input clk, input en, input [IN_WIDTH-1:0] ain, input [IN_WIDTH-1:0] bin,
    input [IN_WIDTH-1:0] cin, output [IN_WIDTH+1:0] res);
    wire [IN_WIDTH+1:0] sum = {{2{ain[IN_WIDTH-1]}}, ain} + {{2{bin[IN_WIDTH-1]}}, bin}
                              + {{2{cin[IN_WIDTH-1]}}, cin};
    fir_adder_pipe #(.W(IN_WIDTH+2), .D(PIPE_DEPTH)) p (.clk(clk), .en(en), .d(sum), .q(res));
endmodule

`define FIR_SADD_CEN(name) \
module name #(parameter IN_WIDTH = 8, parameter PIPE_DEPTH = 1) ( \
    input clk, input gclk_en, input [IN_WIDTH-1:0] ain, input [IN_WIDTH-1:0] bin, \
    output [IN_WIDTH:0] res); \
    fir_sadd2 #(.IN_WIDTH(IN_WIDTH), .PIPE_DEPTH(PIPE_DEPTH)) a (.clk(clk), .en(gclk_en), \
        .ain(ain), .bin(bin), .res(res)); \
endmodule

`define FIR_SADD(name) \
module name #(parameter IN_WIDTH = 8, parameter PIPE_DEPTH = 1) ( \
    input clk, input [IN_WIDTH-1:0] ain, input [IN_WIDTH-1:0] bin, output [IN_WIDTH:0] res); \
    fir_sadd2 #(.IN_WIDTH(IN_WIDTH), .PIPE_DEPTH(PIPE_DEPTH)) a (.clk(clk), .en(1'b1), \
        .ain(ain), .bin(bin), .res(res)); \
endmodule

`define FIR_TSADD_CEN(name) \
module name #(parameter IN_WIDTH = 8, parameter PIPE_DEPTH = 1) ( \
    input clk, input gclk_en, input [IN_WIDTH-1:0] ain, input [IN_WIDTH-1:0] bin, \
    input [IN_WIDTH-1:0] cin, output [IN_WIDTH+1:0] res); \
    fir_sadd3 #(.IN_WIDTH(IN_WIDTH), .PIPE_DEPTH(PIPE_DEPTH)) a (.clk(clk), .en(gclk_en), \
        .ain(ain), .bin(bin), .cin(cin), .res(res)); \
endmodule

`FIR_SADD_CEN(sadd_cen)
`FIR_SADD_CEN(sadd_lpm_cen)
`FIR_SADD_CEN(sadd_reg_top_cen)
`FIR_SADD_CEN(sadd_lpm_reg_top_cen)
`FIR_SADD(sadd)
`FIR_SADD(sadd_lpm)
`FIR_TSADD_CEN(tsadd_cen)
`FIR_TSADD_CEN(tsadd_lpm_cen)
`FIR_TSADD_CEN(tsadd_reg_top_cen)
`FIR_TSADD_CEN(tsadd_lpm_reg_top_cen)

module sadd_c_cen #(parameter IN_WIDTH = 8, parameter PIPE_DEPTH = 0) (
    input clk, input gclk_en, input [IN_WIDTH-1:0] ain, input [IN_WIDTH-1:0] bin, output [IN_WIDTH:0] res);
    fir_sadd2 #(.IN_WIDTH(IN_WIDTH), .PIPE_DEPTH(0)) a (.clk(clk), .en(gclk_en), .ain(ain), .bin(bin), .res(res));
endmodule

module tsadd_c_cen #(parameter IN_WIDTH = 8, parameter PIPE_DEPTH = 0) (
    input clk, input gclk_en, input [IN_WIDTH-1:0] ain, input [IN_WIDTH-1:0] bin,
    input [IN_WIDTH-1:0] cin, output [IN_WIDTH+1:0] res);
    fir_sadd3 #(.IN_WIDTH(IN_WIDTH), .PIPE_DEPTH(0)) a (.clk(clk), .en(gclk_en), .ain(ain), .bin(bin), .cin(cin),
        .res(res));
endmodule
