#!/usr/bin/env bash
# The programs run elevated from a download folder: at link time they may import only
# DLLs that Windows always takes from the system directory. Everything else is
# loaded from System32 at run time. The same holds for the companion libraries they
# load (and their test variants): they run inside that process.
set -uo pipefail
dir=${1:-build/windows}
allowed='^(kernel32|user32|advapi32|shell32|ole32|oleaut32|gdi32|msvcrt|ntdll)\.dll$'
status=0
# The built programs (installer and support tool), the stripped ones of the
# package, the companion libraries.
for exe in "$dir"/installer/*.exe "$dir"/CertificateSupport/*.exe "$dir"/package/CertificateInstaller/*.exe \
           "$dir"/companions/*.dll "$dir"/companions/variants/*/*.dll; do
  [ -f "$exe" ] || continue
  dlls=$(x86_64-w64-mingw32-objdump -p "$exe" | sed -n 's/^\s*DLL Name: //p' | tr 'A-Z' 'a-z')
  echo "${exe#"$dir"/}: $(echo $dlls)"
  for d in $dlls; do
    if ! [[ $d =~ $allowed ]]; then echo "  not allowed at link time: $d"; status=1; fi
  done
done
exit $status
