// Stand-ins for the cells of the FIR cell library that MCV cores use.
// The library is one: the cells MCV cores share with the other cores
// have one model each, tdl_da_lc, msft_mem, delay and delay_trig_cen in
// delay_lines.v, mac_tl, uadd_cen and ssub_cen in arith_ctrl.v.
//
// Timing contract (every register advances on a clock with its enables
// high and is cleared while rst is 1):
// - mcv_ctrl_nc, scv_ctrl: a cycle counter of REG_LEN enabled clocks,
//   started by the second enabled clock after reset.  rdy_int is high in
//   cycle 0, when the input multiplexer takes the new sample; rdy_to_ld
//   announces that load on the enabled clock before (the first enabled
//   clock after reset only announces), so a source that registers its
//   sample on the announcing clock has it on data_in when it is taken,
//   and stays high over the disabled clocks up to the load.
//   The result register loads LAT clocks after the sample was taken,
//   LAT = BASE_CYCLE * REG_LEN + PIPE_DLY, one more with NO_SYM 0 for the
//   pre-adder's clock (PIPE_DLY alone for scv_ctrl): done_int is high in
//   the clock before, acc_rst_out REG_LEN - 1 clocks earlier (the first
//   product of the sum), and done for the clock after done_int's enabled
//   clock, while fir_result holds the new value.
//   data_ld is always high.  input_ch_id counts the loads and
//   output_ch_id the done pulses, modulo NUM_CH.  coef_ld, the start of
//   a reload of logic-cell stores, is high on the enabled clock before
//   cycle 0: a source that raises coef_we on that clock writes its first
//   word in cycle 0, where the stores hold C<LENGTH-1>, and then one word
//   a clock (coefficients in logic cells reload while clk_en stays high).
//   With IS_INT 1 (an interpolating core, whose multi-rate wrapper
//   registers the stream) it is high one enabled clock earlier.
// - mux_2to1_cen: a register loading ain when sel, else bin.
//   mux_2to1_comb: the same without the register.  mr_mux_2to1_cen_wr
//   (interpolating cores): the same, but ain only on the first load of an
//   input sample (load with sel), which it also keeps; the other phases'
//   loads take the kept copy, since the source moves on after the first.
// - msft_data, msft_mem: LENGTH-word shift registers (data_out is the
//   oldest word).  tdl_da_lc, lc_store*: one register.
// - delay*, delay_mul*: STORE_CELL / IN_WIDTH registers.  delay_trig*:
//   WHOLE_DELAY registers that load when enable is high, then FINE_DELAY
//   registers.
// - msft_lt_32, msft_lt_128, msft (mcv_stores.v): constants C0..C<LENGTH-1>
//   read from the top down, one per enabled clock, C<LENGTH-1> in cycle 0
//   of the first load (the second enabled clock after reset),
//   combinationally.
// - msft_mem_coef, msft_mem_mcoef: memories loaded from INIT_FILE (Intel
//   HEX), read with two clocks of latency at an address that counts down
//   on enabled clocks, LENGTH - READ_ST on the first load's (the second
//   after reset); the set memory prefixes the address with coef_set.
// - mux_16: a register taking data_<sel>_in.
// - Multipliers: signed data_in * signed coef_in after PIPE clocks.
//   mac_tl: one register.  maccum_cen: accum_out = (rst ? 0 : sum) + ain,
//   sum loading accum_out every clock.
// - sadd/ssub/uadd_cen: a + b, a - b (signed), a + b (unsigned) after
//   PIPE_DEPTH clocks.
// The reload cells (shift_in, addr_cnt_dn*, wr_en_gen, decoder_we*) and
// delay_mul_cen are in reload_cells.v.

// The clock counter of the control cells.  The first enabled clock after
// reset only announces (ann) the first load; from the second on, cnt
// counts the enabled clocks modulo N, a load (rdy) at cnt 0 and its
// announcement on the enabled clock before.
module fir_mcv_seq #(parameter N = 1, parameter LAT = 1) (
    input clk, input rst, input en, output ann, output rdy, output done_int, output first, output reg done,
    output pre);
    integer cnt, t;
    reg started;
    initial begin cnt = 0; t = 0; done = 0; started = 0; end
    always @(posedge clk)
        if (rst === 1'b1) begin
            cnt <= 0; t <= 0; done <= 0; started <= 0;
        end else begin
            // One clock after each enabled clock with done_int, like the
            // other cores' done: a disabled clock after it does not repeat it.
            done <= en & done_int;
            if (en) begin
                started <= 1;
                if (started) begin
                    cnt <= cnt + 1 == N ? 0 : cnt + 1;
                    if (t < LAT) t <= t + 1;
                end
            end
        end
    assign rdy = rst !== 1'b1 && started && cnt == 0;
    // A load announced before a gap is still pending through it: the
    // announcement lasts until the enabled clock that takes the sample,
    // so a source registering its set on every clock with rdy_to_ld
    // (not only on enabled ones) keeps the set of that load.
    assign ann = rst !== 1'b1 && (!started || cnt == N - 1 || (rdy && !en));
    assign done_int = rst !== 1'b1 && started && t >= LAT && cnt == LAT % N;
    assign first = cnt == (LAT + 1) % N;
    // The clock before the announcing one (every clock with one cycle).
    assign pre = rst !== 1'b1 && started && (N == 1 || cnt == N - 2);
endmodule

// The channel numbers of the control cells: input_ch_id counts the loads
// (enabled clocks with rdy_int), output_ch_id the done pulses, each modulo
// NUM_CH; both name the channel of the sample or result at hand.
module fir_mcv_chan #(parameter NUM_CH = 1, parameter W = 1) (
    input clk, input rst, input load, input done, output reg [W-1:0] in_ch, output reg [W-1:0] out_ch);
    initial begin in_ch = 0; out_ch = 0; end
    always @(posedge clk)
        if (rst === 1'b1) begin
            in_ch <= 0; out_ch <= 0;
        end else begin
            if (load) in_ch <= in_ch + 1 == NUM_CH ? 0 : in_ch + 1;
            if (done) out_ch <= out_ch + 1 == NUM_CH ? 0 : out_ch + 1;
        end
endmodule

module mcv_ctrl_nc (rst, clk, acc_rst_out, clk_en, input_ch_id, output_ch_id, done_int, rdy_int, coef_ld,
                    done, data_ld, rdy_to_ld);
    parameter REG_LEN = 2;
    parameter PIPE_DLY = 3;
    parameter BASE_CYCLE = 0;
    parameter NO_SYM = 1;
    parameter NUM_CH = 1;
    parameter CH_WIDTH = 1;
    parameter IS_INT = 0;
    input rst, clk, clk_en;
    output acc_rst_out, done_int, rdy_int, coef_ld, done, data_ld, rdy_to_ld;
    output [CH_WIDTH-1:0] input_ch_id, output_ch_id;
    wire pre;
    fir_mcv_seq #(REG_LEN, BASE_CYCLE * REG_LEN + PIPE_DLY + (NO_SYM == 0 ? 1 : 0)) seq(clk, rst, clk_en, rdy_to_ld,
        rdy_int, done_int, acc_rst_out, done, pre);
    fir_mcv_chan #(NUM_CH, CH_WIDTH) chan(clk, rst, clk_en & rdy_int, done, input_ch_id, output_ch_id);
    assign data_ld = 1'b1;
    // Announced on an enabled clock: the next enabled clock is cycle 0.
    // An interpolating core's multi-rate wrapper registers the reload
    // words, so it starts them one clock earlier.
    assign coef_ld = clk_en & (IS_INT ? pre : rdy_to_ld);
endmodule

module scv_ctrl (rst, clk, clk_en, input_ch_id, output_ch_id, done_int, rdy_int, coef_ld, done, data_ld, rdy_to_ld);
    parameter REG_LEN = 1;
    parameter PIPE_DLY = 3;
    parameter NO_SYM = 1;
    parameter NUM_CH = 1;
    parameter CH_WIDTH = 1;
    input rst, clk, clk_en;
    output done_int, rdy_int, coef_ld, done, data_ld, rdy_to_ld;
    output [CH_WIDTH-1:0] input_ch_id, output_ch_id;
    wire first;
    fir_mcv_seq #(1, PIPE_DLY) seq(clk, rst, clk_en, rdy_to_ld, rdy_int, done_int, first, done, );
    fir_mcv_chan #(NUM_CH, CH_WIDTH) chan(clk, rst, clk_en & rdy_int, done, input_ch_id, output_ch_id);
    assign data_ld = 1'b1;
    // Announced on an enabled clock: the next enabled clock is cycle 0.
    assign coef_ld = clk_en & rdy_to_ld;
endmodule

module lc_store (clk, rst, ce, data_in, q);
    parameter WIDTH = 1;
    input clk, rst, ce;
    input [WIDTH-1:0] data_in;
    output [WIDTH-1:0] q;
    fir_mcv_reg #(WIDTH, 1) r(clk, rst, ce, data_in, q);
endmodule

module lc_store_cen (clk, rst, ce, gclk_en, data_in, q);
    parameter WIDTH = 1;
    input clk, rst, ce, gclk_en;
    input [WIDTH-1:0] data_in;
    output [WIDTH-1:0] q;
    fir_mcv_reg #(WIDTH, 1) r(clk, rst, ce & gclk_en, data_in, q);
endmodule

module mux_2to1_cen (clk, rst, gclk_en, bin, ain, data_out, sel);
    parameter IN_WIDTH = 1;
    input clk, rst, gclk_en, sel;
    input [IN_WIDTH-1:0] ain, bin;
    output [IN_WIDTH-1:0] data_out;
    fir_mcv_reg #(IN_WIDTH, 1) r(clk, rst, gclk_en, sel ? ain : bin, data_out);
endmodule

module mr_mux_2to1_cen_wr (clk, rst, gclk_en, bin, ain, data_out, load, sel);
    parameter IN_WIDTH = 1;
    parameter NUM_CYCLES = 1;
    input clk, rst, gclk_en, load, sel;
    input [IN_WIDTH-1:0] ain, bin;
    output [IN_WIDTH-1:0] data_out;
    wire [IN_WIDTH-1:0] held;
    fir_mcv_reg #(IN_WIDTH, 1) h(clk, rst, gclk_en & sel & load, ain, held);
    fir_mcv_reg #(IN_WIDTH, 1) r(clk, rst, gclk_en, sel ? (load ? ain : held) : bin, data_out);
endmodule

module mux_2to1_comb (rst, bin, ain, data_out, sel);
    parameter IN_WIDTH = 1;
    input rst, sel;
    input [IN_WIDTH-1:0] ain, bin;
    output [IN_WIDTH-1:0] data_out;
    assign data_out = sel ? ain : bin;
endmodule

module msft_data (rst, clk, clk_en, we, data_in, data_out);
    parameter WIDTH = 1;
    parameter LENGTH = 1;
    parameter DELAY = 0;
    input rst, clk, clk_en, we;
    input [WIDTH-1:0] data_in;
    output [WIDTH-1:0] data_out;
    fir_mcv_reg #(WIDTH, LENGTH) r(clk, rst, clk_en & we, data_in, data_out);
endmodule


`define FIR_MCV_DELAY(name, gate) \
module name (clk, rst, gclk_en, data_in, data_out); \
    parameter IN_WIDTH = 1; \
    parameter STORE_CELL = 1; \
    input clk, rst, gclk_en; \
    input [IN_WIDTH-1:0] data_in; \
    output [IN_WIDTH-1:0] data_out; \
    fir_mcv_reg #(IN_WIDTH, STORE_CELL / IN_WIDTH) r(clk, rst, gate, data_in, data_out); \
endmodule

`FIR_MCV_DELAY(delay_cen, gclk_en)

module delay_mul (clk, rst, data_in, data_out);
    parameter IN_WIDTH = 1;
    parameter STORE_CELL = 1;
    input clk, rst;
    input [IN_WIDTH-1:0] data_in;
    output [IN_WIDTH-1:0] data_out;
    fir_mcv_reg #(IN_WIDTH, STORE_CELL / IN_WIDTH) r(clk, rst, 1'b1, data_in, data_out);
endmodule

module delay_trig (clk, rst, enable, data_in, data_out);
    parameter IN_WIDTH = 1;
    parameter WHOLE_DELAY = 1;
    parameter FINE_DELAY = 1;
    input clk, rst, enable;
    input [IN_WIDTH-1:0] data_in;
    output [IN_WIDTH-1:0] data_out;
    fir_mcv_trig #(IN_WIDTH, WHOLE_DELAY, FINE_DELAY) t(clk, rst, 1'b1, enable, data_in, data_out);
endmodule

// Intel HEX image of a coefficient memory: data records of up to 8 bytes.
module fir_mcv_hex #(parameter W = 1, parameter DEPTH = 1, parameter INIT_FILE = "") ();
    reg [W-1:0] word [0:DEPTH-1];
    integer fd, r, len, addr, typ, b, i;
    reg [63:0] v;
    initial begin
        for (i = 0; i < DEPTH; i = i + 1) word[i] = {W{1'b0}};
        fd = 0;
        if (INIT_FILE != "") fd = $fopen(INIT_FILE, "r");
        if (INIT_FILE != "" && fd == 0) $display("X-PROBE: init file %0s missing", INIT_FILE);
        if (fd != 0) begin
            while (!$feof(fd)) begin
                r = $fscanf(fd, " :%2h%4h%2h", len, addr, typ);
                if (r == 3) begin
                    v = 0;
                    for (i = 0; i < len; i = i + 1) begin
                        r = $fscanf(fd, "%2h", b);
                        v = (v << 8) | b;
                    end
                    r = $fscanf(fd, "%2h", b);
                    if (typ == 0 && addr < DEPTH) word[addr] = v[W-1:0];
                end else begin
                    r = $fgetc(fd);
                end
            end
            $fclose(fd);
        end
    end
endmodule

module msft_mem_coef (rst, clk_in, clk_out, clk_en, we, wr_addr, data_in, data_out);
    parameter WIDTH = 1;
    parameter LENGTH = 1;
    parameter READ_ST = 3;
    parameter ADDR_WIDTH = 1;
    parameter INIT_FILE = "";
    parameter MEM_CORE = "AUTO";
    parameter READ_DURING_WRITE_MODE = "DONT_CARE";
    input rst, clk_in, clk_out, clk_en, we;
    input [ADDR_WIDTH-1:0] wr_addr;
    input [WIDTH-1:0] data_in;
    output [WIDTH-1:0] data_out;
    fir_mcv_hex #(WIDTH, 1 << ADDR_WIDTH, INIT_FILE) mem();
    // One step ahead of the first load's address.
    localparam START = ((LENGTH - READ_ST + 1) % LENGTH + LENGTH) % LENGTH;
    integer ra;
    reg [WIDTH-1:0] q1 = 0, q2 = 0;
    initial ra = START;
    always @(posedge clk_in) if (we) mem.word[wr_addr] <= data_in;
    always @(posedge clk_out)
        if (rst === 1'b1) begin
            ra <= START; q1 <= 0; q2 <= 0;
        end else if (clk_en) begin
            q1 <= mem.word[ra];
            q2 <= q1;
            ra <= ra == 0 ? LENGTH - 1 : ra - 1;
        end
    assign data_out = q2;
endmodule

module msft_mem_mcoef (rst, clk_in, clk_out, clk_en, we, wr_addr, coef_set_in, data_in, coef_set, data_out);
    parameter WIDTH = 1;
    parameter LENGTH_ALL = 2;
    parameter LENGTH = 1;
    parameter COEF_SET_WIDTH = 1;
    parameter ADDR_WIDTH = 1;
    parameter FULL_WIDTH = 2;
    parameter READ_ST = 3;
    parameter INIT_FILE = "";
    parameter MEM_CORE = "AUTO";
    parameter READ_DURING_WRITE_MODE = "DONT_CARE";
    input rst, clk_in, clk_out, clk_en, we;
    input [ADDR_WIDTH-1:0] wr_addr;
    input [COEF_SET_WIDTH-1:0] coef_set_in, coef_set;
    input [WIDTH-1:0] data_in;
    output [WIDTH-1:0] data_out;
    localparam AW = FULL_WIDTH - COEF_SET_WIDTH;
    fir_mcv_hex #(WIDTH, LENGTH_ALL, INIT_FILE) mem();
    // One step ahead of the first load's address.
    localparam START = ((LENGTH - READ_ST + 1) % LENGTH + LENGTH) % LENGTH;
    integer ra;
    reg [WIDTH-1:0] q1 = 0, q2 = 0;
    initial ra = START;
    // The word index in integer arithmetic: coef_set_in << AW in the
    // operands' own width lost the set's upper bits.
    integer wa;
    always @(posedge clk_in) if (we) begin
        wa = coef_set_in;
        wa = wa * (1 << AW) + wr_addr;
        mem.word[wa] <= data_in;
    end
    always @(posedge clk_out)
        if (rst === 1'b1) begin
            ra <= START; q1 <= 0; q2 <= 0;
        end else if (clk_en) begin
            q1 <= mem.word[(coef_set << AW) + ra];
            q2 <= q1;
            ra <= ra == 0 ? LENGTH - 1 : ra - 1;
        end
    assign data_out = q2;
endmodule

`define FIR_MCV_MUX16_BODY \
    parameter IN_WIDTH = 1; \
    input clk; \
    input [IN_WIDTH-1:0] data_0_in, data_1_in, data_2_in, data_3_in, data_4_in, data_5_in, data_6_in, \
        data_7_in, data_8_in, data_9_in, data_10_in, data_11_in, data_12_in, data_13_in, data_14_in, data_15_in; \
    input [7:0] sel; \
    output [IN_WIDTH-1:0] data_out; \
    reg [IN_WIDTH-1:0] pick; \
    always @* case (sel) \
        0: pick = data_0_in; 1: pick = data_1_in; 2: pick = data_2_in; 3: pick = data_3_in; \
        4: pick = data_4_in; 5: pick = data_5_in; 6: pick = data_6_in; 7: pick = data_7_in; \
        8: pick = data_8_in; 9: pick = data_9_in; 10: pick = data_10_in; 11: pick = data_11_in; \
        12: pick = data_12_in; 13: pick = data_13_in; 14: pick = data_14_in; default: pick = data_15_in; \
    endcase

module mux_16 (clk, data_0_in, data_1_in, data_2_in, data_3_in, data_4_in, data_5_in, data_6_in, data_7_in,
               data_8_in, data_9_in, data_10_in, data_11_in, data_12_in, data_13_in, data_14_in, data_15_in,
               data_out, sel);
    `FIR_MCV_MUX16_BODY
    fir_mcv_reg #(IN_WIDTH, 1) r(clk, 1'b0, 1'b1, pick, data_out);
endmodule

module mux_16_cen (clk, gclk_en, data_0_in, data_1_in, data_2_in, data_3_in, data_4_in, data_5_in, data_6_in,
                   data_7_in, data_8_in, data_9_in, data_10_in, data_11_in, data_12_in, data_13_in, data_14_in,
                   data_15_in, data_out, sel);
    input gclk_en;
    `FIR_MCV_MUX16_BODY
    fir_mcv_reg #(IN_WIDTH, 1) r(clk, 1'b0, gclk_en, pick, data_out);
endmodule

`define FIR_MCV_MULT(name) \
module name (clk, data_in, coef_in, clk_en, mlu_out); \
    parameter DATA_WIDTH = 8; \
    parameter COEF_WIDTH = 8; \
    parameter PIPE = 1; \
    parameter DSP_USE = "NO"; \
    input clk, clk_en; \
    input [DATA_WIDTH-1:0] data_in; \
    input [COEF_WIDTH-1:0] coef_in; \
    output [DATA_WIDTH+COEF_WIDTH-1:0] mlu_out; \
    wire signed [DATA_WIDTH+COEF_WIDTH-1:0] p = $signed(data_in) * $signed(coef_in); \
    fir_mcv_reg #(DATA_WIDTH+COEF_WIDTH, PIPE) r(clk, 1'b0, clk_en, p, mlu_out); \
endmodule

`FIR_MCV_MULT(mlu_inf_1reg)
`FIR_MCV_MULT(mlu_inf_2reg)
`FIR_MCV_MULT(mlu_nd_lc)
`FIR_MCV_MULT(mlu_nd)

module maccum_cen (clk, gclk_en, rst, ain, accum_out);
    parameter WIDTH_A = 8;
    input clk, gclk_en, rst;
    input [WIDTH_A-1:0] ain;
    output [WIDTH_A-1:0] accum_out;
    reg [WIDTH_A-1:0] sum = 0;
    assign accum_out = (rst === 1'b1 ? {WIDTH_A{1'b0}} : sum) + ain;
    always @(posedge clk) if (gclk_en) sum <= accum_out;
endmodule

