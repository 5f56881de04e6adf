-- Behavioural VHDL models of the outside arithmetic cores and library
-- functions that numconv instantiates, the twins of qcf_models.v: the same
-- bus formats (qcf_fmt.vh), the same arithmetic in IEEE double, the same
-- output encodings, so that a VHDL and a Verilog netlist of one program
-- give the same bits.  Analyse after qcf_stubs.vhd, whose components bind
-- to these entities by name.
--
-- GHDL's real stops the simulation on an infinity or a NaN, so a value is
-- a record with its IEEE class kept apart from its magnitude, and every
-- operation applies the IEEE rules itself.  math_real's sqrt, exp and log
-- are approximations of their own: results through them may differ from
-- the Verilog models' libm in the last bits.
--
-- Each instance takes its latency from the file "latency.txt" in the
-- directory the simulation runs in: one line "<instance label> <cycles>"
-- per instance, written by the test from the compiled graph.

library ieee;
use ieee.std_logic_1164.all;
use ieee.numeric_std.all;
use ieee.math_real.all;
use std.textio.all;

package qcf_model_pkg is
  constant C_ZERO : natural := 0;
  constant C_FIN  : natural := 1;
  constant C_INF  : natural := 2;
  constant C_NAN  : natural := 3;
  -- mag is the magnitude of a finite value; a zero keeps its sign too.
  type num is record
    cls : natural;
    neg : boolean;
    mag : real;
  end record;
  subtype u64 is unsigned(63 downto 0);
  subtype u80 is unsigned(79 downto 0);

  function n_nan return num;
  function n_inf(neg : boolean) return num;
  function n_zero(neg : boolean) return num;
  function n_real(r : real) return num;
  function to_bits(x : num) return u64;
  function from_bits(b : u64) return num;
  function n_neg(a : num) return num;
  function n_add(a, b : num) return num;
  function n_sub(a, b : num) return num;
  function n_mul(a, b : num) return num;
  function n_div(a, b : num) return num;
  function n_lt_zero(a : num) return boolean;
  function n_sqrt(a : num) return num;
  function n_log(a : num) return num;
  function n_exp(a : num) return num;
  function n_pow2(k : integer) return num;

  function x_in(xbus : std_logic_vector; sat, zip, nan : std_logic; m, form : integer) return num;
  function x_out(r : num; m, form : integer) return u80;
  function y_in(xbus : std_logic_vector; sat, zip, nan : std_logic; form : integer) return num;
  function y_wide(r : num; mult : boolean) return u80;
  function f32_in(b : std_logic_vector) return num;
  function f32_out(r : num) return u80;
  function f64_in(b : std_logic_vector) return num;
  function f64_out(r : num) return u80;

  -- The bits of a result placed as the Verilog models place them:
  -- cc in bits w-1 .. 0, then sat, zip, nan.
  function cc_bits(res : unsigned; len : natural) return std_logic_vector;
  impure function qcf_latency(instance : string) return natural;
end package qcf_model_pkg;

package body qcf_model_pkg is
  constant TWO32 : real := 4294967296.0;
  constant TWO26 : real := 67108864.0;

  function n_nan return num is
  begin
    return (C_NAN, false, 0.0);
  end function;

  function n_inf(neg : boolean) return num is
  begin
    return (C_INF, neg, 0.0);
  end function;

  function n_zero(neg : boolean) return num is
  begin
    return (C_ZERO, neg, 0.0);
  end function;

  function n_real(r : real) return num is
  begin
    if r = 0.0 then
      return n_zero(false);
    end if;
    return (C_FIN, r < 0.0, abs r);
  end function;

  -- 2**k exactly, for -1074 <= k <= 1023.
  function pow2(k : integer) return real is
    variable r : real := 1.0;
    variable n : integer := k;
  begin
    while n >= 32 loop
      r := r * TWO32;
      n := n - 32;
    end loop;
    while n > 0 loop
      r := r * 2.0;
      n := n - 1;
    end loop;
    while n <= -32 loop
      r := r / TWO32;
      n := n + 32;
    end loop;
    while n < 0 loop
      r := r / 2.0;
      n := n + 1;
    end loop;
    return r;
  end function;

  -- e with 2**e <= x < 2**(e+1), for a finite x > 0.
  function exponent(x : real) return integer is
    variable y : real := x;
    variable e : integer := 0;
  begin
    while y >= TWO32 loop
      y := y / TWO32;
      e := e + 32;
    end loop;
    while y >= 2.0 loop
      y := y / 2.0;
      e := e + 1;
    end loop;
    while y < 1.0 / TWO32 loop
      y := y * TWO32;
      e := e - 32;
    end loop;
    while y < 1.0 loop
      y := y * 2.0;
      e := e - 1;
    end loop;
    return e;
  end function;

  -- A whole number below 2**53 held in a real, as 52 bits (or 53).
  function int_bits(f : real) return unsigned is
    variable hi : real := floor(f / TWO26);
    variable lo : real := f - hi * TWO26;
  begin
    return to_unsigned(integer(hi), 27) & to_unsigned(integer(lo), 26);
  end function;

  function u_real(v : unsigned) return real is
    variable w : unsigned(63 downto 0) := resize(v, 64);
    variable r : real := 0.0;
  begin
    for k in 3 downto 0 loop
      r := r * 65536.0 + real(to_integer(w(16 * k + 15 downto 16 * k)));
    end loop;
    return r;
  end function;

  -- The 64-bit value as a real, rounded once: hi * 2**32 + lo.
  function u64_real(v : u64) return real is
  begin
    return u_real(v(63 downto 32)) * TWO32 + u_real(v(31 downto 0));
  end function;

  function to_bits(x : num) return u64 is
    variable b : u64 := (others => '0');
    variable e : integer;
    variable f : real;
    variable m : unsigned(52 downto 0);
  begin
    if x.neg then
      b(63) := '1';
    end if;
    case x.cls is
      when C_ZERO =>
        null;
      when C_INF =>
        b(62 downto 52) := (others => '1');
      when C_NAN =>
        b(62 downto 51) := (others => '1');
      when others =>
        e := exponent(x.mag);
        if e >= -1022 then
          f := (x.mag * pow2(-e) - 1.0) * pow2(52);
          b(62 downto 52) := to_unsigned(e + 1023, 11);
        else
          f := (x.mag * pow2(537)) * pow2(537);
        end if;
        m := int_bits(f);
        b(51 downto 0) := m(51 downto 0);
    end case;
    return b;
  end function;

  function from_bits(b : u64) return num is
    variable e : integer := to_integer(b(62 downto 52));
    variable f : real := u_real(b(51 downto 0));
    variable neg : boolean := b(63) = '1';
  begin
    if e = 2047 then
      if f /= 0.0 then
        return (C_NAN, neg, 0.0);
      end if;
      return n_inf(neg);
    elsif e = 0 then
      if f = 0.0 then
        return n_zero(neg);
      end if;
      return (C_FIN, neg, (f * pow2(-537)) * pow2(-537));
    end if;
    return (C_FIN, neg, (1.0 + f * pow2(-52)) * pow2(e - 1023));
  end function;

  function n_neg(a : num) return num is
  begin
    return (a.cls, not a.neg, a.mag);
  end function;

  -- |a| * |b| for finite magnitudes: overflow gives an infinity, as IEEE
  -- multiplication rounds it.
  function mag_mul(a, b : real; neg : boolean) return num is
    variable s : integer := exponent(a) + exponent(b);
    variable q : real;
  begin
    if s >= 1024 then
      return n_inf(neg);
    elsif s <= 1020 then
      q := a * b;
    else
      q := (a / 4.0) * b;
      if q >= pow2(1022) then
        return n_inf(neg);
      end if;
      q := q * 4.0;
    end if;
    if q = 0.0 then
      return n_zero(neg);
    end if;
    return (C_FIN, neg, q);
  end function;

  function n_add(a, b : num) return num is
    variable q : real;
    variable neg : boolean;
  begin
    if a.cls = C_NAN or b.cls = C_NAN then
      return n_nan;
    elsif a.cls = C_INF and b.cls = C_INF then
      if a.neg /= b.neg then
        return n_nan;
      end if;
      return a;
    elsif a.cls = C_INF then
      return a;
    elsif b.cls = C_INF then
      return b;
    elsif a.cls = C_ZERO and b.cls = C_ZERO then
      return n_zero(a.neg and b.neg);
    elsif a.cls = C_ZERO then
      return b;
    elsif b.cls = C_ZERO then
      return a;
    end if;
    if a.neg = b.neg then
      neg := a.neg;
      if a.mag <= pow2(1022) and b.mag <= pow2(1022) then
        q := a.mag + b.mag;
      else
        q := a.mag / 2.0 + b.mag / 2.0;
        if q >= pow2(1023) then
          return n_inf(neg);
        end if;
        q := q * 2.0;
      end if;
    elsif a.mag >= b.mag then
      neg := a.neg;
      q := a.mag - b.mag;
    else
      neg := b.neg;
      q := b.mag - a.mag;
    end if;
    if q = 0.0 then
      return n_zero(false);
    end if;
    return (C_FIN, neg, q);
  end function;

  function n_sub(a, b : num) return num is
  begin
    return n_add(a, n_neg(b));
  end function;

  function n_mul(a, b : num) return num is
    variable neg : boolean := a.neg /= b.neg;
  begin
    if a.cls = C_NAN or b.cls = C_NAN then
      return n_nan;
    elsif a.cls = C_INF or b.cls = C_INF then
      if a.cls = C_ZERO or b.cls = C_ZERO then
        return n_nan;
      end if;
      return n_inf(neg);
    elsif a.cls = C_ZERO or b.cls = C_ZERO then
      return n_zero(neg);
    end if;
    return mag_mul(a.mag, b.mag, neg);
  end function;

  function n_div(a, b : num) return num is
    variable neg : boolean := a.neg /= b.neg;
    variable s : integer;
    variable q : real;
  begin
    if a.cls = C_NAN or b.cls = C_NAN then
      return n_nan;
    elsif a.cls = C_INF then
      if b.cls = C_INF then
        return n_nan;
      end if;
      return n_inf(neg);
    elsif b.cls = C_INF then
      return n_zero(neg);
    elsif b.cls = C_ZERO then
      if a.cls = C_ZERO then
        return n_nan;
      end if;
      return n_inf(neg);
    elsif a.cls = C_ZERO then
      return n_zero(neg);
    end if;
    s := exponent(a.mag) - exponent(b.mag);
    if s >= 1025 then
      return n_inf(neg);
    elsif s <= 1020 then
      q := a.mag / b.mag;
    else
      q := (a.mag / 4.0) / b.mag;
      if q >= pow2(1022) then
        return n_inf(neg);
      end if;
      q := q * 4.0;
    end if;
    if q = 0.0 then
      return n_zero(neg);
    end if;
    return (C_FIN, neg, q);
  end function;

  function n_lt_zero(a : num) return boolean is
  begin
    return a.neg and (a.cls = C_FIN or a.cls = C_INF);
  end function;

  function n_sqrt(a : num) return num is
  begin
    if a.cls = C_NAN or n_lt_zero(a) then
      return n_nan;
    elsif a.cls /= C_FIN then
      return a;
    end if;
    return (C_FIN, false, sqrt(a.mag));
  end function;

  function n_log(a : num) return num is
  begin
    if a.cls = C_NAN or n_lt_zero(a) then
      return n_nan;
    elsif a.cls = C_ZERO then
      return n_inf(true);
    elsif a.cls = C_INF then
      return a;
    end if;
    return n_real(log(a.mag));
  end function;

  function n_exp(a : num) return num is
    variable x : real;
  begin
    case a.cls is
      when C_NAN => return a;
      when C_ZERO => return n_real(1.0);
      when C_INF =>
        if a.neg then
          return n_zero(false);
        end if;
        return a;
      when others =>
        x := a.mag;
        if a.neg then
          x := -x;
        end if;
        if x > 709.782712893384 then
          return n_inf(false);
        elsif x < -745.2 then
          return n_zero(false);
        end if;
        return n_real(exp(x));
    end case;
  end function;

  function n_pow2(k : integer) return num is
  begin
    if k > 1023 then
      return n_inf(false);
    elsif k < -1074 then
      return n_zero(false);
    end if;
    return (C_FIN, false, pow2(k));
  end function;

  -- A fixed-point field: fw bits with the leading one at bit h, the
  -- exponent ex with its bias, ones' complement or sign and magnitude.
  function fx_dec(field_in : u64; fw, ex, bias, h : integer; signmag : boolean;
                  sat, zip, nan : std_logic) return num is
    variable ones : u64 := (others => '1');
    variable field, mag : u64;
    variable neg : boolean;
    variable k : integer;
  begin
    if fw < 64 then
      ones := shift_left(to_unsigned(1, 64), fw) - 1;
    end if;
    field := field_in and ones;
    neg := field(fw - 1) = '1';
    if signmag then
      mag := field and shift_right(ones, 1);
    elsif neg then
      mag := (not field) and ones;
    else
      mag := field;
    end if;
    if nan = '1' then
      return n_nan;
    elsif sat = '1' then
      return n_inf(neg);
    elsif zip = '1' or ex = 0 or mag = 0 then
      return n_zero(false);
    end if;
    -- The scale in two halves: 2**(ex - bias - h) alone is below the
    -- smallest double for the Y adder form's lowest exponents (leading one
    -- at bit 58), and a value there down to DBL_MIN read as 0.
    k := (ex - bias - h) / 2;
    return n_mul(n_mul((C_FIN, neg, u64_real(mag)), n_pow2(k)), n_pow2(ex - bias - h - k));
  end function;

  -- Exponent in bits 12..0, the field in 76..13, sat 77, zip 78, nan 79;
  -- the mantissa is cut, not rounded, to the field.
  function fx_enc(r : num; fw, bias, h : integer; signmag : boolean; emax : integer) return u80 is
    variable bits : u64 := to_bits(r);
    variable ones : u64 := (others => '1');
    variable sig, mag, field : u64;
    variable e : integer := to_integer(bits(62 downto 52));
    variable ex : integer := e - 1023 + bias;
    variable t : u80 := (others => '0');
  begin
    if fw < 64 then
      ones := shift_left(to_unsigned(1, 64), fw) - 1;
    end if;
    sig := resize("1" & bits(51 downto 0), 64);
    if e = 2047 and bits(51 downto 0) /= 0 then
      t(79) := '1';
    elsif e = 0 or (e /= 2047 and ex <= 0) then
      t(78) := '1';
    else
      if e = 2047 or ex > emax then
        t(77) := '1';
        sig := shift_left(to_unsigned(1, 64), 52);
        ex := emax;
      end if;
      if h >= 52 then
        mag := shift_left(sig, h - 52);
      else
        mag := shift_right(sig, 52 - h);
      end if;
      if signmag then
        field := mag;
        if bits(63) = '1' then
          field(fw - 1) := '1';
        end if;
      elsif bits(63) = '1' then
        field := (not mag) and ones;
      else
        field := mag;
      end if;
      t(76 downto 13) := field;
      t(12 downto 0) := to_unsigned(ex mod 8192, 13);
    end if;
    return t;
  end function;

  function lsb0(v : std_logic_vector) return unsigned is
    variable n : std_logic_vector(v'length - 1 downto 0) := v;
  begin
    return unsigned(n);
  end function;

  -- The X bus: field and exponent in cc, then sat, zip, nan.
  -- form: 0 adder, 1 multiplier, 2 divider.
  function x_in(xbus : std_logic_vector; sat, zip, nan : std_logic; m, form : integer) return num is
    variable b : u80 := resize(lsb0(xbus), 80);
    variable h : integer := m - 2;
  begin
    if form = 0 then
      h := m - 6;
    end if;
    return fx_dec(resize(b(79 downto 10), 64), m, to_integer(b(9 downto 0)), 127, h, form = 2,
                  sat, zip, nan);
  end function;

  function x_out(r : num; m, form : integer) return u80 is
    variable h : integer := m - 2;
    variable t : u80;
    variable x : u80 := (others => '0');
  begin
    if form = 0 then
      h := m - 6;
    end if;
    t := fx_enc(r, m, 127, h, form = 2, 1023);
    x(m + 9 downto 10) := t(m + 12 downto 13);
    x(9 downto 0) := t(9 downto 0);
    x(m + 12 downto m + 10) := t(79 downto 77);
    return x;
  end function;

  -- The Y bus: form 0 the 80-bit adder form, 1 the 70-bit multiplier form.
  function y_in(xbus : std_logic_vector; sat, zip, nan : std_logic; form : integer) return num is
    variable b : u80 := resize(lsb0(xbus), 80);
  begin
    if form = 0 then
      return fx_dec(b(76 downto 13), 64, to_integer(b(12 downto 0)), 1023, 58, false, sat, zip, nan);
    end if;
    return fx_dec(resize(b(66 downto 13), 64), 54, to_integer(b(12 downto 0)), 1023, 52, true,
                  sat, zip, nan);
  end function;

  function y_wide(r : num; mult : boolean) return u80 is
    variable t : u80;
    variable y : u80 := (others => '0');
  begin
    if not mult then
      return fx_enc(r, 64, 1023, 58, false, 8191);
    end if;
    t := fx_enc(r, 54, 1023, 52, true, 8191);
    y(79 downto 77) := t(79 downto 77);
    y(66 downto 13) := t(66 downto 13);
    y(12 downto 0) := t(12 downto 0);
    return y;
  end function;

  function f32_in(b : std_logic_vector) return num is
    variable v : unsigned(31 downto 0) := resize(lsb0(b), 32);
    variable d : u64 := (others => '0');
  begin
    if v(30 downto 23) = x"FF" then
      if v(22 downto 0) /= 0 then
        return n_nan;
      end if;
      return n_inf(v(31) = '1');
    elsif v(30 downto 23) = 0 then
      return n_zero(false);
    end if;
    d(63) := v(31);
    d(62 downto 52) := resize(v(30 downto 23), 11) + 896;
    d(51 downto 29) := v(22 downto 0);
    return from_bits(d);
  end function;

  -- Rounds to the nearest single, ties to even; tiny results become zero.
  function f32_out(r : num) return u80 is
    variable bits : u64 := to_bits(r);
    variable keep : unsigned(24 downto 0);
    variable e : integer := to_integer(bits(62 downto 52));
    variable o : u80 := (others => '0');
  begin
    o(31) := bits(63);
    if e = 2047 then
      if bits(51 downto 0) /= 0 then
        o(31 downto 0) := x"7FC00000";
      else
        o(30 downto 0) := resize(x"7F800000", 31);
      end if;
      return o;
    end if;
    e := e - 1023 + 127;
    keep := "01" & bits(51 downto 29);
    if bits(28) = '1' and (bits(27 downto 0) /= 0 or bits(29) = '1') then
      keep := keep + 1;
    end if;
    if keep(24) = '1' then
      keep := shift_right(keep, 1);
      e := e + 1;
    end if;
    if bits(62 downto 52) = 0 or e <= 0 then
      null;
    elsif e >= 255 then
      o(30 downto 0) := resize(x"7F800000", 31);
    else
      o(30 downto 23) := to_unsigned(e, 8);
      o(22 downto 0) := keep(22 downto 0);
    end if;
    return o;
  end function;

  function f64_in(b : std_logic_vector) return num is
  begin
    return from_bits(resize(lsb0(b), 64));
  end function;

  function f64_out(r : num) return u80 is
  begin
    return resize(to_bits(r), 80);
  end function;

  function cc_bits(res : unsigned; len : natural) return std_logic_vector is
  begin
    return std_logic_vector(resize(res, len));
  end function;

  -- An instance label of the netlist: "cmp" or "lib" and digits.
  function is_label(s : string) return boolean is
  begin
    if s'length < 4 or (s(s'low to s'low + 2) /= "cmp" and s(s'low to s'low + 2) /= "lib") then
      return false;
    end if;
    for k in s'low + 3 to s'high loop
      if s(k) < '0' or s(k) > '9' then
        return false;
      end if;
    end loop;
    return true;
  end function;

  impure function qcf_latency(instance : string) return natural is
    file f : text;
    variable st : file_open_status;
    variable l : line;
    variable word : string(1 to 32);
    variable n, first, last : natural := 0;
    variable c : character;
    variable ok : boolean;
    variable value : integer;
  begin
    -- The path is ":tb(sim):dut@prog(gen):cmp3@qcf_mulfp1x(model):...":
    -- the netlist's label is the last ":<label>@" that names one, so that
    -- models built of inner entities find it too.
    for k in instance'range loop
      if instance(k) = ':' then
        for j in k + 1 to instance'high loop
          exit when instance(j) = ':' or instance(j) = '(';
          if instance(j) = '@' then
            if is_label(instance(k + 1 to j - 1)) then
              first := k + 1;
              last := j - 1;
            end if;
            exit;
          end if;
        end loop;
      end if;
    end loop;
    file_open(st, f, "latency.txt", read_mode);
    assert st = open_ok report "latency.txt missing" severity failure;
    while not endfile(f) loop
      readline(f, l);
      n := 0;
      loop
        read(l, c, ok);
        exit when not ok or c = ' ';
        n := n + 1;
        word(n) := c;
      end loop;
      if word(1 to n) = instance(first to last) then
        read(l, value);
        file_close(f);
        return value;
      end if;
    end loop;
    file_close(f);
    report "no latency for " & instance severity failure;
    return 0;
  end function;
end package body qcf_model_pkg;

-- The result delayed by `latency` clock enables (no reset, as the cores).
library ieee;
use ieee.std_logic_1164.all;
entity qcf_model_pipe is
  generic (width : natural := 1; latency : natural := 1);
  port (sysclk, enable : in std_logic;
        d : in std_logic_vector(width - 1 downto 0);
        q : out std_logic_vector(width - 1 downto 0));
end qcf_model_pipe;

architecture model of qcf_model_pipe is
  type stages_t is array (natural range <>) of std_logic_vector(width - 1 downto 0);
  signal sr : stages_t(1 to latency + 1);
begin
  process (sysclk)
  begin
    if rising_edge(sysclk) and enable = '1' then
      sr(2 to latency + 1) <= sr(1 to latency);
    end if;
  end process;
  sr(1) <= d;
  q <= sr(latency + 1);
end model;

-- A result: all 80 bits delayed by `latency` clock enables, then cc from
-- bits w-1 .. 0 and the flags sat, zip and nan from w, w+1 and w+2, as the
-- Verilog models place them.
library ieee;
use ieee.std_logic_1164.all;
use ieee.numeric_std.all;
use work.qcf_model_pkg.all;
entity qcf_model_out is
  generic (w, latency : natural := 0);
  port (sysclk, enable : in std_logic;
        res : in std_logic_vector(79 downto 0);
        cc : out std_logic_vector;
        ccsat, cczip, ccnan : out std_logic);
end qcf_model_out;

architecture model of qcf_model_out is
  signal q : std_logic_vector(79 downto 0);
begin
  p: entity work.qcf_model_pipe generic map (80, latency) port map (sysclk, enable, res, q);
  cc <= cc_bits(unsigned(q(w - 1 downto 0)), cc'length);
  with_flags: if w + 2 <= 79 generate
    ccsat <= q(w);
    cczip <= q(w + 1);
    ccnan <= q(w + 2);
  end generate;
end model;

-- ---- Long ----

library ieee;
use ieee.std_logic_1164.all;
use ieee.numeric_std.all;
use work.qcf_model_pkg.all;
entity qcf_alulong is
  port (sysclk, reset, enable : in std_logic;
        addsub : in std_logic;
        aa : in std_logic_vector;
        bb : in std_logic_vector;
        cc : out std_logic_vector);
end qcf_alulong;

architecture model of qcf_alulong is
  constant latency : natural := qcf_latency(qcf_alulong'instance_name);
  signal res : std_logic_vector(79 downto 0);
begin
  process (addsub, aa, bb)
    variable r : u80;
    variable a, b : unsigned(31 downto 0);
  begin
    a := resize(unsigned(aa), 32);
    b := resize(unsigned(bb), 32);
    r := (others => '0');
    if addsub = '1' then
      r(31 downto 0) := a - b;
    else
      r(31 downto 0) := a + b;
    end if;
    res <= std_logic_vector(r);
  end process;
  o: entity work.qcf_model_out generic map (32, latency)
    port map (sysclk, enable, res, cc, open, open, open);
end model;

library ieee;
use ieee.std_logic_1164.all;
use ieee.numeric_std.all;
use work.qcf_model_pkg.all;
entity qcf_mullong is
  port (sysclk, reset, enable : in std_logic;
        aa : in std_logic_vector;
        bb : in std_logic_vector;
        cc : out std_logic_vector);
end qcf_mullong;

architecture model of qcf_mullong is
  constant latency : natural := qcf_latency(qcf_mullong'instance_name);
  signal res : std_logic_vector(79 downto 0);
begin
  process (aa, bb)
    variable r : u80;
    variable a, b : unsigned(31 downto 0);
  begin
    a := resize(unsigned(aa), 32);
    b := resize(unsigned(bb), 32);
    r := (others => '0');
    r(31 downto 0) := resize(a * b, 32);
    res <= std_logic_vector(r);
  end process;
  o: entity work.qcf_model_out generic map (32, latency)
    port map (sysclk, enable, res, cc, open, open, open);
end model;

-- ---- single precision (X) ----

library ieee;
use ieee.std_logic_1164.all;
use ieee.numeric_std.all;
use work.qcf_model_pkg.all;
entity qcf_alufp1x is
  generic (mantissa : integer := 0;
           shiftspeed : integer := 0;
           outputpipe : integer := 0);
  port (sysclk, reset, enable : in std_logic;
        addsub : in std_logic;
        aa : in std_logic_vector; aasat, aazip, aanan : in std_logic;
        bb : in std_logic_vector; bbsat, bbzip, bbnan : in std_logic;
        cc : out std_logic_vector; ccsat, cczip, ccnan : out std_logic);
end qcf_alufp1x;

architecture model of qcf_alufp1x is
  constant latency : natural := qcf_latency(qcf_alufp1x'instance_name);
  signal res : std_logic_vector(79 downto 0);
begin
  process (addsub, aa, aasat, aazip, aanan, bb, bbsat, bbzip, bbnan)
    variable r : u80;
  begin
    if addsub = '1' then
      r := x_out(n_sub(x_in(aa, aasat, aazip, aanan, mantissa, 0), x_in(bb, bbsat, bbzip, bbnan, mantissa, 0)), mantissa, 0);
    else
      r := x_out(n_add(x_in(aa, aasat, aazip, aanan, mantissa, 0), x_in(bb, bbsat, bbzip, bbnan, mantissa, 0)), mantissa, 0);
    end if;
    res <= std_logic_vector(r);
  end process;
  o: entity work.qcf_model_out generic map (mantissa + 10, latency)
    port map (sysclk, enable, res, cc, ccsat, cczip, ccnan);
end model;

library ieee;
use ieee.std_logic_1164.all;
use ieee.numeric_std.all;
use work.qcf_model_pkg.all;
entity qcf_alufp1_dot is
  generic (mantissa : integer := 0;
           shiftspeed : integer := 0;
           outputpipe : integer := 0);
  port (sysclk, reset, enable : in std_logic;
        addsub : in std_logic;
        aa : in std_logic_vector; aasat, aazip, aanan : in std_logic;
        bb : in std_logic_vector; bbsat, bbzip, bbnan : in std_logic;
        cc : out std_logic_vector; ccsat, cczip, ccnan : out std_logic);
end qcf_alufp1_dot;

architecture model of qcf_alufp1_dot is
begin
  u: entity work.qcf_alufp1x generic map (mantissa, shiftspeed, outputpipe)
    port map (sysclk, reset, enable, addsub, aa, aasat, aazip, aanan, bb, bbsat, bbzip, bbnan, cc, ccsat, cczip, ccnan);
end model;

library ieee;
use ieee.std_logic_1164.all;
use ieee.numeric_std.all;
use work.qcf_model_pkg.all;
entity qcf_mulfp1_dot is
  generic (mantissa : integer := 0;
           device : integer := 0;
           optimization : integer := 0;
           synthesize : integer := 0);
  port (sysclk, reset, enable : in std_logic;
        aa : in std_logic_vector;
        bb : in std_logic_vector;
        cc : out std_logic_vector; ccsat, cczip, ccnan : out std_logic);
end qcf_mulfp1_dot;

architecture model of qcf_mulfp1_dot is
  constant latency : natural := qcf_latency(qcf_mulfp1_dot'instance_name);
  signal res : std_logic_vector(79 downto 0);
begin
  process (aa, bb)
    variable r : u80;
  begin
    r := x_out(n_mul(f32_in(aa), f32_in(bb)), mantissa, 0);
    res <= std_logic_vector(r);
  end process;
  o: entity work.qcf_model_out generic map (mantissa + 10, latency)
    port map (sysclk, enable, res, cc, ccsat, cczip, ccnan);
end model;

library ieee;
use ieee.std_logic_1164.all;
use ieee.numeric_std.all;
use work.qcf_model_pkg.all;
-- Multiplier and divider: inputs in their own X form, the output by the
-- flags (IEEE single, X adder, multiplier or divider form).
entity qcf_model_x_muldiv is
  generic (mantissa : integer := 0;
           divide : integer := 0;
           ieeeoutput : integer := 0;
           xoutput : integer := 0;
           multoutput : integer := 0);
  port (sysclk, reset, enable : in std_logic;
        aa : in std_logic_vector; aasat, aazip, aanan : in std_logic;
        bb : in std_logic_vector; bbsat, bbzip, bbnan : in std_logic;
        cc : out std_logic_vector; ccsat, cczip, ccnan : out std_logic);
end qcf_model_x_muldiv;

architecture model of qcf_model_x_muldiv is
  constant latency : natural := qcf_latency(qcf_model_x_muldiv'instance_name);
  signal res : std_logic_vector(79 downto 0);
begin
  process (aa, aasat, aazip, aanan, bb, bbsat, bbzip, bbnan)
    variable r : u80;
    variable c : num;
  begin
    if divide /= 0 then
      c := n_div(x_in(aa, aasat, aazip, aanan, mantissa, 2), x_in(bb, bbsat, bbzip, bbnan, mantissa, 2));
    else
      c := n_mul(x_in(aa, aasat, aazip, aanan, mantissa, 1), x_in(bb, bbsat, bbzip, bbnan, mantissa, 1));
    end if;
    if ieeeoutput /= 0 then
      r := f32_out(c);
    elsif xoutput /= 0 then
      r := x_out(c, mantissa, 0);
    elsif multoutput /= 0 then
      r := x_out(c, mantissa, 1);
    else
      r := x_out(c, mantissa, 2);
    end if;
    res <= std_logic_vector(r);
  end process;
  o: entity work.qcf_model_out generic map (mantissa + 10, latency)
    port map (sysclk, enable, res, cc, ccsat, cczip, ccnan);
end model;

library ieee;
use ieee.std_logic_1164.all;
use ieee.numeric_std.all;
use work.qcf_model_pkg.all;
entity qcf_mulfp1x is
  generic (mantissa : integer := 0;
           ieeeoutput : integer := 0;
           xoutput : integer := 0;
           multoutput : integer := 0;
           divoutput : integer := 0;
           outputscale : integer := 0;
           synthesize : integer := 0);
  port (sysclk, reset, enable : in std_logic;
        aa : in std_logic_vector; aasat, aazip, aanan : in std_logic;
        bb : in std_logic_vector; bbsat, bbzip, bbnan : in std_logic;
        cc : out std_logic_vector; ccsat, cczip, ccnan : out std_logic);
end qcf_mulfp1x;

architecture model of qcf_mulfp1x is
begin
  u: entity work.qcf_model_x_muldiv generic map (mantissa, 0, ieeeoutput, xoutput, multoutput)
    port map (sysclk, reset, enable, aa, aasat, aazip, aanan, bb, bbsat, bbzip, bbnan, cc, ccsat, cczip, ccnan);
end model;

library ieee;
use ieee.std_logic_1164.all;
use ieee.numeric_std.all;
use work.qcf_model_pkg.all;
entity qcf_divfp1x is
  generic (mantissa : integer := 0;
           ieeeoutput : integer := 0;
           xoutput : integer := 0;
           multoutput : integer := 0;
           divoutput : integer := 0;
           roundconvert : integer := 0;
           synthesize : integer := 0);
  port (sysclk, reset, enable : in std_logic;
        aa : in std_logic_vector; aasat, aazip, aanan : in std_logic;
        bb : in std_logic_vector; bbsat, bbzip, bbnan : in std_logic;
        cc : out std_logic_vector; ccsat, cczip, ccnan : out std_logic);
end qcf_divfp1x;

architecture model of qcf_divfp1x is
begin
  u: entity work.qcf_model_x_muldiv generic map (mantissa, 1, ieeeoutput, xoutput, multoutput)
    port map (sysclk, reset, enable, aa, aasat, aazip, aanan, bb, bbsat, bbzip, bbnan, cc, ccsat, cczip, ccnan);
end model;

library ieee;
use ieee.std_logic_1164.all;
use ieee.numeric_std.all;
use work.qcf_model_pkg.all;
-- target: 0 multiplier form, 1 divider form, 2 adder form.
entity qcf_normfp1x is
  generic (mantissa : integer := 0;
           inputnormalize : integer := 0;
           roundnormalize : integer := 0;
           normspeed : integer := 0;
           target : integer := 0);
  port (sysclk, reset, enable : in std_logic;
        aa : in std_logic_vector; aasat, aazip, aanan : in std_logic;
        cc : out std_logic_vector; ccsat, cczip, ccnan : out std_logic);
end qcf_normfp1x;

architecture model of qcf_normfp1x is
  constant latency : natural := qcf_latency(qcf_normfp1x'instance_name);
  signal res : std_logic_vector(79 downto 0);
begin
  process (aa, aasat, aazip, aanan)
    variable r : u80;
  begin
    if target = 0 then
      r := x_out(x_in(aa, aasat, aazip, aanan, mantissa, 0), mantissa, 1);
    elsif target = 1 then
      r := x_out(x_in(aa, aasat, aazip, aanan, mantissa, 0), mantissa, 2);
    else
      r := x_out(x_in(aa, aasat, aazip, aanan, mantissa, 0), mantissa, 0);
    end if;
    res <= std_logic_vector(r);
  end process;
  o: entity work.qcf_model_out generic map (mantissa + 10, latency)
    port map (sysclk, enable, res, cc, ccsat, cczip, ccnan);
end model;

-- ---- double precision (Y) ----

library ieee;
use ieee.std_logic_1164.all;
use ieee.numeric_std.all;
use work.qcf_model_pkg.all;
entity qcf_alufp2x is
  generic (shiftspeed : integer := 0;
           doublespeed : integer := 0;
           synthesize : integer := 0);
  port (sysclk, reset, enable : in std_logic;
        addsub : in std_logic;
        aa : in std_logic_vector; aasat, aazip, aanan : in std_logic;
        bb : in std_logic_vector; bbsat, bbzip, bbnan : in std_logic;
        cc : out std_logic_vector; ccsat, cczip, ccnan : out std_logic);
end qcf_alufp2x;

architecture model of qcf_alufp2x is
  constant latency : natural := qcf_latency(qcf_alufp2x'instance_name);
  signal res : std_logic_vector(79 downto 0);
begin
  process (addsub, aa, aasat, aazip, aanan, bb, bbsat, bbzip, bbnan)
    variable r : u80;
  begin
    if addsub = '1' then
      r := y_wide(n_sub(y_in(aa, aasat, aazip, aanan, 0), y_in(bb, bbsat, bbzip, bbnan, 0)), false);
    else
      r := y_wide(n_add(y_in(aa, aasat, aazip, aanan, 0), y_in(bb, bbsat, bbzip, bbnan, 0)), false);
    end if;
    res <= std_logic_vector(r);
  end process;
  o: entity work.qcf_model_out generic map (77, latency)
    port map (sysclk, enable, res, cc, ccsat, cczip, ccnan);
end model;

library ieee;
use ieee.std_logic_1164.all;
use ieee.numeric_std.all;
use work.qcf_model_pkg.all;
-- Output: IEEE double, the Y adder form, or the multiplier form.
entity qcf_model_y_muldiv is
  generic (divide : integer := 0;
           ieeeoutput : integer := 0;
           xoutput : integer := 0);
  port (sysclk, reset, enable : in std_logic;
        aa : in std_logic_vector; aasat, aazip, aanan : in std_logic;
        bb : in std_logic_vector; bbsat, bbzip, bbnan : in std_logic;
        cc : out std_logic_vector; ccsat, cczip, ccnan : out std_logic);
end qcf_model_y_muldiv;

architecture model of qcf_model_y_muldiv is
  constant latency : natural := qcf_latency(qcf_model_y_muldiv'instance_name);
  signal res : std_logic_vector(79 downto 0);
begin
  process (aa, aasat, aazip, aanan, bb, bbsat, bbzip, bbnan)
    variable r : u80;
    variable c : num;
  begin
    if divide /= 0 then
      c := n_div(y_in(aa, aasat, aazip, aanan, 1), y_in(bb, bbsat, bbzip, bbnan, 1));
    else
      c := n_mul(y_in(aa, aasat, aazip, aanan, 1), y_in(bb, bbsat, bbzip, bbnan, 1));
    end if;
    if ieeeoutput /= 0 then
      r := f64_out(c);
    else
      r := y_wide(c, xoutput = 0);
    end if;
    res <= std_logic_vector(r);
  end process;
  o: entity work.qcf_model_out generic map (77, latency)
    port map (sysclk, enable, res, cc, ccsat, cczip, ccnan);
end model;

library ieee;
use ieee.std_logic_1164.all;
use ieee.numeric_std.all;
use work.qcf_model_pkg.all;
entity qcf_mulfp2x is
  generic (ieeeoutput : integer := 0;
           xoutput : integer := 0;
           multoutput : integer := 0;
           roundconvert : integer := 0;
           roundnormalize : integer := 0;
           doublespeed : integer := 0;
           outputpipe : integer := 0;
           doubleaccuracy : integer := 0;
           device : integer := 0;
           synthesize : integer := 0);
  port (sysclk, reset, enable : in std_logic;
        aa : in std_logic_vector; aasat, aazip, aanan : in std_logic;
        bb : in std_logic_vector; bbsat, bbzip, bbnan : in std_logic;
        cc : out std_logic_vector; ccsat, cczip, ccnan : out std_logic);
end qcf_mulfp2x;

architecture model of qcf_mulfp2x is
begin
  u: entity work.qcf_model_y_muldiv generic map (0, ieeeoutput, xoutput)
    port map (sysclk, reset, enable, aa, aasat, aazip, aanan, bb, bbsat, bbzip, bbnan, cc, ccsat, cczip, ccnan);
end model;

library ieee;
use ieee.std_logic_1164.all;
use ieee.numeric_std.all;
use work.qcf_model_pkg.all;
entity qcf_divfp2x is
  generic (ieeeoutput : integer := 0;
           xoutput : integer := 0;
           divoutput : integer := 0;
           roundconvert : integer := 0;
           doublespeed : integer := 0;
           doubleaccuracy : integer := 0;
           device : integer := 0;
           synthesize : integer := 0);
  port (sysclk, reset, enable : in std_logic;
        aa : in std_logic_vector; aasat, aazip, aanan : in std_logic;
        bb : in std_logic_vector; bbsat, bbzip, bbnan : in std_logic;
        cc : out std_logic_vector; ccsat, cczip, ccnan : out std_logic);
end qcf_divfp2x;

architecture model of qcf_divfp2x is
begin
  u: entity work.qcf_model_y_muldiv generic map (1, ieeeoutput, xoutput)
    port map (sysclk, reset, enable, aa, aasat, aazip, aanan, bb, bbsat, bbzip, bbnan, cc, ccsat, cczip, ccnan);
end model;

library ieee;
use ieee.std_logic_1164.all;
use ieee.numeric_std.all;
use work.qcf_model_pkg.all;
-- target: 0 multiplier form (70 bits), 1 adder form (80 bits).
entity qcf_normfp2x is
  generic (roundconvert : integer := 0;
           roundnormalize : integer := 0;
           normspeed : integer := 0;
           doublespeed : integer := 0;
           target : integer := 0;
           synthesize : integer := 0);
  port (sysclk, reset, enable : in std_logic;
        aa : in std_logic_vector; aasat, aazip, aanan : in std_logic;
        cc : out std_logic_vector; ccsat, cczip, ccnan : out std_logic);
end qcf_normfp2x;

architecture model of qcf_normfp2x is
  constant latency : natural := qcf_latency(qcf_normfp2x'instance_name);
  signal res : std_logic_vector(79 downto 0);
begin
  process (aa, aasat, aazip, aanan)
    variable r : u80;
  begin
    r := y_wide(y_in(aa, aasat, aazip, aanan, 0), target = 0);
    res <= std_logic_vector(r);
  end process;
  o: entity work.qcf_model_out generic map (77, latency)
    port map (sysclk, enable, res, cc, ccsat, cczip, ccnan);
end model;

library ieee;
use ieee.std_logic_1164.all;
use ieee.numeric_std.all;
use work.qcf_model_pkg.all;
entity qcf_delay is
  generic (width : integer := 0;
           delay : integer := 0;
           synthesize : integer := 0);
  port (sysclk, reset, enable : in std_logic;
        aa : in std_logic_vector;
        cc : out std_logic_vector);
end qcf_delay;

architecture model of qcf_delay is
  constant latency : natural := qcf_latency(qcf_delay'instance_name);
  signal res : std_logic_vector(79 downto 0);
begin
  process (aa)
    variable r : u80;
  begin
    r := resize(unsigned(aa), 80);
    res <= std_logic_vector(r);
  end process;
  o: entity work.qcf_model_out generic map (width, latency)
    port map (sysclk, enable, res, cc, open, open, open);
end model;

-- ---- conversions ----

library ieee;
use ieee.std_logic_1164.all;
use ieee.numeric_std.all;
use work.qcf_model_pkg.all;
-- target: 0 adder form, 1 multiplier form, 2 divider form.
entity qcf_castftox is
  generic (target : integer := 0;
           roundconvert : integer := 0;
           mantissa : integer := 0;
           outputpipe : integer := 0);
  port (sysclk, reset, enable : in std_logic;
        aa : in std_logic_vector;
        cc : out std_logic_vector; ccsat, cczip, ccnan : out std_logic);
end qcf_castftox;

architecture model of qcf_castftox is
  constant latency : natural := qcf_latency(qcf_castftox'instance_name);
  signal res : std_logic_vector(79 downto 0);
begin
  process (aa)
    variable r : u80;
  begin
    r := x_out(f32_in(aa), mantissa, target);
    res <= std_logic_vector(r);
  end process;
  o: entity work.qcf_model_out generic map (mantissa + 10, latency)
    port map (sysclk, enable, res, cc, ccsat, cczip, ccnan);
end model;

library ieee;
use ieee.std_logic_1164.all;
use ieee.numeric_std.all;
use work.qcf_model_pkg.all;
-- numconv gives this core no mantissa generic: the output width tells it.
entity castdtox is
  generic (target : integer := 0;
           roundconvert : integer := 0;
           doublespeed : integer := 0);
  port (sysclk, reset, enable : in std_logic;
        aa : in std_logic_vector;
        cc : out std_logic_vector; ccsat, cczip, ccnan : out std_logic);
end castdtox;

architecture model of castdtox is
  constant latency : natural := qcf_latency(castdtox'instance_name);
  signal res : std_logic_vector(79 downto 0);
begin
  process (aa)
    variable r : u80;
  begin
    r := x_out(f64_in(aa), cc'length - 10, target);
    res <= std_logic_vector(r);
  end process;
  o: entity work.qcf_model_out generic map (cc'length, latency)
    port map (sysclk, enable, res, cc, ccsat, cczip, ccnan);
end model;

library ieee;
use ieee.std_logic_1164.all;
use ieee.numeric_std.all;
use work.qcf_model_pkg.all;
entity qcf_castytox is
  generic (roundconvert : integer := 0;
           mantissa : integer := 0);
  port (sysclk, reset, enable : in std_logic;
        aa : in std_logic_vector; aasat, aazip, aanan : in std_logic;
        cc : out std_logic_vector; ccsat, cczip, ccnan : out std_logic);
end qcf_castytox;

architecture model of qcf_castytox is
  constant latency : natural := qcf_latency(qcf_castytox'instance_name);
  signal res : std_logic_vector(79 downto 0);
begin
  process (aa, aasat, aazip, aanan)
    variable r : u80;
  begin
    r := x_out(y_in(aa, aasat, aazip, aanan, 0), mantissa, 0);
    res <= std_logic_vector(r);
  end process;
  o: entity work.qcf_model_out generic map (mantissa + 10, latency)
    port map (sysclk, enable, res, cc, ccsat, cczip, ccnan);
end model;

library ieee;
use ieee.std_logic_1164.all;
use ieee.numeric_std.all;
use work.qcf_model_pkg.all;
entity qcf_castxtof is
  generic (mantissa : integer := 0;
           normspeed : integer := 0);
  port (sysclk, reset, enable : in std_logic;
        aa : in std_logic_vector; aasat, aazip, aanan : in std_logic;
        cc : out std_logic_vector);
end qcf_castxtof;

architecture model of qcf_castxtof is
  constant latency : natural := qcf_latency(qcf_castxtof'instance_name);
  signal res : std_logic_vector(79 downto 0);
begin
  process (aa, aasat, aazip, aanan)
    variable r : u80;
  begin
    r := f32_out(x_in(aa, aasat, aazip, aanan, mantissa, 0));
    res <= std_logic_vector(r);
  end process;
  o: entity work.qcf_model_out generic map (32, latency)
    port map (sysclk, enable, res, cc, open, open, open);
end model;

library ieee;
use ieee.std_logic_1164.all;
use ieee.numeric_std.all;
use work.qcf_model_pkg.all;
entity castxtod is
  generic (mantissa : integer := 0;
           roundconvert : integer := 0;
           doublespeed : integer := 0);
  port (sysclk, reset, enable : in std_logic;
        aa : in std_logic_vector; aasat, aazip, aanan : in std_logic;
        cc : out std_logic_vector);
end castxtod;

architecture model of castxtod is
  constant latency : natural := qcf_latency(castxtod'instance_name);
  signal res : std_logic_vector(79 downto 0);
begin
  process (aa, aasat, aazip, aanan)
    variable r : u80;
  begin
    r := f64_out(x_in(aa, aasat, aazip, aanan, mantissa, 0));
    res <= std_logic_vector(r);
  end process;
  o: entity work.qcf_model_out generic map (64, latency)
    port map (sysclk, enable, res, cc, open, open, open);
end model;

library ieee;
use ieee.std_logic_1164.all;
use ieee.numeric_std.all;
use work.qcf_model_pkg.all;
-- No clock: the conversion is combinational.
entity castxtoy is
  generic (target : integer := 0;
           mantissa : integer := 0);
  port (aa : in std_logic_vector; aasat, aazip, aanan : in std_logic;
        cc : out std_logic_vector; ccsat, cczip, ccnan : out std_logic);
end castxtoy;

architecture model of castxtoy is
  constant latency : natural := 0;
  signal off : std_logic := '0';
  signal res : std_logic_vector(79 downto 0);
begin
  process (aa, aasat, aazip, aanan)
    variable r : u80;
  begin
    r := y_wide(x_in(aa, aasat, aazip, aanan, mantissa, 0), target = 0);
    res <= std_logic_vector(r);
  end process;
  o: entity work.qcf_model_out generic map (77, latency)
    port map (off, off, res, cc, ccsat, cczip, ccnan);
end model;

library ieee;
use ieee.std_logic_1164.all;
use ieee.numeric_std.all;
use work.qcf_model_pkg.all;
-- target: 0 multiplier form (70 bits), 1 adder form (80 bits).
entity castftoy is
  generic (target : integer := 0;
           roundconvert : integer := 0;
           mantissa : integer := 0);
  port (sysclk, reset, enable : in std_logic;
        aa : in std_logic_vector;
        cc : out std_logic_vector; ccsat, cczip, ccnan : out std_logic);
end castftoy;

architecture model of castftoy is
  constant latency : natural := qcf_latency(castftoy'instance_name);
  signal res : std_logic_vector(79 downto 0);
begin
  process (aa)
    variable r : u80;
  begin
    r := y_wide(f32_in(aa), target = 0);
    res <= std_logic_vector(r);
  end process;
  o: entity work.qcf_model_out generic map (77, latency)
    port map (sysclk, enable, res, cc, ccsat, cczip, ccnan);
end model;

library ieee;
use ieee.std_logic_1164.all;
use ieee.numeric_std.all;
use work.qcf_model_pkg.all;
entity qcf_castdtoy is
  generic (target : integer := 0;
           roundconvert : integer := 0;
           outputpipe : integer := 0;
           doublespeed : integer := 0;
           synthesize : integer := 0);
  port (sysclk, reset, enable : in std_logic;
        aa : in std_logic_vector;
        cc : out std_logic_vector; ccsat, cczip, ccnan : out std_logic);
end qcf_castdtoy;

architecture model of qcf_castdtoy is
  constant latency : natural := qcf_latency(qcf_castdtoy'instance_name);
  signal res : std_logic_vector(79 downto 0);
begin
  process (aa)
    variable r : u80;
  begin
    r := y_wide(f64_in(aa), target = 0);
    res <= std_logic_vector(r);
  end process;
  o: entity work.qcf_model_out generic map (77, latency)
    port map (sysclk, enable, res, cc, ccsat, cczip, ccnan);
end model;

library ieee;
use ieee.std_logic_1164.all;
use ieee.numeric_std.all;
use work.qcf_model_pkg.all;
entity qcf_castytod is
  generic (roundconvert : integer := 0;
           normspeed : integer := 0;
           doublespeed : integer := 0;
           synthesize : integer := 0);
  port (sysclk, reset, enable : in std_logic;
        aa : in std_logic_vector; aasat, aazip, aanan : in std_logic;
        cc : out std_logic_vector);
end qcf_castytod;

architecture model of qcf_castytod is
  constant latency : natural := qcf_latency(qcf_castytod'instance_name);
  signal res : std_logic_vector(79 downto 0);
begin
  process (aa, aasat, aazip, aanan)
    variable r : u80;
  begin
    r := f64_out(y_in(aa, aasat, aazip, aanan, 0));
    res <= std_logic_vector(r);
  end process;
  o: entity work.qcf_model_out generic map (64, latency)
    port map (sysclk, enable, res, cc, open, open, open);
end model;

library ieee;
use ieee.std_logic_1164.all;
use ieee.numeric_std.all;
use work.qcf_model_pkg.all;
entity qcf_castytof is
  generic (roundconvert : integer := 0);
  port (sysclk, reset, enable : in std_logic;
        aa : in std_logic_vector; aasat, aazip, aanan : in std_logic;
        cc : out std_logic_vector);
end qcf_castytof;

architecture model of qcf_castytof is
  constant latency : natural := qcf_latency(qcf_castytof'instance_name);
  signal res : std_logic_vector(79 downto 0);
begin
  process (aa, aasat, aazip, aanan)
    variable r : u80;
  begin
    r := f32_out(y_in(aa, aasat, aazip, aanan, 0));
    res <= std_logic_vector(r);
  end process;
  o: entity work.qcf_model_out generic map (32, latency)
    port map (sysclk, enable, res, cc, open, open, open);
end model;

library ieee;
use ieee.std_logic_1164.all;
use ieee.numeric_std.all;
use work.qcf_model_pkg.all;
entity qcf_castdtof is
  generic (roundconvert : integer := 0);
  port (sysclk, reset, enable : in std_logic;
        aa : in std_logic_vector;
        cc : out std_logic_vector);
end qcf_castdtof;

architecture model of qcf_castdtof is
  constant latency : natural := qcf_latency(qcf_castdtof'instance_name);
  signal res : std_logic_vector(79 downto 0);
begin
  process (aa)
    variable r : u80;
  begin
    r := f32_out(f64_in(aa));
    res <= std_logic_vector(r);
  end process;
  o: entity work.qcf_model_out generic map (32, latency)
    port map (sysclk, enable, res, cc, open, open, open);
end model;

library ieee;
use ieee.std_logic_1164.all;
use ieee.numeric_std.all;
use work.qcf_model_pkg.all;
entity qcf_castftod is
  port (sysclk, reset, enable : in std_logic;
        aa : in std_logic_vector;
        cc : out std_logic_vector);
end qcf_castftod;

architecture model of qcf_castftod is
  constant latency : natural := qcf_latency(qcf_castftod'instance_name);
  signal res : std_logic_vector(79 downto 0);
begin
  process (aa)
    variable r : u80;
  begin
    r := f64_out(f32_in(aa));
    res <= std_logic_vector(r);
  end process;
  o: entity work.qcf_model_out generic map (64, latency)
    port map (sysclk, enable, res, cc, open, open, open);
end model;

-- ---- library functions on IEEE operands ----

-- fn: 0 sqrt, 1 log, 2 negate, 3 fabs, 4 inv, 5 invsqr, 6 exp, 7 ldexp.
library ieee;
use ieee.std_logic_1164.all;
use ieee.numeric_std.all;
use work.qcf_model_pkg.all;
entity qcf_model_fn is
  generic (dp, fn, latency : natural := 0);
  port (sysclk, enable, s : in std_logic;
        e, m, bb : in std_logic_vector;
        so : out std_logic;
        eo, mo : out std_logic_vector);
end qcf_model_fn;

architecture model of qcf_model_fn is
  constant ew : natural := e'length;
  constant mw : natural := m'length;
  signal res, q : std_logic_vector(ew + mw downto 0);
begin
  process (s, e, m, bb)
    variable x, y : num;
    variable r : u80;
  begin
    if dp /= 0 then
      x := f64_in(s & e & m);
    else
      x := f32_in(s & e & m);
    end if;
    case fn is
      when 0 => y := n_sqrt(x);
      when 1 => y := n_log(x);
      when 2 => y := n_neg(x);
      when 3 =>
        y := x;
        if n_lt_zero(x) then
          y := n_neg(x);
        end if;
      when 4 => y := n_div(n_real(1.0), x);
      when 5 => y := n_div(n_real(1.0), n_sqrt(x));
      when 6 => y := n_exp(x);
      when others => y := n_mul(x, n_pow2(to_integer(signed(bb))));
    end case;
    if dp /= 0 then
      r := f64_out(y);
    else
      r := f32_out(y);
    end if;
    res <= std_logic_vector(r(ew + mw downto 0));
  end process;
  p: entity work.qcf_model_pipe generic map (ew + mw + 1, latency) port map (sysclk, enable, res, q);
  so <= q(ew + mw);
  eo <= q(ew + mw - 1 downto mw);
  mo <= q(mw - 1 downto 0);
end model;

library ieee;
use ieee.std_logic_1164.all;
use ieee.numeric_std.all;
use work.qcf_model_pkg.all;
entity fp_sqr is
  port (sysclk, reset, enable : in std_logic;
        signin : in std_logic;
        exponentin, mantissain : in std_logic_vector;
        signout : out std_logic;
        exponentout, mantissaout : out std_logic_vector);
end fp_sqr;

architecture model of fp_sqr is
  constant latency : natural := qcf_latency(fp_sqr'instance_name);
begin
  f: entity work.qcf_model_fn generic map (0, 0, latency)
    port map (sysclk, enable, signin, exponentin, mantissain, x"00000000",
              signout, exponentout, mantissaout);
end model;

library ieee;
use ieee.std_logic_1164.all;
use ieee.numeric_std.all;
use work.qcf_model_pkg.all;
entity fp_log is
  port (sysclk, reset, enable : in std_logic;
        signin : in std_logic;
        exponentin, mantissain : in std_logic_vector;
        signout : out std_logic;
        exponentout, mantissaout : out std_logic_vector);
end fp_log;

architecture model of fp_log is
  constant latency : natural := qcf_latency(fp_log'instance_name);
begin
  f: entity work.qcf_model_fn generic map (0, 1, latency)
    port map (sysclk, enable, signin, exponentin, mantissain, x"00000000",
              signout, exponentout, mantissaout);
end model;

library ieee;
use ieee.std_logic_1164.all;
use ieee.numeric_std.all;
use work.qcf_model_pkg.all;
entity fp_neg is
  port (sysclk, reset, enable : in std_logic;
        signin : in std_logic;
        exponentin, mantissain : in std_logic_vector;
        signout : out std_logic;
        exponentout, mantissaout : out std_logic_vector);
end fp_neg;

architecture model of fp_neg is
  constant latency : natural := qcf_latency(fp_neg'instance_name);
begin
  f: entity work.qcf_model_fn generic map (0, 2, latency)
    port map (sysclk, enable, signin, exponentin, mantissain, x"00000000",
              signout, exponentout, mantissaout);
end model;

library ieee;
use ieee.std_logic_1164.all;
use ieee.numeric_std.all;
use work.qcf_model_pkg.all;
entity fp_fabs is
  port (sysclk, reset, enable : in std_logic;
        signin : in std_logic;
        exponentin, mantissain : in std_logic_vector;
        signout : out std_logic;
        exponentout, mantissaout : out std_logic_vector);
end fp_fabs;

architecture model of fp_fabs is
  constant latency : natural := qcf_latency(fp_fabs'instance_name);
begin
  f: entity work.qcf_model_fn generic map (0, 3, latency)
    port map (sysclk, enable, signin, exponentin, mantissain, x"00000000",
              signout, exponentout, mantissaout);
end model;

library ieee;
use ieee.std_logic_1164.all;
use ieee.numeric_std.all;
use work.qcf_model_pkg.all;
entity fp_inv is
  generic (synthesize : integer := 0);
  port (sysclk, reset, enable : in std_logic;
        signin : in std_logic;
        exponentin, mantissain : in std_logic_vector;
        signout : out std_logic;
        exponentout, mantissaout : out std_logic_vector);
end fp_inv;

architecture model of fp_inv is
  constant latency : natural := qcf_latency(fp_inv'instance_name);
begin
  f: entity work.qcf_model_fn generic map (0, 4, latency)
    port map (sysclk, enable, signin, exponentin, mantissain, x"00000000",
              signout, exponentout, mantissaout);
end model;

library ieee;
use ieee.std_logic_1164.all;
use ieee.numeric_std.all;
use work.qcf_model_pkg.all;
entity fp_invsqr is
  generic (synthesize : integer := 0);
  port (sysclk, reset, enable : in std_logic;
        signin : in std_logic;
        exponentin, mantissain : in std_logic_vector;
        signout : out std_logic;
        exponentout, mantissaout : out std_logic_vector);
end fp_invsqr;

architecture model of fp_invsqr is
  constant latency : natural := qcf_latency(fp_invsqr'instance_name);
begin
  f: entity work.qcf_model_fn generic map (0, 5, latency)
    port map (sysclk, enable, signin, exponentin, mantissain, x"00000000",
              signout, exponentout, mantissaout);
end model;

library ieee;
use ieee.std_logic_1164.all;
use ieee.numeric_std.all;
use work.qcf_model_pkg.all;
entity fp_exp is
  generic (synthesize : integer := 0);
  port (sysclk, reset, enable : in std_logic;
        signin : in std_logic;
        exponentin, mantissain : in std_logic_vector;
        signout : out std_logic;
        exponentout, mantissaout : out std_logic_vector);
end fp_exp;

architecture model of fp_exp is
  constant latency : natural := qcf_latency(fp_exp'instance_name);
begin
  f: entity work.qcf_model_fn generic map (0, 6, latency)
    port map (sysclk, enable, signin, exponentin, mantissain, x"00000000",
              signout, exponentout, mantissaout);
end model;

library ieee;
use ieee.std_logic_1164.all;
use ieee.numeric_std.all;
use work.qcf_model_pkg.all;
entity fp_ldexp is
  port (sysclk, reset, enable : in std_logic;
        signin : in std_logic;
        exponentin, mantissain : in std_logic_vector;
        bb : in std_logic_vector;
        signout : out std_logic;
        exponentout, mantissaout : out std_logic_vector);
end fp_ldexp;

architecture model of fp_ldexp is
  constant latency : natural := qcf_latency(fp_ldexp'instance_name);
begin
  f: entity work.qcf_model_fn generic map (0, 7, latency)
    port map (sysclk, enable, signin, exponentin, mantissain, bb,
              signout, exponentout, mantissaout);
end model;

library ieee;
use ieee.std_logic_1164.all;
use ieee.numeric_std.all;
use work.qcf_model_pkg.all;
entity dp_sqr is
  port (sysclk, reset, enable : in std_logic;
        signin : in std_logic;
        exponentin, mantissain : in std_logic_vector;
        signout : out std_logic;
        exponentout, mantissaout : out std_logic_vector);
end dp_sqr;

architecture model of dp_sqr is
  constant latency : natural := qcf_latency(dp_sqr'instance_name);
begin
  f: entity work.qcf_model_fn generic map (1, 0, latency)
    port map (sysclk, enable, signin, exponentin, mantissain, x"00000000",
              signout, exponentout, mantissaout);
end model;

library ieee;
use ieee.std_logic_1164.all;
use ieee.numeric_std.all;
use work.qcf_model_pkg.all;
entity dp_log is
  generic (device : integer := 0; doublespeed : integer := 0; synthesize : integer := 0);
  port (sysclk, reset, enable : in std_logic;
        signin : in std_logic;
        exponentin, mantissain : in std_logic_vector;
        signout : out std_logic;
        exponentout, mantissaout : out std_logic_vector);
end dp_log;

architecture model of dp_log is
  constant latency : natural := qcf_latency(dp_log'instance_name);
begin
  f: entity work.qcf_model_fn generic map (1, 1, latency)
    port map (sysclk, enable, signin, exponentin, mantissain, x"00000000",
              signout, exponentout, mantissaout);
end model;

library ieee;
use ieee.std_logic_1164.all;
use ieee.numeric_std.all;
use work.qcf_model_pkg.all;
entity dp_neg is
  port (sysclk, reset, enable : in std_logic;
        signin : in std_logic;
        exponentin, mantissain : in std_logic_vector;
        signout : out std_logic;
        exponentout, mantissaout : out std_logic_vector);
end dp_neg;

architecture model of dp_neg is
  constant latency : natural := qcf_latency(dp_neg'instance_name);
begin
  f: entity work.qcf_model_fn generic map (1, 2, latency)
    port map (sysclk, enable, signin, exponentin, mantissain, x"00000000",
              signout, exponentout, mantissaout);
end model;

library ieee;
use ieee.std_logic_1164.all;
use ieee.numeric_std.all;
use work.qcf_model_pkg.all;
entity dp_fabs is
  port (sysclk, reset, enable : in std_logic;
        signin : in std_logic;
        exponentin, mantissain : in std_logic_vector;
        signout : out std_logic;
        exponentout, mantissaout : out std_logic_vector);
end dp_fabs;

architecture model of dp_fabs is
  constant latency : natural := qcf_latency(dp_fabs'instance_name);
begin
  f: entity work.qcf_model_fn generic map (1, 3, latency)
    port map (sysclk, enable, signin, exponentin, mantissain, x"00000000",
              signout, exponentout, mantissaout);
end model;

library ieee;
use ieee.std_logic_1164.all;
use ieee.numeric_std.all;
use work.qcf_model_pkg.all;
entity dp_inv is
  generic (roundconvert : integer := 0; doubleaccuracy : integer := 0; doublespeed : integer := 0; device : integer := 0; synthesize : integer := 0);
  port (sysclk, reset, enable : in std_logic;
        signin : in std_logic;
        exponentin, mantissain : in std_logic_vector;
        signout : out std_logic;
        exponentout, mantissaout : out std_logic_vector);
end dp_inv;

architecture model of dp_inv is
  constant latency : natural := qcf_latency(dp_inv'instance_name);
begin
  f: entity work.qcf_model_fn generic map (1, 4, latency)
    port map (sysclk, enable, signin, exponentin, mantissain, x"00000000",
              signout, exponentout, mantissaout);
end model;

library ieee;
use ieee.std_logic_1164.all;
use ieee.numeric_std.all;
use work.qcf_model_pkg.all;
entity dp_invsqr is
  generic (doubleaccuracy : integer := 0; doublespeed : integer := 0; device : integer := 0; synthesize : integer := 0);
  port (sysclk, reset, enable : in std_logic;
        signin : in std_logic;
        exponentin, mantissain : in std_logic_vector;
        signout : out std_logic;
        exponentout, mantissaout : out std_logic_vector);
end dp_invsqr;

architecture model of dp_invsqr is
  constant latency : natural := qcf_latency(dp_invsqr'instance_name);
begin
  f: entity work.qcf_model_fn generic map (1, 5, latency)
    port map (sysclk, enable, signin, exponentin, mantissain, x"00000000",
              signout, exponentout, mantissaout);
end model;

library ieee;
use ieee.std_logic_1164.all;
use ieee.numeric_std.all;
use work.qcf_model_pkg.all;
entity dp_exp is
  generic (roundconvert : integer := 0; doubleaccuracy : integer := 0; doublespeed : integer := 0; device : integer := 0; synthesize : integer := 0);
  port (sysclk, reset, enable : in std_logic;
        signin : in std_logic;
        exponentin, mantissain : in std_logic_vector;
        signout : out std_logic;
        exponentout, mantissaout : out std_logic_vector);
end dp_exp;

architecture model of dp_exp is
  constant latency : natural := qcf_latency(dp_exp'instance_name);
begin
  f: entity work.qcf_model_fn generic map (1, 6, latency)
    port map (sysclk, enable, signin, exponentin, mantissain, x"00000000",
              signout, exponentout, mantissaout);
end model;

library ieee;
use ieee.std_logic_1164.all;
use ieee.numeric_std.all;
use work.qcf_model_pkg.all;
entity dp_ldexp is
  port (sysclk, reset, enable : in std_logic;
        signin : in std_logic;
        exponentin, mantissain : in std_logic_vector;
        bb : in std_logic_vector;
        signout : out std_logic;
        exponentout, mantissaout : out std_logic_vector);
end dp_ldexp;

architecture model of dp_ldexp is
  constant latency : natural := qcf_latency(dp_ldexp'instance_name);
begin
  f: entity work.qcf_model_fn generic map (1, 7, latency)
    port map (sysclk, enable, signin, exponentin, mantissain, bb,
              signout, exponentout, mantissaout);
end model;
