// Test bench for the hdtrace benchmark: many short time steps.  A clock
// and four small registers (5 variables); each step changes a few of
// them, so the dump is mostly time lines.
`timescale 1ns/1ps
module tb_long;
  parameter STEPS = 2000000;
  reg clk = 0;
  reg [3:0] a = 0;
  reg [7:0] b = 1;
  reg c = 0;
  reg [1:0] d = 0;
  always @(posedge clk) begin
    a <= a + 1;
    c <= ~c;
    if (a == 0) b <= {b[6:0], b[7]};
    if (a[1:0] == 0) d <= d + 1;
  end
  initial begin
    $dumpfile("long.vcd");
    $dumpvars(0, tb_long);
    repeat (STEPS) #1 clk = ~clk;
    $finish;
  end
endmodule
