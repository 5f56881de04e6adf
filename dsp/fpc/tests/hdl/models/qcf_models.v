// Behavioural models of the outside arithmetic cores and library functions
// that numconv instantiates, for simulating what it writes.  Each model
// decodes its input buses by the formats of qcf_fmt.vh, computes in real,
// encodes by its output generics and delays the result by `latency` clock
// enables (the test bench sets it from the compiled graph by defparam).

`timescale 1 ps / 1 ps

// Operand and result ports of a two-operand core: aa and bb of width w
// with their flags, cc of width ow with its flags.
`define QCF_BINARY_PORTS(w, ow) \
  input [w:1] aa, bb; \
  input aasat, aazip, aanan, bbsat, bbzip, bbnan; \
  output [ow:1] cc; \
  output ccsat, cczip, ccnan;

module qcf_model_pipe (sysclk, enable, d, q);
  parameter width = 1;
  parameter latency = 1;
  input sysclk, enable;
  input [width-1:0] d;
  output [width-1:0] q;
  localparam stages = latency > 0 ? latency : 1;
  reg [width*stages-1:0] sr;
  always @(posedge sysclk)
    if (enable)
      sr <= (sr << width) | d;
  assign q = latency == 0 ? d : sr[width*stages-1 -: width];
endmodule

// ---- Long ----

module qcf_alulong (sysclk, reset, enable, addsub, aa, bb, cc);
  parameter latency = 1;
  input sysclk, reset, enable, addsub;
  input [32:1] aa, bb;
  output [32:1] cc;
  qcf_model_pipe #(32, latency) p (sysclk, enable, addsub ? aa - bb : aa + bb, cc);
endmodule

module qcf_mullong (sysclk, reset, enable, aa, bb, cc);
  parameter latency = 1;
  input sysclk, reset, enable;
  input [32:1] aa, bb;
  output [32:1] cc;
  qcf_model_pipe #(32, latency) p (sysclk, enable, aa * bb, cc);
endmodule

// ---- single precision (X) ----

module qcf_alufp1x (sysclk, reset, enable, addsub, aa, aasat, aazip, aanan, bb, bbsat, bbzip, bbnan, cc, ccsat, cczip, ccnan);
  parameter mantissa = 32;
  parameter shiftspeed = 1;
  parameter outputpipe = 1;
  parameter latency = 1;
  `include "qcf_fmt.vh"
  input sysclk, reset, enable, addsub;
  `QCF_BINARY_PORTS(mantissa+10, mantissa+10)
  reg [mantissa+13:1] res;
  real a, b;
  always @* begin
    a = x_in(aa, aasat, aazip, aanan, mantissa, 0);
    b = x_in(bb, bbsat, bbzip, bbnan, mantissa, 0);
    res = x_out(addsub ? a - b : a + b, mantissa, 0);
  end
  qcf_model_pipe #(mantissa+13, latency) p (sysclk, enable, res, {ccnan, cczip, ccsat, cc});
endmodule

module qcf_alufp1_dot (sysclk, reset, enable, addsub, aa, aasat, aazip, aanan, bb, bbsat, bbzip, bbnan, cc, ccsat, cczip, ccnan);
  parameter mantissa = 32;
  parameter shiftspeed = 1;
  parameter outputpipe = 1;
  parameter latency = 1;
  input sysclk, reset, enable, addsub;
  `QCF_BINARY_PORTS(mantissa+10, mantissa+10)
  qcf_alufp1x #(mantissa, shiftspeed, outputpipe, latency) u (sysclk, reset, enable, addsub,
    aa, aasat, aazip, aanan, bb, bbsat, bbzip, bbnan, cc, ccsat, cczip, ccnan);
endmodule

module qcf_mulfp1_dot (sysclk, reset, enable, aa, bb, cc, ccsat, cczip, ccnan);
  parameter mantissa = 32;
  parameter device = 0;
  parameter optimization = 1;
  parameter synthesize = 0;
  parameter latency = 1;
  `include "qcf_fmt.vh"
  input sysclk, reset, enable;
  input [32:1] aa, bb;
  output [mantissa+10:1] cc;
  output ccsat, cczip, ccnan;
  reg [mantissa+13:1] res;
  real a, b;
  /* One call of f32_in a statement: iverilog 11 aborts on two in one
   * expression when two instances share an input net. */
  always @* begin
    a = f32_in(aa);
    b = f32_in(bb);
    res = x_out(a * b, mantissa, 0);
  end
  qcf_model_pipe #(mantissa+13, latency) p (sysclk, enable, res, {ccnan, cczip, ccsat, cc});
endmodule

// Multiplier and divider: inputs in their own X form, the output by the
// flags (IEEE single, X adder, multiplier or divider form).
module qcf_model_x_muldiv (sysclk, enable, aa, aasat, aazip, aanan, bb, bbsat, bbzip, bbnan, cc, ccsat, cczip, ccnan);
  parameter mantissa = 32;
  parameter divide = 0;
  parameter ieeeoutput = 0, xoutput = 0, multoutput = 0, divoutput = 0;
  parameter latency = 1;
  `include "qcf_fmt.vh"
  input sysclk, enable;
  `QCF_BINARY_PORTS(mantissa+10, mantissa+10)
  reg [mantissa+13:1] res;
  real a, b, c;
  always @* begin
    a = x_in(aa, aasat, aazip, aanan, mantissa, divide ? 2 : 1);
    b = x_in(bb, bbsat, bbzip, bbnan, mantissa, divide ? 2 : 1);
    c = divide ? a / b : a * b;
    if (ieeeoutput)
      res = f32_out(c);
    else
      res = x_out(c, mantissa, xoutput ? 0 : multoutput ? 1 : 2);
  end
  qcf_model_pipe #(mantissa+13, latency) p (sysclk, enable, res, {ccnan, cczip, ccsat, cc});
endmodule

module qcf_mulfp1x (sysclk, reset, enable, aa, aasat, aazip, aanan, bb, bbsat, bbzip, bbnan, cc, ccsat, cczip, ccnan);
  parameter mantissa = 32;
  parameter ieeeoutput = 0, xoutput = 0, multoutput = 0, divoutput = 0;
  parameter outputscale = 0;
  parameter synthesize = 0;
  parameter latency = 1;
  input sysclk, reset, enable;
  `QCF_BINARY_PORTS(mantissa+10, mantissa+10)
  qcf_model_x_muldiv #(mantissa, 0, ieeeoutput, xoutput, multoutput, divoutput, latency) u (sysclk, enable,
    aa, aasat, aazip, aanan, bb, bbsat, bbzip, bbnan, cc, ccsat, cczip, ccnan);
endmodule

module qcf_divfp1x (sysclk, reset, enable, aa, aasat, aazip, aanan, bb, bbsat, bbzip, bbnan, cc, ccsat, cczip, ccnan);
  parameter mantissa = 32;
  parameter ieeeoutput = 0, xoutput = 0, multoutput = 0, divoutput = 0;
  parameter roundconvert = 0;
  parameter synthesize = 0;
  parameter latency = 1;
  input sysclk, reset, enable;
  `QCF_BINARY_PORTS(mantissa+10, mantissa+10)
  qcf_model_x_muldiv #(mantissa, 1, ieeeoutput, xoutput, multoutput, divoutput, latency) u (sysclk, enable,
    aa, aasat, aazip, aanan, bb, bbsat, bbzip, bbnan, cc, ccsat, cczip, ccnan);
endmodule

// target: 0 multiplier form, 1 divider form, 2 adder form.
module qcf_normfp1x (sysclk, reset, enable, aa, aasat, aazip, aanan, cc, ccsat, cczip, ccnan);
  parameter mantissa = 32;
  parameter inputnormalize = 0;
  parameter roundnormalize = 0;
  parameter normspeed = 2;
  parameter target = 2;
  parameter latency = 1;
  `include "qcf_fmt.vh"
  input sysclk, reset, enable;
  input [mantissa+10:1] aa;
  input aasat, aazip, aanan;
  output [mantissa+10:1] cc;
  output ccsat, cczip, ccnan;
  reg [mantissa+13:1] res;
  always @* res = x_out(x_in(aa, aasat, aazip, aanan, mantissa, 0), mantissa,
                        target == 0 ? 1 : target == 1 ? 2 : 0);
  qcf_model_pipe #(mantissa+13, latency) p (sysclk, enable, res, {ccnan, cczip, ccsat, cc});
endmodule

// ---- double precision (Y) ----

module qcf_alufp2x (sysclk, reset, enable, addsub, aa, aasat, aazip, aanan, bb, bbsat, bbzip, bbnan, cc, ccsat, cczip, ccnan);
  parameter shiftspeed = 1;
  parameter doublespeed = 0;
  parameter synthesize = 0;
  parameter latency = 1;
  `include "qcf_fmt.vh"
  input sysclk, reset, enable, addsub;
  `QCF_BINARY_PORTS(77, 77)
  reg [80:1] res;
  real a, b;
  always @* begin
    a = y_in(aa, aasat, aazip, aanan, 0);
    b = y_in(bb, bbsat, bbzip, bbnan, 0);
    res = y_out(addsub ? a - b : a + b, 0);
  end
  qcf_model_pipe #(80, latency) p (sysclk, enable, res, {ccnan, cczip, ccsat, cc});
endmodule

// Output: IEEE double, the Y adder form, or the multiplier form.
module qcf_model_y_muldiv (sysclk, enable, aa, aasat, aazip, aanan, bb, bbsat, bbzip, bbnan, cc, ccsat, cczip, ccnan);
  parameter divide = 0;
  parameter ieeeoutput = 0, xoutput = 0;
  parameter latency = 1;
  `include "qcf_fmt.vh"
  input sysclk, enable;
  `QCF_BINARY_PORTS(67, 77)
  reg [80:1] res;
  real a, b, c;
  always @* begin
    a = y_in(aa, aasat, aazip, aanan, 1);
    b = y_in(bb, bbsat, bbzip, bbnan, 1);
    c = divide ? a / b : a * b;
    if (ieeeoutput)
      res = $realtobits(c);
    else
      res = y_wide(c, !xoutput);
  end
  qcf_model_pipe #(80, latency) p (sysclk, enable, res, {ccnan, cczip, ccsat, cc});
endmodule

module qcf_mulfp2x (sysclk, reset, enable, aa, aasat, aazip, aanan, bb, bbsat, bbzip, bbnan, cc, ccsat, cczip, ccnan);
  parameter ieeeoutput = 0, xoutput = 0, multoutput = 0;
  parameter roundconvert = 0, roundnormalize = 0, doublespeed = 0, outputpipe = 1;
  parameter doubleaccuracy = 1, device = 0, synthesize = 0;
  parameter latency = 1;
  input sysclk, reset, enable;
  `QCF_BINARY_PORTS(67, 77)
  qcf_model_y_muldiv #(0, ieeeoutput, xoutput, latency) u (sysclk, enable,
    aa, aasat, aazip, aanan, bb, bbsat, bbzip, bbnan, cc, ccsat, cczip, ccnan);
endmodule

module qcf_divfp2x (sysclk, reset, enable, aa, aasat, aazip, aanan, bb, bbsat, bbzip, bbnan, cc, ccsat, cczip, ccnan);
  parameter ieeeoutput = 0, xoutput = 0, divoutput = 0;
  parameter roundconvert = 0, doublespeed = 0;
  parameter doubleaccuracy = 1, device = 0, synthesize = 0;
  parameter latency = 1;
  input sysclk, reset, enable;
  `QCF_BINARY_PORTS(67, 77)
  qcf_model_y_muldiv #(1, ieeeoutput, xoutput, latency) u (sysclk, enable,
    aa, aasat, aazip, aanan, bb, bbsat, bbzip, bbnan, cc, ccsat, cczip, ccnan);
endmodule

// target: 0 multiplier form (70 bits), 1 adder form (80 bits).
module qcf_normfp2x (sysclk, reset, enable, aa, aasat, aazip, aanan, cc, ccsat, cczip, ccnan);
  parameter roundconvert = 0, roundnormalize = 0, normspeed = 3, doublespeed = 0;
  parameter target = 1, synthesize = 0;
  parameter latency = 1;
  `include "qcf_fmt.vh"
  input sysclk, reset, enable;
  input [77:1] aa;
  input aasat, aazip, aanan;
  output [77:1] cc;
  output ccsat, cczip, ccnan;
  reg [80:1] res;
  always @* res = y_wide(y_in(aa, aasat, aazip, aanan, 0), target == 0);
  qcf_model_pipe #(80, latency) p (sysclk, enable, res, {ccnan, cczip, ccsat, cc});
endmodule

module qcf_delay (sysclk, reset, enable, aa, cc);
  parameter width = 32;
  parameter delay = 1;
  parameter synthesize = 0;
  parameter latency = delay;
  input sysclk, reset, enable;
  input [width:1] aa;
  output [width:1] cc;
  qcf_model_pipe #(width, latency) p (sysclk, enable, aa, cc);
endmodule

// ---- conversions ----

// target: 0 adder form, 1 multiplier form, 2 divider form.
module qcf_castftox (sysclk, reset, enable, aa, cc, ccsat, cczip, ccnan);
  parameter target = 0, roundconvert = 0, mantissa = 32, outputpipe = 1;
  parameter latency = 1;
  `include "qcf_fmt.vh"
  input sysclk, reset, enable;
  input [32:1] aa;
  output [mantissa+10:1] cc;
  output ccsat, cczip, ccnan;
  reg [mantissa+13:1] res;
  always @* res = x_out(f32_in(aa), mantissa, target);
  qcf_model_pipe #(mantissa+13, latency) p (sysclk, enable, res, {ccnan, cczip, ccsat, cc});
endmodule

// numconv gives this core no mantissa generic; the bench sets it.
module castdtox (sysclk, reset, enable, aa, cc, ccsat, cczip, ccnan);
  parameter target = 0, roundconvert = 0, doublespeed = 0;
  parameter mantissa = 32;
  parameter latency = 1;
  `include "qcf_fmt.vh"
  input sysclk, reset, enable;
  input [64:1] aa;
  output [mantissa+10:1] cc;
  output ccsat, cczip, ccnan;
  reg [mantissa+13:1] res;
  always @* res = x_out($bitstoreal(aa), mantissa, target);
  qcf_model_pipe #(mantissa+13, latency) p (sysclk, enable, res, {ccnan, cczip, ccsat, cc});
endmodule

module qcf_castytox (sysclk, reset, enable, aa, aasat, aazip, aanan, cc, ccsat, cczip, ccnan);
  parameter roundconvert = 0, mantissa = 32;
  parameter latency = 1;
  `include "qcf_fmt.vh"
  input sysclk, reset, enable;
  input [77:1] aa;
  input aasat, aazip, aanan;
  output [mantissa+10:1] cc;
  output ccsat, cczip, ccnan;
  reg [mantissa+13:1] res;
  always @* res = x_out(y_in(aa, aasat, aazip, aanan, 0), mantissa, 0);
  qcf_model_pipe #(mantissa+13, latency) p (sysclk, enable, res, {ccnan, cczip, ccsat, cc});
endmodule

module qcf_castxtof (sysclk, reset, enable, aa, aasat, aazip, aanan, cc);
  parameter mantissa = 32, normspeed = 2;
  parameter latency = 1;
  `include "qcf_fmt.vh"
  input sysclk, reset, enable;
  input [mantissa+10:1] aa;
  input aasat, aazip, aanan;
  output [32:1] cc;
  reg [32:1] res;
  always @* res = f32_out(x_in(aa, aasat, aazip, aanan, mantissa, 0));
  qcf_model_pipe #(32, latency) p (sysclk, enable, res, cc);
endmodule

module castxtod (sysclk, reset, enable, aa, aasat, aazip, aanan, cc);
  parameter mantissa = 32, roundconvert = 0, doublespeed = 0;
  parameter latency = 1;
  `include "qcf_fmt.vh"
  input sysclk, reset, enable;
  input [mantissa+10:1] aa;
  input aasat, aazip, aanan;
  output [64:1] cc;
  reg [64:1] res;
  always @* res = $realtobits(x_in(aa, aasat, aazip, aanan, mantissa, 0));
  qcf_model_pipe #(64, latency) p (sysclk, enable, res, cc);
endmodule

// No clock: the conversion is combinational.
module castxtoy (aa, aasat, aazip, aanan, cc, ccsat, cczip, ccnan);
  parameter target = 1, mantissa = 32;
  parameter latency = 0;
  `include "qcf_fmt.vh"
  input [mantissa+10:1] aa;
  input aasat, aazip, aanan;
  output [77:1] cc;
  output ccsat, cczip, ccnan;
  reg [80:1] res;
  always @* res = y_wide(x_in(aa, aasat, aazip, aanan, mantissa, 0), target == 0);
  assign {ccnan, cczip, ccsat, cc} = res;
endmodule

// target: 0 multiplier form (70 bits), 1 adder form (80 bits).
module castftoy (sysclk, reset, enable, aa, cc, ccsat, cczip, ccnan);
  parameter target = 1, roundconvert = 0, mantissa = 32;
  parameter latency = 1;
  `include "qcf_fmt.vh"
  input sysclk, reset, enable;
  input [32:1] aa;
  output [77:1] cc;
  output ccsat, cczip, ccnan;
  reg [80:1] res;
  always @* res = y_wide(f32_in(aa), target == 0);
  qcf_model_pipe #(80, latency) p (sysclk, enable, res, {ccnan, cczip, ccsat, cc});
endmodule

module qcf_castdtoy (sysclk, reset, enable, aa, cc, ccsat, cczip, ccnan);
  parameter target = 1, roundconvert = 0, outputpipe = 1, doublespeed = 0, synthesize = 0;
  parameter latency = 1;
  `include "qcf_fmt.vh"
  input sysclk, reset, enable;
  input [64:1] aa;
  output [77:1] cc;
  output ccsat, cczip, ccnan;
  reg [80:1] res;
  always @* res = y_wide($bitstoreal(aa), target == 0);
  qcf_model_pipe #(80, latency) p (sysclk, enable, res, {ccnan, cczip, ccsat, cc});
endmodule

module qcf_castytod (sysclk, reset, enable, aa, aasat, aazip, aanan, cc);
  parameter roundconvert = 0, normspeed = 3, doublespeed = 0, synthesize = 0;
  parameter latency = 1;
  `include "qcf_fmt.vh"
  input sysclk, reset, enable;
  input [77:1] aa;
  input aasat, aazip, aanan;
  output [64:1] cc;
  reg [64:1] res;
  always @* res = $realtobits(y_in(aa, aasat, aazip, aanan, 0));
  qcf_model_pipe #(64, latency) p (sysclk, enable, res, cc);
endmodule

module qcf_castytof (sysclk, reset, enable, aa, aasat, aazip, aanan, cc);
  parameter roundconvert = 0;
  parameter latency = 1;
  `include "qcf_fmt.vh"
  input sysclk, reset, enable;
  input [77:1] aa;
  input aasat, aazip, aanan;
  output [32:1] cc;
  reg [32:1] res;
  always @* res = f32_out(y_in(aa, aasat, aazip, aanan, 0));
  qcf_model_pipe #(32, latency) p (sysclk, enable, res, cc);
endmodule

module qcf_castdtof (sysclk, reset, enable, aa, cc);
  parameter roundconvert = 0;
  parameter latency = 1;
  `include "qcf_fmt.vh"
  input sysclk, reset, enable;
  input [64:1] aa;
  output [32:1] cc;
  reg [32:1] res;
  always @* res = f32_out($bitstoreal(aa));
  qcf_model_pipe #(32, latency) p (sysclk, enable, res, cc);
endmodule

module qcf_castftod (sysclk, reset, enable, aa, cc);
  parameter latency = 1;
  `include "qcf_fmt.vh"
  input sysclk, reset, enable;
  input [32:1] aa;
  output [64:1] cc;
  reg [64:1] res;
  always @* res = $realtobits(f32_in(aa));
  qcf_model_pipe #(64, latency) p (sysclk, enable, res, cc);
endmodule

// ---- library functions on IEEE operands ----

// fn: 0 sqrt, 1 log, 2 negate, 3 fabs, 4 inv, 5 invsqr, 6 exp, 7 ldexp.
module qcf_model_fn (sysclk, enable, s, e, m, bb, so, eo, mo);
  parameter dp = 0;
  parameter fn = 0;
  parameter latency = 1;
  `include "qcf_fmt.vh"
  localparam ew = dp ? 11 : 8, mw = dp ? 52 : 23;
  input sysclk, enable, s;
  input [ew:1] e;
  input [mw:1] m;
  input [32:1] bb;
  output so;
  output [ew:1] eo;
  output [mw:1] mo;
  reg [64:1] in, res;
  real x, y;
  always @* begin
    in = {s, e, m};
    x = dp ? $bitstoreal(in) : f32_in(in[32:1]);
    case (fn)
      0: y = $sqrt(x);
      1: y = $ln(x);
      2: y = -x;
      3: y = x < 0.0 ? -x : x;
      4: y = 1.0 / x;
      5: y = 1.0 / $sqrt(x);
      6: y = $exp(x);
      default: y = x * (2.0 ** $signed(bb));
    endcase
    res = dp ? $realtobits(y) : {32'd0, f32_out(y)};
  end
  qcf_model_pipe #(1+ew+mw, latency) p (sysclk, enable, res[1+ew+mw:1], {so, eo, mo});
endmodule

// The ports of a library function and its model; ew and mw are the
// exponent and mantissa widths, bb the exponent operand of ldexp.
`define QCF_FN(dp, fn, ew, mw, bb) \
  parameter latency = 1; \
  input sysclk, reset, enable, signin; \
  input [ew:1] exponentin; \
  input [mw:1] mantissain; \
  output signout; \
  output [ew:1] exponentout; \
  output [mw:1] mantissaout; \
  qcf_model_fn #(dp, fn, latency) f (sysclk, enable, signin, exponentin, mantissain, bb, \
    signout, exponentout, mantissaout);

module fp_sqr (sysclk, reset, enable, signin, exponentin, mantissain, signout, exponentout, mantissaout);
  `QCF_FN(0, 0, 8, 23, 32'd0)
endmodule

module fp_log (sysclk, reset, enable, signin, exponentin, mantissain, signout, exponentout, mantissaout);
  `QCF_FN(0, 1, 8, 23, 32'd0)
endmodule

module fp_neg (sysclk, reset, enable, signin, exponentin, mantissain, signout, exponentout, mantissaout);
  `QCF_FN(0, 2, 8, 23, 32'd0)
endmodule

module fp_fabs (sysclk, reset, enable, signin, exponentin, mantissain, signout, exponentout, mantissaout);
  `QCF_FN(0, 3, 8, 23, 32'd0)
endmodule

module fp_inv (sysclk, reset, enable, signin, exponentin, mantissain, signout, exponentout, mantissaout);
  parameter synthesize = 0;
  `QCF_FN(0, 4, 8, 23, 32'd0)
endmodule

module fp_invsqr (sysclk, reset, enable, signin, exponentin, mantissain, signout, exponentout, mantissaout);
  parameter synthesize = 0;
  `QCF_FN(0, 5, 8, 23, 32'd0)
endmodule

module fp_exp (sysclk, reset, enable, signin, exponentin, mantissain, signout, exponentout, mantissaout);
  parameter synthesize = 0;
  `QCF_FN(0, 6, 8, 23, 32'd0)
endmodule

module fp_ldexp (sysclk, reset, enable, signin, exponentin, mantissain, bb, signout, exponentout, mantissaout);
  input [32:1] bb;
  `QCF_FN(0, 7, 8, 23, bb)
endmodule

module dp_sqr (sysclk, reset, enable, signin, exponentin, mantissain, signout, exponentout, mantissaout);
  `QCF_FN(1, 0, 11, 52, 32'd0)
endmodule

module dp_log (sysclk, reset, enable, signin, exponentin, mantissain, signout, exponentout, mantissaout);
  parameter device = 0, doublespeed = 0, synthesize = 0;
  `QCF_FN(1, 1, 11, 52, 32'd0)
endmodule

module dp_neg (sysclk, reset, enable, signin, exponentin, mantissain, signout, exponentout, mantissaout);
  `QCF_FN(1, 2, 11, 52, 32'd0)
endmodule

module dp_fabs (sysclk, reset, enable, signin, exponentin, mantissain, signout, exponentout, mantissaout);
  `QCF_FN(1, 3, 11, 52, 32'd0)
endmodule

module dp_inv (sysclk, reset, enable, signin, exponentin, mantissain, signout, exponentout, mantissaout);
  parameter roundconvert = 0, doubleaccuracy = 0, doublespeed = 0, device = 0, synthesize = 0;
  `QCF_FN(1, 4, 11, 52, 32'd0)
endmodule

module dp_invsqr (sysclk, reset, enable, signin, exponentin, mantissain, signout, exponentout, mantissaout);
  parameter doubleaccuracy = 0, doublespeed = 0, device = 0, synthesize = 0;
  `QCF_FN(1, 5, 11, 52, 32'd0)
endmodule

module dp_exp (sysclk, reset, enable, signin, exponentin, mantissain, signout, exponentout, mantissaout);
  parameter roundconvert = 0, doubleaccuracy = 0, doublespeed = 0, device = 0, synthesize = 0;
  `QCF_FN(1, 6, 11, 52, 32'd0)
endmodule

module dp_ldexp (sysclk, reset, enable, signin, exponentin, mantissain, bb, signout, exponentout, mantissaout);
  input [32:1] bb;
  `QCF_FN(1, 7, 11, 52, bb)
endmodule
