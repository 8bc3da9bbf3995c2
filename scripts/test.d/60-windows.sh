#!/usr/bin/env bash
# Windows build: cross-compiles the engine, `brimvale scan` and their tests
# with mingw-w64, runs the tests under wine, then checks that brimvale.exe
# writes the same scan.json as the Linux build for one small tree (apart from
# scanned_at and the spelling of paths).
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="$root/build-win"
jobs=2
started=$SECONDS

command -v x86_64-w64-mingw32-g++-posix >/dev/null || { echo "windows: mingw-w64 (posix) missing"; exit 1; }
command -v wine >/dev/null || { echo "windows: wine missing"; exit 1; }
command -v jq >/dev/null || { echo "windows: jq missing"; exit 1; }

echo "-- cross build (build-win)"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-mingw64.cmake" \
  -DBRIMVALE_GUI=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBRIMVALE_WERROR=ON >/dev/null
cmake --build "$build" -j "$jobs"

# A prefix of our own, made by this run; no display needed.
export WINEPREFIX="$build/wineprefix"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="  # no Mono/Gecko install prompts
unset DISPLAY WAYLAND_DISPLAY
mkdir -p "$WINEPREFIX"  # the wineserver needs the folder before wineboot fills it
wineserver -p
trap 'wineserver -k >/dev/null 2>&1 || true' EXIT
wineboot -i >/dev/null 2>&1
echo "-- wine prefix ready ($((SECONDS - started)) s)"

echo "-- unit tests under wine"
# Under wine a test process now and then dies before it prints anything (seen
# on a loaded machine, never twice in a row): such a test runs once more, and
# one that fails again fails the stage.
(cd "$build" && ctest --output-on-failure -j "$jobs" --timeout 600 --repeat until-pass:2)

echo "-- scan.json of brimvale.exe against the Linux build"
# The Linux program: the one in the build folder $BRIMVALE_BUILD (default:
# build) that the unit stage has just made (brought up to date, normally
# nothing to do), or a build of its own when there is none.
native="$(cd "$root" && realpath -m "${BRIMVALE_BUILD:-build}")"
if [ ! -f "$native/build.ninja" ]; then
  native="$root/build-win-native"
  cmake -S "$root" -B "$native" -G Ninja -DBRIMVALE_GUI=OFF -DBRIMVALE_TESTS=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DBRIMVALE_WERROR=ON >/dev/null
fi
cmake --build "$native" -j "$jobs" --target brimvale >/dev/null

work="$build/compare"
rm -rf "$work"
mkdir -p "$work/keys" "$work/tree/sub/deeper" "$work/tree/empty"
tree="$work/tree"
(
  cd "$work/keys"
  quiet() { "$@" >/dev/null 2>&1; }
  quiet openssl req -x509 -newkey rsa:2048 -nodes -days 3650 -keyout ca.key -out ca.pem -subj "/CN=Compare Root CA"
  quiet openssl req -newkey rsa:2048 -nodes -keyout leaf.key -out leaf.csr -subj "/CN=leaf.compare.example" \
    -addext "subjectAltName=DNS:leaf.compare.example,DNS:*.compare.example,IP:10.1.2.3"
  quiet openssl x509 -req -in leaf.csr -CA ca.pem -CAkey ca.key -set_serial 4660 -days 20 -copy_extensions copy \
    -out leaf.pem
  quiet openssl req -x509 -newkey rsa:1024 -sha1 -nodes -days 60 -keyout old.key -out old.pem -subj "/CN=old.compare.example"
  quiet openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 400 -keyout ec.key -out ec.pem \
    -subj "/O=Compare, Inc./CN=ec.compare.example"
  quiet openssl pkcs12 -export -in leaf.pem -inkey leaf.key -passout pass:not-given -out locked.pfx
)
k="$work/keys"
cat "$k/leaf.pem" "$k/ca.pem" "$k/leaf.key" >"$tree/bundle.pem"
openssl x509 -in "$k/leaf.pem" -outform DER -out "$tree/sub/leaf.CER"
cp "$k/old.pem" "$tree/sub/k$(printf '\xc3\xa4')se.crt"
cp "$k/ec.pem" "$tree/sub/deeper/ec.txt"
cp "$k/locked.pfx" "$tree/sub/locked.pfx"
printf 'not a certificate\n' >"$tree/sub/broken.crt"
printf 'no markers here\n' >"$tree/notes.txt"
printf 'JKS' >"$tree/deeper.jks"
ln -s sub "$tree/link-to-sub"  # a link inside the tree: neither followed nor counted

# Days left change at the second the certificates were made (their validity
# starts then): both scans must come after it, not one in that very second.
sleep 2
hosts=(--hostname leaf.compare.example --hostname www.compare.example --hostname missing.example.net)
"$native/brimvale" scan --quiet --no-cache --out "$work/out-linux" "${hosts[@]}" "$tree" >/dev/null
wtree="$(winepath -w "$tree")"
wout="$(winepath -w "$work/out-win")"
wine "$build/brimvale.exe" scan --quiet --out "$wout" "${hosts[@]}" "$wtree" >/dev/null

# Paths below the tree become relative with "/" separators; scanned_at is 0;
# locations and findings are sorted (file listing order is the platform's).
normalise() {
  jq -S --arg root "$2" '
    def p: if type == "string" and startswith($root) then ltrimstr($root) | gsub("\\\\"; "/") else . end;
    .scanned_at = 0
    | .sources |= map(p)
    | .certs |= map(.locations |= (map(p) | sort))
    | .findings |= (map(.subject |= p) | sort_by(.severity, .kind, .subject, .detail))
  ' "$1"
}
normalise "$work/out-linux/scan.json" "$tree" >"$work/linux.json"
normalise "$work/out-win/scan.json" "$wtree" >"$work/win.json"
if ! diff -u "$work/linux.json" "$work/win.json"; then
  echo "windows: FAILED — brimvale.exe wrote another scan.json than the Linux build (diff above)"
  exit 1
fi
certs="$(jq '.counts.certs' "$work/win.json")"
findings="$(jq '.findings | length' "$work/win.json")"
files="$(jq '.counts.files_looked_at' "$work/win.json")"
# Seven findings: the SHA-1 signature of old.pem is its own (it is self-signed),
# which no client checks, so it raises none.
if [ "$certs" -ne 4 ] || [ "$files" -ne 8 ] || [ "$findings" -ne 7 ]; then
  echo "windows: FAILED — the comparison tree gave $certs certificates, $findings findings from $files files" \
    "(expected 4, 7 from 8)"
  exit 1
fi
echo "windows: scan.json identical after normalising ($certs certificates, $findings findings, $files files)"

echo "-- --probe of a loopback TLS server: brimvale.exe (Schannel) against the Linux build (OpenSSL)"
# openssl s_server on 127.0.0.1 presents a leaf and its intermediate; a copy
# of the leaf sits in a folder both programs scan; a second port refuses.
pk="$work/probe"
mkdir -p "$pk/disk"
(
  cd "$pk"
  quiet() { "$@" >/dev/null 2>&1; }
  ec=(-newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes)
  quiet openssl req -x509 "${ec[@]}" -days 3650 -keyout ca.key -out ca.pem -subj "/CN=Probe Compare Root"
  quiet openssl req "${ec[@]}" -keyout int.key -out int.csr -subj "/CN=Probe Compare Intermediate" \
    -addext "basicConstraints=critical,CA:TRUE"
  quiet openssl x509 -req -in int.csr -CA ca.pem -CAkey ca.key -set_serial 2 -days 1000 -copy_extensions copy \
    -out int.pem
  quiet openssl req "${ec[@]}" -keyout leaf.key -out leaf.csr -subj "/CN=localhost" \
    -addext "subjectAltName=DNS:localhost"
  quiet openssl x509 -req -in leaf.csr -CA int.pem -CAkey int.key -set_serial 3 -days 200 -copy_extensions copy \
    -out leaf.pem
)
cp "$pk/leaf.pem" "$pk/disk/leaf.pem"
free_port() { python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }
port="$(free_port)"
closed="$(free_port)"
openssl s_server -quiet -www -accept "127.0.0.1:$port" -cert "$pk/leaf.pem" -key "$pk/leaf.key" \
  -cert_chain "$pk/int.pem" </dev/null >"$pk/s_server.log" 2>&1 &
server_pid=$!
trap 'kill "$server_pid" 2>/dev/null || true; wineserver -k >/dev/null 2>&1 || true' EXIT
for _ in $(seq 100); do
  (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break
  sleep 0.1
done
probe=(--probe --probe-timeout 10 --hostname "localhost:$port" --hostname "localhost:$closed")
"$native/brimvale" scan --quiet --no-cache --out "$pk/out-linux" "${probe[@]}" "$pk/disk" >/dev/null
wine "$build/brimvale.exe" scan --quiet --out "$(winepath -w "$pk/out-win")" "${probe[@]}" \
  "$(winepath -w "$pk/disk")" >/dev/null
kill "$server_pid" 2>/dev/null || true
normalise "$pk/out-linux/scan.json" "$pk/disk" >"$pk/linux.json"
normalise "$pk/out-win/scan.json" "$(winepath -w "$pk/disk")" >"$pk/win.json"
if ! diff -u "$pk/linux.json" "$pk/win.json"; then
  echo "windows: FAILED — brimvale.exe probed another result than the Linux build (diff above)"
  exit 1
fi
served="$(jq -c '[.certs[] | select(.common_name == "localhost") | .locations]' "$pk/win.json")"
if [ "$served" != "[[\"/leaf.pem\",\"tls://localhost:$port\"]]" ] ||
  [ "$(jq -c '[.findings[] | select(.kind == "unreachable") | .detail]' "$pk/win.json")" != '["connection refused"]' ]; then
  echo "windows: FAILED — the probe did not find the served leaf beside its copy ($served), or no refusal"
  exit 1
fi
echo "windows: probe results identical (served leaf merged with its copy on disk; refused port reported)"
echo "windows: all passed in $((SECONDS - started)) s"
