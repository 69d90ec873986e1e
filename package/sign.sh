#!/usr/bin/env bash
# Authenticode-signs one Windows program or library: sign.sh TEST_CERT_DIR IN OUT.
#
# The signer comes from the environment when SIGN_CERT is set (a release):
#   SIGN_CERT           certificate file (PEM or DER; with its chain) or a PKCS#12 file (.pfx/.p12)
#   SIGN_KEY            its private key (not needed with a PKCS#12 file)
#   SIGN_PASS           the password of the key or the PKCS#12 file, if any
#   SIGN_TIMESTAMP_URL  an RFC 3161 time-stamping service; without it no time stamp
# Otherwise the test certificate made at build time in TEST_CERT_DIR signs.
set -euo pipefail
certs=${1:?usage: $0 TEST_CERT_DIR IN OUT}
in=${2:?usage: $0 TEST_CERT_DIR IN OUT}
out=${3:?usage: $0 TEST_CERT_DIR IN OUT}
args=(sign -h sha256 -n "TOVAK Certificate Installer")
if [ -n "${SIGN_CERT:-}" ]; then
  case "$SIGN_CERT" in
    *.pfx|*.p12) args+=(-pkcs12 "$SIGN_CERT") ;;
    *) args+=(-certs "$SIGN_CERT" -key "${SIGN_KEY:?SIGN_KEY must name the key of SIGN_CERT}") ;;
  esac
  # From a file only this user can read, so that the password never shows in a
  # process list (osslsigncode cannot read it from a pipe).
  if [ -n "${SIGN_PASS:-}" ]; then
    secret=$(mktemp -d)
    trap 'rm -rf "$secret"' EXIT
    (umask 077 && printf '%s' "$SIGN_PASS" >"$secret/pass")
    args+=(-readpass "$secret/pass")
  fi
else
  args+=(-certs "$certs/codesign.pem" -key "$certs/codesign.key")
fi
[ -n "${SIGN_TIMESTAMP_URL:-}" ] && args+=(-ts "$SIGN_TIMESTAMP_URL")
rm -f "$out"
osslsigncode "${args[@]}" -in "$in" -out "$out" >/dev/null
