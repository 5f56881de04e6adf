// Port-and-parameter stubs of the cells that only MCV decimators use.
// Their behaviour is the cell library's own; these exist so that the
// decimating netlists elaborate.  Outputs pass data through or stay 0.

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

`define FIR_MCV_DECI_CTRL(name) \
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
    input rst, clk, clk_en; \
    output acc_rst_out, done_int, rdy_int, rev_copy, data_ld, sym_odd_shd, mch_shift, coef_ld, done, rdy_to_ld; \
    output [CH_WIDTH-1:0] input_ch_id, output_ch_id; \
    assign {acc_rst_out, done_int, rdy_int, rev_copy, data_ld, sym_odd_shd, mch_shift, coef_ld, done, rdy_to_ld} = 0; \
    assign input_ch_id = 0; \
    assign output_ch_id = 0; \
endmodule

`FIR_MCV_DECI_CTRL(mcv_ctrl_deci)
`FIR_MCV_DECI_CTRL(scv_ctrl_deci)
