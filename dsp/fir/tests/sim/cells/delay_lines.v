// Stand-ins for the delay-line cells of the FIR cell library, shared by
// every core type (the register chains are those of adders.v; a register
// with rst is cleared while rst is 1, and rst may be left open):
// - delay: STORE_CELL / IN_WIDTH registers on every clock.
// - delay_trig_cen: WHOLE_DELAY registers advancing on a clock with
//   gclk_en and enable high (a sample each), then FINE_DELAY registers
//   advancing on every clock with gclk_en.
// - tdl_da_lc: a WIDTH-bit register loading on a clock with clk_en high.
// - msft_mem / msft_mem_pfx: a LENGTH-word delay of WIDTH-bit words that
//   advances on a clock with clk_en and we high.  msft_mem keeps its words
//   in a memory loaded from INIT_FILE (memories.v), so the zero file must
//   exist and decode; the words it starts with come out first.
// - par_ld_ser_tdl_nc: loads a word on an enabled clock with tdl_ld and
//   shifts it out least significant bit first.
// - lc_tdl_doro_cen, eab_tdl_*: CORE_WIDTH bit-serial taps of DEPTH bits.
// - sym_add_ser_cen / sym_sub_ser_cen: bit-serial sum and difference.
// par_ld_ser_tdl_wr, the interpolating form, is in multi_rate.v.

module delay (clk, rst, data_in, data_out);
    parameter IN_WIDTH = 1;
    parameter STORE_CELL = 1;
    input clk, rst;
    input [IN_WIDTH-1:0] data_in;
    output [IN_WIDTH-1:0] data_out;
    fir_mcv_reg #(IN_WIDTH, STORE_CELL / IN_WIDTH) r(clk, rst, 1'b1, data_in, data_out);
endmodule

module delay_trig_cen (clk, rst, gclk_en, enable, data_in, data_out);
    parameter IN_WIDTH = 1;
    parameter WHOLE_DELAY = 0;
    parameter FINE_DELAY = 1;
    input clk, rst, gclk_en, enable;
    input [IN_WIDTH-1:0] data_in;
    output [IN_WIDTH-1:0] data_out;
    fir_mcv_trig #(IN_WIDTH, WHOLE_DELAY, FINE_DELAY) t(clk, rst, gclk_en, enable, data_in, data_out);
endmodule

module tdl_da_lc (clk, clk_en, rst, data_in, data_out);
    parameter WIDTH = 1;
    input clk, clk_en, rst;
    input [WIDTH-1:0] data_in;
    output [WIDTH-1:0] data_out;
    fir_mcv_reg #(WIDTH, 1) r(clk, rst, clk_en, data_in, data_out);
endmodule

module fir_init_file_check #(parameter INIT_FILE = "") ();
    integer fd;
    initial if (INIT_FILE != "") begin
        fd = $fopen(INIT_FILE, "r");
        if (fd == 0) $display("X-PROBE: init file %0s missing", INIT_FILE);
        else $fclose(fd);
    end
endmodule

module msft_mem (rst, clk, clk_en, we, data_in, data_out);
    parameter WIDTH = 1;
    parameter LENGTH = 1;
    parameter ADDR_WIDTH = 1;
    parameter READ_ST = 3;
    parameter MEM_CORE = "AUTO";
    parameter INIT_FILE = "";
    input rst, clk, clk_en, we;
    input [WIDTH-1:0] data_in;
    output [WIDTH-1:0] data_out;
    // LENGTH-1 words in the memory and the output register make LENGTH;
    // the zero file may fill the whole address space.
    localparam WORDS = LENGTH > 1 ? LENGTH - 1 : 1;
    localparam SPACE = (1 << ADDR_WIDTH) > LENGTH ? (1 << ADDR_WIDTH) : LENGTH;
    reg [15:0] ptr = 0;
    reg [WIDTH-1:0] q = 0;
    wire [WIDTH-1:0] word;
    fir_hex_mem #(.WIDTH(WIDTH), .DEPTH(SPACE), .AW(16), .INIT_FILE(INIT_FILE)) m (
        .wclk(clk), .we(clk_en & we & (LENGTH > 1)), .waddr(ptr), .wdata(data_in), .raddr(ptr), .rdata(word));
    always @(posedge clk)
        if (clk_en & we) begin
            q <= LENGTH > 1 ? word : data_in;
            ptr <= ptr + 1 == WORDS ? 0 : ptr + 1;
        end
    assign data_out = q;
endmodule

module msft_mem_pfx (rst, clk, clk_en, we, data_in, data_out);
    parameter WIDTH = 1;
    parameter LENGTH = 1;
    parameter ADDR_WIDTH = 1;
    parameter READ_ST = 3;
    parameter MEM_CORE = "AUTO";
    input rst, clk, clk_en, we;
    input [WIDTH-1:0] data_in;
    output [WIDTH-1:0] data_out;
    fir_adder_pipe #(WIDTH, LENGTH) line(clk, clk_en & we, data_in, data_out);
endmodule

module par_ld_ser_tdl_nc (clk, clk_en, rst, data_in, tdl_ld, data_out);
    parameter WIDTH = 1;
    input clk, clk_en, rst, tdl_ld;
    input [WIDTH-1:0] data_in;
    output data_out;
    // Loads a word on an enabled clock with tdl_ld, else shifts it out
    // least significant bit first.
    reg [WIDTH-1:0] sr = 0;
    always @(posedge clk)
        if (rst === 1'b1) sr <= 0;
        else if (clk_en) sr <= tdl_ld ? data_in : sr >> 1;
    assign data_out = sr[0];
endmodule

// The bit-serial delay blocks, in logic or in a memory (whose words the
// zero file starts at 0): CORE_WIDTH taps on one bit-serial chain, DEPTH
// bits (one sample) each.  Tap i is the serial stream (i+1)*DEPTH
// enabled clocks late, and ntdl the last tap, for the next block.
`define FIR_SERIAL_BLOCK_BODY \
    parameter CORE_WIDTH = 1; \
    parameter MEM_CORE = "AUTO"; \
    parameter DEPTH = 1; \
    parameter DEPTH_ADDR = 1; \
    parameter WIDTH = 1; \
    parameter INIT_FILE = ""; \
    input clk, clk_en, data_ld, rst, data_in; \
    output [CORE_WIDTH-1:0] data_out; \
    output ntdl; \
    reg [CORE_WIDTH*DEPTH-1:0] line = 0; \
    always @(posedge clk) if (clk_en & data_ld) line <= {line, data_in}; \
    genvar i; \
    for (i = 0; i < CORE_WIDTH; i = i + 1) begin : tap \
        assign data_out[i] = line[(i+1)*DEPTH-1]; \
    end \
    assign ntdl = data_out[CORE_WIDTH-1]; \
    fir_init_file_check #(INIT_FILE) init();

module lc_tdl_doro_cen (clk, clk_en, data_ld, rst, data_in, data_out, ntdl);
    `FIR_SERIAL_BLOCK_BODY
endmodule

module eab_tdl_doro (clk, clk_en, data_ld, rst, grst, data_in, data_out, ntdl);
    input grst;
    `FIR_SERIAL_BLOCK_BODY
endmodule

module eab_tdl_doro_mram (clk, clk_en, data_ld, rst, grst, data_in, data_out, ntdl);
    input grst;
    `FIR_SERIAL_BLOCK_BODY
endmodule

module eab_tdl_pfx (clk, clk_en, data_ld, rst, grst, data_in, data_out, ntdl);
    input grst;
    `FIR_SERIAL_BLOCK_BODY
endmodule

// Bit-serial pre-adders: the sum bit of the bits on a clock, registered;
// the clock with rst takes a word's last bit and then clears the carry
// (sets it, for the difference, which adds the complement of b_in).
module fir_ser_addsub #(parameter SUB = 0) (input clk, input en, input rst, input a, input b, output reg s = 0);
    reg c = SUB;
    wire bb = SUB ? ~b : b;
    always @(posedge clk)
        if (en) begin
            s <= a ^ bb ^ c;
            c <= rst === 1'b1 ? SUB : (a & bb) | (a & c) | (bb & c);
        end
endmodule

module sym_add_ser_cen (gclk_en, rst, clk, a_in, b_in, data_out);
    parameter DATA_WIDTH = 1;
    input gclk_en, rst, clk;
    input [DATA_WIDTH-1:0] a_in, b_in;
    output [DATA_WIDTH-1:0] data_out;
    fir_ser_addsub #(0) a (clk, gclk_en, rst, a_in[0], b_in[0], data_out[0]);
endmodule

module sym_sub_ser_cen (gclk_en, rst, clk, a_in, b_in, data_out);
    parameter DATA_WIDTH = 1;
    input gclk_en, rst, clk;
    input [DATA_WIDTH-1:0] a_in, b_in;
    output [DATA_WIDTH-1:0] data_out;
    fir_ser_addsub #(1) a (clk, gclk_en, rst, a_in[0], b_in[0], data_out[0]);
endmodule
