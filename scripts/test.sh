#!/usr/bin/env bash
# Runs every test: builds host, host-asan and windows; runs the host unit tests
# plain and under the sanitizers, the Windows-built tests under Wine (headless),
# the source checks and a short run of each fuzz target. Ends with one summary line;
# exits non-zero on any failure.
set -uo pipefail
cd "$(dirname "$0")/.."
root=$PWD
logs=$root/build/logs
mkdir -p "$logs"

scripts/install-deps.sh all || { echo "SUMMARY: dependency installation failed"; exit 1; }

passed=0
failed=0
failures=()

fail() { failed=$((failed + 1)); failures+=("$1"); echo "FAIL: $1"; }

step() {  # step NAME COMMAND... : a build or check step that must succeed
  local name=$1; shift
  local log="$logs/${name//[^A-Za-z0-9_.-]/_}.log"
  if "$@" >"$log" 2>&1; then
    echo "ok:   $name"
  else
    tail -n 30 "$log"
    return 1
  fi
}

count_gtest() {  # count_gtest NAME LOG EXITCODE : adds the program's counts
  local name=$1 log=$2 rc=$3 p f
  p=$(sed -n 's/.*\[  PASSED  \] \([0-9][0-9]*\) test.*/\1/p' "$log" | tail -n 1)
  f=$(sed -n 's/.*\[  FAILED  \] \([0-9][0-9]*\) test.*listed below.*/\1/p' "$log" | tail -n 1)
  [ -z "$f" ] && f=$(grep -c '^\[  FAILED  \] [A-Za-z_]' "$log" || true)
  p=${p:-0}; f=${f:-0}
  passed=$((passed + p))
  if [ "$f" -gt 0 ]; then
    failed=$((failed + f)); failures+=("$name ($f tests)")
    grep '^\[  FAILED  \] [A-Za-z_]' "$log" | sort -u | head -n 20
  elif [ "$rc" -ne 0 ] || [ "$p" -eq 0 ]; then
    fail "$name exited with $rc"; tail -n 30 "$log"
  fi
  echo "      $name: $p passed, $f failed"
}

run_programs() {  # run_programs LABEL BUILD_DIR RUNNER... : every *_tests program of a build
  local label=$1 dir=$2; shift 2
  local prog name log rc
  for prog in "$root/$dir"/tests/*_tests "$root/$dir"/tests/*_tests.exe; do
    [ -f "$prog" ] || continue
    name="$label/$(basename "$prog")"
    log="$logs/${name//\//_}.log"
    (cd "$(dirname "$prog")" && "$@" "$prog") >"$log" 2>&1; rc=$?
    count_gtest "$name" "$log" "$rc"
  done
}

# Every build here, the fuzz targets' too, treats a compiler warning as an error.
export CERTINST_WARNINGS_AS_ERRORS=ON
build() {  # build PRESET
  step "configure-$1" cmake --preset "$1" -DCERTINST_WARNINGS_AS_ERRORS=ON && step "build-$1" cmake --build --preset "$1"
}

# --- source checks ----------------------------------------------------------------
if step "source-checks" scripts/check-sources.sh; then passed=$((passed + 1)); else fail "source checks"; fi

# --- host ---------------------------------------------------------------------------
if build host; then
  run_programs host build/host
else
  fail "host build"
fi

if build host-asan; then
  export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
  run_programs host-asan build/host-asan
else
  fail "host-asan build"
fi

# --- windows under Wine -------------------------------------------------------------
if build windows && step "package-windows" cmake --build --preset windows --target package; then
  if step "windows-imports" scripts/check-imports.sh build/windows; then passed=$((passed + 1)); else fail "windows import table"; fi
  export WINEPREFIX=$root/build/windows/wineprefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  if [ ! -d "$WINEPREFIX" ]; then step "wineboot" wineboot -i || fail "wine prefix creation"; fi
  run_programs windows build/windows wine
  wineserver -k 2>/dev/null || true
  # The real program in fresh Wine prefixes under Xvfb, its boxes answered as a user
  # would; the configuration service and the trace library on the real platform.
  e2e_log=$logs/windows_e2e.log
  e2e_xml=$logs/e2e-junit.xml
  rm -f "$e2e_xml"
  /usr/bin/python3 -m pytest tests/e2e --build-dir "$root/build/windows" --host-build-dir "$root/build/host" \
    -p no:cacheprovider \
    --junitxml="$e2e_xml" --e2e-logs "$logs/e2e" >"$e2e_log" 2>&1; e2e_rc=$?
  # Counts from the JUnit report: passed = tests less failures, errors and skips.
  read -r e2e_pass e2e_fail e2e_skip < <(/usr/bin/python3 - "$e2e_xml" 2>/dev/null <<'EOF' || echo "0 0 0"
import sys, xml.etree.ElementTree as ET
root = ET.parse(sys.argv[1]).getroot()
suites = [root] if root.tag == "testsuite" else list(root.iter("testsuite"))
tests = failed = skipped = 0
for suite in suites:
    tests += int(suite.get("tests", 0))
    skipped += int(suite.get("skipped", 0))
    failed += int(suite.get("failures", 0)) + int(suite.get("errors", 0))
print(tests - failed - skipped, failed, skipped)
EOF
  )
  passed=$((passed + e2e_pass))
  failed=$((failed + e2e_fail))
  grep -E '^(FAILED|ERROR) ' "$e2e_log" | head -n 40
  [ "$e2e_fail" -gt 0 ] && failures+=("windows end-to-end ($e2e_fail tests)")
  if [ "$e2e_rc" -eq 5 ]; then
    fail "windows end-to-end: no test collected"; tail -n 30 "$e2e_log"
  elif [ "$e2e_rc" -ne 0 ] && [ "$e2e_fail" -eq 0 ]; then
    fail "windows end-to-end exited with $e2e_rc"; tail -n 30 "$e2e_log"
  fi
  echo "      windows/e2e: $e2e_pass passed, $e2e_fail failed, $e2e_skip skipped"
else
  fail "windows build"
fi

# --- fuzz smoke runs ----------------------------------------------------------------
if step "fuzz-build" scripts/fuzz.sh build; then
  for target in build/fuzz/*_fuzz; do
    [ -x "$target" ] || continue
    if step "fuzz-$(basename "$target")" scripts/fuzz.sh run "$(basename "$target")" 20; then
      passed=$((passed + 1))
    else
      fail "fuzz $(basename "$target")"
    fi
  done
else
  fail "fuzz build"
fi

echo
[ ${#failures[@]} -gt 0 ] && printf 'failed: %s\n' "${failures[@]}"
echo "SUMMARY: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
