#!/usr/bin/env bash
# The engine and command tests again under AddressSanitizer +
# UndefinedBehaviorSanitizer (leaks included), in build-asan: a Debug build
# without the window.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="$root/build-asan"
jobs="$(nproc)"

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DBRIMVALE_SANITIZE=ON -DBRIMVALE_GUI=OFF \
  -DBRIMVALE_WERROR=ON >/dev/null
cmake --build "$build" -j "$jobs"
(cd "$build" && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 ctest --output-on-failure -j "$jobs" \
  --timeout 900)
