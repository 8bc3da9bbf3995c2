#!/usr/bin/env bash
# The unit tests (GoogleTest through CTest) of the GCC build, window included,
# in the build folder ($BRIMVALE_BUILD, default build), which the later stages
# use for the program itself.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="$(cd "$root" && realpath -m "${BRIMVALE_BUILD:-build}")"
jobs="$(nproc)"

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBRIMVALE_WERROR=ON >/dev/null
cmake --build "$build" -j "$jobs"
(cd "$build" && ctest --output-on-failure -j "$jobs" --timeout 600)
