#!/usr/bin/env bash
# Brimvale installed like a program, and a fleet watched through Prometheus:
#   1. install: the package build (scripts/package.sh) installed with
#      `cmake --install` under a temporary prefix: program, desktop entry,
#      AppStream metadata and icons (appstreamcli validate-tree), manual page,
#      bash completion, documentation, the window module; the program runs
#      from there and finds its window module
#   2. the bash completion completes values and paths
#   3. the .deb: dependencies from dpkg-shlibdeps; lintian without errors
#      (every tag is printed)
#   4. the .deb installed with apt into a fresh Debian root made by
#      debootstrap (nothing else installed there): `brimvale --version`, a
#      scan and the manual page from the installed paths; the systemd units
#      (scan, and scan with probing) checked there with systemd-analyze verify
#      and security; the scan unit's command run there from the installed
#      /etc/brimvale/scan.conf: quiet, the metrics written, no expired root
#   5. the alert rules: promtool check rules and test rules, and the test's
#      series compared with a real scan's metrics
#   6. node_exporter on 127.0.0.1 with the textfile collector, fed by a scan
#      as an unprivileged user (with an ignore file and a trust store, so that
#      every family the rules use has series): every certificate's
#      x509_cert_not_after series with its labels, no textfile scrape error,
#      the read errors counted (the unreadable file and the keystore not
#      opened)
# Runs as root (debootstrap, chroot, a scan as another user); under sudo
# otherwise. The debootstrap and apt downloads are kept in
# BRIMVALE_SCRATCH_CACHE (default ~/.cache/brimvale/scratch-root) between runs.
# Bounded: every network step has a time limit, the whole stage 45 minutes.
set -uo pipefail
if [ "$(id -u)" -ne 0 ]; then
  exec sudo --preserve-env=BRIMVALE_SCRATCH_CACHE,JOBS bash "$0" "$@"
fi
if [ -z "${BRIMVALE_PACKAGE_STAGE:-}" ]; then
  BRIMVALE_PACKAGE_STAGE=1 exec timeout 2700 bash "$0" "$@"
fi
root="$(cd "$(dirname "$0")/../.." && pwd)"
name=70-package-and-monitoring
build="$root/build-deb"
work="$(mktemp -d "${TMPDIR:-/tmp}/brimvale-package.XXXXXX")"
scratch="$build/scratch-root"
cache="${BRIMVALE_SCRATCH_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/brimvale/scratch-root}"
exporter=""
failures=0

cleanup() {
  if [ -n "$exporter" ]; then
    kill "$exporter" 2>/dev/null
    wait "$exporter" 2>/dev/null
  fi
  # Nothing is mounted in the scratch root; --one-file-system guards anyway.
  rm -rf --one-file-system "$work" "$scratch"
}
trap cleanup EXIT
trap 'echo "$name: stopped (time limit 45 minutes)"; exit 1' TERM INT

ok() { echo "ok   $1"; }
fail() {
  echo "FAIL $1"
  failures=$((failures + 1))
}
# check DESCRIPTION COMMAND...: ok when the command succeeds, its output shown on failure.
check() {
  local what="$1"
  shift
  local out
  if out="$("$@" 2>&1)"; then ok "$what"; else
    fail "$what"
    printf '%s\n' "$out" | sed 's/^/     /'
  fi
}

for tool in cmake cpack dpkg-buildflags dpkg-deb lintian debootstrap appstreamcli desktop-file-validate man \
  promtool prometheus-node-exporter curl python3 g++ setpriv systemd-analyze; do
  command -v "$tool" >/dev/null || {
    echo "$name: $tool missing (scripts/apt-packages.txt)"
    exit 1
  }
done
[ -r /usr/share/bash-completion/bash_completion ] || {
  echo "$name: bash-completion missing (scripts/apt-packages.txt)"
  exit 1
}

echo "-- building the package (scripts/package.sh)"
if ! BRIMVALE_DEB_BUILD_DIR="$build" JOBS="${JOBS:-2}" "$root/scripts/package.sh" >"$work/package.log" 2>&1; then
  tail -30 "$work/package.log"
  echo "$name: the package did not build"
  exit 1
fi
deb="$(ls "$build"/brimvale_*.deb)"
ok "package built: $(basename "$deb")"
expected_version="brimvale $(dpkg-deb -f "$deb" Version)"

# A fixture tree from the certificate builder (expired, 10, 60 and 400 days,
# a bundle, a copy, markup in a name), plus a file name that needs escaping in
# a label value, an archived earlier copy of a certificate and a file that the
# unprivileged scan cannot read.
g++ -std=c++20 -O1 -Wall -Wextra -Werror -I "$root/core/testing" "$root/tests/e2e/make_fixture_tree.cpp" \
  -o "$work/make_fixture_tree" || exit 1
"$work/make_fixture_tree" "$work/certs" || exit 1
cp "$work/certs/healthy/healthy.crt" "$work/certs/we\"ird\\name.pem"
# The healthy certificate as it was 30 days ago, kept in an archive: superseded
# by the current one (brimvale_cert_superseded, which the alert rules use).
"$work/make_fixture_tree" "$work/earlier" "$(($(date +%s) - 30 * 86400))" || exit 1
mkdir -p "$work/certs/archive"
cp "$work/earlier/healthy/healthy.crt" "$work/certs/archive/healthy-earlier.crt"
cp "$work/certs/soon/ten-days.pem" "$work/certs/locked-away.pem"
chmod -R a+rX "$work"
chmod 000 "$work/certs/locked-away.pem"

# ---- 1. the install tree -----------------------------------------------------
echo "-- 1. cmake --install under a temporary prefix"
prefix="$work/prefix"
check "cmake --install --prefix $prefix" cmake --install "$build" --prefix "$prefix"
app_id=com.tarnholt.brimvale
for f in bin/brimvale share/applications/$app_id.desktop share/metainfo/$app_id.metainfo.xml \
  share/man/man1/brimvale.1.gz share/bash-completion/completions/brimvale share/doc/brimvale/copyright \
  share/doc/brimvale/monitoring.md share/doc/brimvale/examples/brimvale-scan.service \
  share/doc/brimvale/examples/brimvale-scan.timer share/doc/brimvale/examples/brimvale-probe.service \
  share/doc/brimvale/examples/brimvale-probe.timer share/doc/brimvale/examples/brimvale-alerts.yml \
  etc/brimvale/scan.conf; do
  [ -e "$prefix/$f" ] || fail "not installed: $f"
done
# Icons: the size in the folder name is the image's size (a @2 folder: twice it).
for dir in 32x32 128x128 128x128@2; do
  png="$prefix/share/icons/hicolor/$dir/apps/$app_id.png"
  size="$(python3 -c 'import struct,sys; d=open(sys.argv[1],"rb").read(24); print("%dx%d" % struct.unpack(">II", d[16:24]))' "$png" 2>/dev/null)"
  want="${dir%@2}"
  [[ $dir == *@2 ]] && want="$((${want%x*} * 2))x$((${want#*x} * 2))"
  [ "$size" = "$want" ] && ok "icon $dir is $size" || fail "icon $dir: '$size', expected $want"
done
check "desktop-file-validate" desktop-file-validate "$prefix/share/applications/$app_id.desktop"
check "appstreamcli validate-tree (metadata, desktop entry, icons)" \
  appstreamcli validate-tree --no-net --strict --explain "$prefix"
version="$("$prefix/bin/brimvale" --version 2>&1)"
[ "$version" = "$expected_version" ] && ok "installed program runs from the prefix: $version" || fail "--version: $version"
# The window module, found from the installed program: without a display, the
# text comes from the module itself.
module="$(find "$prefix" -name brimvale-window.so)"
[ -n "$module" ] && ok "window module installed: ${module#"$prefix"/}" || fail "not installed: the window module"
window="$(env -u DISPLAY -u WAYLAND_DISPLAY "$prefix/bin/brimvale" 2>&1)"
window_rc=$?
no_display="error while running Brimvale: no display (neither DISPLAY nor WAYLAND_DISPLAY is set)"
[ $window_rc -eq 101 ] && [ "$window" = "$no_display" ] && ok "installed program loads its window module" ||
  fail "installed window: exit $window_rc: $window"
man_warnings="$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$prefix/share/man/man1/brimvale.1.gz" 2>&1 >/dev/null)"
[ -z "$man_warnings" ] && ok "manual page renders without warnings" || fail "man --warnings: $man_warnings"
check "manual page, completion and README know every option" python3 "$root/scripts/check_option_docs.py" \
  "$prefix/bin/brimvale" "$root/data/brimvale.1.scd" "$prefix/share/bash-completion/completions/brimvale" \
  "$root/README.md"

# ---- 2. the bash completion ----------------------------------------------------
echo "-- 2. bash completion"
mkdir -p "$work/complete/sub-dir"
: >"$work/complete/a-file.pem"
complete_words() {
  # complete_words WORD... -> what the completion offers for the last word (which
  # may be empty), sorted
  (
    cd "$work/complete" || exit 1
    bash -c '
      source /usr/share/bash-completion/bash_completion
      source "$1"; shift
      COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1))
      COMP_LINE="$*"; COMP_POINT=${#COMP_LINE}
      _brimvale brimvale "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
      printf "%s\n" "${COMPREPLY[@]}" | sort | tr "\n" " "' \
      bash "$prefix/share/bash-completion/completions/brimvale" "$@"
  )
}
# Words before the one completed | the word completed | what is offered.
while IFS='|' read -r before current expected; do
  # shellcheck disable=SC2086
  got="$(complete_words $before "$current")"
  got="${got% }"
  [ "$got" = "$expected" ] && ok "complete '$before $current' -> '$expected'" ||
    fail "complete '$before $current': '$got', expected '$expected'"
done <<'EOF'
brimvale|s|scan
brimvale scan|--fail|--fail-on
brimvale scan --fail-on||high info medium
brimvale scan|--fail-on=m|medium
brimvale scan --out||sub-dir
brimvale scan --metrics|a|a-file.pem
brimvale scan --pfx-password||
brimvale scan||a-file.pem sub-dir
brimvale scan --|-|
brimvale scan|--ig|--ignore
brimvale scan --write-ignore|a|a-file.pem
brimvale scan|--exc|--exclude
brimvale scan --exclude|s|sub-dir
brimvale help||scan
brimvale bogus||
EOF

# ---- 3. the .deb -----------------------------------------------------------------
echo "-- 3. the package"
depends="$(dpkg-deb -f "$deb" Depends)"
echo "     Depends: $depends"
dep_names="$(tr ',' '\n' <<<"$depends" | sed 's/(.*)//; s/ //g')"
for lib in libc6 libssl3 libstdc++6 libgtk-3-0 libwebkit2gtk-4.1-0; do
  grep -qxF "$lib" <<<"$dep_names" || fail "Depends lacks $lib"
done
# A new version needs its changelog entry and its AppStream release.
deb_version="$(dpkg-deb -f "$deb" Version)"
changelog_version="$(dpkg-parsechangelog -l "$root/packaging/changelog" -S Version 2>&1)"
[ "$changelog_version" = "$deb_version" ] && ok "packaging/changelog is at $deb_version" ||
  fail "packaging/changelog is at '$changelog_version', the package at $deb_version"
grep -q "<release version=\"$deb_version\"" "$root/data/com.tarnholt.brimvale.metainfo.xml" &&
  ok "AppStream metadata has release $deb_version" || fail "AppStream metadata lacks release $deb_version"
contents="$(dpkg-deb -c "$deb")"
for f in ./usr/bin/brimvale ./usr/share/man/man1/brimvale.1.gz ./usr/share/doc/brimvale/copyright \
  ./usr/share/doc/brimvale/examples/brimvale-scan.service ./usr/share/doc/brimvale/examples/brimvale-probe.service \
  ./usr/share/doc/brimvale/examples/brimvale-alerts.yml ./etc/brimvale/scan.conf; do
  grep -q " $f\$" <<<"$contents" || fail "package lacks $f"
done
conffiles="$(dpkg-deb -I "$deb" conffiles 2>&1)"
[ "$conffiles" = /etc/brimvale/scan.conf ] && ok "conffiles: /etc/brimvale/scan.conf" || fail "conffiles: $conffiles"
grep -qE '^-rw-r--r-- .* \./usr/lib/.*/brimvale/brimvale-window\.so$' <<<"$contents" ||
  fail "package lacks the window module (mode 644 under /usr/lib)"
lintian --fail-on error --display-info --pedantic "$deb" >"$work/lintian.txt" 2>&1
lintian_rc=$?
grep -v 'running with root privileges' "$work/lintian.txt" | sed 's/^/     /'
summary="$(grep -oE '^[EWIPXO]:' "$work/lintian.txt" | sort | uniq -c | awk '
  BEGIN { k["E:"] = "error"; k["W:"] = "warning"; k["I:"] = "info"; k["P:"] = "pedantic"; k["X:"] = "experimental"; k["O:"] = "overridden" }
  { printf "%s%d %s", sep, $1, k[$2]; sep = ", " }')"
if [ $lintian_rc -eq 0 ]; then ok "lintian: no errors (${summary:-no tags})"; else fail "lintian (${summary})"; fi

# ---- 4. a fresh Debian root ------------------------------------------------------
echo "-- 4. the package in a fresh Debian root (debootstrap)"
codename="$(. /etc/os-release && echo "$VERSION_CODENAME")"
# The machine's own Debian mirror and suites (security and updates too: the
# package was built against their libraries).
sources="$(apt-get indextargets --format 'deb $(REPO_URI) $(RELEASE) $(COMPONENT)' 'Identifier: Packages' |
  awk -v c="$codename" '$3 == c || index($3, c "-") == 1' | sort -u)"
mirror="$(awk -v c="$codename" '$3 == c { print $2; exit }' <<<"$sources")"
mkdir -p "$cache/debootstrap" "$cache/apt"
rm -rf --one-file-system "$scratch"
if [ -z "$mirror" ]; then
  fail "no $codename mirror in the apt sources"
elif ! timeout 1200 debootstrap --variant=minbase --include=systemd,man-db --cache-dir="$cache/debootstrap" \
  "$codename" "$scratch" "$mirror" >"$work/debootstrap.log" 2>&1; then
  fail "debootstrap $codename"
  tail -20 "$work/debootstrap.log"
else
  ok "debootstrap --variant=minbase $codename (with systemd and man-db)"
  # No service may start in there.
  printf '#!/bin/sh\nexit 101\n' >"$scratch/usr/sbin/policy-rc.d"
  chmod 755 "$scratch/usr/sbin/policy-rc.d"
  printf '%s\n' "$sources" >"$scratch/etc/apt/sources.list"
  find "$cache/apt" -name '*.deb' -exec cp -t "$scratch/var/cache/apt/archives/" {} + 2>/dev/null
  cp "$deb" "$scratch/tmp/"
  in_root() {
    timeout 1200 chroot "$scratch" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 \
      DEBIAN_FRONTEND=noninteractive "$@"
  }
  if in_root apt-get update -qq >"$work/apt.log" 2>&1 &&
    in_root apt-get install -y -qq --no-install-recommends "/tmp/$(basename "$deb")" \
      >>"$work/apt.log" 2>&1; then
    ok "apt-get install ./$(basename "$deb") (its Depends alone, no recommends)"
  else
    fail "apt-get install in the scratch root"
    tail -20 "$work/apt.log"
  fi
  find "$scratch/var/cache/apt/archives" -maxdepth 1 -name '*.deb' -exec cp -u -t "$cache/apt/" {} +

  version="$(in_root brimvale --version 2>&1)"
  [ "$version" = "$expected_version" ] && ok "installed: brimvale --version: $version" || fail "installed --version: $version"
  cp -r "$work/certs" "$scratch/tmp/certs"
  rm -f "$scratch/tmp/certs/locked-away.pem"
  if in_root brimvale scan --quiet --out /tmp/out --metrics /tmp/brimvale.prom /tmp/certs >"$work/root-scan.txt" 2>&1 &&
    [ -s "$scratch/tmp/out/report.html" ] && [ -s "$scratch/tmp/out/scan.json" ] &&
    grep -q '^x509_cert_not_after{' "$scratch/tmp/brimvale.prom"; then
    ok "installed: brimvale scan wrote the reports and the metrics ($(head -1 "$work/root-scan.txt"))"
  else
    fail "installed: brimvale scan"
    cat "$work/root-scan.txt"
  fi
  [ "$(in_root man -w brimvale 2>&1)" = /usr/share/man/man1/brimvale.1.gz ] && ok "installed: man brimvale" ||
    fail "installed: man -w brimvale"
  [ -f "$scratch/usr/share/bash-completion/completions/brimvale" ] && ok "installed: bash completion" ||
    fail "installed: no bash completion"

  # The example units, copied where an operator copies them.
  cp "$scratch"/usr/share/doc/brimvale/examples/brimvale-{scan,probe}.{service,timer} "$scratch/etc/systemd/system/"
  for unit in scan probe; do
    verify="$(in_root systemd-analyze verify brimvale-$unit.service brimvale-$unit.timer 2>&1)"
    verify_rc=$?
    # verify warns about unknown or bad settings and still exits 0: any output fails.
    [ $verify_rc -eq 0 ] && [ -z "$verify" ] && ok "systemd-analyze verify brimvale-$unit.service brimvale-$unit.timer" ||
      fail "systemd-analyze verify brimvale-$unit: $verify"
    security="$(in_root systemd-analyze security --offline=true --threshold=15 \
      /etc/systemd/system/brimvale-$unit.service 2>&1)"
    security_rc=$?
    level="$(grep -o 'Overall exposure level.*' <<<"$security")"
    [ $security_rc -eq 0 ] && ok "systemd-analyze security brimvale-$unit: ${level:-?}" ||
      fail "systemd-analyze security brimvale-$unit: ${level:-$security}"
  done

  # The scan unit's own command, from the installed configuration, as the
  # timer runs it (%S is /var/lib): the root's /etc holds the trust bundle and
  # one service's certificate (a configured folder must exist), and the
  # configuration leaves the bundle out.
  exec_start="$(sed -n 's/^ExecStart=//p' "$scratch/etc/systemd/system/brimvale-scan.service")"
  exec_start="${exec_start//%S//var/lib}"
  mkdir -p "$scratch/var/lib/prometheus/node-exporter" "$scratch/var/lib/brimvale" "$scratch/etc/ssl/private"
  cp "$work/certs/healthy/healthy.crt" "$scratch/etc/ssl/private/"
  # shellcheck disable=SC2086 # the unit's command line, split as systemd splits it (no quotes in it)
  unit_out="$(in_root $exec_start 2>&1)"
  unit_rc=$?
  unit_prom="$scratch/var/lib/prometheus/node-exporter/brimvale.prom"
  if [ $unit_rc -eq 0 ] && [ -z "$unit_out" ] && [ -s "$unit_prom" ] && [ -s "$scratch/var/lib/brimvale/latest/scan.json" ] &&
    ! grep -q '^x509_cert_expired{.*} 1$' "$unit_prom" && ! grep -q 'filepath="/etc/ssl/certs/' "$unit_prom"; then
    ok "the scan unit's command with /etc/brimvale/scan.conf: quiet, metrics written, the trust bundle left out"
  else
    fail "the scan unit's command: exit $unit_rc: $unit_out"
    grep -E '^(x509_cert_expired|x509_read_errors|brimvale_files)' "$unit_prom" 2>/dev/null | head
  fi
fi
rm -rf --one-file-system "$scratch"

# ---- a scan as an unprivileged user, into a textfile collector folder --------------
textfile="$work/textfile"
mkdir -p "$textfile" "$work/out" "$work/stores/etc/ssl/certs"
chown nobody "$textfile" "$work/out"
# A trust bundle (below the folder that stands in for the system's root)
# holding a CA found nowhere else (the earlier tree's: the one in certs/bundle
# is no trust anchor, it is in a file too), and an ignore file that accepts the
# findings of the expired certificate.
cp "$work/earlier/bundle/chain.pem" "$work/stores/etc/ssl/certs/ca-certificates.crt"
"$prefix/bin/brimvale" scan --quiet --no-cache --out "$work/first" --write-ignore "$work/all-findings" "$work/certs/expired" \
  >/dev/null 2>&1
grep -v '^#' "$work/all-findings" >"$work/accepted"
chmod -R a+rX "$work/stores" "$work/accepted"
setpriv --reuid=nobody --regid=nogroup --clear-groups env HOME=/nonexistent BRIMVALE_STORE_ROOT="$work/stores" \
  "$prefix/bin/brimvale" scan --quiet --stores --ignore "$work/accepted" --out "$work/out" \
  --metrics "$textfile/brimvale.prom" "$work/certs" >"$work/scan.txt" 2>&1
scan_rc=$?
if [ $scan_rc -eq 0 ] && [ -s "$textfile/brimvale.prom" ]; then
  ok "scan as nobody wrote $textfile/brimvale.prom"
else
  fail "scan as nobody: exit $scan_rc"
  cat "$work/scan.txt"
fi
check "promtool check metrics on the scan's file" sh -c "promtool check metrics <'$textfile/brimvale.prom'"

# ---- 5. the alert rules ------------------------------------------------------------
echo "-- 5. alert rules"
rules="$root/contrib/prometheus"
check "promtool check rules brimvale-alerts.yml" promtool check rules "$rules/brimvale-alerts.yml"
check "promtool test rules brimvale-alerts.test.yml" sh -c "cd '$rules' && promtool test rules brimvale-alerts.test.yml"
check "rule tests use the series a real scan writes" python3 "$root/scripts/check_metrics.py" series \
  "$textfile/brimvale.prom" "$rules/brimvale-alerts.yml" "$rules/brimvale-alerts.test.yml"

# ---- 6. node_exporter end to end -----------------------------------------------------
echo "-- 6. node_exporter on 127.0.0.1 with the textfile collector"
free_port() { python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }
up=no
for attempt in 1 2 3; do
  port="$(free_port)"
  prometheus-node-exporter --web.listen-address="127.0.0.1:$port" --collector.disable-defaults \
    --collector.textfile --collector.textfile.directory="$textfile" >"$work/exporter.log" 2>&1 &
  exporter=$!
  for _ in $(seq 50); do
    if curl -sf --max-time 5 "http://127.0.0.1:$port/metrics" -o "$work/scraped.txt"; then
      up=yes
      break
    fi
    kill -0 "$exporter" 2>/dev/null || break
    sleep 0.2
  done
  [ $up = yes ] && break
  kill "$exporter" 2>/dev/null
  wait "$exporter" 2>/dev/null
  exporter=""
done
if [ $up = yes ]; then
  ok "node_exporter answers on 127.0.0.1:$port"
  grep -E '^(x509_cert_not_after|x509_read_errors|brimvale_(scan_|read_errors|cert_)|node_textfile_scrape_error)' \
    "$work/scraped.txt" | sed 's/^/     /'
  check "every certificate's x509_cert_not_after, with its labels; no scrape error; 2 read errors" \
    python3 "$root/scripts/check_metrics.py" scraped "$work/out/scan.json" "$work/scraped.txt" 2
else
  fail "node_exporter did not start"
  cat "$work/exporter.log"
fi

if [ $failures -eq 0 ]; then
  echo "$name: all checks passed"
else
  echo "$name: $failures check(s) failed"
  exit 1
fi
