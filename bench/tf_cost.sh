#!/usr/bin/env bash
# What spectra of a length that is not a power of two cost: whole
# `quillon-convert --lenient` runs (default treatment) of a generated
# SimpleFreeFieldHRTF set of 520 measurements x 4096 bins from 0 Hz to 24 kHz,
# whose responses are 8190 samples long. With QUILLON_BEFORE naming another
# quillon-convert (e.g. an older build), its runs are interleaved with this
# build's, so that a change of machine load falls on both alike. One
# unmeasured warm-up run of this build (the set then sits in the page cache),
# then RUNS rounds. Printed per program: the median, min and max wall time in
# ms, and whether every run converted the set.
#
#   [QUILLON_BEFORE=/path/to/quillon-convert] bench/tf_cost.sh [BUILD_DIR] [RUNS]   (defaults: build, 3)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
source "$top/bench/lib.sh"
runs=${2:-3}
bench_build "${1:-$top/build}" quillon-convert quillon-bench-set
convert="$build/cli/quillon-convert"
before=${QUILLON_BEFORE:-}
out=$(mktemp -d /tmp/quillon-tf-XXXXXX)
trap 'rm -rf "$out"' EXIT
set520=$(generated gen_tf_520x4096_48000_-40_90 --spectra 520 4096 48000 -40 90)

# timed PROGRAM: one conversion's wall time in ms, then "ok" or "failed".
timed() {
    local start end status=ok
    start=$(date +%s%N)
    "$1" --lenient "$set520" "$out" >/dev/null 2>&1 || status=failed
    end=$(date +%s%N)
    awk -v ns=$((end - start)) -v s=$status 'BEGIN { printf "%.1f %s\n", ns / 1e6, s }'
}

programs=("$convert")
[ -n "$before" ] && programs=("$before" "$convert")
echo "$(nproc) cores; load average before: $(cut -d' ' -f1-3 /proc/loadavg); $runs interleaved runs per program"
echo "set: $set520"
"$convert" --lenient "$set520" "$out" >/dev/null
declare -A times=() failures=()
for ((i = 0; i < runs; i++)); do
    for p in "${programs[@]}"; do
        read -r ms status < <(timed "$p")
        times[$p]+="$ms"$'\n'
        [ "$status" = ok ] || failures[$p]=1
    done
done
for p in "${programs[@]}"; do
    status=converted
    [ -z "${failures[$p]:-}" ] || status="NOT CONVERTED"
    s=$(printf '%s' "${times[$p]}" | stats)
    awk -v p="$p" -v s="$s" -v status="$status" 'BEGIN {
        split(s, v, " "); printf "%10.1f ms (%.1f-%.1f)  %s  %s\n", v[1], v[2], v[3], status, p }'
done
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
