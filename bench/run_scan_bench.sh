#!/usr/bin/env bash
# Times `brimvale scan` against a plain reader on the same generated trees.
#
#   bench/run_scan_bench.sh [--files N] [--mb M] [--seed S] [--small N] [--growth] [--pkcs12 N] [--copies N]
#                           [--only-copies] [--all-formats] [--check-keys]
#
# Builds the program as it ships (Release, window included) in build-bench
# (override with BUILD=dir), generates each tree under a temporary folder
# (TREE_ROOT, default /tmp), warms the page cache, then times (a)
# bench/plain_reader (lists every file, then reads each one whole on all cores
# and searches it for the PEM marker) and (b) `brimvale scan --out`, each under
# /usr/bin/time -v, best of three, and prints wall time, user and system CPU
# time, their ratio and peak memory. The machine's load (uptime) is printed at
# the start and the end: on a shared machine, compare CPU times as well.
# Trees, by default:
#   a certificate-dense tree: N files (default 20,000) of ~M MB (default 650,
#   which gives ~520 MB), about 24% of them holding certificates (single PEM
#   and DER files, bundles), ~19,000 copies of over 3,000 distinct certificates
#   the small-file tree: --small N files (default 200,000) of 2 kB, every tenth
#   a PEM certificate (--small 0 skips it)
# Targets: the scan within 1.3 times the reader's wall time on both trees.
#   --growth    also scans small-file trees of 20,000, 200,000 and 1,000,000
#               files (one run each, about 2 GB of disk for the largest): time
#               per file should stay flat, and peak memory under 150 MB
#   --pkcs12 N  also times a tree of N PKCS#12 containers alone (per container)
#   --copies N  also times N files holding copies of one certificate against N
#               files holding a certificate each (the merge of many locations
#               of one certificate must cost no more than 1.5 times the other)
#   --only-copies  skip the dense and small trees (with --copies)
#   --all-formats  also times the certificate-dense tree with and without
#               `scan --all-formats`, alternating, best of five each, each scan
#               reading the tree three times (the folder given three times):
#               recognising keystores and bundles by their first bytes must not
#               slow a scan of ordinary files (at most 1.05 times the CPU time
#               without it). BASE_BRIMVALE=path/to/brimvale also times an
#               earlier build of the program the same way (without the option).
#   --check-keys  also times the certificate-dense tree with its private key
#               beside every certificate file (server.crt gets server.key; the
#               certificates carry the public keys of a pool of 64 RSA-2048
#               and EC P-256 keys made by openssl, and each file gets the key
#               of its first certificate), with and without `scan --check-keys`, alternating,
#               best of five each: the key checks may cost at most 1.10 times
#               the CPU time of the scan without them.
# Every generated tree is removed at the end.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${BUILD:-$root/build-bench}"
files=20000 mb=650 seed=1 small=200000 p12=0 growth=0 copies=0 mixed=1 formats=0 keys=0
while [ $# -gt 0 ]; do
  case "$1" in
    --files) files="$2"; shift 2 ;;
    --mb) mb="$2"; shift 2 ;;
    --seed) seed="$2"; shift 2 ;;
    --small) small="$2"; shift 2 ;;
    --pkcs12) p12="$2"; shift 2 ;;
    --growth) growth=1; shift ;;
    --copies) copies="$2"; shift 2 ;;
    --only-copies) mixed=0; shift ;;
    --all-formats) formats=1; shift ;;
    --check-keys) keys=1; shift ;;
    *) echo "usage: $0 [--files N] [--mb M] [--seed S] [--small N] [--growth] [--pkcs12 N] [--copies N] [--only-copies]" \
         "[--all-formats] [--check-keys]" >&2
       exit 2 ;;
  esac
done

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBRIMVALE_BENCH=ON -DBRIMVALE_TESTS=OFF \
  -DBRIMVALE_GUI=ON -DBRIMVALE_WERROR=ON >/dev/null
cmake --build "$build" -j "$(nproc)" --target make_cert_tree plain_reader brimvale >/dev/null

work="$(mktemp -d "${TREE_ROOT:-/tmp}/brimvale-bench.XXXXXX")"
trap 'rm -rf "$work"' EXIT

# timed LABEL CMD... : runs CMD under /usr/bin/time -v; sets WALL, USER and SYS (seconds) and RSS (kB).
timed() {
  local label="$1"; shift
  /usr/bin/time -v -o "$work/time.txt" "$@" >"$work/out.txt" 2>&1
  WALL="$(awk -F': ' '/Elapsed \(wall clock\)/ {n=split($2,p,":"); s=0; for(i=1;i<=n;i++) s=s*60+p[i]; print s}' "$work/time.txt")"
  USER="$(awk -F': ' '/User time/ {print $2}' "$work/time.txt")"
  SYS="$(awk -F': ' '/System time/ {print $2}' "$work/time.txt")"
  RSS="$(awk -F': ' '/Maximum resident set size/ {print $2}' "$work/time.txt")"
  printf '  %-28s %7.2f s wall  %6.2f s user  %6.2f s sys   peak %7.1f MB   (%s)\n' "$label" "$WALL" "$USER" "$SYS" \
    "$(echo "$RSS/1024" | bc -l)" "$(head -n 1 "$work/out.txt")"
}

# compare DIR [SCAN OPTIONS...]: warm cache, then reader and scan, best of three
# each (by wall time; the CPU times are those of that run).
compare() {
  local dir="$1" best_a=999999 best_b=999999 rss_a=0 rss_b=0 cpu_a="" cpu_b=""
  find "$dir" -type f -exec cat {} + >/dev/null
  for run in 1 2 3; do
    timed "plain reader (run $run)" "$build/bench/plain_reader" "$dir"
    if (( $(echo "$WALL < $best_a" | bc -l) )); then best_a="$WALL"; cpu_a="$USER user, $SYS sys"; fi
    if (( RSS > rss_a )); then rss_a="$RSS"; fi
    rm -rf "$work/report"
    timed "brimvale scan (run $run)" "$build/brimvale" scan --quiet --out "$work/report" "${@:2}" "$dir"
    if (( $(echo "$WALL < $best_b" | bc -l) )); then best_b="$WALL"; cpu_b="$USER user, $SYS sys"; fi
    if (( RSS > rss_b )); then rss_b="$RSS"; fi
  done
  local ratio
  ratio="$(echo "$best_b / $best_a" | bc -l)"
  printf '  best: reader %.2f s (%s), scan %.2f s (%s)\n' "$best_a" "$cpu_a" "$best_b" "$cpu_b"
  printf '  ratio scan/reader %.2f (target 1.30: %s); peak memory reader %.1f MB, scan %.1f MB\n' "$ratio" \
    "$( (( $(echo "$ratio <= 1.3" | bc -l) )) && echo met || echo missed)" "$(echo "$rss_a/1024" | bc -l)" \
    "$(echo "$rss_b/1024" | bc -l)"
  BEST_SCAN="$best_b"
  PEAK_SCAN="$rss_b"
}

echo "load at the start: $(uptime)"
if [ "$mixed" -eq 1 ]; then
  echo "== certificate-dense tree: $files files, ~$mb MB, seed $seed ($(nproc) logical processors)"
  "$build/bench/make_cert_tree" --out "$work/tree" --files "$files" --mb "$mb" --seed "$seed" --dense
  compare "$work/tree"
  rm -rf "$work/tree" "$work/report"
  if [ "$small" -gt 0 ]; then
    echo "== small files: $small files of 2 kB, every tenth a PEM certificate"
    "$build/bench/make_cert_tree" --out "$work/small" --files "$small" --seed "$seed" --small
    compare "$work/small"
    rm -rf "$work/small" "$work/report"
  fi
fi

if [ "$formats" -eq 1 ]; then
  echo "== --all-formats: the certificate-dense tree read three times per scan, without and with, alternating"
  "$build/bench/make_cert_tree" --out "$work/tree" --files "$files" --mb "$mb" --seed "$seed" --dense >/dev/null
  find "$work/tree" -type f -exec cat {} + >/dev/null
  three=("$work/tree" "$work/tree" "$work/tree")
  declare -A best_cpu=() best_wall=()
  kinds=(without with)
  if [ -n "${BASE_BRIMVALE:-}" ]; then kinds+=(earlier); fi
  for run in 1 2 3 4 5; do
    for kind in "${kinds[@]}"; do
      rm -rf "$work/report"
      case "$kind" in
        without) timed "scan (run $run)" "$build/brimvale" scan --quiet --out "$work/report" "${three[@]}" ;;
        with) timed "scan --all-formats (run $run)" "$build/brimvale" scan --quiet --all-formats --out "$work/report" \
          "${three[@]}" ;;
        earlier) timed "earlier build (run $run)" "$BASE_BRIMVALE" scan --quiet --out "$work/report" "${three[@]}" ;;
      esac
      cpu="$(echo "$USER + $SYS" | bc -l)"
      if [ -z "${best_cpu[$kind]:-}" ] || (( $(echo "$cpu < ${best_cpu[$kind]}" | bc -l) )); then best_cpu[$kind]="$cpu"; fi
      if [ -z "${best_wall[$kind]:-}" ] || (( $(echo "$WALL < ${best_wall[$kind]}" | bc -l) )); then
        best_wall[$kind]="$WALL"
      fi
    done
  done
  for kind in "${kinds[@]}"; do
    printf '  best %-8s wall %.2f s, CPU %.2f s\n' "$kind" "${best_wall[$kind]}" "${best_cpu[$kind]}"
  done
  ratio="$(echo "${best_cpu[with]} / ${best_cpu[without]}" | bc -l)"
  printf '  CPU ratio with/without --all-formats %.3f (limit 1.05)\n' "$ratio"
  if [ -n "${BASE_BRIMVALE:-}" ]; then
    printf '  CPU ratio without/earlier build %.3f\n' "$(echo "${best_cpu[without]} / ${best_cpu[earlier]}" | bc -l)"
  fi
  rm -rf "$work/tree" "$work/report"
  if (( $(echo "$ratio > 1.05" | bc -l) )); then
    echo "  FAILED: --all-formats slows a scan of ordinary files"
    exit 1
  fi
fi

if [ "$keys" -eq 1 ]; then
  echo "== --check-keys: the certificate-dense tree with its key beside every certificate file, without and with"
  mkdir -p "$work/keys"
  for i in $(seq 0 31); do
    openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out "$work/keys/rsa$i.key" 2>/dev/null
    openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$work/keys/ec$i.key" 2>/dev/null
  done
  "$build/bench/make_cert_tree" --out "$work/tree" --files "$files" --mb "$mb" --seed "$seed" --dense \
    --key-pool "$work/keys" | sed 's/^/  /'
  find "$work/tree" -type f -exec cat {} + >/dev/null
  declare -A key_cpu=() key_wall=()
  for run in 1 2 3 4 5; do
    for kind in without with; do
      rm -rf "$work/report"
      case "$kind" in
        without) timed "scan (run $run)" "$build/brimvale" scan --quiet --out "$work/report" "$work/tree" ;;
        with) timed "scan --check-keys (run $run)" "$build/brimvale" scan --quiet --check-keys --out "$work/report" \
          "$work/tree" ;;
      esac
      cpu="$(echo "$USER + $SYS" | bc -l)"
      if [ -z "${key_cpu[$kind]:-}" ] || (( $(echo "$cpu < ${key_cpu[$kind]}" | bc -l) )); then key_cpu[$kind]="$cpu"; fi
      if [ -z "${key_wall[$kind]:-}" ] || (( $(echo "$WALL < ${key_wall[$kind]}" | bc -l) )); then
        key_wall[$kind]="$WALL"
      fi
    done
  done
  for kind in without with; do
    printf '  best %-8s wall %.2f s, CPU %.2f s\n' "$kind" "${key_wall[$kind]}" "${key_cpu[$kind]}"
  done
  ratio="$(echo "${key_cpu[with]} / ${key_cpu[without]}" | bc -l)"
  printf '  CPU ratio with/without --check-keys %.3f (limit 1.10); wall ratio %.3f\n' "$ratio" \
    "$(echo "${key_wall[with]} / ${key_wall[without]}" | bc -l)"
  rm -rf "$work/tree" "$work/keys" "$work/report"
  if (( $(echo "$ratio > 1.10" | bc -l) )); then
    echo "  FAILED: --check-keys costs more than 10 %"
    exit 1
  fi
fi

if [ "$p12" -gt 0 ]; then
  echo "== PKCS#12 alone: $p12 containers"
  "$build/bench/make_cert_tree" --out "$work/p12" --files "$p12" --seed "$seed" --only-pkcs12
  compare "$work/p12" --pfx-password bench
  printf '  PKCS#12: %.2f ms per container\n' "$(echo "$BEST_SCAN * 1000 / $p12" | bc -l)"
  rm -rf "$work/p12" "$work/report"
fi

if [ "$growth" -eq 1 ]; then
  echo "== growth: small-file trees, one run each (time per file should stay flat; peak memory under 150 MB)"
  for n in 20000 200000 1000000; do
    "$build/bench/make_cert_tree" --out "$work/g" --files "$n" --seed "$seed" --small >/dev/null
    find "$work/g" -type f -exec cat {} + >/dev/null
    timed "plain reader, $n files" "$build/bench/plain_reader" "$work/g"
    reader="$WALL"
    rm -rf "$work/report"
    timed "brimvale scan, $n files" "$build/brimvale" scan --quiet --out "$work/report" "$work/g"
    printf '  %d files: scan %.2f us per file (reader %.2f), ratio %.2f, peak %.1f MB (%s)\n' "$n" \
      "$(echo "$WALL * 1000000 / $n" | bc -l)" "$(echo "$reader * 1000000 / $n" | bc -l)" \
      "$(echo "$WALL / $reader" | bc -l)" "$(echo "$RSS/1024" | bc -l)" \
      "$( (( RSS < 150 * 1024 )) && echo "under 150 MB" || echo "OVER 150 MB")"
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

echo "load at the end: $(uptime)"
