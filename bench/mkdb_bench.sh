#!/usr/bin/env bash
# Times the database compiler on the bundled DATs and on a generated listing of
# a million entries, and the database load (as vorn does it at start-up) of
# the million-entry file. Not part of the tests: timings depend on the machine.
#
#   bench/mkdb_bench.sh [BUILD_DIR]   (default build; needs a built vorn-mkdb)
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${1:-build}
MKDB=$BUILD/vorn-mkdb
VORN=$BUILD/vorn
ENTRIES=${ENTRIES:-1000000}
RUNS=${RUNS:-3}
[ -x "$MKDB" ] || { echo "no $MKDB: build first" >&2; exit 1; }

WORK=$(mktemp -d "${TMPDIR:-/tmp}/vorn-bench-XXXXXX")
trap 'rm -rf "$WORK"' EXIT

# Best wall-clock time of RUNS runs, in seconds.
best() {
    local best="" t
    for _ in $(seq "$RUNS"); do
        local start end
        start=$(date +%s.%N)
        "$@" >/dev/null 2>&1
        end=$(date +%s.%N)
        t=$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.6f", b - a }')
        if [ -z "$best" ] || awk -v t="$t" -v b="$best" 'BEGIN { exit !(t < b) }'; then best=$t; fi
    done
    printf '%.3f' "$best"
}

echo "Bundled DATs ($(ls data/*.dat | wc -l) files, $(cat data/*.dat | wc -c) bytes):"
echo "  compile: $(best "$MKDB" --quiet --time 0 -o "$WORK/bundled.dat" data/*.dat) s"

# Lengths spread over typical image sizes, pseudo-random digests: the shape of
# a big collection, with a handful of duplicate pairs.
awk -v n="$ENTRIES" 'BEGIN {
    srand(1);
    split("game edu demo mag rom user game,demo", cat, " ");
    for (i = 1; i <= n; i++) {
        len = 128 * int(rand() * 8192) + int(rand() * 3);
        printf "%d\t%08x%08x%08x%08x\t%s\tEntry %d (19%02d)(Maker %d)\t%s\n", len,
            int(rand() * 4294967296), int(rand() * 4294967296), int(rand() * 4294967296),
            int(rand() * 4294967296), cat[1 + i % 7], i, i % 100, i % 997,
            (i % 3 ? "" : "Side " (i % 2 ? "A" : "B"));
    }
}' >"$WORK/million.tsv"
echo "Generated listing ($ENTRIES entries, $(wc -c <"$WORK/million.tsv") bytes):"
echo "  compile: $(best "$MKDB" --quiet --time 0 -o "$WORK/million.dat" "$WORK/million.tsv") s"
echo "  database: $(wc -c <"$WORK/million.dat") bytes"
echo "  load (vorn-mkdb --verify, the loader vorn uses): $(best "$MKDB" --verify "$WORK/million.dat") s"

# vorn's own start-up, when this build's vorn runs: the database beside a copy
# of the program, one empty folder to walk.
mkdir -p "$WORK/bin" "$WORK/empty"
cp "$VORN" "$WORK/bin/vorn"
cp "$WORK/million.dat" "$WORK/bin/vorn.dat"
if "$WORK/bin/vorn" "$WORK/empty" 2>&1 | grep -q "known images"; then
    echo "  vorn start-up and run over an empty folder: $(best "$WORK/bin/vorn" "$WORK/empty") s"
else
    echo "  vorn start-up: this build's vorn does not load a database yet"
fi
