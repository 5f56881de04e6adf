#!/bin/sh
# Times hddelay (compressed and -nocompress) on a generated gate-level
# design's SDF beside Debian's OpenSTA reading the same SDF onto the linked
# design (only its read_sdf is timed, inside the process), each in its own
# process, with peak memory; then checks that OpenSTA's annotated counts
# equal those of the compiled file per kind.  Use a plain build:
#   cmake -S . -B build -G Ninja -DKVO_SANITIZE=OFF && ninja -C build hddelay
#   bench/hddelay/run.sh [build-dir] [cells]
set -e
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../../build}" && pwd)
cells=${2:-550000}
hddelay=$build/bin/hddelay
dump=$here/../../src/sdf/tests/sdfc_dump.py
if ! command -v sta > /dev/null; then
    apt-get update && DEBIAN_FRONTEND=noninteractive apt-get install -y opensta
fi
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cd "$tmp"
# Wall time, processor time (user + system) and peak resident memory of
# one whole process.
t() { /usr/bin/time -f "%e s, cpu %U+%S s, %M KB" "$@" > out.txt 2> time.txt || { cat out.txt time.txt; exit 1; }; tail -1 time.txt; }

printf 'cells %s, nproc %s, load %s\n' "$cells" "$(nproc)" "$(cut -d' ' -f1-3 /proc/loadavg)"
printf '  generate             %s\n' "$(t python3 "$here/gen.py" "$cells" d)"
printf '  netlist / SDF        %s / %s bytes\n' "$(stat -c %s d/design.v)" "$(stat -c %s d/design.sdf)"
cat d/design.sdf > /dev/null
printf '  hddelay              %s, %s bytes\n' "$(t "$hddelay" d/design.sdf z.sdfc)" "$(stat -c %s z.sdfc)"
printf '  hddelay -nocompress  %s, %s bytes\n' "$(t "$hddelay" -nocompress d/design.sdf p.sdfc)" "$(stat -c %s p.sdfc)"

cat > link.tcl << 'EOF'
read_liberty d/cells.lib
read_verilog d/design.v
link_design top
EOF
cp link.tcl sdf.tcl
cat >> sdf.tcl << 'EOF'
set t0 [clock microseconds]
read_sdf d/design.sdf
puts "read_sdf [format %.2f [expr {([clock microseconds] - $t0) / 1e6}]] s"
report_annotated_delay
report_annotated_check
EOF
printf '  sta, link only       %s\n' "$(t sta -no_init -exit link.tcl)"
printf '  sta, with read_sdf   %s\n' "$(t sta -no_init -exit sdf.tcl)"
cp out.txt sta.txt
printf '  sta read_sdf alone   %s\n' "$(grep '^read_sdf' sta.txt | cut -d' ' -f2-)"
if grep -q '^Error' sta.txt; then
    echo "  read_sdf reported errors:"; grep '^Error' sta.txt | head -5
fi

# Counts per kind.  OpenSTA counts timing edges: the two SETUPs (posedge
# and negedge D) of one flip-flop annotate one setup edge, so checks are
# counted by distinct instance pins, delays by entries.
python3 "$dump" p.sdfc > ann.txt
awk '
    $3 == "SETUP" || $3 == "HOLD" { a = $4; b = $5; sub(/@.*/, "", a); sub(/@.*/, "", b)
        if (!(($3 " " a " " b) in seen)) { seen[$3 " " a " " b] = 1; n[$3]++ }; next }
    { n[$3]++ }
    END { for (k in n) print k, n[k] }' ann.txt | sort > ours.txt
awk '
    /^cell arcs/ { n["IOPATH"] += $(NF-1) }
    /net arcs/ { n["INTERCONNECT"] += $(NF-1) }
    /^cell setup arcs/ { n["SETUP"] += $(NF-1) }
    /^cell hold arcs/ { n["HOLD"] += $(NF-1) }
    END { for (k in n) print k, n[k] }' sta.txt | sort > theirs.txt
echo "  annotated per kind (sdfc_dump / OpenSTA):"
join -a1 -a2 -e 0 -o 0,1.2,2.2 ours.txt theirs.txt | while read -r kind a b; do
    printf '    %-13s %9s %9s  %s\n' "$kind" "$a" "$b" "$([ "$a" = "$b" ] && echo equal || echo DIFFERENT)"
done
if cmp -s ours.txt theirs.txt; then echo "  counts: equal"; else echo "  counts: DIFFERENT"; fi
