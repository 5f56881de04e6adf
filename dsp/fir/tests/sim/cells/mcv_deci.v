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
// block of samples on.  input_ch_id counts blocks of F loads and
// output_ch_id the results, modulo NUM_CH.  data_ld is always high.
//
// The re-sequencing memories and fold delays of symmetric decimators
// (msft_mem_reseq*, msft_data_reseq, delay_mux*) are port-and-parameter
// stubs: outputs pass data through.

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
    assign data_out = data_in; \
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
    assign data_out = data_in;
    assign data_out_dd = data_in;
endmodule

`define FIR_MCV_DELAY_MUX_BODY \
    parameter WIDTH = 1; \
    parameter LENGTH = 1; \
    parameter CYCLE = 1; \
    parameter NUM_CH = 1; \
    input rst, clk, clk_en, we, sel; \
    input [WIDTH-1:0] data_in; \
    output [WIDTH-1:0] data_out_mux, data_out_delay; \
    assign data_out_mux = data_in; \
    assign data_out_delay = data_in;

module delay_mux (rst, clk, clk_en, we, sel, data_in, data_out_mux, data_out_delay);
    `FIR_MCV_DELAY_MUX_BODY
endmodule

module delay_mux_mch_odd (rst, clk, clk_en, we, sel, data_in, data_out_mux, data_out_delay);
    `FIR_MCV_DELAY_MUX_BODY
endmodule

module delay_mux_mch_odd_mcv (rst, clk, clk_en, we, sel, mch_shift, data_in, data_out_mux, data_out_delay);
    input mch_shift;
    `FIR_MCV_DELAY_MUX_BODY
endmodule

// The decimating control: ec counts the enabled clocks since reset, so
// cycle 0 of the stores is ec 1.
module fir_mcv_deci_ctrl #(parameter N = 1, parameter F = 1, parameter LAT = 1, parameter NUM_CH = 1,
    parameter CW = 1) (input clk, input rst, input clk_en, output acc_rst_out, output done_int,
    output rdy_int, output done, output rdy_to_ld, output [CW-1:0] input_ch_id,
    output [CW-1:0] output_ch_id);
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
    fir_mcv_deci_ctrl #(N, L / N, PIPE_DLY, NUM_CH, CH_WIDTH) seq(clk, rst, clk_en, acc_rst_out, done_int, rdy_int, \
        done, rdy_to_ld, input_ch_id, output_ch_id); \
    assign {rev_copy, sym_odd_shd, mch_shift, coef_ld} = 0; \
    assign data_ld = 1'b1; \
endmodule

`FIR_MCV_DECI_CTRL(mcv_ctrl_deci, REG_LEN)
`FIR_MCV_DECI_CTRL(scv_ctrl_deci, 1)
