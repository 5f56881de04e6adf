// Behavioural stand-ins for the output rounding and saturation cells.
//
// Contract (combinational, what the core's output tail relies on):
// - rnd_dat: data_in of IN_WIDTH bits (two's complement), data_out of
//   IN_WIDTH-LOSE_BITS bits: LOSE_BITS low bits removed, rounding half away
//   from zero; a value that rounds past the largest output is clamped.
// - sat_dat: data_in of IN_WIDTH bits, data_out of IN_WIDTH-LOSE_BITS bits:
//   LOSE_BITS high bits removed, saturating at the output range.  SIGN 1
//   says the value is never negative: data_in is read as unsigned.

module rnd_dat (data_in, data_out);
    parameter IN_WIDTH = 8;
    parameter LOSE_BITS = 1;
    input [IN_WIDTH-1:0] data_in;
    output [IN_WIDTH-LOSE_BITS-1:0] data_out;
    localparam OW = IN_WIDTH - LOSE_BITS;

    wire neg = data_in[IN_WIDTH-1];
    wire [IN_WIDTH-1:0] mag = neg ? -data_in : data_in;
    // One more bit: the magnitude of the most negative input plus a half.
    wire [IN_WIDTH:0] up = {1'b0, mag} + ({{IN_WIDTH{1'b0}}, 1'b1} << (LOSE_BITS - 1));
    wire [IN_WIDTH:0] q = up >> LOSE_BITS;
    wire [IN_WIDTH:0] max_pos = ({{IN_WIDTH{1'b0}}, 1'b1} << (OW - 1)) - 1;
    wire [IN_WIDTH:0] max_neg = {{IN_WIDTH{1'b0}}, 1'b1} << (OW - 1);
    wire [IN_WIDTH:0] lim = neg ? (q > max_neg ? max_neg : q) : (q > max_pos ? max_pos : q);
    wire [IN_WIDTH:0] signed_q = neg ? -lim : lim;
    assign data_out = signed_q[OW-1:0];
endmodule

module sat_dat (data_in, data_out);
    parameter IN_WIDTH = 8;
    parameter LOSE_BITS = 1;
    parameter SIGN = 0;
    input [IN_WIDTH-1:0] data_in;
    output [IN_WIDTH-LOSE_BITS-1:0] data_out;
    localparam OW = IN_WIDTH - LOSE_BITS;

    // The dropped bits and the kept sign bit must all equal the sign.
    wire [LOSE_BITS:0] top = data_in[IN_WIDTH-1:OW-1];
    wire sign = data_in[IN_WIDTH-1];
    wire fits_signed = (top == {(LOSE_BITS+1){sign}});
    wire fits_unsigned = (data_in[IN_WIDTH-1:OW] == {LOSE_BITS{1'b0}});
    wire [OW-1:0] max_s = {1'b0, {(OW-1){1'b1}}};
    wire [OW-1:0] min_s = {1'b1, {(OW-1){1'b0}}};
    assign data_out = SIGN ? (fits_unsigned ? data_in[OW-1:0] : {OW{1'b1}})
                           : (fits_signed ? data_in[OW-1:0] : (sign ? min_s : max_s));
endmodule
