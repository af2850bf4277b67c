#!/usr/bin/env bash
# Times build/vorn against md5sum over the same generated files.
#   bench/whole_run.sh plain [MB]   plain files of 1 to 8 MB (default 1000 MB)
#   bench/whole_run.sh atr [N]      N ATR images of DOS 2 disks full of files (default 500)
#   bench/whole_run.sh dcm [N]      the same disks as DCM archives
#   bench/whole_run.sh big [MB]     one file (default 200 MB), against openssl md5
#   bench/whole_run.sh small [N]    N files of 1,000-1,900 bytes in 100 folders (default 100000)
#   bench/whole_run.sh mixed [N]    a collection shaped like the bundled database: N disk
#                                   images (DOS 2, MyDOS, SpartaDOS; one in ten DCM, one in
#                                   ten zipped), N/2 binary load files, N/15 plain files
#                                   (default 6000)
# For each: the median of five runs after a warm-up, one thread against one
# md5sum, all cores against parallel md5sum (xargs -P cores, each md5sum given
# files / (4 x cores) files, at least 1, so that process start-up is not what
# is measured), and all cores against one thread. Peak resident memory of
# vorn is given beside.
# VERSUS=FOLDER (not for big): against the vorn built in that folder (an
# earlier version) instead, over the same tree, both with this build's
# database.
set -euo pipefail
kind=${1:-plain}
build=${BUILD:-build}
bench=${BENCH_BUILD:-build-bench}
root=$(mktemp -d "${TMPDIR:-/tmp}/vorn-bench-XXXXXX")
trap 'rm -rf "$root"' EXIT
tree="$root/tree"
mkdir -p "$tree"
case "$kind" in
plain)
    size=${2:-1000}
    i=0; left=$((size * 1024 * 1024))
    while [ "$left" -gt 0 ]; do
        # Sizes of archives and documents, not of disk images: a length that
        # is a multiple of 128 would make the file an XFD image.
        n=$(( (i % 7 + 1) * 1024 * 1024 + (i % 3) * 65536 + 1 + i % 97 ))
        [ "$n" -gt "$left" ] && n=$left
        head -c "$n" /dev/urandom > "$tree/f$i.bin"
        left=$((left - n)); i=$((i + 1))
    done ;;
atr|dcm)
    size=${2:-500}
    "$bench/bench/vorn-benchtree" "$kind" "$tree" "$size" ;;
small)
    size=${2:-100000}
    "$bench/bench/vorn-benchtree" small "$tree" "$size" ;;
mixed)
    size=${2:-6000}
    "$bench/bench/vorn-benchtree" mixed "$tree" "$size" ;;
big)
    size=${2:-200}
    head -c $((size * 1024 * 1024)) /dev/urandom > "$tree/big.bin" ;;
*) echo "unknown kind $kind" >&2; exit 2 ;;
esac
cp "$build/vorn" "$build/vorn.dat" "$root/"
find "$tree" -type f -exec cat {} + >/dev/null # warm the page cache
cores=$(nproc)

files=$(find "$tree" -type f | wc -l)
per=$((files / (4 * cores))); [ "$per" -ge 1 ] || per=1

median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
seconds() { # one run of "$@", in seconds
    local s e
    s=$(date +%s.%N); "$@" >/dev/null 2>&1; e=$(date +%s.%N)
    awk -v s="$s" -v e="$e" 'BEGIN {print e - s}'
}
peak() { # peak resident memory of one run of "$@", in MB
    { /usr/bin/time -f '%M' "$@" 2>&1 >/dev/null || true; } | tail -1 |
        awk '{printf "%.1f", $1 / 1024}'
}
compare() { # label, command A (vorn), command B (reference)
    local label=$1 a=$2 b=$3 ta=() tb=() r
    for r in 0 1 2 3 4 5; do
        x=$(seconds sh -c "$a"); y=$(seconds sh -c "$b")
        [ "$r" = 0 ] && continue
        ta+=("$x"); tb+=("$y")
    done
    local ma mb mem=""
    ma=$(printf '%s\n' "${ta[@]}" | median); mb=$(printf '%s\n' "${tb[@]}" | median)
    if [ -x /usr/bin/time ]; then mem="   peak $(peak sh -c "$a") MB"; fi
    printf '%-36s vorn %8.3f s   reference %8.3f s   ratio %.2f%s\n' "$label" "$ma" "$mb" \
        "$(awk -v a="$ma" -v b="$mb" 'BEGIN {print a / b}')" "$mem"
}

# vorn digests only what its database could name; with -crc -report every
# digest is made (the report gets a checksum line for each), which is the
# like-for-like comparison with md5sum.
one="cd '$root' && VORN_JOBS=1 exec '$root/vorn'"
all="cd '$root' && exec '$root/vorn'"
if [ "$kind" = big ]; then
    compare "big file ($size MB)" "$one '$tree/big.bin'" "openssl md5 '$tree/big.bin'"
    compare "big file, every digest" "$one -crc -report '$tree/big.bin'" "openssl md5 '$tree/big.bin'"
    exit 0
fi
if [ -n "${VERSUS:-}" ]; then
    other="$root/versus"
    mkdir -p "$other"
    cp "$VERSUS/vorn" "$other/" && cp "$build/vorn.dat" "$other/"
    compare "$kind ($size), one thread" "$one '$tree'" \
        "VORN_JOBS=1 '$other/vorn' '$tree'"
    compare "$kind ($size), $cores cores" "$all '$tree'" "'$other/vorn' '$tree'"
    compare "$kind, every digest, 1 thread" "$one -crc -report '$tree'" \
        "cd '$other' && VORN_JOBS=1 '$other/vorn' -crc -report '$tree'"
    exit 0
fi
md5one="find '$tree' -type f -print0 | xargs -0 md5sum"
md5all="find '$tree' -type f -print0 | xargs -0 -P $cores -n $per md5sum"
compare "$kind ($size), one thread" "$one '$tree'" "$md5one"
compare "$kind ($size), $cores cores" "$all '$tree'" "$md5all"
compare "$kind, every digest, 1 thread" "$one -crc -report '$tree'" "$md5one"
compare "$kind, every digest, $cores cores" "$all -crc -report '$tree'" "$md5all"
compare "$kind, $cores cores / 1 thread" "$all '$tree'" "$one '$tree'"
compare "$kind, every digest, cores / 1" "$all -crc -report '$tree'" "$one -crc -report '$tree'"
