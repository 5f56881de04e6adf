// Stand-ins for the multi-rate cells of the FIR cell library, as the
// polyphase core and its multi-rate wrapper use them.
//
// A polyphase core computes one phase per load.  Every core's rdy_to_ld
// announces a load on the enabled clock before it (see arith_ctrl.v and
// mcv_cells.v), so the wrapper's counters step on the announcing clock
// and hold the phase of the load they last announced.
// - mr_lrdy_wr: the pacing of an interpolator.  Counts enabled clocks
//   modulo SIZE from the first rdy_to_ld_int on; rdy_out is rdy_to_ld_int
//   at count 0.  The wrapper's instance counts the core's announcements,
//   so rdy_out announces the first load of each input sample; the core's
//   counts its rdy_int, the loads themselves in parallel and MCV cores
//   and their announcements in serial ones.  input_ch_id is the channel
//   of the sample a load takes: it moves on (modulo CH_NUM) on the
//   enabled clock after each rdy_out, the one whose load takes the
//   announced sample.  output_ch_id is the channel of the result with
//   done: it moves on after every DONE_NUM results, one per phase.
// - mr_upc_wr: the interpolator's phase, SIZE-1 after reset, counting cen
//   modulo SIZE, so the first announced load has phase 0.
// - mr_dnc_wr: the decimator's phase, 0 after reset, counting down
//   modulo SIZE on cen: announced sample k gets phase (-1 - k) mod SIZE,
//   so the samples kF .. kF+F-1 make one output, the convolution at
//   kF+F-1.  A channel's samples come F at a time, so each output is
//   one channel's.
// - mr_acc_ctrl_cen_wr: counts the core's results (done) modulo CNT_SIZE;
//   result k belongs to output floor(k / CNT_SIZE), so a group starts at
//   k mod CNT_SIZE == 0 (accum_load with that done) and ends at
//   k mod CNT_SIZE == CNT_SIZE-1.  out_samp is then held until the next
//   enabled clock, where the output register loads (STRUCT 3); with
//   STRUCT 1 the register loads with accum_load instead, which is then
//   held from a group's first result on a disabled clock until the next
//   enabled clock.  rdy_out is high for the clock after the output
//   register loaded a finished group (so not after the first group's
//   start with STRUCT 1).  input_ch_id is the channel of the sample a load
//   takes: it moves on (modulo NUM_CH) after every DECI_FACT loads, a
//   load being the enabled clock after one with rdy_to_ld; output_ch_id
//   is the channel of the output with rdy_out and moves on after it.
// - mr_accum_wr: on cen, sum := (accum_load ? 0 : sum) + ain.  The core's
//   done is one clock long and may fall on a disabled clock, so the sum
//   adds on cen whatever clk_en is; but the wrapper's output register
//   loads only on enabled clocks, so when a group starts on a disabled
//   clock accum_out keeps the finished group's sum until the next enabled
//   clock (a next result always follows an enabled clock).
// - mr_lcstore_wr: WIDTH-bit register loading on ce; mr_lcdelay_wr: DEPTH
//   registers in a row (VALUE after reset); mr_upc_reload_wr: see
//   reload_cells.v.
// - par_ld_ser_tdl_wr: the interpolating serial input.  On an enabled
//   clock with tdl_upd (every load) the shift register loads a sample,
//   and else shifts it out least significant bit first.  tdl_ld announces
//   the first load of an input sample (on the enabled clock before it):
//   that load takes data_in itself and keeps it in a holding register;
//   the other loads of that sample reload the held copy.  The core takes
//   its set on the load clock as well, so each phase's set meets the
//   sample of that same load.

module mr_lrdy_wr (clk, rst, clk_en, rdy_to_ld_int, done, input_ch_id, output_ch_id, rdy_out);
    parameter SIZE = 1;
    parameter OUT_WIDTH = 1;
    parameter CNT_VAL = 1;
    parameter CH_WIDTH = 1;
    parameter CH_NUM = 1;
    parameter DONE_WIDTH = 1;
    parameter DONE_NUM = 1;
    input clk, rst, clk_en, rdy_to_ld_int, done;
    output [CH_WIDTH-1:0] input_ch_id, output_ch_id;
    output rdy_out;
    integer cnt = 0, in_ch = 0, out_ch = 0, dones = 0;
    reg started = 0, announced = 0;
    always @(posedge clk)
        if (rst === 1'b1) begin
            cnt <= 0;
            started <= 0;
            announced <= 0;
            in_ch <= 0;
            out_ch <= 0;
            dones <= 0;
        end else begin
            if (clk_en && (started || rdy_to_ld_int)) begin
                started <= 1;
                cnt <= cnt + 1 >= SIZE ? 0 : cnt + 1;
            end
            if (clk_en) begin
                announced <= rdy_out;
                if (announced)
                    in_ch <= in_ch + 1 >= CH_NUM ? 0 : in_ch + 1;
            end
            if (done) begin
                dones <= dones + 1 >= DONE_NUM ? 0 : dones + 1;
                if (dones + 1 >= DONE_NUM)
                    out_ch <= out_ch + 1 >= CH_NUM ? 0 : out_ch + 1;
            end
        end
    assign rdy_out = rdy_to_ld_int & (cnt == 0);
    assign input_ch_id = in_ch;
    assign output_ch_id = out_ch;
endmodule

module mr_upc_wr (clk, rst, cen, cnt_out);
    parameter SIZE = 2;
    parameter OUT_WIDTH = 1;
    input clk, rst, cen;
    output reg [OUT_WIDTH-1:0] cnt_out = SIZE - 1;
    always @(posedge clk)
        if (rst === 1'b1) cnt_out <= SIZE - 1;
        else if (cen) cnt_out <= cnt_out + 1 >= SIZE ? 0 : cnt_out + 1;
endmodule

module mr_dnc_wr (clk, rst, cen, cnt_out);
    parameter SIZE = 2;
    parameter OUT_WIDTH = 1;
    input clk, rst, cen;
    output reg [OUT_WIDTH-1:0] cnt_out = 0;
    always @(posedge clk)
        if (rst === 1'b1) cnt_out <= 0;
        else if (cen) cnt_out <= cnt_out == 0 ? SIZE - 1 : cnt_out - 1;
endmodule

module mr_acc_ctrl_cen_wr (clk, rst, clk_en, done, out_samp, accum_load, rdy_to_ld, input_ch_id, output_ch_id,
                           rdy_out);
    parameter CNT_SIZE = 2;
    parameter CNT_WIDTH = 1;
    parameter STRUCT = 3;
    parameter NUM_CH = 1;
    parameter CH_WIDTH = 1;
    parameter DECI_FACT = 1;
    parameter DECI_WIDTH = 1;
    input clk, rst, clk_en, done, rdy_to_ld;
    output out_samp, accum_load, rdy_out;
    output [CH_WIDTH-1:0] input_ch_id, output_ch_id;
    integer pos = 0;  // position of the next result in its group
    integer loads = 0, in_ch = 0, out_ch = 0;
    reg pend = 0, ld_pend = 0, rdy = 0, announced = 0;
    reg ended = 0;  // a group has ended: STRUCT 1 loads it with the next one's start
    always @(posedge clk)
        if (rst === 1'b1) begin
            pos <= 0;
            pend <= 0;
            ld_pend <= 0;
            rdy <= 0;
            announced <= 0;
            ended <= 0;
            loads <= 0;
            in_ch <= 0;
            out_ch <= 0;
        end else begin
            if (done)
                pos <= pos + 1 >= CNT_SIZE ? 0 : pos + 1;
            if (done && pos == CNT_SIZE - 1) begin
                pend <= 1;
                ended <= 1;
            end else if (clk_en)
                pend <= 0;
            if (STRUCT == 1 && done && pos == 0 && !clk_en)
                ld_pend <= 1;
            else if (clk_en)
                ld_pend <= 0;
            rdy <= STRUCT == 1 ? accum_load & clk_en & ended : pend & clk_en;
            if (clk_en) begin
                announced <= rdy_to_ld;
                if (announced) begin
                    loads <= loads + 1 >= DECI_FACT ? 0 : loads + 1;
                    if (loads + 1 >= DECI_FACT)
                        in_ch <= in_ch + 1 >= NUM_CH ? 0 : in_ch + 1;
                end
            end
            if (rdy)
                out_ch <= out_ch + 1 >= NUM_CH ? 0 : out_ch + 1;
        end
    assign accum_load = done & (pos == 0) | ld_pend;
    assign out_samp = pend;
    assign rdy_out = rdy;
    assign input_ch_id = in_ch;
    assign output_ch_id = out_ch;
endmodule

module mr_accum_wr (clk, rst, clk_en, accum_load, cen, ain, accum_out);
    parameter WIDTH_A = 8;
    parameter STRUCT = 3;
    input clk, rst, clk_en, accum_load, cen;
    input [WIDTH_A-1:0] ain;
    output [WIDTH_A-1:0] accum_out;
    reg [WIDTH_A-1:0] run = 0, held = 0;
    reg hold = 0;
    always @(posedge clk)
        if (rst === 1'b1) begin
            run <= 0;
            hold <= 0;
        end else begin
            if (cen)
                run <= (accum_load ? {WIDTH_A{1'b0}} : run) + ain;
            if (cen && accum_load && !clk_en) begin
                hold <= 1;
                held <= run;
            end else if (clk_en)
                hold <= 0;
        end
    assign accum_out = hold ? held : run;
endmodule

module mr_lcstore_wr (clk, rst, ce, data_in, q);
    parameter WIDTH = 1;
    parameter VALUE = 0;
    input clk, rst, ce;
    input [WIDTH-1:0] data_in;
    output reg [WIDTH-1:0] q = VALUE;
    always @(posedge clk)
        if (rst === 1'b1) q <= VALUE;
        else if (ce) q <= data_in;
endmodule

module mr_lcdelay_wr (clk, rst, ce, data_in, q);
    parameter WIDTH = 1;
    parameter VALUE = 0;
    parameter DEPTH = 1;
    input clk, rst, ce;
    input [WIDTH-1:0] data_in;
    output [WIDTH-1:0] q;
    reg [WIDTH-1:0] stage [0:DEPTH-1];
    integer i;
    initial for (i = 0; i < DEPTH; i = i + 1) stage[i] = VALUE;
    always @(posedge clk)
        if (rst === 1'b1) begin
            for (i = 0; i < DEPTH; i = i + 1) stage[i] <= VALUE;
        end else if (ce) begin
            stage[0] <= data_in;
            for (i = 1; i < DEPTH; i = i + 1) stage[i] <= stage[i-1];
        end
    assign q = stage[DEPTH-1];
endmodule

module par_ld_ser_tdl_wr (clk, clk_en, rst, data_in, tdl_upd, tdl_ld, data_out);
    parameter WIDTH = 1;
    input clk, clk_en, rst, tdl_upd, tdl_ld;
    input [WIDTH-1:0] data_in;
    output data_out;
    reg [WIDTH-1:0] hold = 0, sr = 0;
    reg take = 0;  // the last enabled clock announced a new sample
    always @(posedge clk)
        if (rst === 1'b1) begin
            hold <= 0;
            sr <= 0;
            take <= 0;
        end else if (clk_en) begin
            take <= tdl_ld;
            if (tdl_upd && take) hold <= data_in;
            sr <= tdl_upd ? (take ? data_in : hold) : sr >> 1;
        end
    assign data_out = sr[0];
endmodule
