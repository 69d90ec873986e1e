#!/usr/bin/env bash
# Makes the demo certificates of the download package: a root CA, an intermediate CA
# signed by it and a code-signing publisher certificate signed by the intermediate,
# DER-encoded in Root/, Intermediate/ and TrustedPublisher/ under OUT_DIR.
# Keys are thrown away: the package needs only the certificates.
set -euo pipefail
out=${1:?usage: $0 OUT_DIR}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$out/Root" "$out/Intermediate" "$out/TrustedPublisher"

cat >"$tmp/ext.cnf" <<'CNF'
[intermediate]
basicConstraints = critical, CA:TRUE, pathlen:0
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
[publisher]
basicConstraints = critical, CA:FALSE
keyUsage = critical, digitalSignature
extendedKeyUsage = codeSigning
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
CNF

openssl req -x509 -newkey rsa:2048 -nodes -sha256 -days 3650 -keyout "$tmp/root.key" -out "$tmp/root.pem" \
  -subj "/C=DE/O=TOVAK eG/OU=Demo/CN=TOVAK Demo Root CA" \
  -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null

openssl req -new -newkey rsa:2048 -nodes -keyout "$tmp/int.key" -out "$tmp/int.csr" \
  -subj "/C=DE/O=TOVAK eG/OU=Demo/CN=TOVAK Demo Intermediate CA" 2>/dev/null
openssl x509 -req -in "$tmp/int.csr" -CA "$tmp/root.pem" -CAkey "$tmp/root.key" -CAcreateserial -sha256 \
  -days 1825 -extfile "$tmp/ext.cnf" -extensions intermediate -out "$tmp/int.pem" 2>/dev/null

openssl req -new -newkey rsa:2048 -nodes -keyout "$tmp/pub.key" -out "$tmp/pub.csr" \
  -subj "/C=DE/O=TOVAK eG/OU=Demo/CN=TOVAK Demo Software Publisher" 2>/dev/null
openssl x509 -req -in "$tmp/pub.csr" -CA "$tmp/int.pem" -CAkey "$tmp/int.key" -CAcreateserial -sha256 \
  -days 825 -extfile "$tmp/ext.cnf" -extensions publisher -out "$tmp/pub.pem" 2>/dev/null

openssl x509 -in "$tmp/root.pem" -outform DER -out "$out/Root/TOVAK_Demo_Root_CA.der"
openssl x509 -in "$tmp/int.pem" -outform DER -out "$out/Intermediate/TOVAK_Demo_Intermediate_CA.der"
openssl x509 -in "$tmp/pub.pem" -outform DER -out "$out/TrustedPublisher/TOVAK_Demo_Software_Publisher.der"
