#!/usr/bin/env bash
# Records what a quillon-convert says and writes over a matrix of inputs and
# options, so that two builds can be compared with diff -r:
#   scripts/compare_outputs.sh OLD/quillon-convert /tmp/before
#   scripts/compare_outputs.sh NEW/quillon-convert /tmp/after
#   diff -r /tmp/before /tmp/after
# Inputs: the two shared sets, the fuzz corpus (as one keep-going batch) and
# three write failures (a folder where a file of the set would go).
# Per case: the exit status, standard output and standard error, and a
# digest of every file written; the run's own folder reads as @ROOT@ in all
# of them (the reports name the input and the set by path).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
tool=$(realpath "$1")
record=$(realpath -m "$2")
sets=${QUILLON_SETS:-$top/../shared/sofa}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/in/corpus" "$work/in/sets" "$record"
cp "$top"/tests/fuzz/corpus/*.sofa "$work/in/corpus/"
cp "$sets"/*.sofa "$work/in/sets/"

shown() { sed "s#$work#@ROOT@#g"; }

# run NAME INPUT [OPTIONS...]: one case; out/ may be prepared by the caller.
run() {
    local name=$1 input=$2
    shift 2
    local dir="$work/cases/$name"
    mkdir -p "$dir/out"
    local status=0
    "$tool" "$@" "$input" "$dir/out" >"$dir/stdout" 2>"$dir/stderr" || status=$?
    mkdir -p "$record/$name"
    echo "$status" >"$record/$name/status"
    shown <"$dir/stdout" >"$record/$name/stdout"
    shown <"$dir/stderr" >"$record/$name/stderr"
    (cd "$dir/out" && find . -type f | LC_ALL=C sort | while read -r f; do
        printf '%s %s\n' "$(shown <"$f" | sha256sum | cut -d' ' -f1)" "$f"
    done) >"$record/$name/files"
}

variants=(
    "plain|"
    "report|--report"
    "lenient-report|--lenient --report"
    "rate-peak-report-j2|--rate 44100 --normalize peak --report -j 2"
    "frontal-lenient|--normalize frontal --lenient"
    "threshold|--threshold -35 --report"
)
for treatment in none crop minphase; do
    for variant in "${variants[@]}"; do
        label=${variant%%|*}
        read -r -a options <<<"${variant#*|}"
        run "corpus-$treatment-$label" "$work/in/corpus" --keep-going --treatment "$treatment" "${options[@]}"
        run "sets-$treatment-$label" "$work/in/sets" --keep-going --treatment "$treatment" "${options[@]}"
    done
done

# The set's data file, then only its report, cannot be written.
one="$work/in/sets/MIT_KEMAR_normal_pinna.sofa"
mkdir -p "$work/cases/set-blocked/out/MIT_KEMAR_normal_pinna"
run set-blocked "$one" --report
mkdir -p "$work/cases/report-blocked/out/MIT_KEMAR_normal_pinna.report.html"
run report-blocked "$one" --report
mkdir -p "$work/cases/header-blocked/out/MIT_KEMAR_normal_pinna.txt"
run header-blocked "$one"
echo "recorded $(ls "$record" | wc -l) cases in $record"
