#!/usr/bin/env bash
# Times build/vorn against md5sum over the same generated tree.
#   bench/whole_run.sh plain [MB]     plain files (default 500 MB)
# Prints the median of five runs of each and their ratio.
set -euo pipefail
kind=${1:-plain}
size=${2:-500}
build=${BUILD:-build}
root=$(mktemp -d "${TMPDIR:-/tmp}/vorn-bench-XXXXXX")
trap 'rm -rf "$root"' EXIT
tree="$root/tree"
mkdir -p "$tree"
case "$kind" in
plain)
    # Files of 64 KB to 8 MB, as a collection of mixed archives and images holds.
    i=0; left=$((size * 1024 * 1024))
    while [ "$left" -gt 0 ]; do
        n=$(( (i % 7 + 1) * 1024 * 1024 + (i % 3) * 65536 ))
        [ "$n" -gt "$left" ] && n=$left
        head -c "$n" /dev/urandom > "$tree/f$i.bin"
        left=$((left - n)); i=$((i + 1))
    done ;;
*)
    "$build/bench/vorn-benchtree" "$kind" "$tree" "$size" ;;
esac
cp "$build/vorn" "$build/vorn.dat" "$root/" 2>/dev/null || cp "$build/vorn" "$root/"
[ -f "$root/vorn.dat" ] || { echo "no vorn.dat in $build" >&2; exit 1; }
find "$tree" -type f -exec cat {} + >/dev/null # warm the page cache

median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
run() { # prints seconds of one run of "$@"
    local s e
    s=$(date +%s.%N); "$@" >/dev/null 2>&1; e=$(date +%s.%N)
    awk -v s="$s" -v e="$e" 'BEGIN {print e - s}' 
}
v=(); m=()
for r in 1 2 3 4 5 6; do
    tv=$(run "$root/vorn" "$tree")
    tm=$(run sh -c "find '$tree' -type f -print0 | xargs -0 md5sum")
    [ "$r" = 1 ] && continue # warm-up
    v+=("$tv"); m+=("$tm")
done
vm=$(printf '%s\n' "${v[@]}" | median)
mm=$(printf '%s\n' "${m[@]}" | median)
printf '%s tree (%s): vorn %.3f s, md5sum %.3f s, ratio %.2f\n' "$kind" "$size" "$vm" "$mm" "$(awk -v a="$vm" -v b="$mm" 'BEGIN {print a / b}')"
