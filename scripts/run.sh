#!/usr/bin/env bash
# Installs what is missing, builds Brimvale and runs it:
#   - with a display: opens the window;
#   - without one (a server, CI): scans the system certificate stores from the
#     command line and prints the summary. Extra arguments are passed to
#     `brimvale scan` (for example folders to scan).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
"$root/scripts/install-deps.sh"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBRIMVALE_WERROR=ON >/dev/null
cmake --build build -j "$(nproc)" --target brimvale
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] && [ $# -eq 0 ]; then
  exec ./build/brimvale
fi
exec ./build/brimvale scan --stores "$@"
