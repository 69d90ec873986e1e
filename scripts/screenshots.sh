#!/usr/bin/env bash
# Takes the README's pictures of the question and the closing box (English and
# German) from the real program under Wine on a private X screen: docs/*.png.
# Needs a Windows build with its package folder and the e2e helper programs:
#   cmake --preset windows && cmake --build --preset windows --target package_folder e2e_answer_box e2e_probe
# Usage: scripts/screenshots.sh [--build-dir DIR] [--out DIR]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh" windows
export WINEDEBUG=${WINEDEBUG:--all}
exec /usr/bin/python3 "$root/scripts/screenshots.py" "$@"
