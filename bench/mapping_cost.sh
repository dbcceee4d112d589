#!/usr/bin/env bash
# What interpolation adds to a conversion: whole quillon-convert runs with
# --mapping interpolate (the leave-one-out error included) against the same
# runs with the nearest mapping, on the generated 1550 x 256 set (48 kHz) and
# the 40 000 x 256 one, per treatment. One unmeasured warm-up run of each
# command, then RUNS rounds, each running both mappings once in turn
# (interleaved, so that a change of machine load falls on both alike).
# Printed per command: the median, min and max wall time in ms, and the ratio
# of its median to the nearest mapping's. The goal: at most 1.5 for the
# default treatment (minphase).
#
#   bench/mapping_cost.sh [BUILD_DIR] [RUNS]      (defaults: build, 11; at least 7)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
source "$top/bench/lib.sh"
runs=${2:-11}
bench_runs "$runs"
bench_build "${1:-$top/build}" quillon-convert quillon-bench-set
convert="$build/cli/quillon-convert"
out=$(mktemp -d /tmp/quillon-mapping-XXXXXX)
trap 'rm -rf "$out"' EXIT
set1550=$(generated gen_1550x256_48000_-30_80 1550 256 48000 -30 80)
set40000=$(generated gen_40000x256_48000_-90_90 40000 256 48000 -90 90)

echo "$(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //'); load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "$runs interleaved runs per command after a warm-up"
printf '%-16s %-10s %-12s %-26s %-6s %s\n' set treatment mapping "ms med (min-max)" ratio goal
for set in "$set1550" "$set40000"; do
    name=$(basename "$set" .sofa | sed -E 's/gen_([0-9]+x[0-9]+).*/\1/')
    for treatment in minphase crop none; do
        declare -A times=()
        for mapping in nearest interpolate; do
            "$convert" --treatment "$treatment" --mapping "$mapping" "$set" "$out" >/dev/null
        done
        for ((i = 0; i < runs; i++)); do
            for mapping in nearest interpolate; do
                times[$mapping]+="$(wall "$convert" --treatment "$treatment" --mapping "$mapping" "$set" "$out")"$'\n'
            done
        done
        base=$(printf '%s' "${times[nearest]}" | stats)
        for mapping in nearest interpolate; do
            s=$(printf '%s' "${times[$mapping]}" | stats)
            goal=-
            [ "$treatment" = minphase ] && [ "$mapping" = interpolate ] && goal=1.5
            awk -v n="$name" -v t="$treatment" -v m="$mapping" -v s="$s" -v b="$base" -v goal="$goal" 'BEGIN {
                split(s, v, " "); split(b, w, " ")
                printf "%-16s %-10s %-12s %7.1f (%6.1f-%7.1f)  %5.2f", n, t, m, v[1], v[2], v[3], v[1] / w[1]
                if (goal != "-") printf "  <= %.1f %s", goal, v[1] / w[1] <= goal ? "met" : "MISSED"
                printf "\n"
            }'
        done
        unset times
    done
done
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
