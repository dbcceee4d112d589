#!/usr/bin/env bash
# Batches of whole quillon-convert runs, --jobs 1 against --jobs 2, and --jobs 1
# against an older build. Per figure: one unmeasured warm-up of each command,
# then RUNS rounds, each running every command once in turn (interleaved, so
# that a change of machine load falls on all alike); printed: the median, min
# and max wall time of each and the ratio of the medians.
#
#   bench/batch.sh [BUILD_DIR] [RUNS] [REVISION]   (defaults: build, 7 (at least 7), none)
#
# 1. real-sized: 8 different sets, the two measured sets in ../shared/sofa and
#    six generated with the sizes of published databases (measurements x samples
#    at their rates), --jobs 1 against --jobs 2;
# 2. small: 120 files of 60 measurements x 64 samples, --jobs 1 against --jobs 2;
# 3. with REVISION (a git revision, e.g. the commit before a change): the
#    real-sized batch with --jobs 1, this build against REVISION's, which is
#    built once into BUILD_DIR/before-REVISION.
# Every pair of runs must write the same sets and the same standard output.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
. "$top/bench/lib.sh"
runs=${2:-7}
revision=${3:-}
bench_runs "$runs"
bench_build "${1:-$top/build}" quillon-convert quillon-bench-set
tool=$build/cli/quillon-convert

before=""
if [ -n "$revision" ]; then
    commit=$(git -C "$top" rev-parse --short "$revision")
    old="$build/before-$commit"
    if [ ! -x "$old/build/cli/quillon-convert" ]; then
        rm -rf "$old"
        git -C "$top" worktree add --detach "$old/src" "$commit" >&2
        cmake -S "$old/src" -B "$old/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUILLON_WITH_APP=OFF \
              -DQUILLON_TESTS=OFF -DQUILLON_BENCH=OFF -DQUILLON_SHARED_SOFA_DIR="$(shared_sets)" >&2
        cmake --build "$old/build" --target quillon-convert >&2
    fi
    before="$old/build/cli/quillon-convert"
fi

work=$(mktemp -d /tmp/quillon-batch-XXXXXX)
trap 'rm -rf "$work"' EXIT
mkdir "$work/real" "$work/small"
cp "$(shared_sets)"/*.sofa "$work/real/"
# Measurements x samples, rate and elevation range of published databases.
for set in "1550 256 48000 -30 80" "1250 200 44100 -45 90" "440 256 44100 -90 90" "2304 256 44100 -64 90" \
           "8802 256 48000 -81 90" "11950 256 44100 -64 90"; do
    read -r m n rate low high <<<"$set"
    cp "$(generated "gen_${m}x${n}_${rate}_${low}_${high}" $m $n $rate $low $high)" "$work/real/"
done
small=$(generated gen_60x64_48000_-40_90 60 64 48000 -40 90)
for i in $(seq -w 1 120); do
    cp "$small" "$work/small/$i.sofa"
done

# compare LABEL INPUT "NAME1|COMMAND1..." "NAME2|COMMAND2..." [ORDER]: both
# commands get INPUT and an output folder. With ORDER "any" the standard
# outputs must hold the same lines in any order (an older build walked a
# folder in its listing order).
compare() {
    local label=$1 input=$2 first=$3 second=$4 order=${5:-same}
    local name1=${first%%|*} name2=${second%%|*}
    local -a cmd1 cmd2
    read -r -a cmd1 <<<"${first#*|}"
    read -r -a cmd2 <<<"${second#*|}"
    rm -rf "$work/o1" "$work/o2"
    "${cmd1[@]}" "$input" "$work/o1" >"$work/out1.txt"
    "${cmd2[@]}" "$input" "$work/o2" >"$work/out2.txt"
    local sorter=cat
    [ "$order" = any ] && sorter=sort
    if ! diff -r "$work/o1" "$work/o2" >/dev/null \
        || ! cmp -s <(sed "s#$work/o1#OUT#g" "$work/out1.txt" | $sorter) \
                    <(sed "s#$work/o2#OUT#g" "$work/out2.txt" | $sorter); then
        echo "bench/batch.sh: $label: the two runs wrote different sets or standard output" >&2
        exit 1
    fi
    local t1="" t2="" i
    for ((i = 0; i < runs; i++)); do
        t1+="$(wall "${cmd1[@]}" "$input" "$work/o1")"$'\n'
        t2+="$(wall "${cmd2[@]}" "$input" "$work/o2")"$'\n'
    done
    awk -v label="$label" -v n1="$name1" -v n2="$name2" -v a="$(printf '%s' "$t1" | stats)" \
        -v b="$(printf '%s' "$t2" | stats)" 'BEGIN {
        split(a, as, " "); split(b, bs, " ")
        printf "%s\n  %-22s median %8.1f ms  min %8.1f  max %8.1f\n", label, n1, as[1], as[2], as[3]
        printf "  %-22s median %8.1f ms  min %8.1f  max %8.1f\n", n2, bs[1], bs[2], bs[3]
        printf "  ratio of the medians (first / second): %.2f\n", as[1] / bs[1]
    }'
}

echo "$(nproc) cores; load average before: $(cut -d' ' -f1-3 /proc/loadavg); $runs interleaved runs of each after a warm-up"
compare "1. real-sized: 8 different sets (goal: at least 1.70)" "$work/real" \
    "--jobs 1|$tool --jobs 1" "--jobs 2|$tool --jobs 2"
compare "2. small: 120 files of 60 x 64 (goal: at least 1.00)" "$work/small" \
    "--jobs 1|$tool --jobs 1" "--jobs 2|$tool --jobs 2"
if [ -n "$before" ]; then
    compare "3. real-sized, --jobs 1: $commit against this build (goal: at least 1.00)" "$work/real" \
        "$commit --jobs 1|$before --jobs 1" "this build --jobs 1|$tool --jobs 1" any
fi
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
