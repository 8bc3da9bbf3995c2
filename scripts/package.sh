#!/usr/bin/env bash
# Builds the Debian package, as a Debian package build would: Debian's
# hardening and optimisation flags (dpkg-buildflags), prefix /usr, no tests.
#   scripts/package.sh            -> build-deb/brimvale_<version>_<arch>.deb
# BRIMVALE_DEB_BUILD_DIR chooses another build folder; JOBS the parallel jobs.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${BRIMVALE_DEB_BUILD_DIR:-$root/build-deb}"
jobs="${JOBS:-$(nproc)}"

eval "$(DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --export=sh)"
# CMake reads CFLAGS, CXXFLAGS and LDFLAGS, not CPPFLAGS (_FORTIFY_SOURCE).
export CFLAGS="$CPPFLAGS $CFLAGS" CXXFLAGS="$CPPFLAGS $CXXFLAGS"
# Link only the libraries that are used, so that the package depends on no more.
export LDFLAGS="$LDFLAGS -Wl,--as-needed"

# Build type None: the flags above are the whole optimisation setting.
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=None -DCMAKE_INSTALL_PREFIX=/usr \
  -DBRIMVALE_TESTS=OFF -DBRIMVALE_WERROR=ON >/dev/null
cmake --build "$build" -j "$jobs"
rm -f "$build"/brimvale_*.deb
(cd "$build" && cpack -G DEB >/dev/null)
ls "$build"/brimvale_*.deb
