#!/usr/bin/env bash
# The window at scale: builds trees of N distinct certificates (one small PEM
# file each), scans each from the real window's "Scan now" (build/brimvale
# under Xvfb, driven through WebKitWebDriver), then feeds the same ScanDone to
# the page in Chromium behind the stand-in bridge, and prints for each engine:
# click to cards and to first rows, scan-done to cards and to first rows, the
# longest main-thread block after scan-done, filter keystrokes, band chips,
# cards and row clicks to updated rows, and scrolling the timeline from top to
# bottom (blank frames). bench/window_scale.js says how each figure is taken.
#
#   bench/window_scale.sh [--certs 40000,200000] [--webkit-renderers software,default]
#                         [--engines webkit,chromium] [--chromium-forms parts,script]
#
# --webkit-renderers  WebKitGTK with software rendering and no compositing
#               (WEBKIT_DISABLE_COMPOSITING_MODE=1), and with its default
#               renderer, which under Xvfb, with no GPU, draws a frame only
#               every few hundred milliseconds whatever the page does
# --chromium-forms  how the ScanDone reaches the page in Chromium: in parts
#               parsed one at a time, as the window's bridge takes them (parts),
#               or as one script holding the whole payload (script), as the
#               window delivered it before parts existed
# Targets in the real window: cards and first rows within 1 s of scan-done,
# every interaction within 100 ms, no blank frame lasting over 100 ms while
# scrolling; at 200,000 certificates no freeze over 1 s.
#
# Uses BUILD (default: build) when it holds a Release or RelWithDebInfo build
# with the window and the benchmarks (-DBRIMVALE_BENCH=ON: the Chromium runs
# take the ScanDone as the window hands it over, from bench/event_handover);
# configures it as RelWithDebInfo with the benchmarks when it holds nothing yet.
# Trees are written under TREE_ROOT (default /tmp) and removed at the end.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(realpath -m "${BUILD:-$root/build}")"
e2e="$root/tests/e2e"

for tool in node npm g++ cmake xvfb-run WebKitWebDriver chromium; do
  command -v "$tool" >/dev/null || { echo "window_scale: $tool is missing (scripts/install-deps.sh installs it)"; exit 1; }
done

if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBRIMVALE_BENCH=ON >/dev/null
fi
type="$(sed -n 's/^CMAKE_BUILD_TYPE:[A-Z]*=//p' "$build/CMakeCache.txt")"
gui="$(sed -n 's/^BRIMVALE_GUI:BOOL=//p' "$build/CMakeCache.txt")"
if [ "$type" != Release ] && [ "$type" != RelWithDebInfo ]; then
  echo "window_scale: $build is a '$type' build; use a Release or RelWithDebInfo one (BUILD=dir)"; exit 2
fi
if [ "$gui" = OFF ]; then
  echo "window_scale: $build is built without the window (BRIMVALE_GUI=OFF); use another (BUILD=dir)"; exit 2
fi
if [ "$(sed -n 's/^BRIMVALE_BENCH:BOOL=//p' "$build/CMakeCache.txt")" != ON ]; then
  echo "window_scale: $build is built without the benchmarks; configure it with -DBRIMVALE_BENCH=ON (or BUILD=dir)"; exit 2
fi
cmake --build "$build" -j 2 --target brimvale event_handover >/dev/null

# The npm packages of the browser tests, pinned by their lock file.
stamp="$e2e/node_modules/.lock-stamp"
if [ ! -f "$stamp" ] || ! cmp -s "$stamp" "$e2e/package-lock.json"; then
  (cd "$e2e" && timeout 300 npm ci --no-audit --no-fund --loglevel=error)
  cp "$e2e/package-lock.json" "$stamp"
fi

work="$(mktemp -d "${TREE_ROOT:-/tmp}/brimvale-window-scale.XXXXXX")"
trap 'rm -rf "$work"' EXIT
g++ -std=c++20 -O2 -I "$root/core/testing" "$e2e/make_fixture_tree.cpp" -o "$work/make_fixture_tree"

xvfb-run -a -s "-screen 0 1400x1000x24 -nolisten tcp" \
  node "$root/bench/window_scale.js" --exe "$build/brimvale" --handover "$build/bench/event_handover" --make-tree "$work/make_fixture_tree" --work "$work" "$@"
