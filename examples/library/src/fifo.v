module fifo #(parameter WIDTH = 8) (input clk, input [WIDTH-1:0] data, output reg [WIDTH-1:0] q);
    always @(posedge clk) q <= data;
endmodule
