#!/usr/bin/env bash
# Times the database compiler on the bundled DATs and on a generated listing of
# a million entries, and the database load (as vorn does it at start-up) of
# the million-entry file. Not part of the tests: timings depend on the machine.
#
# Two ratios, each of best-of-RUNS wall-clock times taken back to back:
# - compile: vorn-mkdb on the listing against `LC_ALL=C sort -k1,1n -k2,2` of
#   the same listing (reading, ordering and writing the same rows);
# - load: vorn's start-up over an empty folder (or vorn-mkdb --verify when
#   this build's vorn loads no database) against the bare work of a load,
#   timed as a process too: bench/db_bare.cpp, built here against this
#   build's MD5, reads the file in one go, digests it and inflates its three
#   blocks into fresh memory (bench/barework.h), nothing else.
#
#   bench/mkdb_bench.sh [BUILD_DIR]   (default build; needs a built vorn-mkdb
#                                      and a C++ compiler for db_bare)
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
SORTED=$(best env LC_ALL=C sort -t"$(printf '\t')" -k1,1n -k2,2 -o "$WORK/sorted.tsv" "$WORK/million.tsv")
COMPILE=$(best "$MKDB" --quiet --time 0 -o "$WORK/million.dat" "$WORK/million.tsv")
echo "Generated listing ($ENTRIES entries, $(wc -c <"$WORK/million.tsv") bytes):"
echo "  sort of the listing: $SORTED s"
echo "  compile: $COMPILE s"
echo "  compile / sort: $(awk -v a="$COMPILE" -v b="$SORTED" 'BEGIN { printf "%.2f", a / b }')"
echo "  database: $(wc -c <"$WORK/million.dat") bytes"

BARE=""
if ${CXX:-c++} -std=c++17 -O2 -I. bench/db_bare.cpp "$BUILD/libvorncore.a" -lz \
    -o "$WORK/db_bare" 2>"$WORK/db_bare.log" && "$WORK/db_bare" "$WORK/million.dat" >/dev/null; then
    BARE=$(best "$WORK/db_bare" "$WORK/million.dat")
    echo "  bare work of a load (read, MD5, inflate): $BARE s"
else
    echo "  bare work: db_bare did not build or run (see below)"
    cat "$WORK/db_bare.log"
fi
VERIFY=$(best "$MKDB" --verify "$WORK/million.dat")
echo "  load (vorn-mkdb --verify, the loader vorn uses, and the order checks): $VERIFY s"
LOAD=$VERIFY

# vorn's own start-up, when this build's vorn runs: the database beside a copy
# of the program, one empty folder to walk.
mkdir -p "$WORK/bin" "$WORK/empty"
cp "$VORN" "$WORK/bin/vorn"
cp "$WORK/million.dat" "$WORK/bin/vorn.dat"
started=$("$WORK/bin/vorn" "$WORK/empty" 2>&1 || true)
if [[ $started == *"known images"* ]]; then
    LOAD=$(best "$WORK/bin/vorn" "$WORK/empty")
    echo "  vorn start-up and run over an empty folder: $LOAD s"
else
    echo "  vorn start-up: this build's vorn does not load a database yet"
fi
if [ -n "$BARE" ]; then
    echo "  load / bare work: $(awk -v a="$LOAD" -v b="$BARE" 'BEGIN { printf "%.2f", a / b }')"
fi
