#!/usr/bin/env bash
# The signed files of the Signatures contract under Windows:
#   make-signed-files.sh OUT_DIR SIGNER_A_DIR SIGNER_B_DIR PROGRAM LIBRARY
# (signer directories as package/make-signing-certificate.sh makes them). OUT_DIR gets
# a.exe and b.exe (PROGRAM signed by A and by B), a.dll (LIBRARY signed by A),
# unsigned.exe, changed.exe (a.exe with one byte of its DOS stub text changed, which
# the signed digest covers) and A.der, B.der (the signers' certificates).
set -euo pipefail
out=${1:?} a=${2:?} b=${3:?} program=${4:?} library=${5:?}
mkdir -p "$out"
sign() {  # CERT_DIR IN OUT
  rm -f "$3"
  osslsigncode sign -h sha256 -certs "$1/codesign.pem" -key "$1/codesign.key" -in "$2" -out "$3" >/dev/null
}
cp "$program" "$out/unsigned.exe"
sign "$a" "$program" "$out/a.exe"
sign "$b" "$program" "$out/b.exe"
sign "$a" "$library" "$out/a.dll"
cp "$a/codesign.der" "$out/A.der"
cp "$b/codesign.der" "$out/B.der"
python3 - "$out/a.exe" "$out/changed.exe" <<'PY'
import sys
data = bytearray(open(sys.argv[1], "rb").read())
at = data.find(b"This program cannot be run in DOS mode")
assert at > 0, "no DOS stub text"
data[at] ^= 0x20  # "this program ..."
open(sys.argv[2], "wb").write(bytes(data))
PY
