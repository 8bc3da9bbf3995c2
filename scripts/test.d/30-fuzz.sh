#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (ASan + UBSan) in build-fuzz and runs
# every fuzz/*_fuzz.cpp target for FUZZ_SECONDS (default 60) each, starting
# from a copy of its seed corpus (fuzz/corpus/<name>_fuzz/ or
# fuzz/corpus/<name>/). Fails when a target crashes, leaks, times out on an
# input or does not build.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
cd "$root"
seconds="${FUZZ_SECONDS:-60}"
build="$root/build-fuzz"

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++-14 \
  -DCMAKE_C_COMPILER=clang-14 -DBRIMVALE_FUZZ=ON -DBRIMVALE_TESTS=OFF -DBRIMVALE_APP=OFF -DBRIMVALE_WERROR=ON >/dev/null
cmake --build "$build" -j "$(nproc)"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

summary=()
failed=0
for src in "$root"/fuzz/*_fuzz.cpp; do
  [ -e "$src" ] || continue
  name="$(basename "$src" .cpp)"
  exe="$build/fuzz/$name"
  corpus="$work/$name"
  mkdir -p "$corpus" "$work/artifacts-$name"
  for seeds in "$root/fuzz/corpus/$name" "$root/fuzz/corpus/${name%_fuzz}"; do
    if [ -d "$seeds" ]; then cp -R "$seeds"/. "$corpus"/; fi
  done
  echo "-- $name: ${seconds}s from $(find "$corpus" -type f | wc -l) seed file(s)"
  log="$work/$name.log"
  if [ ! -x "$exe" ]; then
    summary+=("FAIL  $name (not built)")
    failed=$((failed + 1))
    continue
  fi
  if ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=1 UBSAN_OPTIONS=print_stacktrace=1 \
    "$exe" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=65536 -print_final_stats=1 \
    -artifact_prefix="$work/artifacts-$name/" "$corpus" >"$log" 2>&1; then
    runs="$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' || echo '?')"
    summary+=("ok    $name ($runs runs)")
  else
    tail -n 60 "$log"
    for a in "$work/artifacts-$name"/*; do
      [ -e "$a" ] || continue
      mkdir -p "$root/test-artifacts/fuzz"
      cp "$a" "$root/test-artifacts/fuzz/"
      echo "crashing input kept: test-artifacts/fuzz/$(basename "$a")"
    done
    summary+=("FAIL  $name")
    failed=$((failed + 1))
  fi
done

echo "fuzz summary:"
for line in "${summary[@]}"; do echo "  $line"; done
if [ "$failed" -ne 0 ]; then
  echo "fuzz: $failed target(s) failed"
  exit 1
fi
echo "fuzz: all ${#summary[@]} target(s) passed"
