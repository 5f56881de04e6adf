// Test bench for the hdtrace benchmark: 256 16-bit registers stepping
// through pseudo-random values, 64 one-bit wires derived from them and a
// clock; every register changes at every step.
`timescale 1ns/1ps
module tb_big;
  parameter STEPS = 20000;
  reg clk = 0;
  genvar g;
  generate
    for (g = 0; g < 256; g = g + 1) begin : unit
      reg [15:0] q;
      initial q = g * 40503 + 1;
      always @(posedge clk or negedge clk) q <= {q[14:0], q[15] ^ q[13] ^ q[12] ^ q[10]};
      if (g % 4 == 0) begin : tap
        wire b = ^q;
      end
    end
  endgenerate
  initial begin
    $dumpfile("big.vcd");
    $dumpvars(0, tb_big);
    repeat (STEPS) #5 clk = ~clk;
    $finish;
  end
endmodule
