#!/bin/sh
# hddelay beside Debian's OpenSTA on generated gate-level designs of N and
# 10 x N cells (gen.py): per size, RUNS rounds (rounds.py) of whole
# processes, one at a time, each pinned to one core of CPU-LIST (a round's
# core alternates over the list; the order of the sides turns from round to
# round): `cat` of the SDF file (the reading floor), `hddelay -nocompress`,
# `hddelay` (compressed), and OpenSTA reading the same SDF onto the linked
# design, whose read_sdf alone is timed inside its process (processor time
# from /proc/self/schedstat, wall time from its clock).  Printed per side:
# the median processor time (user + system) with its spread, wall time and
# peak memory; per side the median of its per-round ratios to read_sdf;
# the rounds far from their median, with what explains them.  Then the
# growth from N to 10 x N; one 16 MB identifier and one 16 MB string;
# OpenSTA's annotated counts against the compiled file's, per kind, at N.
# Use a plain build:
#   cmake -S . -B build -G Ninja -DKVO_SANITIZE=OFF && ninja -C build hddelay
#   bench/hddelay/run.sh [build-dir] [cells] [runs] [cpu-list] [once]
# Defaults: 70000 cells, 21 rounds, cores 2,3.  With "once" only N cells
# are run (no 10 x N, no growth).  HDDELAY_BEFORE names another hddelay (an
# older build) that runs in the same rounds, plain and compressed.
# HDDELAY_ROUNDS_LOG=FILE keeps every round's figures (FILE.N).
# CALLGRIND_CELLS=M also counts instructions (valgrind --tool=callgrind) at
# M cells: both hddelay runs, and OpenSTA's read_sdf as the difference of
# its process with and without it; the count does not move with the load.
set -e
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../../build}" && pwd)
cells=${2:-70000}
runs=${3:-21}
cpus=${4:-2,3}
once=${5:-}
hddelay=$build/bin/hddelay
before=${HDDELAY_BEFORE:-}
dump=$here/../../src/sdf/sdfc_dump.py
if ! command -v sta > /dev/null; then
    apt-get update && DEBIAN_FRONTEND=noninteractive apt-get install -y opensta
fi
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cd "$tmp"
first=$(echo "$cpus" | cut -d, -f1)
# One whole process on the first core: "wall cpu peak-KB".
t() { taskset -c "$first" /usr/bin/time -f "%e %U %S %M" "$@" > out.txt 2> time.txt ||
          { cat out.txt time.txt; exit 1; }
      tail -1 time.txt | awk '{ printf "%s %.2f %s\n", $1, $2 + $3, $4 }'; }
# OpenSTA's script at a size: "link" links only; "timed" and "untimed" read
# the SDF, "timed" printing read_sdf's own times and the annotated counts.
sta_script() {
    printf 'read_liberty d%s/cells.lib\nread_verilog d%s/design.v\nlink_design top\n' "$1" "$1"
    [ "$2" = link ] && return 0
    printf '%s\n' 'proc on_cpu {} { set f [open /proc/self/schedstat]; set s [lindex [read $f] 0]; close $f; return $s }' \
        'set c0 [on_cpu]' 'set t0 [clock microseconds]' "read_sdf d$1/design.sdf" \
        'puts "timed [expr {[clock microseconds] - $t0}] [expr {[on_cpu] - $c0}]"'
    [ "$2" = timed ] && printf 'report_annotated_delay\nreport_annotated_check\n'
    return 0
}

printf 'nproc %s, load %s, rounds %s, cores %s\n' "$(nproc)" "$(cut -d' ' -f1-3 /proc/loadavg)" \
    "$runs" "$cpus"
sizes="$cells $((cells * 10))"
[ "$once" = once ] && sizes=$cells
for n in $sizes; do
    d=d$n
    python3 "$here/gen.py" "$n" $d
    bytes=$(stat -c %s $d/design.sdf)
    sta_script "$n" timed > sdf$n.tcl
    set -- --side cat "cat $d/design.sdf" \
        --side hddelay-nocompress "$hddelay -quiet -nocompress $d/design.sdf p.sdfc" \
        --side hddelay "$hddelay -quiet $d/design.sdf z.sdfc"
    if [ -n "$before" ]; then
        set -- "$@" --side before-nocompress "$before -quiet -nocompress $d/design.sdf bp.sdfc" \
            --side before "$before -quiet $d/design.sdf bz.sdfc"
    fi
    printf '%s cells, SDF %s bytes (%s IOPATH), load %s\n' "$n" "$bytes" \
        "$(grep -c IOPATH $d/design.sdf)" "$(cut -d' ' -f1-3 /proc/loadavg)"
    python3 "$here/rounds.py" --rounds "$runs" --cpus "$cpus" --log rounds$n.log \
        --summary m$n.txt --ref read_sdf --side read_sdf "sta -no_init -exit sdf$n.tcl" "$@"
    cp read_sdf.out sta$n.txt
    printf '  load at the end %s; outputs %s bytes (-nocompress) and %s bytes\n' \
        "$(cut -d' ' -f1-3 /proc/loadavg)" "$(stat -c %s p.sdfc)" "$(stat -c %s z.sdfc)"
    if [ -n "$before" ]; then
        # The compressed ones by what they unpack to: two deflaters may pack
        # the same bytes differently.
        gzip -dc z.sdfc > zu.sdfc && gzip -dc bz.sdfc > bzu.sdfc
        cmp -s p.sdfc bp.sdfc && cmp -s zu.sdfc bzu.sdfc && echo "  outputs: the same bytes as before" ||
            echo "  outputs: DIFFERENT from before"
        printf '  compressed: %s bytes, before %s bytes\n' "$(stat -c %s z.sdfc)" "$(stat -c %s bz.sdfc)"
    fi
    if grep -q '^Error' sta$n.txt; then
        echo "  read_sdf reported errors:"; grep '^Error' sta$n.txt | head -5
    fi
    if [ -n "${HDDELAY_ROUNDS_LOG:-}" ]; then cp rounds$n.log "$HDDELAY_ROUNDS_LOG.$n"; fi
done
if [ "$once" != once ]; then
    # The median processor time of a side at a size.
    cpu_of() { awk -v s="$2" '$1 == s { print $2 }' "m$1.txt"; }
    for side in hddelay-nocompress hddelay read_sdf; do
        printf 'growth from %s to %s cells, processor time: %s %.1fx\n' "$cells" $((cells * 10)) \
            "$side" "$(echo "$(cpu_of $((cells * 10)) $side) $(cpu_of "$cells" $side)" |
                        awk '{ print $1 / $2 }')"
    done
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

if [ -n "${CALLGRIND_CELLS:-}" ]; then
    m=$CALLGRIND_CELLS
    [ -d d$m ] || python3 "$here/gen.py" "$m" d$m
    sta_script "$m" untimed > cg_sdf.tcl
    sta_script "$m" link > cg_link.tcl
    # The instructions of one process: callgrind's total.
    count() { valgrind --tool=callgrind --callgrind-out-file=cg.out "$@" 2>&1 > /dev/null |
                  awk '/Collected/ { gsub(",", "", $NF); print $NF }'; }
    plain=$(count "$hddelay" -quiet -nocompress d$m/design.sdf cg.sdfc)
    packed=$(count "$hddelay" -quiet d$m/design.sdf cg.sdfc)
    with=$(count sta -no_init -exit cg_sdf.tcl)
    without=$(count sta -no_init -exit cg_link.tcl)
    echo "instructions at $m cells (callgrind): hddelay -nocompress $plain, hddelay $packed," \
        "read_sdf $((with - without)) (OpenSTA $with with it, $without without)"
    echo "$plain $packed $((with - without))" |
        awk '{ printf "  -nocompress / read_sdf %.3f, compressed / read_sdf %.3f\n", $1 / $3, $2 / $3 }'
fi
