# Sourced by the benchmark scripts, after they have set build, makeSet
# (quillon-bench-set) and sets (the folder of the generated sets).
mkdir -p "$sets"

# generated NAME [OPTIONS...] M N RATE LOWEST HIGHEST: path of the set,
# written on first use (OPTIONS as quillon-bench-set takes them).
generated() {
    local path="$sets/$1.sofa"
    shift
    if [ ! -f "$path" ]; then
        echo "writing $path" >&2
        "$makeSet" "${@:1:$#-5}" "$path.part" "${@: -5}"
        mv "$path.part" "$path"
    fi
    echo "$path"
}
