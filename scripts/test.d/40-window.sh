#!/usr/bin/env bash
# The desktop window under Xvfb: no display gives exit 101 and the message;
# the real window opens with its title, size, minimum size and icon and renders
# the page (a screenshot is kept in <build>/window-shot.png). What the window
# does when driven (the bridge, scans, refusals, closing) is the end-to-end
# stage's: tests/e2e/webkit.test.js.
# Bounded: every wait has a timeout; the whole stage stops after 10 minutes.
set -uo pipefail
if [ -z "${BRIMVALE_WINDOW_STAGE:-}" ]; then
  BRIMVALE_WINDOW_STAGE=1 exec timeout 600 bash "$0" "$@"
fi
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="$(cd "$root" && realpath -m "${BRIMVALE_BUILD:-build}")"
bin="$build/brimvale"
work="$(mktemp -d)"
pids=()
failures=0

cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
  rm -rf "$work"
}
trap cleanup EXIT
trap 'echo "40-window: stopped (time limit 10 minutes)"; exit 1' TERM INT

ok() { echo "ok   $1"; }
fail() { echo "FAIL $1"; failures=$((failures + 1)); }

if [ ! -x "$bin" ]; then
  echo "40-window: $bin not built"; exit 1
fi
for tool in Xvfb xdotool xprop xwininfo import convert; do
  command -v "$tool" >/dev/null || { echo "40-window: $tool missing (scripts/apt-packages.txt)"; exit 1; }
done

# 1. No display at all, and a display that cannot be opened.
out="$(cd "$work" && env -u DISPLAY -u WAYLAND_DISPLAY timeout 30 "$bin" 2>&1)"; rc=$?
if [ $rc -eq 101 ] && [[ "$out" == "error while running Brimvale: "* ]]; then ok "no display: exit 101 ($out)"; else fail "no display: rc=$rc out=$out"; fi
out="$(cd "$work" && DISPLAY=:199 WAYLAND_DISPLAY= timeout 30 "$bin" 2>&1)"; rc=$?
if [ $rc -eq 101 ] && [ "$out" = "error while running Brimvale: cannot open display: :199" ]; then ok "bad display: exit 101"; else fail "bad display: rc=$rc out=$out"; fi

# 2. A private X server on a free display number (retried: other jobs on the
#    machine may grab the same number at the same moment).
start_xvfb() {
  : >"$work/display"
  exec 3>"$work/display"
  Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
  xvfb=$!
  exec 3>&-
  for _ in $(seq 50); do [ -s "$work/display" ] && break; sleep 0.2; done
  [ -s "$work/display" ] || return 1
  export DISPLAY=":$(head -n1 "$work/display")"
  for _ in $(seq 20); do
    kill -0 $xvfb 2>/dev/null || return 1
    xprop -root >/dev/null 2>&1 && return 0
    sleep 0.25
  done
  return 1
}
started=no
for attempt in 1 2 3; do
  if start_xvfb; then started=yes; pids+=($xvfb); break; fi
  kill $xvfb 2>/dev/null
  sleep 1
done
[ $started = yes ] || { echo "40-window: Xvfb did not start"; cat "$work/xvfb.log"; exit 1; }
export GSETTINGS_BACKEND=memory XDG_DATA_HOME="$work/data"
unset WAYLAND_DISPLAY

# 3. The real window.
(cd "$work" && exec "$bin") >"$work/app.log" 2>&1 &
app=$!
pids+=($app)
win=""
for _ in $(seq 120); do
  win="$(xdotool search --onlyvisible --name '^Brimvale — Tarnholt$' 2>/dev/null | head -n1)"
  [ -n "$win" ] && break
  sleep 0.5
done
if [ -z "$win" ]; then
  fail "window did not appear on $DISPLAY"; cat "$work/app.log"
else
  ok "window titled 'Brimvale — Tarnholt'"
  size="$(xwininfo -id "$win" | awk '/Width:/{w=$2} /Height:/{h=$2} END{print w "x" h}')"
  [ "$size" = "1180x780" ] && ok "inner size 1180x780" || fail "inner size $size"
  hints="$(xprop -id "$win" WM_NORMAL_HINTS)"
  grep -q "minimum size: 940 by 620" <<<"$hints" && ok "minimum size 940x620" || fail "minimum size: $hints"
  grep -q "maximum size" <<<"$hints" && fail "a maximum size is set: $hints" || ok "no maximum size"
  xprop -id "$win" _NET_WM_ICON | grep -q "Icon (32 x 32)" && ok "32x32 window icon" || fail "window icon missing"
  # Let the page render (slow on a loaded machine), keep a screenshot and make sure it is not blank.
  # (Grab the root window and crop: the web view's GL surface is not in the window's own image.)
  geom="$(xwininfo -id "$win" | awk '/Absolute upper-left X:/{x=$4} /Absolute upper-left Y:/{y=$4} /Width:/{w=$2} /Height:/{h=$2} END{print w "x" h "+" x "+" y}')"
  colours=0
  for _ in $(seq 30); do
    sleep 1
    import -window root -crop "$geom" +repage "$build/window-shot.png" 2>/dev/null
    colours="$(convert "$build/window-shot.png" -format %k info: 2>/dev/null || echo 0)"
    [ "${colours:-0}" -gt 20 ] && break
  done
  [ "${colours:-0}" -gt 20 ] && ok "page rendered ($colours colours, $build/window-shot.png)" || { fail "blank window ($colours colours)"; cat "$work/app.log"; }
fi
kill "$app" 2>/dev/null; wait "$app" 2>/dev/null

if [ $failures -eq 0 ]; then echo "40-window: all checks passed"; else echo "40-window: $failures check(s) failed"; exit 1; fi
