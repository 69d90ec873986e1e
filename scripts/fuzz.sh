#!/usr/bin/env bash
# Fuzz targets (libFuzzer, clang-14) for the parsers of outside input.
#   scripts/fuzz.sh build            builds every fuzz/*_fuzz.cpp into build/fuzz/
#   scripts/fuzz.sh run NAME [SECS]  runs one target (default 60 s) on its corpus
# CERTINST_WARNINGS_AS_ERRORS=ON makes compiler warnings errors, as in the CMake builds.
set -euo pipefail
cd "$(dirname "$0")/.."
out=build/fuzz
warnings=(-Wall -Wextra)
if [ "${CERTINST_WARNINGS_AS_ERRORS:-OFF}" = ON ]; then warnings+=(-Werror); fi
case "${1:-}" in
  build)
    mkdir -p "$out"
    for src in fuzz/*_fuzz.cpp; do
      [ -f "$src" ] || continue
      name=$(basename "$src" .cpp)
      extra=()
      case "$name" in
        certfiles_fuzz) extra=(platform/host/HostCertStores.cpp platform/host/CertFiles.cpp platform/host/Machine.cpp
                               platform/host/Names.cpp -lcrypto) ;;
        asn1_fuzz) extra=(-Icompanions/TRUVKAAsn1N003 companions/TRUVKAAsn1N003/src/certificate.cpp
                          companions/TRUVKAAsn1N003/src/exports.cpp companions/TRUVKAAsn1N003/src/decode_openssl.cpp
                          -lcrypto)
                   # Seeds: the reader's test certificates and the package's demo certificates.
                   seeds=$out/seeds/$name
                   rm -rf "$seeds" "$out/seeds/package"
                   package/make-demo-certificates.sh "$out/seeds/package"
                   python3 companions/TRUVKAAsn1N003/tests/make_fixtures.py "$seeds" "$out"/seeds/package/*/*.der
                   rm -f "$seeds"/*.expected "$seeds"/cases.txt
                   # An input is two buffer sizes (text, key bytes / 4), then the DER bytes.
                   for der in "$seeds"/*.der; do
                     { printf '\x40\x80'; cat "$der"; } >"${der%.der}.large"
                     { printf '\x03\x01'; cat "$der"; } >"${der%.der}.small"
                     rm "$der"
                   done ;;
      esac
      clang++-14 -std=c++17 -O1 -g -fsanitize=fuzzer,address,undefined "${warnings[@]}" \
        -Itext/include -Iplatform/include -Iplatform/host/include \
        "$src" text/src/*.cpp platform/common/*.cpp platform/host/RegFile.cpp "${extra[@]}" -o "$out/$name"
    done ;;
  run)
    name=$2; secs=${3:-60}
    mkdir -p "$out/corpus/$name"
    seeds=(); [ -d "fuzz/corpus/$name" ] && seeds=("fuzz/corpus/$name")
    [ -d "$out/seeds/$name" ] && seeds+=("$out/seeds/$name")
    "$out/$name" -max_total_time="$secs" -print_final_stats=1 "$out/corpus/$name" "${seeds[@]}" ;;
  *) echo "usage: $0 build | run NAME [SECONDS]" >&2; exit 2 ;;
esac
