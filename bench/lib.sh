# Shared by the benchmark scripts (sourced, not run): the build, the generated
# sets and the timing helpers. Expects $top; sets $build.

# bench_build BUILD_DIR TARGET...: configures BUILD_DIR when it does not exist
# yet (a fresh clone) and builds the targets; sets $build.
bench_build() {
    local dir=$1
    shift
    if [ ! -d "$dir" ]; then
        cmake -S "$top" -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo >&2
    fi
    build=$(cd "$dir" && pwd)
    cmake --build "$build" --target "$@" >&2
}

# bench_runs RUNS: at least 7 interleaved runs of each command, as every
# timing here takes; fewer end the script with status 2.
bench_runs() {
    if [ "$1" -lt 7 ]; then
        echo "$0: at least 7 runs" >&2
        exit 2
    fi
}

# shared_sets: the folder of the real measured sets.
shared_sets() {
    local shared
    shared=$(sed -n "s/^QUILLON_SHARED_SOFA_DIR:PATH=//p" "$build/CMakeCache.txt" 2>/dev/null)
    echo "${shared:-$top/../shared/sofa}"
}

# generated NAME [--uncompressed] M N RATE LOWEST HIGHEST: the path of a
# generated set in $build/bench-sets, written on first use.
generated() {
    local path="$build/bench-sets/$1.sofa"
    shift
    mkdir -p "$build/bench-sets"
    if [ ! -f "$path" ]; then
        echo "writing $path" >&2
        "$build/bench/quillon-bench-set" "${@:1:$#-5}" "$path.part" "${@: -5}"
        mv "$path.part" "$path"
    fi
    echo "$path"
}

# wall COMMAND...: wall time of one whole run in ms
wall() {
    local TIMEFORMAT='%3R'
    { time "$@" >/dev/null 2>&1; } 2>&1 | awk '{ printf "%.1f\n", $1 * 1000 }'
}

# stats: "median min max" of the numbers on standard input
stats() {
    sort -n | awk '{ v[NR] = $1 } END {
        m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
        printf "%.1f %.1f %.1f\n", m, v[1], v[NR] }'
}
