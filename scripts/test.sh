#!/usr/bin/env bash
# Installs what is missing, then runs every stage in scripts/test.d in name
# order: the unit tests (10), the same under the sanitizers (20), fuzzing (30),
# the window (40), the browser tests (50), the Windows build (60) and the
# package (70). Each stage prints its own summary; the script stops at the
# first failure.
#
# BRIMVALE_BUILD names the build folder of the program and its unit tests
# (default: build, relative to the checkout); every stage that needs the
# program finds it there. Stages with builds of their own (sanitizers, fuzz,
# Windows, package) keep them in build-* folders of the checkout.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
BRIMVALE_BUILD="$(realpath -m "${BRIMVALE_BUILD:-build}")"
export BRIMVALE_BUILD

"$root/scripts/install-deps.sh"

for stage in "$root"/scripts/test.d/*.sh; do
  [ -e "$stage" ] || continue
  echo "== $(basename "$stage" .sh)"
  bash "$stage"
done
echo "all test stages passed"
