#!/usr/bin/env bash
# Times build/vorn over disks that nothing names exactly, against a database
# of printed disks and against the same database without the prints.
#   bench/near_run.sh [KNOWN] [UNNAMED]   (default 100000 known disks, 1000 unnamed)
# vorn-benchnear (bench/neardb.cpp) writes both databases and the tree: one
# unnamed disk in ten is a known one changed in 1 to 30 sectors, the others
# disks of their own on the same DOS. For each database: the median of five
# runs after a warm-up, on one thread and on all cores, with vorn's peak
# resident memory, and the ratio of the two medians.
set -euo pipefail
known=${1:-100000}
unnamed=${2:-1000}
build=${BUILD:-build}
bench=${BENCH_BUILD:-build-bench}
root=$(mktemp -d "${TMPDIR:-/tmp}/vorn-bench-XXXXXX")
trap 'rm -rf "$root"' EXIT
"$bench/bench/vorn-benchnear" "$root" "$known" "$unnamed"
ls -l "$root/with.dat" "$root/without.dat" | awk '{ print $5, $9 }'
vorn=$(cd "$build" && pwd)/vorn

# Median seconds of five runs (after one not counted) and the largest peak
# memory, in KB.
timed() {
    local jobs=$1 db=$2 times=() peak=0 t m
    (cd "$root" && env ${jobs:+VORN_JOBS=$jobs} "$vorn" -db "$db" tree >/dev/null 2>&1)
    for _ in 1 2 3 4 5; do
        local start end
        start=$(date +%s%N)
        m=$(cd "$root" && env ${jobs:+VORN_JOBS=$jobs} /usr/bin/time -f "%M" "$vorn" -db "$db" tree 2>&1 >/dev/null | tail -1)
        end=$(date +%s%N)
        times+=("$(awk -v d=$((end - start)) 'BEGIN { printf "%.4f", d / 1e9 }')")
        [ "$m" -gt "$peak" ] && peak=$m
    done
    printf '%s %s\n' "$(printf '%s\n' "${times[@]}" | sort -n | sed -n 3p)" "$peak"
}

near=$(cd "$root" && "$vorn" -db with.dat tree 2>/dev/null | grep -c "^Near '" || true)
echo "Near lines: $near of $unnamed disks"
for jobs in 1 ""; do
    read -r plain plainMem < <(timed "$jobs" without.dat)
    read -r printed printedMem < <(timed "$jobs" with.dat)
    label=$([ -n "$jobs" ] && echo "one thread" || echo "all cores")
    awk -v l="$label" -v a="$plain" -v b="$printed" -v am="$plainMem" -v bm="$printedMem" 'BEGIN {
        printf "%-10s  without prints %6.3f s %7d KB   with prints %6.3f s %7d KB   ratio %.2f\n",
               l, a, am, b, bm, (a > 0 ? b / a : 0) }'
done
