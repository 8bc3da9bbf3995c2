#!/usr/bin/env bash
# End-to-end tests of the page in real browsers:
#   1. headless Chromium (Debian's /usr/bin/chromium) with a stub bridge, the
#      page served from app/ui over 127.0.0.1;
#   2. the real program (build/brimvale --automation) with its real engine and
#      WebKit view under Xvfb, driven by WebKitWebDriver, scanning a fixture
#      tree built here.
# npm packages come pinned from tests/e2e/package-lock.json; no browser is
# downloaded. Every wait is bounded; screenshots land in test-artifacts/.
# The program comes from the build folder $BRIMVALE_BUILD (default: build).
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
e2e="$root/tests/e2e"
build="$(cd "$root" && realpath -m "${BRIMVALE_BUILD:-build}")"
exe="$build/brimvale"
artifacts="$root/test-artifacts"
mkdir -p "$artifacts"

fail=0
passed=0
failed=0
summary=()
stage() {  # name, then the command
  local name="$1"
  shift
  echo "-- $name"
  if "$@"; then
    passed=$((passed + 1))
    summary+=("ok    $name")
  else
    failed=$((failed + 1))
    summary+=("FAIL  $name")
    fail=1
  fi
}

for tool in node npm chromium WebKitWebDriver xvfb-run xdotool openssl g++; do
  command -v "$tool" >/dev/null || { echo "50-e2e: $tool is missing (scripts/install-deps.sh installs it)"; exit 1; }
done
if [ ! -x "$exe" ]; then
  echo "50-e2e: $exe not found; build it first (scripts/test.d/10-unit.sh does)"
  exit 1
fi

# Pinned packages; reinstalled only when the lock file changed.
stamp="$e2e/node_modules/.lock-stamp"
if [ ! -f "$stamp" ] || ! cmp -s "$stamp" "$e2e/package-lock.json"; then
  (cd "$e2e" && timeout 300 npm ci --no-audit --no-fund --loglevel=error)
  cp "$e2e/package-lock.json" "$stamp"
fi

work="$(mktemp -d "${TMPDIR:-/tmp}/brimvale-e2e.XXXXXX")"
trap 'rm -rf "$work"' EXIT

# The fixture tree: certificates from our own builder, a locked PFX from openssl;
# a tree of 3,000 certificates for the long lists; and three certificates of one
# site renewed twice, for the comparison with the previous scan.
g++ -std=c++20 -O1 -Wall -Wextra -Werror -I "$root/core/testing" "$e2e/make_fixture_tree.cpp" -o "$work/make_fixture_tree"
tree="$work/certs"
"$work/make_fixture_tree" "$tree"
openssl req -x509 -newkey rsa:2048 -nodes -days 300 -subj "/CN=locked-pfx.fixture.example" \
  -keyout "$work/pfx-key.pem" -out "$work/pfx-cert.pem" 2>/dev/null
openssl pkcs12 -export -inkey "$work/pfx-key.pem" -in "$work/pfx-cert.pem" -passout pass:secret \
  -out "$tree/locked.pfx"
many="$work/many"
"$work/make_fixture_tree" --many 3000 "$many"
renewal="$work/renewal"
"$work/make_fixture_tree" --renewal "$renewal"

cd "$e2e"
stage "chromium: the page with a stub bridge" \
  timeout 600 node --test --test-reporter=spec chromium.test.js
stage "webkit: the program, its engine and its window under Xvfb" \
  env BRIMVALE_EXE="$exe" BRIMVALE_FIXTURES="$tree" BRIMVALE_MANY="$many" BRIMVALE_RENEWAL="$renewal" \
  timeout 600 xvfb-run -a -s "-screen 0 1400x1000x24 -nolisten tcp" \
  node --test --test-reporter=spec webkit.test.js

echo "== e2e summary"
printf '%s\n' "${summary[@]}"
echo "e2e: $passed passed, $failed failed"
echo "screenshots and driver log: $artifacts"
exit $fail
