// Stand-ins for the cells that only MCV decimators use.
//
// Timing contract of the decimating control (mcv_ctrl_deci, n = REG_LEN
// cycles a sample and F = DECI_FACT; scv_ctrl_deci, n = 1 and
// F = REG_LEN): an output period is L = n * F enabled clocks, counted from
// the second enabled clock after reset, when the coefficient stores read
// their first word (cycle 0, as for every MCV store).  Samples load
// (rdy_int, the input multiplexer taking data_in) on every n-th enabled
// clock from the fourth after reset on, so that a block of F samples
// meets the F phases of the stores in order; rdy_to_ld announces each
// load on the enabled clock before and stays high over a gap up to it.
// The result register loads PIPE_DLY + 1 enabled clocks after cycle 0 of
// each period (done_int on that clock), the accumulator restarts
// (acc_rst_out) L - 1 clocks before, and done is high the clock after
// done_int's enabled clock, from the first period that holds a whole
// block of samples on.  rev_copy is high on period clock 3 mod L, the
// clock before the folded half's blocks of L words start (3 + n with
// IS_ODD 1 and n > 1: an odd-length fold of several cycles takes its
// blocks one sample later); then sym_odd_shd is high on clock 2 + n, the
// clock before the middle tap's slot, and mch_shift on the n clocks from
// clock 3 on, which mark the words of a block that come from the same
// channel's next block.  input_ch_id counts blocks of F loads and
// output_ch_id the results, modulo NUM_CH.  data_ld is always high.
// coef_ld is high on the enabled clock before cycle 0 (period clock
// L - 1, or the first enabled clock after reset), as for the other MCV
// controls: a reload of logic-cell stores starting there writes its first
// word in cycle 0.
//
// The folded half of a symmetric decimator reverses the stream in blocks
// of L words, each block read out newest first while the next comes in:
// - msft_data_reseq: the block of the words up to the enabled clock with
//   copy (that clock's data_in the newest), read out from the next clock
//   on.  With IS_ODD 1 the block is one word newer: its newest word is
//   data_in of the first read clock itself, and data_out gives 0 in its
//   place (the middle tap is not added twice), data_out_dd the word.
// - msft_mem_reseq (and _pfx): a LENGTH-word memory written at an address
//   counting down from WRITE_ST and read at one counting up from READ_ST,
//   the read word reaching data_out two clocks later (the memory's read
//   and output registers).  Both addresses step on every enabled clock
//   and are WRITE_ST and READ_ST in cycle 0.
// - delay_mux: data_out_delay is data_in LENGTH enabled clocks late;
//   data_out_mux the same but 0 on the enabled clock after one with sel
//   (the middle tap's slot of an odd-length fold).
// - delay_mux_mch_odd (odd length, NUM_CH channels of CYCLE-word blocks):
//   the same, except that the first word of a block (the enabled clock
//   after sel), which is the same channel's word of its next block,
//   comes LENGTH words late, the others LENGTH + (NUM_CH - 1) * CYCLE.
// - delay_mux_mch_odd_mcv: the same for several cycles, the words from
//   the next block being those of the enabled clocks after mch_shift.

// The re-sequencing memory (see above); a word read in the clock it is
// written gives the word written there before.
`define FIR_MCV_RESEQ_MEM(name) \
module name (rst, clk, clk_en, we, data_in, data_out); \
    parameter WIDTH = 1; \
    parameter LENGTH = 1; \
    parameter ADDR_WIDTH = 1; \
    parameter WRITE_ST = 3; \
    parameter READ_ST = 3; \
    parameter MEM_CORE = "AUTO"; \
    parameter INIT_FILE = ""; \
    input rst, clk, clk_en, we; \
    input [WIDTH-1:0] data_in; \
    output [WIDTH-1:0] data_out; \
    reg [WIDTH-1:0] mem [0:LENGTH-1]; \
    reg [WIDTH-1:0] q1 = 0, q2 = 0; \
    /* WRITE_ST and READ_ST are the addresses of cycle 0. */ \
    localparam W0 = ((WRITE_ST + 1) % LENGTH + LENGTH) % LENGTH; \
    localparam R0 = ((READ_ST - 1) % LENGTH + LENGTH) % LENGTH; \
    integer wa, ra, i; \
    initial begin \
        wa = W0; \
        ra = R0; \
        for (i = 0; i < LENGTH; i = i + 1) mem[i] = 0; \
    end \
    always @(posedge clk) \
        if (rst === 1'b1) begin \
            wa <= W0; \
            ra <= R0; \
            q1 <= 0; q2 <= 0; \
        end else if (clk_en & we) begin \
            mem[wa] <= data_in; \
            q1 <= mem[ra]; \
            q2 <= q1; \
            wa <= wa == 0 ? LENGTH - 1 : wa - 1; \
            ra <= ra + 1 == LENGTH ? 0 : ra + 1; \
        end \
    assign data_out = q2; \
    fir_init_file_check #(INIT_FILE) init(); \
endmodule

`FIR_MCV_RESEQ_MEM(msft_mem_reseq)
`FIR_MCV_RESEQ_MEM(msft_mem_reseq_pfx)

module msft_data_reseq (rst, clk, clk_en, we, copy, data_in, data_out, data_out_dd);
    parameter WIDTH = 1;
    parameter LENGTH = 1;
    parameter DELAY = 0;
    parameter IS_ODD = 0;
    input rst, clk, clk_en, we, copy;
    input [WIDTH-1:0] data_in;
    output [WIDTH-1:0] data_out, data_out_dd;
    // sr: the last LENGTH words in, the newest lowest; blk: the block
    // copied out, read newest first.  Vectors, not arrays: verilator
    // refuses non-blocking writes to an array inside a loop it does not
    // unroll.
    reg [WIDTH*LENGTH-1:0] sr = 0, blk = 0;
    wire [WIDTH*LENGTH-1:0] sr_nx = (sr << WIDTH) | data_in;
    integer idx = 0;
    always @(posedge clk)
        if (rst === 1'b1) begin
            idx <= 0;
            sr <= 0;
            blk <= 0;
        end else if (clk_en & we) begin
            sr <= sr_nx;
            if (copy) begin
                blk <= sr_nx;
                idx <= 0;
            end else if (idx < LENGTH - 1)
                idx <= idx + 1;
        end
    // Odd length: the block is one word newer, its newest word the one
    // coming in; data_out gives the middle tap's partner as 0.
    wire [WIDTH-1:0] word = blk[WIDTH*idx +: WIDTH];
    wire [WIDTH-1:0] odd_word = idx == 0 ? data_in : blk[WIDTH*(idx - 1) +: WIDTH];
    assign data_out_dd = IS_ODD ? odd_word : word;
    assign data_out = IS_ODD ? (idx == 0 ? {WIDTH{1'b0}} : odd_word) : word;
endmodule

`define FIR_MCV_DELAY_MUX_BODY \
    parameter WIDTH = 1; \
    parameter LENGTH = 1; \
    parameter CYCLE = 1; \
    parameter NUM_CH = 1; \
    input rst, clk, clk_en, we, sel; \
    input [WIDTH-1:0] data_in; \
    output [WIDTH-1:0] data_out_mux, data_out_delay; \
    wire [WIDTH-1:0] delayed; \
    reg first = 0; \
    fir_mcv_reg #(WIDTH, LENGTH) line(clk, rst, clk_en & we, data_in, delayed); \
    always @(posedge clk) \
        if (rst === 1'b1) first <= 0; \
        else if (clk_en & we) first <= sel; \
    assign data_out_delay = delayed; \
    assign data_out_mux = first ? {WIDTH{1'b0}} : delayed;

module delay_mux (rst, clk, clk_en, we, sel, data_in, data_out_mux, data_out_delay);
    `FIR_MCV_DELAY_MUX_BODY
endmodule

module delay_mux_mch_odd (rst, clk, clk_en, we, sel, data_in, data_out_mux, data_out_delay);
    parameter WIDTH = 1;
    parameter LENGTH = 1;
    parameter CYCLE = 1;
    parameter NUM_CH = 1;
    input rst, clk, clk_en, we, sel;
    input [WIDTH-1:0] data_in;
    output [WIDTH-1:0] data_out_mux, data_out_delay;
    // With one cycle the one word from the next block is the middle slot's.
    delay_mux_mch_odd_mcv #(WIDTH, LENGTH, CYCLE, NUM_CH) fold(rst, clk, clk_en, we, sel, sel, data_in,
        data_out_mux, data_out_delay);
endmodule

module delay_mux_mch_odd_mcv (rst, clk, clk_en, we, sel, mch_shift, data_in, data_out_mux, data_out_delay);
    parameter WIDTH = 1;
    parameter LENGTH = 1;
    parameter CYCLE = 1;
    parameter NUM_CH = 1;
    input rst, clk, clk_en, we, sel, mch_shift;
    input [WIDTH-1:0] data_in;
    output [WIDTH-1:0] data_out_mux, data_out_delay;
    wire [WIDTH-1:0] late, early;
    reg first = 0, near = 0;
    fir_mcv_reg #(WIDTH, LENGTH) next(clk, rst, clk_en & we, data_in, early);
    fir_mcv_reg #(WIDTH, LENGTH + (NUM_CH - 1) * CYCLE) line(clk, rst, clk_en & we, data_in, late);
    always @(posedge clk)
        if (rst === 1'b1) begin first <= 0; near <= 0; end
        else if (clk_en & we) begin first <= sel; near <= mch_shift; end
    wire [WIDTH-1:0] word = near ? early : late;
    assign data_out_delay = word;
    assign data_out_mux = first ? {WIDTH{1'b0}} : word;
endmodule

// The decimating control: ec counts the enabled clocks since reset, so
// cycle 0 of the stores is ec 1.
module fir_mcv_deci_ctrl #(parameter N = 1, parameter F = 1, parameter LAT = 1, parameter NUM_CH = 1,
    parameter CW = 1, parameter IS_ODD = 0) (input clk, input rst, input clk_en, output acc_rst_out, output done_int,
    output rdy_int, output done, output rdy_to_ld, output [CW-1:0] input_ch_id,
    output [CW-1:0] output_ch_id, output rev_copy, output sym_odd_shd, output mch_shift, output coef_ld);
    localparam L = N * F;
    // The first load, and the first result that holds a whole block.
    localparam LOAD0 = 4, DONE0 = 1 + LAT + 1 + L;
    integer ec;
    reg done_r;
    initial begin ec = 0; done_r = 0; end
    always @(posedge clk)
        if (rst === 1'b1) begin
            ec <= 0; done_r <= 0;
        end else begin
            done_r <= clk_en & done_int;
            // Past the start, ec keeps its phase modulo L.
            if (clk_en) ec <= ec < DONE0 + L ? ec + 1 : ec + 1 - L;
        end
    function loads(input integer e);
        loads = e >= LOAD0 && (e - LOAD0) % N == 0;
    endfunction
    wire [31:0] cnt = ec >= 1 ? (ec - 1) % L : 0;
    assign rdy_int = rst !== 1'b1 && loads(ec);
    // A load announced before a gap stays announced until it is taken.
    assign rdy_to_ld = rst !== 1'b1 && (loads(ec + 1) || (rdy_int && !clk_en));
    assign done_int = rst !== 1'b1 && ec >= DONE0 && cnt == (LAT + 1) % L;
    assign acc_rst_out = ec >= 1 && cnt == (LAT + 2) % L;
    // An odd-length fold of several cycles takes its blocks one sample
    // (N clocks) later; N clocks of mch_shift mark the words of a block
    // that come from the channel's next block, sym_odd_shd the clock
    // before the middle tap's slot.
    localparam COPY = 3 + (IS_ODD && N > 1 ? N : 0);
    assign rev_copy = ec >= 1 && cnt == COPY % L;
    assign coef_ld = rst !== 1'b1 && clk_en && (ec == 0 || cnt == L - 1);
    assign sym_odd_shd = ec >= 1 && cnt == (2 + N) % L;
    assign mch_shift = ec >= 1 && (cnt + L - 3 % L) % L < N;
    assign done = done_r;
    // A channel's samples come F at a time: input_ch_id counts blocks of F
    // loads, output_ch_id the results.
    wire [CW+15:0] load_no;
    wire [CW-1:0] unused;
    fir_mcv_chan #(NUM_CH * F, CW + 16) loads_seen(clk, rst, clk_en & rdy_int, 1'b0, load_no, );
    fir_mcv_chan #(NUM_CH, CW) results(clk, rst, 1'b0, done, unused, output_ch_id);
    assign input_ch_id = load_no / F;
endmodule

`define FIR_MCV_DECI_CTRL(name, n) \
module name (rst, clk, acc_rst_out, clk_en, done_int, rdy_int, rev_copy, data_ld, input_ch_id, output_ch_id, \
             sym_odd_shd, mch_shift, coef_ld, done, rdy_to_ld); \
    parameter REG_LEN = 1; \
    parameter DECI_FACT = 1; \
    parameter DECI_WIDTH = 1; \
    parameter PIPE_DLY = 1; \
    parameter PIPE_WIDTH = 1; \
    parameter IS_ODD = 0; \
    parameter IS_SYM = 0; \
    parameter SINGLE_COEF_SET = 1; \
    parameter NUM_CH = 1; \
    parameter CH_WIDTH = 1; \
    parameter DECI_FACTOR = 1; \
    localparam N = n; \
    localparam L = N == 1 ? REG_LEN : REG_LEN * DECI_FACT; \
    input rst, clk, clk_en; \
    output acc_rst_out, done_int, rdy_int, rev_copy, data_ld, sym_odd_shd, mch_shift, coef_ld, done, rdy_to_ld; \
    output [CH_WIDTH-1:0] input_ch_id, output_ch_id; \
    fir_mcv_deci_ctrl #(N, L / N, PIPE_DLY, NUM_CH, CH_WIDTH, IS_ODD) seq(clk, rst, clk_en, acc_rst_out, done_int, \
        rdy_int, done, rdy_to_ld, input_ch_id, output_ch_id, rev_copy, sym_odd_shd, mch_shift, coef_ld); \
    assign data_ld = 1'b1; \
endmodule

`FIR_MCV_DECI_CTRL(mcv_ctrl_deci, REG_LEN)
`FIR_MCV_DECI_CTRL(scv_ctrl_deci, 1)
