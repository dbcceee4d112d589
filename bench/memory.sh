#!/usr/bin/env bash
# Peak resident memory of whole quillon-convert runs on large sets, which must
# stay bounded by what is written (the set), not by the size of Data.IR.
#
#   bench/memory.sh [BUILD_DIR]             (default: build)
#   QUILLON_CONVERT=/path/to/quillon-convert   measures another converter instead
#   QUILLON_BEFORE=/path/to/quillon-convert    also measures this one (e.g. an older build)
#
# The sets are written on first use into BUILD_DIR/bench-sets, compressed in
# the chunks that the netCDF library chooses (as the SOFA API's writers store
# a large Data.IR): the densest public set's shape (41 527 x 256), a
# generated 100 000 x 512 set, and 131 072 x 1 024 zeros.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
. "$top/bench/lib.sh"
goalMb=128
time=/usr/bin/time
if [ ! -x "$time" ]; then
    echo "bench/memory.sh: $time is missing (Debian package time; scripts/setup.sh installs it)" >&2
    exit 2
fi

bench_build "${1:-$top/build}" quillon-convert quillon-bench-set
convert=${QUILLON_CONVERT:-$build/cli/quillon-convert}
before=${QUILLON_BEFORE:-}
out=$(mktemp -d /tmp/quillon-memory-XXXXXX)
trap 'rm -rf "$out"' EXIT

# peak CONVERTER FILE TREATMENT [OPTION...]: peak resident memory of one run
# in MB, and its exit status when not 0
peak() {
    local status=0
    "$time" -f %M -o "$out/time" "$1" --treatment "$3" "${@:4}" "$2" "$out" >"$out/stdout" 2>&1 || status=$?
    awk -v kb="$(tail -n 1 "$out/time")" -v s="$status" \
        'BEGIN { printf "%7.1f MB%s", kb / 1024, s == 0 ? "" : sprintf(" (exit %d)", s) }'
}

echo "peak resident memory of one quillon-convert run; goal <= $goalMb MB"
printf '%-44s %-9s %-18s' "case" "file" "convert"
[ -n "$before" ] && printf ' %-18s' "before"
printf ' goal\n'
for spec in "dense 41527 256 --library-chunks" "large 100000 512 --library-chunks" \
            "zeros 131072 1024 --library-chunks --silent"; do
    read -r kind M N options <<<"$spec"
    # shellcheck disable=SC2086
    file=$(generated "${kind}_${M}x${N}_libchunks" $options "$M" "$N" 48000 -90 90)
    size=$(du -m "$file" | cut -f1)
    for treatment in none minphase "minphase --mapping interpolate"; do
        # shellcheck disable=SC2086
        result=$(peak "$convert" "$file" $treatment)
        printf '%-44s %5s MB  %-18s' "${treatment/--mapping /} $(basename "$file" .sofa)" "$size" "$result"
        # shellcheck disable=SC2086
        [ -n "$before" ] && printf ' %-18s' "$(peak "$before" "$file" $treatment)"
        mb=${result%% MB*}
        awk -v mb="$mb" -v goal="$goalMb" 'BEGIN { printf " %s\n", mb <= goal ? "met" : "MISSED" }'
    done
done
