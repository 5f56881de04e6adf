// Test bench for the hdtrace benchmark: a wide design.  5,000 one-bit
// registers in 50 scopes; at each step about half of them toggle, chosen
// by the bits of one pseudo-random word.
`timescale 1ns/1ps
module tb_wide;
  parameter STEPS = 20000;
  reg clk = 0;
  reg [31:0] r = 1;
  always @(posedge clk) r <= r * 1664525 + 1013904223;
  genvar g, h;
  generate
    for (g = 0; g < 50; g = g + 1) begin : blk
      for (h = 0; h < 100; h = h + 1) begin : bit
        reg q = 0;
        always @(posedge clk) if (r[(g * 7 + h * 13) % 32]) q <= ~q;
      end
    end
  endgenerate
  initial begin
    $dumpfile("wide.vcd");
    $dumpvars(0, tb_wide);
    repeat (STEPS) #5 clk = ~clk;
    $finish;
  end
endmodule
