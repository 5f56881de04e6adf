// Test-only probe: a run fails when a watched value holds X or Z on a
// clock where done is high.  The harness looks for the message.
module x_probe #(parameter W = 1) (input clk, input done, input [W-1:0] v);
    always @(posedge clk)
        if (done && (^v === 1'bx)) begin
            $display("X-PROBE: unknown value while done");
            $finish;
        end
endmodule
