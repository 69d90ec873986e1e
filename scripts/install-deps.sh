#!/usr/bin/env bash
# Installs the Debian packages the builds and tests need, only those that are missing.
# Usage: scripts/install-deps.sh [host|windows|all]
set -euo pipefail
what=${1:-all}
host_pkgs=(build-essential cmake g++ clang-14 libclang-rt-14-dev googletest libgtest-dev libbenchmark-dev libssl-dev libpcsclite-dev pcscd pkg-config openssl python3)
win_pkgs=(g++-mingw-w64-x86-64-posix wine wine64 xvfb xauth python3-pytest openssl osslsigncode)
case "$what" in
  host) want=("${host_pkgs[@]}") ;;
  windows) want=("${win_pkgs[@]}") ;;
  all) want=("${host_pkgs[@]}" "${win_pkgs[@]}") ;;
  *) echo "usage: $0 [host|windows|all]" >&2; exit 2 ;;
esac
missing=()
for p in "${want[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
echo "installing: ${missing[*]}" >&2
sudo_cmd=()
[ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
