#!/usr/bin/env bash
# Keeps the platform boundary: only platform/ may include <windows.h> or POSIX
# headers, and no code outside platform/ branches on the target platform.
# Not part of the program and therefore outside the rule: companions/ (separately
# installed libraries with their own OS files), tests/e2e/tools/ (Windows
# helper programs of the end-to-end runs) and tests/winscard/ (the scripted
# winscard.dll that stands in for the system's in the Wine test prefixes).
set -uo pipefail
cd "$(dirname "$0")/.."
posix='unistd|fcntl|dlfcn|pthread|dirent|signal|sys/[a-z_]+|termios|pwd|grp|spawn|poll|errno'
bad=$(git ls-files -co --exclude-standard -- '*.cpp' '*.h' '*.hpp' '*.cc' | grep -vE '^(platform|build|companions|tests/e2e/tools|tests/winscard)/' |
  xargs -r grep -nE "#\s*include\s*<((windows|winbase|wincrypt|winscard|shlobj|dbghelp)\.h|($posix)\.h)>|#\s*if(def|ndef)?\s.*_WIN32|defined\s*\(\s*_WIN32" || true)
if [ -n "$bad" ]; then
  echo "platform code outside platform/:"; echo "$bad"; exit 1
fi
echo "platform boundary kept"
