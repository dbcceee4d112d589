#!/usr/bin/env bash
# What resampling adds to a conversion: whole quillon-convert runs of the
# generated 1550 x 256 set (48 kHz) as measured against the same runs with
# --rate 44100 and --rate 96000, per treatment (minphase, the default, and
# none). One unmeasured warm-up run of each command, then RUNS rounds, each
# running every command of the case once in turn (interleaved, so that a
# change of machine load falls on all alike). Printed per command: the median,
# min and max wall time in ms, and the ratio of its median to the median as
# measured. The goal: at most 1.2 for a new rate whose responses keep their
# transform size (44100: 236 samples, still 256 for minimum phase; 96000 doubles
# the responses, and with them the treatment's work).
#
#   bench/rate_cost.sh [BUILD_DIR] [RUNS]      (defaults: build, 11; at least 7)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
source "$top/bench/lib.sh"
runs=${2:-11}
bench_runs "$runs"
bench_build "${1:-$top/build}" quillon-convert quillon-bench-set
convert="$build/cli/quillon-convert"
out=$(mktemp -d /tmp/quillon-rate-XXXXXX)
trap 'rm -rf "$out"' EXIT
set1550=$(generated gen_1550x256_48000_-30_80 1550 256 48000 -30 80)

echo "$(nproc) cores; load average before: $(cut -d' ' -f1-3 /proc/loadavg); $runs interleaved runs per command after a warm-up"
printf '%-10s %-12s %-26s %-6s %s\n' treatment rate "ms med (min-max)" ratio goal
for treatment in minphase none; do
    rates=("" 44100 96000)
    declare -A times=()
    for rate in "${rates[@]}"; do
        "$convert" --treatment "$treatment" ${rate:+--rate "$rate"} "$set1550" "$out" >/dev/null
    done
    for ((i = 0; i < runs; i++)); do
        for rate in "${rates[@]}"; do
            times[$rate.]+="$(wall "$convert" --treatment "$treatment" ${rate:+--rate "$rate"} "$set1550" "$out")"$'\n'
        done
    done
    base=$(printf '%s' "${times[.]}" | stats)
    for rate in "${rates[@]}"; do
        s=$(printf '%s' "${times[$rate.]}" | stats)
        awk -v t="$treatment" -v r="${rate:-as measured}" -v s="$s" -v b="$base" -v goal="$([ "$rate" = 44100 ] && echo 1.2 || echo -)" 'BEGIN {
            split(s, v, " "); split(b, w, " ")
            printf "%-10s %-12s %7.1f (%6.1f-%7.1f)  %5.2f", t, r, v[1], v[2], v[3], v[1] / w[1]
            if (goal != "-") printf "  <= %.1f %s", goal, v[1] / w[1] <= goal ? "met" : "MISSED"
            printf "\n"
        }'
    done
    unset times
done
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
