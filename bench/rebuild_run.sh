#!/usr/bin/env bash
# What -rebuild adds to a run, against cp copying the files it wrote.
#   bench/rebuild_run.sh [N]   N DOS 2 ATR images full of files (default 300),
#                              the same disks as DCM, and loose files
# The database knows every file on the disks and every loose file, so each is
# named (the DCM copies and the loose copies of disk files are "already
# there"). Figures: the median of five runs after a warm-up of the plain run,
# the rebuilding run into an empty folder, and `cp` of the rebuilt files into
# an empty folder; the limit is (rebuild - plain) <= 1.5 x cp. One worker and
# all cores.
set -euo pipefail
count=${1:-300}
build=${BUILD:-build}
bench=${BENCH_BUILD:-build-bench}
root=$(mktemp -d "${TMPDIR:-/tmp}/vorn-bench-XXXXXX")
trap 'rm -rf "$root"' EXIT
pile="$root/pile"
mkdir -p "$pile/loose" "$root/sorted"
"$bench/bench/vorn-benchtree" atr "$pile/atr" "$count"
"$bench/bench/vorn-benchtree" dcm "$pile/dcm" "$count"
"$bench/bench/vorn-benchtree" files "$root/sorted" "$count"
# Loose files of 2 to 600 KB, with sizes no disk image has.
for i in $(seq 0 199); do
    head -c $(( (i * 7919 % 600 + 2) * 1024 + 1 + i % 97 )) /dev/urandom > "$pile/loose/L$i.BIN"
done
cp "$build/vorn" "$root/"
"$build/vorn-mkdb" --quiet -o "$root/vorn.dat" --scan "$root/sorted" --scan "$pile/loose"
find "$pile" -type f -exec cat {} + >/dev/null # warm the page cache

median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
seconds() { # one run of "$@", in seconds
    local s e
    s=$(date +%s.%N); "$@" >/dev/null 2>&1; e=$(date +%s.%N)
    awk -v s="$s" -v e="$e" 'BEGIN {print e - s}'
}
measure() { # label, environment for vorn
    local label=$1 jobs=$2 tp=() tr=() tc=() r
    for r in 0 1 2 3 4 5; do
        rm -rf "$root/out" "$root/copy"
        a=$(seconds env VORN_JOBS="$jobs" "$root/vorn" "$pile")
        b=$(seconds env VORN_JOBS="$jobs" "$root/vorn" -rebuild "$root/out" "$pile")
        mkdir "$root/copy"
        c=$(seconds cp -r "$root/out/." "$root/copy/")
        [ "$r" = 0 ] && continue
        tp+=("$a"); tr+=("$b"); tc+=("$c")
    done
    local mp mr mc
    mp=$(printf '%s\n' "${tp[@]}" | median); mr=$(printf '%s\n' "${tr[@]}" | median)
    mc=$(printf '%s\n' "${tc[@]}" | median)
    printf '%-22s plain %7.3f s   rebuild %7.3f s   cp %7.3f s   (rebuild - plain) / cp %.2f\n' \
        "$label" "$mp" "$mr" "$mc" "$(awk -v p="$mp" -v r="$mr" -v c="$mc" 'BEGIN {print (r - p) / c}')"
}
cores=$(nproc)
VORN_JOBS=1 "$root/vorn" -rebuild "$root/out" "$pile" 2>&1 >/dev/null | tail -1
echo "written: $(find "$root/out" -type f | wc -l) files, $(du -sb "$root/out" | cut -f1) bytes"
measure "rebuild ($count), 1 thread" 1
measure "rebuild ($count), $cores cores" "$cores"
