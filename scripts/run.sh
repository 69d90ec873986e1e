#!/usr/bin/env bash
# The program's main job on this machine: builds the host program with its demo
# package, runs it against a fresh simulated Windows machine (answer the question
# at the terminal), then shows what landed in which certificate store.
#   scripts/run.sh              elevated run when you are root, else a limited one
#   SIMWIN_ELEVATED=0 scripts/run.sh   a limited run (current user's stores)
#   SIMWIN_LANGID=0x0407 scripts/run.sh   a German system
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh host
cmake --preset host >/dev/null
cmake --build --preset host --target package_folder simwin-certs >/dev/null
package=build/host/package/CertificateInstaller
machine=$(mktemp -d "${TMPDIR:-/tmp}/simwin-machine.XXXXXX")
export SIMWIN_MACHINE=$machine
echo "package:           $package"
echo "simulated machine: $machine"
echo
rc=0
"$package/CertificateInstaller" || rc=$?
echo
echo "program ended with exit code $rc"
echo "--- certificate stores of the simulated machine ---"
build/host/platform/host/tools/simwin-certs
