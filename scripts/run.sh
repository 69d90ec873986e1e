#!/usr/bin/env bash
# Builds the host program and runs it against a fresh simulated Windows machine,
# then shows what each certificate store of that machine holds.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh host
cmake --preset host >/dev/null
cmake --build --preset host --target CertificateInstaller simwin-certs >/dev/null
machine=$(mktemp -d "${TMPDIR:-/tmp}/simwin-machine.XXXXXX")
export SIMWIN_MACHINE=$machine
echo "simulated machine: $machine"
rc=0
build/host/installer/CertificateInstaller || rc=$?
echo "program ended with exit code $rc"
echo "(the installation run itself arrives with the next step)"
echo "--- certificate stores ---"
build/host/platform/host/tools/simwin-certs
