#!/usr/bin/env bash
# Makes the Java keystores and PKCS#7 bundles under core/testdata/keystore and
# core/testdata/pkcs7 that the tests read. Run once and commit the output; the
# keys are throwaway test keys. Needs the JDK's keytool (Debian package
# default-jdk-headless, installed here when missing) and openssl.
#   keystore/certs.pem     ca, leaf and other, in that order
#   keystore/store.jks     JKS: trusted "ca", key entry "leaf" (chain leaf, ca), trusted "other";
#                          store and key password "changeit"
#   keystore/store.jceks   JCEKS: the same three entries and the AES secret keys "app-secret" and
#                          "cookie-key" (before the certificate entries in file order); password "changeit"
#   pkcs7/chain.pem        leaf then ca
#   pkcs7/chain.p7b        `openssl crl2pkcs7 -nocrl -certfile chain.pem`, DER
#   pkcs7/chain-pem.p7b    the same, PEM ("PKCS7")
#   pkcs7/signed-stream.p7m  `openssl cms -sign -stream`: BER with indefinite lengths and streamed
#                          content, signed by a signer of its own; certificates signer then its CA
#   pkcs7/signed-chain.pem that signer and its CA
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
if ! command -v keytool >/dev/null; then
  sudo=""
  if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
  echo "installing default-jdk-headless (for keytool)"
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get -o DPkg::Lock::Timeout=900 update -qq
  $sudo apt-get -o DPkg::Lock::Timeout=900 install -y -qq default-jdk-headless >/dev/null
fi
command -v openssl >/dev/null || { echo "openssl missing (scripts/install-deps.sh installs it)"; exit 1; }

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$work"
pw=changeit
quiet() {
  if ! "$@" >log 2>&1; then
    cat log
    exit 1
  fi
}
kt() { quiet keytool "$@" -storepass "$pw" -noprompt; }
genkey() { kt -genkeypair -keyalg EC -groupname secp256r1 -validity 7300 -keypass "$pw" "$@"; }

# The CA, the unrelated certificate and the leaf live in scratch PKCS#12 stores.
genkey -alias ca -dname CN=ca.keystore.example -ext bc:c -keystore ca.p12 -storetype PKCS12
genkey -alias other -dname CN=other.keystore.example -keystore ca.p12 -storetype PKCS12
kt -exportcert -rfc -alias ca -keystore ca.p12 -file ca.pem
kt -exportcert -rfc -alias other -keystore ca.p12 -file other.pem
genkey -alias leaf -dname CN=leaf.keystore.example -keystore leaf.p12 -storetype PKCS12
kt -certreq -alias leaf -keystore leaf.p12 -file leaf.csr
kt -gencert -alias ca -keystore ca.p12 -infile leaf.csr -outfile leaf.pem -rfc -ext san=dns:leaf.keystore.example \
  -validity 7300
kt -importcert -alias ca -file ca.pem -keystore leaf.p12
kt -importcert -alias leaf -file leaf.pem -keystore leaf.p12

# The key entry (its chain leaf, ca), then the two trusted entries.
make_store() {
  local type="$1" file="$2"
  quiet keytool -importkeystore -noprompt -srckeystore leaf.p12 -srcstoretype PKCS12 -srcstorepass "$pw" \
    -srcalias leaf -srckeypass "$pw" -destkeystore "$file" -deststoretype "$type" -deststorepass "$pw" \
    -destkeypass "$pw"
  kt -importcert -alias ca -file ca.pem -keystore "$file" -storetype "$type"
  kt -importcert -alias other -file other.pem -keystore "$file" -storetype "$type"
}
make_store JKS store.jks
make_store JCEKS store.jceks
for alias in app-secret cookie-key; do  # their hash order puts them first
  kt -genseckey -alias "$alias" -keyalg AES -keysize 128 -keypass "$pw" -keystore store.jceks -storetype JCEKS
done

cat ca.pem leaf.pem other.pem >certs.pem
cat leaf.pem ca.pem >chain.pem
quiet openssl crl2pkcs7 -nocrl -certfile chain.pem -outform DER -out chain.p7b
quiet openssl crl2pkcs7 -nocrl -certfile chain.pem -out chain-pem.p7b
# The CMS signer needs the leaf's private key: a throwaway one signed by an
# openssl CA keeps keytool's keys inside their stores.
quiet openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 7300 -keyout s-ca.key \
  -out s-ca.pem -subj /CN=signing-ca.pkcs7.example
quiet openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout s-leaf.key -out s-leaf.csr \
  -subj /CN=signer.pkcs7.example
quiet openssl x509 -req -in s-leaf.csr -CA s-ca.pem -CAkey s-ca.key -set_serial 9 -days 7300 -out s-leaf.pem
printf 'signed content\n' >content.txt
quiet openssl cms -sign -in content.txt -signer s-leaf.pem -inkey s-leaf.key -certfile s-ca.pem -outform DER \
  -stream -nodetach -binary -out signed-stream.p7m
cat s-leaf.pem s-ca.pem >signed-chain.pem

ks="$root/core/testdata/keystore"
p7="$root/core/testdata/pkcs7"
mkdir -p "$ks" "$p7"
cp certs.pem store.jks store.jceks "$ks/"
cp chain.pem chain.p7b chain-pem.p7b signed-stream.p7m signed-chain.pem "$p7/"
chmod 0644 "$ks"/* "$p7"/*
echo "written to $ks and $p7"
