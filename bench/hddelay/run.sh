#!/bin/sh
# hddelay beside Debian's OpenSTA on generated gate-level designs of N and
# 10 x N cells (gen.py): per size, RUNS paired whole-process runs of
# `hddelay -nocompress` and of OpenSTA reading the same SDF onto the linked
# design (its read_sdf alone is timed inside the process), medians of wall
# time, processor time (user + system) and peak memory, with `cat` of the
# file as the reading floor; compressed output once; the growth from N to
# 10 x N; one 16 MB identifier and one 16 MB string; then OpenSTA's
# annotated counts against the compiled file's, per kind, at N cells.
# Use a plain build:
#   cmake -S . -B build -G Ninja -DKVO_SANITIZE=OFF && ninja -C build hddelay
#   bench/hddelay/run.sh [build-dir] [cells] [runs] [cpu-list] [once]
# With "once" only N cells are run (no 10 x N, no growth).
# HDDELAY_BEFORE names another hddelay (an older build) that is run in the
# same rounds, plain and compressed, its medians printed beside.
# Every median is printed with its spread (lowest-highest).
set -e
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../../build}" && pwd)
cells=${2:-70000}
runs=${3:-5}
cpus=${4:-}
once=${5:-}
hddelay=$build/bin/hddelay
before=${HDDELAY_BEFORE:-}
dump=$here/../../src/sdf/tests/sdfc_dump.py
if ! command -v sta > /dev/null; then
    apt-get update && DEBIAN_FRONTEND=noninteractive apt-get install -y opensta
fi
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cd "$tmp"
pin() { if [ -n "$cpus" ]; then taskset -c "$cpus" "$@"; else "$@"; fi; }
# One whole process: "wall cpu peak-KB" on the last line of time.txt.
t() { pin /usr/bin/time -f "%e %U %S %M" "$@" > out.txt 2> time.txt || { cat out.txt time.txt; exit 1; }
      tail -1 time.txt | awk '{ printf "%s %.2f %s\n", $1, $2 + $3, $4 }'; }
median() { sort -n | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }'; }
column() { awk -v c="$1" '{ print $c }' "$2" | median; }
spread() { awk -v c="$1" '{ print $c }' "$2" | sort -n | awk '{ a[NR] = $1 } END { printf "%s-%s", a[1], a[NR] }'; }

printf 'nproc %s, load %s, runs %s, cpus %s\n' "$(nproc)" "$(cut -d' ' -f1-3 /proc/loadavg)" \
    "$runs" "${cpus:-any}"
sizes="$cells $((cells * 10))"
[ "$once" = once ] && sizes=$cells
for n in $sizes; do
    d=d$n
    python3 "$here/gen.py" "$n" $d
    bytes=$(stat -c %s $d/design.sdf)
    cat > link$n.tcl << EOF
read_liberty $d/cells.lib
read_verilog $d/design.v
link_design top
EOF
    cp link$n.tcl sdf$n.tcl
    cat >> sdf$n.tcl << EOF
set t0 [clock microseconds]
read_sdf $d/design.sdf
puts "read_sdf [format %.3f [expr {([clock microseconds] - \$t0) / 1e6}]] s"
report_annotated_delay
report_annotated_check
EOF
    : > h$n.txt; : > z$n.txt; : > s$n.txt; : > c$n.txt; : > w$n.txt; : > bh$n.txt; : > bz$n.txt
    for i in $(seq "$runs"); do
        t cat $d/design.sdf >> c$n.txt
        t "$hddelay" -quiet -nocompress $d/design.sdf p.sdfc >> h$n.txt
        t "$hddelay" -quiet $d/design.sdf z.sdfc >> z$n.txt
        if [ -n "$before" ]; then
            t "$before" -quiet -nocompress $d/design.sdf bp.sdfc >> bh$n.txt
            t "$before" -quiet $d/design.sdf bz.sdfc >> bz$n.txt
        fi
        t sta -no_init -exit sdf$n.tcl >> w$n.txt
        grep '^read_sdf' out.txt | cut -d' ' -f2 >> s$n.txt
        cp out.txt sta$n.txt
    done
    hw=$(column 1 h$n.txt); hc=$(column 2 h$n.txt); hm=$(column 3 h$n.txt); sr=$(median < s$n.txt)
    echo "$hw $hc $hm $sr" > m$n.txt
    printf '%s cells, SDF %s bytes (%s IOPATH), load %s\n' "$n" "$bytes" \
        "$(grep -c IOPATH $d/design.sdf)" "$(cut -d' ' -f1-3 /proc/loadavg)"
    printf '  cat (floor)            %s s\n' "$(column 1 c$n.txt)"
    # name file: "wall (spread), cpu (spread), peak KB"
    row() { printf '%s s (%s), cpu %s s (%s), %s KB' "$(column 1 "$1")" "$(spread 1 "$1")" \
        "$(column 2 "$1")" "$(spread 2 "$1")" "$(column 3 "$1")"; }
    printf '  hddelay -nocompress    %s (%.2f bytes per SDF byte), %s bytes\n' "$(row h$n.txt)" \
        "$(echo "$hm $bytes" | awk '{ print $1 * 1024 / $2 }')" "$(stat -c %s p.sdfc)"
    printf '  hddelay (compressed)   %s, %s bytes\n' "$(row z$n.txt)" "$(stat -c %s z.sdfc)"
    printf '  OpenSTA read_sdf alone %s s (%s) (whole process %s s, %s KB)\n' "$sr" \
        "$(awk '{ print $1 }' s$n.txt | sort -n | awk '{ a[NR] = $1 } END { printf "%s-%s", a[1], a[NR] }')" \
        "$(column 1 w$n.txt)" "$(column 3 w$n.txt)"
    printf '  -nocompress / read_sdf %.2f, compressed / read_sdf %.2f\n' \
        "$(echo "$hw $sr" | awk '{ print $1 / $2 }')" \
        "$(echo "$(column 1 z$n.txt) $sr" | awk '{ print $1 / $2 }')"
    if [ -n "$before" ]; then
        printf '  before -nocompress     %s\n' "$(row bh$n.txt)"
        printf '  before (compressed)    %s\n' "$(row bz$n.txt)"
        printf '  before / read_sdf      %.2f, compressed %.2f\n' \
            "$(echo "$(column 1 bh$n.txt) $sr" | awk '{ print $1 / $2 }')" \
            "$(echo "$(column 1 bz$n.txt) $sr" | awk '{ print $1 / $2 }')"
        cmp -s p.sdfc bp.sdfc && cmp -s z.sdfc bz.sdfc && echo "  outputs: the same bytes as before" ||
            echo "  outputs: DIFFERENT from before"
    fi
    if grep -q '^Error' sta$n.txt; then
        echo "  read_sdf reported errors:"; grep '^Error' sta$n.txt | head -5
    fi
done
if [ "$once" != once ]; then
    read -r w1 c1 m1 s1 < m$cells.txt
    read -r w10 c10 m10 s10 < m$((cells * 10)).txt
    printf 'growth from %s to %s cells: hddelay %.1fx (cpu %.1fx), read_sdf %.1fx\n' "$cells" \
        $((cells * 10)) "$(echo "$w10 $w1" | awk '{ print $1 / $2 }')" \
        "$(echo "$c10 $c1" | awk '{ print $1 / $2 }')" "$(echo "$s10 $s1" | awk '{ print $1 / $2 }')"
fi

# One token of 16 MB: an identifier, then a quoted string.
python3 - << 'EOF'
big = "x" * (16 << 20)
head = '(DELAYFILE (CELL (CELLTYPE "%s") (INSTANCE u) (DELAY (ABSOLUTE (IOPATH %s y (1))))))\n'
open("id.sdf", "w").write(head % ("C", big))
open("str.sdf", "w").write(head % (big, "a"))
EOF
printf '16 MB identifier: %s\n' "$(t "$hddelay" -quiet -nocompress id.sdf id.sdfc)"
printf '16 MB string:     %s\n' "$(t "$hddelay" -quiet -nocompress str.sdf str.sdfc)"

# Counts per kind at the first size.  OpenSTA counts timing edges: the two
# SETUPs (posedge and negedge D) of one flip-flop annotate one setup edge,
# so checks are counted by distinct instance pins, delays by entries.
"$hddelay" -quiet -nocompress d$cells/design.sdf p.sdfc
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
    END { for (k in n) print k, n[k] }' sta$cells.txt | sort > theirs.txt
echo "annotated per kind at $cells cells (sdfc_dump / OpenSTA):"
join -a1 -a2 -e 0 -o 0,1.2,2.2 ours.txt theirs.txt | while read -r kind a b; do
    printf '  %-13s %9s %9s  %s\n' "$kind" "$a" "$b" "$([ "$a" = "$b" ] && echo equal || echo DIFFERENT)"
done
if cmp -s ours.txt theirs.txt; then echo "counts: equal"; else echo "counts: DIFFERENT"; fi
