// Models of the coefficient reload write path of the DA cores.
//
// A reload streams the LUT words of the reload file, in file order, on
// coef_in while coef_we is high (on the reload clock).  The word that
// enters on a clock reaches the memories' data port two clocks later:
// one clock in the bench's or the converter's register, one in the
// memory's write register.  The cells line address and write enables up
// with that lag:
// - addr_cnt_up: write-address counter, STARTER out of reset (and after
//   rst when that port is bound), counting modulo NUM_DATA on every
//   clock with enable; STARTER = NUM_DATA-2 puts address 0 under the
//   first word.  cnt_done is high while enabled on the last address.
// - ser_shift: one-hot selection of the memory being written, rotating
//   one bit down on every clock with shift_trig.  It starts on bit 0:
//   the counter passes its last address once as it leaves STARTER, which
//   moves the selection to bit SHIFT_WIDTH-1 (partition 0) just before
//   the first word; the two early writes land in words that the end of
//   the stream writes again.  The selection is gated
//   by enable delayed one clock, the lag of the data behind coef_we, so
//   the clock after the last word writes nothing.
// - coef_in_conv: registers the reload word and its two's-complement
//   negation (the sign-bit LUTs of the parallel core hold negated sums).
// - mr_ser_shift_wr: the selection of a polyphase core, which a reload
//   rewrites phase by phase.  Each phase streams the same G tables as a
//   single-rate reload, so the selection rotates as ser_shift's does and
//   is back on partition 0 at the start of every phase; the phase itself
//   is the set part of the write address, kept by the wrapper.
// - delay_mul_cen: STORE_CELL / IN_WIDTH registers of IN_WIDTH bits in a
//   row, advancing with gclk_en and cleared while rst is 1: the delay of
//   a reload's set address (three registers) and of the MCV cores' set
//   selection.

module addr_cnt_up (clk, rst, cnt_out, cnt_done, enable);
    parameter NUM_DATA = 2;
    parameter DATA_ADDR_WIDTH = 1;
    parameter STARTER = 0;
    input clk, rst, enable;
    output reg [DATA_ADDR_WIDTH-1:0] cnt_out = STARTER;
    output cnt_done;
    always @(posedge clk)
        if (rst === 1'b1)
            cnt_out <= STARTER;
        else if (enable)
            cnt_out <= cnt_out == NUM_DATA - 1 ? 0 : cnt_out + 1;
    assign cnt_done = enable && cnt_out == NUM_DATA - 1;
endmodule

module ser_shift (clk, shift_out, shift_trig, enable);
    parameter SHIFT_WIDTH = 1;
    input clk, shift_trig, enable;
    output [SHIFT_WIDTH-1:0] shift_out;
    reg [SHIFT_WIDTH-1:0] sel = 1;
    reg en_d = 0;
    always @(posedge clk) begin
        en_d <= enable;
        if (shift_trig)
            sel <= {sel[0], sel} >> 1;
    end
    assign shift_out = en_d ? sel : {SHIFT_WIDTH{1'b0}};
endmodule

module coef_in_conv (clk, coef_in, coef_in_dly, coef_in_inv);
    parameter COEF_WIDTH = 1;
    input clk;
    input [COEF_WIDTH-1:0] coef_in;
    output reg [COEF_WIDTH-1:0] coef_in_dly = 0, coef_in_inv = 0;
    always @(posedge clk) begin
        coef_in_dly <= coef_in;
        coef_in_inv <= -coef_in;
    end
endmodule

module mr_ser_shift_wr (clk, shift_out, shift_trig, enable);
    parameter SHIFT_WIDTH = 1;
    parameter OUT_WIDTH = 1;
    parameter POLY_FACT = 1;
    parameter POLY_WIDTH = 1;
    input clk, shift_trig, enable;
    output [OUT_WIDTH-1:0] shift_out;
    ser_shift #(OUT_WIDTH) s (clk, shift_out, shift_trig, enable);
endmodule

module delay_mul_cen (clk, rst, gclk_en, data_in, data_out);
    parameter IN_WIDTH = 1;
    parameter STORE_CELL = 1;
    localparam D = STORE_CELL / IN_WIDTH;
    input clk, rst, gclk_en;
    input [IN_WIDTH-1:0] data_in;
    output [IN_WIDTH-1:0] data_out;
    reg [IN_WIDTH-1:0] stage [0:D-1];
    integer i;
    initial for (i = 0; i < D; i = i + 1) stage[i] = 0;
    always @(posedge clk)
        if (rst === 1'b1) begin
            for (i = 0; i < D; i = i + 1) stage[i] <= 0;
        end else if (gclk_en) begin
            stage[0] <= data_in;
            for (i = 1; i < D; i = i + 1) stage[i] <= stage[i-1];
        end
    assign data_out = stage[D-1];
endmodule
