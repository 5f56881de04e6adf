#!/usr/bin/env bash
# Times tapemit writing a large parallel and a large serial core and the
# parallel core's simulation speed under iverilog with the test cell models.
# Usage: bench/tapemit/run_cores.sh [build-dir] [parallel-taps] [serial-taps]
set -euo pipefail
build="${1:-build}"
ptaps="${2:-256}"
staps="${3:-2048}"
here="$(cd "$(dirname "$0")" && pwd)"
cells="$here/../../dsp/fir/tests/sim/cells"
exe="$(cd "$build" && pwd)/bin/tapemit"
[ -x "$exe" ] || { echo "no $exe: run ./build.sh first" >&2; exit 1; }
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

params() {  # arch taps
  cat <<P
blank_gen : READ
length : $2
coef_bit_width : 16
coef_conv_sel : AUTO
data_type : SGN
in_bit_width : 16
num_ch : 1
out_full_chk : 1
poly_type : 0
poly_fact : 1
arch_struct_sel : $1
arch_data_store : 0
arch_coef_store : 0
arch_no_ctrl : 0
arch_num_mbs : 2
arch_no_sym : 1
num_cycles : 1
num_bank_set : 1
arch_pipeline : 1
device_family : 0
rate_ctrl : RATE_CTRL_ON
ver_file_gen : 1
vec_clk_per : 10
P
}

run_core() {  # name arch taps
  mkdir -p "$work/$1"
  params "$2" "$3" > "$work/$1/lp_silent_param.txt"
  awk -v n="$3" 'BEGIN { srand(1); for (i = 0; i < n; i++) print int(rand() * 65535) - 32767 }' \
    > "$work/$1/lp_coef_int.txt"
  local t0 t1
  t0=$(date +%s.%N)
  "$exe" "$work/$1/" lp.txt > /dev/null
  t1=$(date +%s.%N)
  [ -f "$work/$1/lp_st.v" ] || { echo "$1: no netlist"; cat "$work/$1/lp_rule_log.txt"; return 1; }
  printf '%-8s %5d taps: %.2f s, netlist %d lines\n' "$1" "$3" "$(echo "$t1 - $t0" | bc)" \
    "$(wc -l < "$work/$1/lp_st.v")"
}

run_core parallel 3 "$ptaps"
run_core serial 1 "$staps"

samples=2000
cat > "$work/parallel/tb.v" <<V
module tb;
reg clk = 0, rst = 1;
reg [15:0] x = 0;
wire rdy, done;
wire [63:0] y;
lp_st dut(.clk(clk), .rst(rst), .data_in(x), .clk_en(1'b1), .rdy_to_ld(rdy), .done(done), .fir_result(y));
integer i;
always #5 clk = ~clk;
initial begin
  @(negedge clk) rst = 0;
  for (i = 0; i < $samples; i = i + 1) begin @(negedge clk) x = \$random; end
  \$finish;
end
endmodule
V
(cd "$work/parallel" && iverilog -g2005 -s tb -o sim.vvp "$cells"/*.v lp_st.v tb.v 2>/dev/null)
t0=$(date +%s.%N)
(cd "$work/parallel" && vvp -n sim.vvp > /dev/null)
t1=$(date +%s.%N)
printf 'parallel simulation: %d samples in %.2f s (%.0f samples/s)\n' "$samples" \
  "$(echo "$t1 - $t0" | bc)" "$(echo "$samples / ($t1 - $t0)" | bc -l)"
