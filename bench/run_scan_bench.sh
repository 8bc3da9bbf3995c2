#!/usr/bin/env bash
# Times `brimvale scan` against a plain reader on the same generated tree.
#
#   bench/run_scan_bench.sh [--files N] [--mb M] [--seed S] [--pkcs12 N] [--growth] [--copies N]
#
# Builds the program as it ships (Release, window included) in build-bench
# (override with BUILD=dir), generates
# the tree under a temporary folder (TREE_ROOT, default /tmp), warms the page
# cache, then times (a) bench/plain_reader (reads every file whole on all
# cores, searches for the PEM marker) and (b) `brimvale scan --out`, each
# under /usr/bin/time -v, and prints wall times, their ratio and peak memory.
#   --pkcs12 N  also times a tree of N PKCS#12 containers alone (per container)
#   --growth    also compares 20,000 and 200,000 small files (~2 kB each)
#   --copies N  also times N files holding copies of one certificate against N
#               files holding a certificate each (the merge of many locations
#               of one certificate must cost no more than 1.5 times the other)
#   --only-copies  skip the mixed tree (with --copies)
# Every generated tree is removed at the end.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${BUILD:-$root/build-bench}"
files=20000 mb=500 seed=1 p12=0 growth=0 copies=0 mixed=1
while [ $# -gt 0 ]; do
  case "$1" in
    --files) files="$2"; shift 2 ;;
    --mb) mb="$2"; shift 2 ;;
    --seed) seed="$2"; shift 2 ;;
    --pkcs12) p12="$2"; shift 2 ;;
    --growth) growth=1; shift ;;
    --copies) copies="$2"; shift 2 ;;
    --only-copies) mixed=0; shift ;;
    *) echo "usage: $0 [--files N] [--mb M] [--seed S] [--pkcs12 N] [--growth] [--copies N] [--only-copies]" >&2
       exit 2 ;;
  esac
done

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBRIMVALE_BENCH=ON -DBRIMVALE_TESTS=OFF \
  -DBRIMVALE_GUI=ON -DBRIMVALE_WERROR=ON >/dev/null
cmake --build "$build" -j "$(nproc)" --target make_cert_tree plain_reader brimvale >/dev/null

work="$(mktemp -d "${TREE_ROOT:-/tmp}/brimvale-bench.XXXXXX")"
trap 'rm -rf "$work"' EXIT

# timed LABEL CMD... : runs CMD under /usr/bin/time -v; sets WALL (seconds) and RSS (kB).
timed() {
  local label="$1"; shift
  /usr/bin/time -v -o "$work/time.txt" "$@" >"$work/out.txt" 2>&1
  WALL="$(awk -F': ' '/Elapsed \(wall clock\)/ {n=split($2,p,":"); s=0; for(i=1;i<=n;i++) s=s*60+p[i]; print s}' "$work/time.txt")"
  RSS="$(awk -F': ' '/Maximum resident set size/ {print $2}' "$work/time.txt")"
  printf '  %-28s %8.2f s   peak %7.1f MB   (%s)\n' "$label" "$WALL" "$(echo "$RSS/1024" | bc -l)" \
    "$(head -n 1 "$work/out.txt")"
}

# compare DIR [SCAN OPTIONS...]: warm cache, then reader and scan, best of three each.
compare() {
  local dir="$1" best_a=999999 best_b=999999 rss_a=0 rss_b=0
  find "$dir" -type f -exec cat {} + >/dev/null
  for run in 1 2 3; do
    timed "plain reader (run $run)" "$build/bench/plain_reader" "$dir"
    if (( $(echo "$WALL < $best_a" | bc -l) )); then best_a="$WALL"; fi
    if (( RSS > rss_a )); then rss_a="$RSS"; fi
    rm -rf "$work/report"
    timed "brimvale scan (run $run)" "$build/brimvale" scan --quiet --out "$work/report" "${@:2}" "$dir"
    if (( $(echo "$WALL < $best_b" | bc -l) )); then best_b="$WALL"; fi
    if (( RSS > rss_b )); then rss_b="$RSS"; fi
  done
  printf '  best: reader %.2f s, scan %.2f s, ratio scan/reader %.2f; peak memory reader %.1f MB, scan %.1f MB\n' \
    "$best_a" "$best_b" "$(echo "$best_b / $best_a" | bc -l)" "$(echo "$rss_a/1024" | bc -l)" \
    "$(echo "$rss_b/1024" | bc -l)"
  BEST_SCAN="$best_b"
  PEAK_SCAN="$rss_b"
}

if [ "$mixed" -eq 1 ]; then
  echo "== tree: $files files, ~$mb MB, seed $seed ($(nproc) logical processors)"
  "$build/bench/make_cert_tree" --out "$work/tree" --files "$files" --mb "$mb" --seed "$seed"
  compare "$work/tree"
  rm -rf "$work/tree" "$work/report"
fi

if [ "$p12" -gt 0 ]; then
  echo "== PKCS#12 alone: $p12 containers"
  "$build/bench/make_cert_tree" --out "$work/p12" --files "$p12" --seed "$seed" --only-pkcs12
  compare "$work/p12" --pfx-password bench
  printf '  PKCS#12: %.2f ms per container\n' "$(echo "$BEST_SCAN * 1000 / $p12" | bc -l)"
  rm -rf "$work/p12" "$work/report"
fi

if [ "$growth" -eq 1 ]; then
  for n in 20000 200000; do
    echo "== growth: $n small files"
    "$build/bench/make_cert_tree" --out "$work/g" --files "$n" --mb "$((n * 2 / 1000))" --seed "$seed"
    compare "$work/g"
    rm -rf "$work/g" "$work/report"
  done
fi

if [ "$copies" -gt 0 ]; then
  echo "== merge: $copies files holding a certificate each"
  "$build/bench/make_cert_tree" --out "$work/distinct" --files "$copies" --distinct-certs
  compare "$work/distinct"
  distinct="$BEST_SCAN"
  rm -rf "$work/distinct" "$work/report"
  echo "== merge: $copies files holding copies of one certificate"
  "$build/bench/make_cert_tree" --out "$work/copies" --files "$copies" --one-cert
  compare "$work/copies"
  same="$BEST_SCAN"
  rm -rf "$work/copies" "$work/report"
  ratio="$(echo "$same / $distinct" | bc -l)"
  printf '  copies of one %.2f s, distinct %.2f s: ratio %.2f (limit 1.50)\n' "$same" "$distinct" "$ratio"
  if (( $(echo "$ratio > 1.5" | bc -l) )); then
    echo "  FAILED: copies of one certificate cost more than 1.5 times distinct certificates"
    exit 1
  fi
fi
