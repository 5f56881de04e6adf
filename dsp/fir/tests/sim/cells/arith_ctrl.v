// Stand-ins for the DA arithmetic, pre-adder and control cells of the FIR
// cell library.
//
// - mac_tl: DATA_WIDTH-bit register, loads on every clock (no enable).
// - uadd / ssub / u2ssub (and "_cen"): pre-adders with IN_WIDTH-bit inputs
//   and an IN_WIDTH+1-bit result after PIPE_DEPTH clocks: unsigned sum,
//   signed difference, difference of two unsigned values.
// - par_ctrl: paces the parallel datapath.  rdy_to_ld is 1 out of reset
//   and announces a load for the next enabled clock; rdy_int (a sample
//   loads) is 1 from the second enabled clock on, so a source that
//   registers its sample on the announcing clock has it on data_in when
//   it is taken.  Reading written down once and required of every
//   configuration: the result of the sample loaded on the k-th load is on
//   fir_result right after load k + REG_LEN, and done is high after every
//   load from the (REG_LEN+1)-th on (until the next clock).  input_ch_id
//   counts the loaded samples modulo NUM_CH, output_ch_id the delivered
//   results.
// - ser_ctrl_cen: paces the serial datapath with a down counter d of the
//   enabled clocks, 1 mod REG_LEN out of reset, reloading REG_LEN-1
//   after 0.  Reading written down once and required of every
//   configuration: a sample loads (pre_rdy, tdl_ld) on the enabled clock
//   with d == 0, and rdy_to_ld announces it on the enabled clock before
//   (d == 1 mod REG_LEN), so a source that registers its sample on the
//   announcing clock has it on data_in when it is taken (and rdy_to_ld
//   stays high over the disabled clocks up to the load); the
//   accumulator restarts (sa_rst_out) at d == RST_DLY and subtracts
//   (ser_inv_out) at d == INV_DLY; the result is captured (done_int) at
//   d == DONE_DLY+1 mod REG_LEN.  The first DONE_HLD-2 captures (one more
//   when DONE_DLY == REG_LEN-1, and one more when the first clock out of
//   reset, ahead of the first load, captures) precede the first whole
//   result; from then on done is high after every capturing clock (until
//   the next clock).
// - scale_accum*, ser_shft*, scale_shft_comb*: the serial shift-
//   accumulator (restart or add the halved sum, negated input on inv),
//   the shift register of the bits it drops, and their combined result.
// The reload cells are in reload_cells.v.

module mac_tl (clk, data_in, data_out);
    parameter DATA_WIDTH = 1;
    input clk;
    input [DATA_WIDTH-1:0] data_in;
    output reg [DATA_WIDTH-1:0] data_out = 0;
    always @(posedge clk) data_out <= data_in;
endmodule

module fir_preadd #(parameter IN_WIDTH = 8, parameter PIPE_DEPTH = 1, parameter OP = 0) (
    input clk, input en, input [IN_WIDTH-1:0] ain, input [IN_WIDTH-1:0] bin, output [IN_WIDTH:0] res);
    // OP 0: unsigned sum, 1: signed difference, 2: unsigned difference.
    wire [IN_WIDTH:0] v = OP == 0 ? {1'b0, ain} + {1'b0, bin}
                        : OP == 1 ? {ain[IN_WIDTH-1], ain} - {bin[IN_WIDTH-1], bin}
                        : {1'b0, ain} - {1'b0, bin};
    fir_adder_pipe #(.W(IN_WIDTH+1), .D(PIPE_DEPTH)) p (.clk(clk), .en(en), .d(v), .q(res));
endmodule

`define FIR_PREADD(name, op) \
module name #(parameter IN_WIDTH = 8, parameter PIPE_DEPTH = 1) ( \
    input clk, input [IN_WIDTH-1:0] ain, input [IN_WIDTH-1:0] bin, output [IN_WIDTH:0] res); \
    fir_preadd #(IN_WIDTH, PIPE_DEPTH, op) a (clk, 1'b1, ain, bin, res); \
endmodule \
module name``_cen #(parameter IN_WIDTH = 8, parameter PIPE_DEPTH = 1) ( \
    input clk, input gclk_en, input [IN_WIDTH-1:0] ain, input [IN_WIDTH-1:0] bin, output [IN_WIDTH:0] res); \
    fir_preadd #(IN_WIDTH, PIPE_DEPTH, op) a (clk, gclk_en, ain, bin, res); \
endmodule

`FIR_PREADD(uadd, 0)
`FIR_PREADD(ssub, 1)
`FIR_PREADD(u2ssub, 2)

module par_ctrl (rst, clk, clk_en, done, rdy_int, input_ch_id, output_ch_id, rdy_to_ld);
    parameter REG_LEN = 1;
    parameter REG_BIT = 1;
    parameter CH_WIDTH = 0;
    parameter NUM_CH = 1;
    localparam CW = CH_WIDTH > 0 ? CH_WIDTH : 1;
    input rst, clk, clk_en;
    output done, rdy_int, rdy_to_ld;
    output [CW-1:0] input_ch_id, output_ch_id;
    reg [REG_LEN:0] full = 0;
    reg done_r = 0, started = 0;
    reg [CW-1:0] in_ch = 0, out_ch = 0;
    always @(posedge clk)
        if (rst) begin
            full <= 0;
            done_r <= 0;
            started <= 0;
            in_ch <= 0;
            out_ch <= 0;
        end else begin
            done_r <= clk_en & full[REG_LEN-1];
            if (done_r)
                out_ch <= out_ch + 1 == NUM_CH ? 0 : out_ch + 1;
            if (clk_en) begin
                started <= 1;
                full <= {full[REG_LEN-1:0], rdy_int};
                if (rdy_int)
                    in_ch <= in_ch + 1 == NUM_CH ? 0 : in_ch + 1;
            end
        end
    assign done = done_r;
    // The first enabled clock only announces the first load.
    assign rdy_int = ~rst & started;
    assign rdy_to_ld = ~rst;
    assign input_ch_id = in_ch;
    assign output_ch_id = out_ch;
endmodule

`define FIR_SCALE_ACCUM(EN) \
    parameter WIDTH_A = 1; \
    input clk, rst, inv; \
    input [WIDTH_A-1:0] ain; \
    output reg [WIDTH_A:0] accum_out = 0; \
    always @(posedge clk) if (EN) \
        accum_out <= rst ? (inv ? -{ain[WIDTH_A-1], ain} : {ain[WIDTH_A-1], ain}) \
                         : {accum_out[WIDTH_A], accum_out[WIDTH_A:1]} + (inv ? -{ain[WIDTH_A-1], ain} : {ain[WIDTH_A-1], ain});

module scale_accum (clk, rst, inv, ain, accum_out);
    `FIR_SCALE_ACCUM(1'b1)
endmodule

module scale_accum_cen (gclk_en, clk, rst, inv, ain, accum_out);
    input gclk_en;
    `FIR_SCALE_ACCUM(gclk_en)
endmodule

`define FIR_SER_SHFT(EN) \
    parameter SHIFT_WIDTH = 1; \
    input clk, rst, ain; \
    output reg [SHIFT_WIDTH-1:0] shft_out = 0; \
    always @(posedge clk) if (EN) shft_out <= rst ? 0 : {ain, shft_out} >> 1;

module ser_shft (clk, rst, ain, shft_out);
    `FIR_SER_SHFT(1'b1)
endmodule

module ser_shft_cen (gclk_en, clk, rst, ain, shft_out);
    input gclk_en;
    `FIR_SER_SHFT(gclk_en)
endmodule

`define FIR_SHFT_COMB(EN) \
    parameter WIDTH_ACCM = 1; \
    parameter WIDTH_SHFT = 1; \
    parameter WIDTH_RES = 2; \
    input clk, ce; \
    input [WIDTH_ACCM-1:0] accum; \
    input [WIDTH_SHFT-1:0] shft; \
    output reg [WIDTH_RES-1:0] res = 0; \
    always @(posedge clk) if (EN && ce) res <= {accum, shft};

module scale_shft_comb (clk, ce, accum, shft, res);
    `FIR_SHFT_COMB(1'b1)
endmodule

module scale_shft_comb_cen (gclk_en, clk, ce, accum, shft, res);
    input gclk_en;
    `FIR_SHFT_COMB(gclk_en)
endmodule

module ser_ctrl_cen (rst, clk, clk_en, rdy_to_ld, sym_rst, pre_rdy, data_ld, sa_rst_out, ser_inv_out,
                     input_ch_id, output_ch_id, tdl_ld, done_int, done);
    parameter REG_LEN = 1;
    parameter PIPE_DLY = 0;
    parameter RST_DLY = 0;
    parameter INV_DLY = 0;
    parameter DONE_DLY = 0;
    parameter DONE_HLD = 1;
    parameter DONE_CNT_BIT = 1;
    parameter CH_WIDTH = 0;
    parameter NUM_CH = 1;
    localparam CW = CH_WIDTH > 0 ? CH_WIDTH : 1;
    // Captures before the first one that holds a whole result.
    localparam ANN = 1 % REG_LEN;
    localparam FIRST = DONE_HLD - 2 + (DONE_DLY == REG_LEN - 1 ? 1 : 0) + ((DONE_DLY + 1) % REG_LEN == ANN ? 1 : 0);
    input rst, clk, clk_en;
    output rdy_to_ld, sym_rst, pre_rdy, data_ld, sa_rst_out, ser_inv_out, tdl_ld, done_int, done;
    output [CW-1:0] input_ch_id, output_ch_id;
    reg [15:0] d = ANN;
    reg [15:0] caps = 0;
    reg done_r = 0;
    reg [CW-1:0] in_ch = 0, out_ch = 0;
    always @(posedge clk)
        if (rst) begin
            d <= ANN;
            caps <= 0;
            done_r <= 0;
            in_ch <= 0;
            out_ch <= 0;
        end else begin
            done_r <= clk_en & done_int & caps >= FIRST;
            if (done_r)
                out_ch <= out_ch + 1 == NUM_CH ? 0 : out_ch + 1;
            if (clk_en) begin
                d <= d == 0 ? REG_LEN - 1 : d - 1;
                if (done_int && caps < FIRST)
                    caps <= caps + 1;
                if (d == 0)
                    in_ch <= in_ch + 1 == NUM_CH ? 0 : in_ch + 1;
            end
        end
    assign pre_rdy = ~rst && d == 0;
    // An announced load stays announced over a gap until it is taken.
    assign rdy_to_ld = ~rst && (d == ANN || (pre_rdy && !clk_en));
    assign tdl_ld = pre_rdy;
    assign sym_rst = pre_rdy;
    assign data_ld = clk_en;
    assign sa_rst_out = d == RST_DLY;
    assign ser_inv_out = d == INV_DLY;
    assign done_int = d == (DONE_DLY + 1) % REG_LEN;
    assign done = done_r;
    assign input_ch_id = in_ch;
    assign output_ch_id = out_ch;
endmodule
