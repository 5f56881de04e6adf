// Models of the coefficient reload write paths of the cores.
//
// DA cores.  A reload streams the LUT words of the reload file, in file order, on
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
// - mr_upc_reload_wr: that phase, counted by the multi-rate wrapper on
//   the reload clock: cen counts the words of one phase modulo SIZE, and
//   the phase (0 after rst, modulo 2^OUT_WIDTH) advances as the count
//   wraps.  A DA core delays it by three clocks (delay_mul_cen) and
//   writes a word two clocks after it entered, so the first word of each
//   phase lands in the phase before: word 0 of partition 0, the empty
//   sum, 0 in every phase.  An MCV wrapper counts coef_we delayed by
//   three clocks, which lines each phase up with its memory writes.
// - delay_mul_cen: STORE_CELL / IN_WIDTH registers of IN_WIDTH bits in a
//   row, advancing with gclk_en and cleared while rst is 1: the delay of
//   a reload's set address (three registers) and of the MCV cores' set
//   selection.
//
// MCV cores with coefficient memories.  The bench streams the reload
// file on coef_in, one word per reload clock: coef_we rises two clocks
// before the first word and falls after the clock of the last.  The file
// holds one block per memory address, the M coefficients of one cycle in
// unit order, SUB_CNT (q) to a memory word, memory 0 first; a last,
// partly filled memory's group starts with its pad words.  The cells
// bind rst to coef_we: they hold their start state while coef_we is low
// (a reset while it is high would hold them for the whole reload).
// - shift_in: packs the words, each entering at the top and moving down,
//   so after q words the first lies in the low bits and a group's pad
//   words sit below its coefficients, where the memory keeps its empty
//   slots.
// - wr_en_gen: counts the clocks of a reload and writes group g (memory
//   g mod SHIFT_WIDTH, enabled by shift_out bit SHIFT_WIDTH-1-that) on
//   the clock after its last word entered the packer: clock (g+1)*q+2,
//   counting from 0 at the rise of coef_we.  The enables are registered,
//   so the last write falls on the clock after coef_we, before the cells
//   return to their start state.  addr_inc marks the write of a block's
//   last memory.  done is not needed: the stream ends the reload.
// - addr_cnt_dn, addr_cnt_dn_poly: the write address, STARTER at the
//   start and counting down modulo NUM_DATA after every clock with
//   enable, so block i goes to address STARTER - i: the memories read
//   cycle i's coefficients there.  An interpolator's phases are the set
//   address (coef_set_in, counted by its wrapper); each phase's blocks
//   wrap round the same addresses.  cnt_done is high on address 0.
//   A decimator's (IS_DECI 1) counts up instead: its reload file holds
//   the blocks in address order, as its memory files do.
// - decoder_we, mr_decoder_we_wr: the write enable of the logic-cell
//   stores of set data_in while we is high, combinational: the bench's
//   coefficient word and coef_we change on the same clock.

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

module mr_upc_reload_wr (clk, rst, cen, cnt_out);
    parameter SIZE = 2;
    parameter CNT_WIDTH = 1;
    parameter OUT_WIDTH = 1;
    input clk, rst, cen;
    output reg [OUT_WIDTH-1:0] cnt_out = 0;
    integer cnt = 0;
    always @(posedge clk)
        if (rst === 1'b1) begin
            cnt <= 0;
            cnt_out <= 0;
        end else if (cen) begin
            cnt <= cnt + 1 >= SIZE ? 0 : cnt + 1;
            if (cnt + 1 >= SIZE)
                cnt_out <= cnt_out + 1;
        end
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

module shift_in (clk, rst, load, data_in, data_out);
    parameter IN_WIDTH = 1;
    parameter OUT_WIDTH = 2;
    input clk, rst, load;
    input [IN_WIDTH-1:0] data_in;
    output reg [OUT_WIDTH-1:0] data_out = 0;
    always @(posedge clk)
        if (rst !== 1'b1)
            data_out <= 0;
        else if (load)
            data_out <= {data_in, data_out} >> IN_WIDTH;
endmodule

module wr_en_gen (clk, rst, done, shift_out, addr_inc);
    parameter SHIFT_WIDTH = 1;
    parameter SUB_CNT = 1;
    parameter FULL_CNT = 1;
    parameter SUB_ADDR = 1;
    parameter FULL_ADDR = 1;
    input clk, rst, done;
    output reg [SHIFT_WIDTH-1:0] shift_out = 0;
    output reg addr_inc = 0;
    integer c = 0, m;  // c: clocks of this reload before the current one
    always @(posedge clk)
        if (rst !== 1'b1) begin
            c <= 0;
            shift_out <= 0;
            addr_inc <= 0;
        end else begin
            c <= c + 1;
            // Clock c+1 writes when c-1 is a positive multiple of q.
            if (c - 1 >= SUB_CNT && (c - 1) % SUB_CNT == 0) begin
                m = ((c - 1) / SUB_CNT - 1) % SHIFT_WIDTH;
                shift_out <= 1 << (SHIFT_WIDTH - 1 - m);
                addr_inc <= m == SHIFT_WIDTH - 1;
            end else begin
                shift_out <= 0;
                addr_inc <= 0;
            end
        end
endmodule

`define FIR_ADDR_CNT_DN(name) \
module name (clk, rst, cnt_out, cnt_done, enable); \
    parameter NUM_DATA = 1; \
    parameter DATA_ADDR_WIDTH = 1; \
    parameter IS_DECI = 0; \
    parameter POLY_FACTOR = 1; \
    parameter POLY_WIDTH = 1; \
    parameter STARTER = 0; \
    input clk, rst, enable; \
    output reg [DATA_ADDR_WIDTH-1:0] cnt_out = STARTER; \
    output cnt_done; \
    always @(posedge clk) \
        if (rst !== 1'b1) \
            cnt_out <= STARTER; \
        else if (enable && IS_DECI == 1) \
            cnt_out <= cnt_out == NUM_DATA - 1 ? 0 : cnt_out + 1; \
        else if (enable) \
            cnt_out <= cnt_out == 0 ? NUM_DATA - 1 : cnt_out - 1; \
    assign cnt_done = cnt_out == 0; \
endmodule

`FIR_ADDR_CNT_DN(addr_cnt_dn)
`FIR_ADDR_CNT_DN(addr_cnt_dn_poly)

`define FIR_DECODER_WE(name) \
module name (clk, rst, we, clk_en, data_in, en_out); \
    parameter DATA_ADDR_WIDTH = 1; \
    parameter OUT_WIDTH = 2; \
    input clk, rst, we, clk_en; \
    input [DATA_ADDR_WIDTH-1:0] data_in; \
    output [OUT_WIDTH-1:0] en_out; \
    assign en_out = we ? {{(OUT_WIDTH-1){1'b0}}, 1'b1} << data_in : {OUT_WIDTH{1'b0}}; \
endmodule

`FIR_DECODER_WE(decoder_we)
`FIR_DECODER_WE(mr_decoder_we_wr)
