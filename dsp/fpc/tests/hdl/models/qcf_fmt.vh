// Number formats of numconv's datapath buses, shared by the behavioural
// models (included inside every model module).
//
// A fixed-point format is a mantissa field of fw bits with the leading one
// at bit h, an exponent field with a bias, and the flags sat (overflow,
// read as infinity), zip (zero) and nan.  Negative mantissas are the ones'
// complement of the magnitude, or sign and magnitude in the divider and
// double multiplier forms; exactly as numconv lays out its constants.
//   X adder form:       fw m, h m-6, ones' complement, exponent 10 bits, bias 127
//   X multiplier form:  fw m, h m-2, ones' complement
//   X divider form:     fw m, h m-2, sign and magnitude
//   Y adder form:       fw 64, h 58, ones' complement, exponent 13 bits, bias 1023
//   Y mult/div form:    fw 54, h 52, sign and magnitude
// Long is a 32-bit two's complement integer; IEEE single and double as usual.

function real fmt_nan;
  input dummy;
  fmt_nan = $bitstoreal(64'h7FF8000000000000);
endfunction

function real fmt_inf;
  input neg;
  fmt_inf = $bitstoreal(neg ? 64'hFFF0000000000000 : 64'h7FF0000000000000);
endfunction

function real fmt_u64;
  input [63:0] v;
  real hi, lo;
  begin
    hi = v[63:32];
    lo = v[31:0];
    fmt_u64 = hi * 4294967296.0 + lo;
  end
endfunction

function real fx_dec;
  input [63:0] field;
  input integer fw, ex, bias, h, signmag;
  input sat, zip, nan;
  reg [63:0] ones, mag;
  reg neg;
  integer k;
  begin
    ones = (fw >= 64) ? ~64'd0 : ((64'd1 << fw) - 64'd1);
    field = field & ones;
    neg = field[fw - 1];
    if (signmag)
      mag = field & (ones >> 1);
    else
      mag = neg ? (~field & ones) : field;
    if (nan)
      fx_dec = fmt_nan(0);
    else if (sat)
      fx_dec = fmt_inf(neg);
    else if (zip || ex == 0 || mag == 0)
      fx_dec = 0.0;
    else begin
      // The scale in two halves: 2**(ex - bias - h) alone is below the
      // smallest double for the Y adder form's lowest exponents (leading
      // one at bit 58), and a value there down to DBL_MIN read as 0.
      k = (ex - bias - h) / 2;
      fx_dec = (neg ? -1.0 : 1.0) * fmt_u64(mag) * (2.0 ** k) * (2.0 ** (ex - bias - h - k));
    end
  end
endfunction

// Result: exponent in bits 12:0, mantissa field in 76:13, sat 77, zip 78,
// nan 79.  The mantissa is cut (not rounded) to the field.
function [79:0] fx_enc;
  input real r;
  input integer fw, bias, h, signmag, emax;
  reg [63:0] bits, ones, sig, mag, field;
  integer e, ex;
  begin
    bits = $realtobits(r);
    ones = (fw >= 64) ? ~64'd0 : ((64'd1 << fw) - 64'd1);
    e = bits[62:52];
    ex = e - 1023 + bias;
    fx_enc = 80'd0;
    sig = {11'd0, 1'b1, bits[51:0]};
    if (e == 2047 && bits[51:0] != 0) begin
      fx_enc[79] = 1'b1;
    end else if (e == 0 || (e != 2047 && ex <= 0)) begin
      fx_enc[78] = 1'b1;
    end else begin
      if (e == 2047 || ex > emax) begin
        fx_enc[77] = 1'b1;
        sig = 64'd1 << 52;
        ex = emax;
      end
      mag = (h >= 52) ? (sig << (h - 52)) : (sig >> (52 - h));
      if (signmag)
        field = bits[63] ? (mag | (64'd1 << (fw - 1))) : mag;
      else
        field = bits[63] ? (~mag & ones) : mag;
      fx_enc[76:13] = field;
      fx_enc[12:0] = ex;
    end
  end
endfunction

// X bus as the instances connect it: bits m+9:0 are cc (field, exponent),
// then sat, zip, nan.  form: 0 adder, 1 multiplier, 2 divider.
function real x_in;
  input [47:0] bus;
  input sat, zip, nan;
  input integer m, form;
  x_in = fx_dec(bus >> 10, m, bus[9:0], 127, form == 0 ? m - 6 : m - 2,
                form == 2, sat, zip, nan);
endfunction

function [48:0] x_out;
  input real r;
  input integer m, form;
  reg [79:0] t;
  reg [63:0] ones;
  begin
    t = fx_enc(r, m, 127, form == 0 ? m - 6 : m - 2, form == 2, 1023);
    ones = (64'd1 << m) - 64'd1;
    x_out = ((t[76:13] & ones) << 10) | t[9:0];
    x_out = x_out | ({46'd0, t[79:77]} << (m + 10));
  end
endfunction

// Y bus: form 0 the 80-bit adder form, 1 the 70-bit multiplier form.
function real y_in;
  input [79:0] bus;
  input sat, zip, nan;
  input integer form;
  y_in = form == 0 ? fx_dec(bus[76:13], 64, bus[12:0], 1023, 58, 0, sat, zip, nan)
                   : fx_dec({10'd0, bus[66:13]}, 54, bus[12:0], 1023, 52, 1, sat, zip, nan);
endfunction

function [79:0] y_out;
  input real r;
  input integer form;
  reg [79:0] t;
  begin
    if (form == 0) begin
      y_out = fx_enc(r, 64, 1023, 58, 0, 8191);
    end else begin
      t = fx_enc(r, 54, 1023, 52, 1, 8191);
      y_out = {10'd0, t[79:77], t[66:13], t[12:0]};
    end
  end
endfunction

// The Y output bus as the instances connect it: cc in bits 76:0 (the
// multiplier form uses 66:0), then sat, zip, nan.
function [79:0] y_wide;
  input real r;
  input mult;
  reg [79:0] t;
  begin
    t = y_out(r, mult ? 1 : 0);
    y_wide = mult ? {t[69:67], 10'd0, t[66:0]} : t;
  end
endfunction

function real f32_in;
  input [31:0] b;
  begin
    if (b[30:23] == 8'hFF)
      f32_in = b[22:0] != 0 ? fmt_nan(0) : fmt_inf(b[31]);
    else if (b[30:23] == 8'd0)
      f32_in = 0.0;
    else
      f32_in = $bitstoreal({b[31], {3'd0, b[30:23]} + 11'd896, b[22:0], 29'd0});
  end
endfunction

// Rounds to the nearest single, ties to even; tiny results become zero.
function [31:0] f32_out;
  input real r;
  reg [63:0] bits;
  reg [24:0] keep;
  integer e;
  begin
    bits = $realtobits(r);
    e = bits[62:52];
    if (e == 2047)
      f32_out = bits[51:0] != 0 ? 32'h7FC00000 : {bits[63], 31'h7F800000};
    else begin
      e = e - 1023 + 127;
      keep = {2'b01, bits[51:29]};
      if (bits[28] && (bits[27:0] != 0 || bits[29]))
        keep = keep + 25'd1;
      if (keep[24]) begin
        keep = keep >> 1;
        e = e + 1;
      end
      if (bits[62:52] == 0 || e <= 0)
        f32_out = {bits[63], 31'd0};
      else if (e >= 255)
        f32_out = {bits[63], 31'h7F800000};
      else
        f32_out = {bits[63], e[7:0], keep[22:0]};
    end
  end
endfunction

function real l32_in;
  input [31:0] b;
  l32_in = $signed(b);
endfunction
