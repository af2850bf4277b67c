#!/bin/sh
# What -extract costs beside copying the bytes it writes: a pile of disk
# images (the corpus, copied N times) is extracted, then the folder it wrote
# is copied with cp; the ratio of the extraction's time over the scan
# alone, to cp's, is printed.
# Usage: bench/extract_run.sh build/vorn corpus-folder [copies]
set -e
vorn=$1 corpus=$2 copies=${3:-20}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for i in $(seq "$copies"); do cp -r "$corpus" "$work/pile$i"; done
now() { date +%s.%N; }
sync
t0=$(now); "$vorn" "$work"/pile* >/dev/null 2>&1 || true; t1=$(now)
"$vorn" -extract "$work/out" "$work"/pile* >/dev/null 2>"$work/err" || true; t2=$(now)
cp -r "$work/out" "$work/copy"; t3=$(now)
bytes=$(du -sb "$work/out" | cut -f1)
echo "$(tail -1 "$work/err") $bytes bytes"
echo "scan: $(echo "$t1 - $t0" | bc) s, scan + extract: $(echo "$t2 - $t0 - ($t1 - $t0)" | bc) s, cp: $(echo "$t3 - $t2" | bc) s"
echo "extract cost / cp: $(echo "scale=2; (($t2 - $t1) - ($t1 - $t0)) / ($t3 - $t2)" | bc)"
