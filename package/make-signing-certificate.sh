#!/usr/bin/env bash
# Makes the code-signing certificate of test packages: a test root CA and a
# code-signing certificate issued by it, with their keys, under OUT_DIR:
#   ca.pem                 the test root (give it to `osslsigncode verify -CAfile`)
#   codesign.pem/.key      the signer's certificate and its unencrypted key
#   codesign.der           the signer's certificate, DER
# With a second argument NAME the signer is called "TOVAK Test Code Signing NAME"
# and a root of its own is made (tests use such a second signer).
# Nobody trusts this root: it signs packages that are tested, never shipped.
set -euo pipefail
out=${1:?usage: $0 OUT_DIR [NAME]}
name=${2:-}
suffix=${name:+ $name}
mkdir -p "$out"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

cat >"$tmp/ext.cnf" <<'CNF'
[codesign]
basicConstraints = critical, CA:FALSE
keyUsage = critical, digitalSignature
extendedKeyUsage = codeSigning
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
CNF

openssl req -x509 -newkey rsa:2048 -nodes -sha256 -days 3650 -keyout "$tmp/ca.key" -out "$tmp/ca.pem" \
  -subj "/C=DE/O=TOVAK eG/OU=Test/CN=TOVAK Test Code Signing Root${suffix}" \
  -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
openssl req -new -newkey rsa:2048 -nodes -keyout "$tmp/codesign.key" -out "$tmp/codesign.csr" \
  -subj "/C=DE/O=TOVAK eG/OU=Test/CN=TOVAK Test Code Signing${suffix}" 2>/dev/null
openssl x509 -req -in "$tmp/codesign.csr" -CA "$tmp/ca.pem" -CAkey "$tmp/ca.key" -CAcreateserial -sha256 \
  -days 1825 -extfile "$tmp/ext.cnf" -extensions codesign -out "$tmp/codesign.pem" 2>/dev/null
openssl x509 -in "$tmp/codesign.pem" -outform DER -out "$tmp/codesign.der"
# The certificate last: it is what the build waits for.
mv "$tmp/ca.pem" "$tmp/codesign.key" "$tmp/codesign.der" "$out/"
mv "$tmp/codesign.pem" "$out/"
