#!/usr/bin/env bash
# Makes the PKCS#12 containers under core/testdata/pfx that the Windows build's
# tests open through the system import (no openssl tool there). Run once and
# commit the output; the keys are throwaway test keys.
#   leaf.der      the leaf certificate (issued by ca, key in every container)
#   ca.der, unrelated.der  the two other certificates in every container
#   aes.pfx       leaf + key + ca + an unrelated certificate, AES-256/PBKDF2, password "aes-pw"
#   legacy.pfx    the same, 3DES/RC2 (legacy), password "legacy-pw"
#   empty.p12     the same, AES, the empty password
#   unicode.pfx   the same, AES, password "Grüße 漢"
set -euo pipefail
out="$(cd "$(dirname "$0")/.." && pwd)/core/testdata/pfx"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$work"
req() { openssl req -x509 -newkey rsa:2048 -nodes -days 3650 "$@" >/dev/null 2>&1; }
req -keyout ca.key -out ca.pem -subj /CN=ca.fixture.example
req -keyout other.key -out other.pem -subj /CN=unrelated.fixture.example
openssl req -newkey rsa:2048 -nodes -keyout leaf.key -out leaf.csr -subj /CN=leaf.fixture.example >/dev/null 2>&1
openssl x509 -req -in leaf.csr -CA ca.pem -CAkey ca.key -set_serial 7 -days 3650 -out leaf.pem >/dev/null 2>&1
cat ca.pem other.pem > extra.pem
export_p12() { openssl pkcs12 -export -in leaf.pem -inkey leaf.key -certfile extra.pem "$@"; }
mkdir -p "$out"
openssl x509 -in leaf.pem -outform DER -out "$out/leaf.der"
export_p12 -passout pass:aes-pw -out "$out/aes.pfx"
export_p12 -legacy -passout pass:legacy-pw -out "$out/legacy.pfx"
export_p12 -passout pass: -out "$out/empty.p12"
export_p12 -passout 'pass:Grüße 漢' -out "$out/unicode.pfx"
openssl x509 -in ca.pem -outform DER -out "$out/ca.der"
openssl x509 -in other.pem -outform DER -out "$out/unrelated.der"
chmod 0644 "$out"/*
echo "written to $out"
