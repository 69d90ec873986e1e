#!/usr/bin/env bash
# End-to-end run of the configuration directory service and the trace library
# binding under Wine: cdb_probe.exe (and, for one scenario, the installer) in a
# fresh prefix of their own, the product key imported from the .reg files in
# fixtures/, the diagnostic files and trace logs read back from the prefix.
#
#   tests/e2e/configdb.sh BUILD_DIR [SCENARIO...]
#
# BUILD_DIR is the Windows build (build/windows). Without SCENARIO every scenario
# runs. Prints "E2E PASS name" or "E2E FAIL name: reason" per scenario, then
# "E2E SUMMARY n passed, m failed"; exits non-zero on any failure. Only
# package-trace needs an X server, and starts a private Xvfb for itself.
# Details: BUILD_DIR/e2e-configdb/logs/.
#
# Overridable: E2E_TOOLS_DIR (helpers, default BUILD_DIR/tests/e2e), E2E_PROBE
# (default BUILD_DIR/tests/cdb_probe.exe), E2E_TRACE_LIBRARY (default
# BUILD_DIR/companions/TkUmTraceSystem001.dll), E2E_PACKAGE_DIR (default
# BUILD_DIR/package/CertificateInstaller), E2E_CONFIGDB_WORK_DIR (default
# BUILD_DIR/e2e-configdb).
set -uo pipefail

if [ $# -lt 1 ] || [ ! -d "$1" ]; then
  echo "usage: $0 BUILD_DIR [SCENARIO...]" >&2
  exit 2
fi
build_dir=$(cd "$1" && pwd)
shift
selected=("$@")
here=$(cd "$(dirname "$0")" && pwd)
fixtures=$here/fixtures
tools=${E2E_TOOLS_DIR:-$build_dir/tests/e2e}
probe_exe=${E2E_PROBE:-$build_dir/tests/cdb_probe.exe}
trace_lib=${E2E_TRACE_LIBRARY:-$build_dir/companions/TkUmTraceSystem001.dll}
package_dir=${E2E_PACKAGE_DIR:-$build_dir/package/CertificateInstaller}
work=${E2E_CONFIGDB_WORK_DIR:-$build_dir/e2e-configdb}
mkdir -p "$work"
work=$(cd "$work" && pwd)

# shellcheck source=tests/e2e/wine-common.sh
. "$here/wine-common.sh"
readonly product_key='HKLM\SOFTWARE\TOVAK WeXo Compact'
readonly lib_name=TkUmTraceSystem001
# Folders named in the fixtures; the runner lays them out in the prefix.
readonly diag_dir='C:\Tovak\Diagnose'
readonly alt_log_dir='C:\Tovak\Protokolle'
readonly missing_log_dir='C:\Tovak\Fehlt'
readonly prog_dir='C:\Programme\TOVAK\WeXo Compact'
readonly removed_prog_dir='C:\Programme\TOVAK\Entfernt'

# Line of ConfigDB_Intern.txt and of the other diagnostic files: local date and
# time, process and thread id; the rest depends on the file.
readonly stamp_re='[0-3][0-9]\.[01][0-9]\.[0-9]{4} [0-2][0-9]:[0-5][0-9]:[0-5][0-9]\.[0-9]{3} \[[0-9]+\] \[[0-9]+\] '
readonly intern_re="^${stamp_re}(INFO|ERROR) - .+\$"
readonly timeout_note='-----> _InternTrace: Timeout bei WaitForSingleObject, eigentliche Trace-Zeile folgt:'
# Line of the trace library's log (CR LF on Windows).
readonly lib_re=$'^[0-9]{4}-[01][0-9]-[0-3][0-9] [0-2][0-9]:[0-5][0-9]:[0-5][0-9]\\.[0-9]{3} \\[pid [0-9]+ tid [0-9]+\\] L[0-9]+ [^ ]+: .*\r$'

# ------------------------------------------------------------------------------------
# Wine prefix and X server

# The host path of a C: path inside the prefix.
hostpath() { local p=${1#[Cc]:}; p=${p//\\//}; printf '%s/drive_c%s' "$WINEPREFIX" "${p%/}"; }

reason=
failures=0
fail() {
  echo "FAIL: $1" >>"$slog"
  [ -z "$reason" ] && reason=$1
  failures=$((failures + 1))
}

# A file's or a text's first line for a failure message, unprintable bytes as '?'.
one_line() { head -n 1 | tr -d '\n' | LC_ALL=C tr -c '[:print:]' '?' | cut -c 1-200; }

lines_of() { if [ -f "$1" ]; then wc -l <"$1"; else echo 0; fi; }  # lines_of FILE: 0 when missing

wine_quiet() { timeout 60 env LC_ALL=$tool_locale LANG=$tool_locale wine "$@" >>"$slog" 2>&1; }

setup_wine() {
  export WINEPREFIX=$work/prefix
  # A server left over from an interrupted run would keep the old prefix alive.
  [ -d "$WINEPREFIX" ] && { timeout 30 wineserver -k >/dev/null 2>&1; timeout 30 wineserver -w >/dev/null 2>&1; }
  rm -rf "$work/prefix" "$work/run" "$work/logs"
  mkdir -p "$work/prefix" "$work/run" "$work/logs"
  slog=$work/logs/setup.log
  export WINEDEBUG=-all WINEARCH=win64 WINEDLLOVERRIDES=$base_overrides
  # Console programs only, until package-trace brings its own screen.
  unset DISPLAY WAYLAND_DISPLAY WINESERVER WINELOADER E2E_MARKER_DIR
  echo "WINEPREFIX=$WINEPREFIX" >>"$slog"
  timeout 180 env LC_ALL=$tool_locale LANG=$tool_locale wineboot -i >>"$slog" 2>&1 ||
    { setup_problem="wineboot failed (see $slog)"; return 1; }
  # The user's folders as Wine itself names them, to hold the service's answers against.
  local vars
  vars=$(timeout 60 env LC_ALL=$tool_locale wine cmd /c 'echo %USERPROFILE%^|%APPDATA%^|%ProgramData%' 2>>"$slog" | tr -d '\r')
  IFS='|' read -r user_profile roaming program_data <<<"$vars"
  echo "profile=$user_profile roaming=$roaming programdata=$program_data" >>"$slog"
  if [ -z "$user_profile" ] || [ -z "$roaming" ] || [ -z "$program_data" ] || [ ! -d "$(hostpath "$user_profile")" ]; then
    setup_problem="could not read the user's folders from the prefix (got '$vars')"
    return 1
  fi
  local_low="$user_profile\\AppData\\LocalLow"
  exp_log="$local_low\\Tovak\\Log\\WeXo\\"
  exp_data="$program_data\\Tovak\\Daten\\Z3310804\\Data\\"
  exp_userkonfig="$roaming\\Tovak\\Konfig\\WeXoCompact\\"
}

start_xvfb() {
  [ -n "$xvfb_pid" ] && return 0
  start_xvfb_display || { fail "Xvfb did not start (see $work/logs/xvfb.log)"; return 1; }
  # Processes started so far knew no display (the desktop process among them):
  # the next ones start over with it.
  timeout 30 wineserver -k >/dev/null 2>&1
  timeout 30 wineserver -w >/dev/null 2>&1
  echo "DISPLAY=$DISPLAY" >>"$slog"
}

# ------------------------------------------------------------------------------------
# Registry and folders

# The product key goes between scenarios: each starts from an unconfigured machine.
clear_key() {
  timeout 60 wine reg delete "$product_key" /f /reg:32 >>"$slog" 2>&1
  if timeout 60 wine reg query "$product_key" /reg:32 >>"$slog" 2>&1; then
    fail "the product key is still there after reg delete"
    return 1
  fi
}

# import_fixture NAME: fixtures/NAME.reg into the 32-bit view, where the service reads.
import_fixture() {
  local file=$fixtures/$1.reg
  [ -f "$file" ] || { fail "fixture missing: $file"; return 1; }
  wine_quiet reg import "$(winpath "$file")" /reg:32 || { fail "reg import of $1.reg failed"; return 1; }
  wine_quiet reg query "$product_key" /reg:32 || { fail "$1.reg did not reach the 32-bit registry view"; return 1; }
}

# fresh_dir C:\PATH: an empty folder in the prefix
fresh_dir() {
  local p
  p=$(hostpath "$1")
  rm -rf "$p"
  mkdir -p "$p"
}

# The folders the service creates by itself, so that their creation shows.
forget_created_dirs() {
  rm -rf "$(hostpath "$local_low")/Tovak" "$(hostpath "$roaming")/Tovak" "$(hostpath "$program_data")/Tovak"
}

# app_dir NAME [lib|LIBFILE] [LEVEL]: a folder under the scenario with a copy of the
# probe, optionally the trace library (or the given file under its name) and its
# ini; prints the folder.
app_dir() {
  local d=$dir/$1 lib=${2:-} level=${3:-}
  mkdir -p "$d"
  cp "$probe_exe" "$d/cdb_probe.exe"
  if [ -n "$lib" ]; then
    [ "$lib" = lib ] && lib=$trace_lib
    cp "$lib" "$d/$lib_name.dll"
    [ -n "$level" ] && write_ini "$d" "$level"
  fi
  printf '%s' "$d"
}

write_ini() {  # write_ini DIR LEVEL
  printf '[Trace]\r\nLevel=%s\r\n' "$2" >"$1/$lib_name.ini"
}

# ------------------------------------------------------------------------------------
# Running the probe

# probe EXE ARGS...: the probe's output without CR on stdout; exit code the probe's.
# The working folder is the scenario's, never the program's own.
probe() {
  local exe=$1
  shift
  echo "$(date +%T.%3N) $exe $*" >>"$slog"
  (cd "$dir" && exec timeout 60 env LC_ALL=$tool_locale LANG=$tool_locale wine "$exe" "$@") 2>>"$slog" | tr -d '\r'
}

value() { sed -n "s/^$1=//p" <<<"$2"; }  # value KEY OUTPUT

expect_rc() {  # expect_rc WHAT GOT WANTED
  [ "$2" = "$3" ] || fail "$1: exit code $2, expected $3"
}

expect_eq() {  # expect_eq WHAT GOT WANTED
  [ "$2" = "$3" ] || fail "$1 is '$2', expected '$3'"
}

expect_dir() {  # expect_dir C:\PATH\ : exists as a folder in the prefix
  [ -d "$(hostpath "$1")" ] || fail "folder $1 does not exist in the prefix"
}

today_dates() { printf '%s|%s' "$run_date" "$(date +%d.%m.%Y)"; }

# Lines of FILE not matching the extended regex RE (bytes, not characters).
not_matching() { LC_ALL=C grep -Eav -- "$2" "$1"; }

count() { LC_ALL=C grep -Fac -- "$2" "$1"; }  # count FILE TEXT: lines holding TEXT

# Every line of a diagnostic FILE in its format; WHAT names it in messages.
expect_intern_format() {
  local file=$1 what=$2 bad n
  bad=$(not_matching "$file" "$intern_re")
  if [ -n "$bad" ]; then
    n=$(printf '%s\n' "$bad" | wc -l)
    fail "$n line(s) of $what not in the line format, first: '$(one_line <<<"$bad")'"
  fi
  [ -z "$(tail -c 1 "$file")" ] || fail "$what does not end with a line break"
  local dates
  dates=$(LC_ALL=C sed -nE 's/^([0-9]{2}\.[0-9]{2}\.[0-9]{4}) .*/\1/p' "$file" | sort -u | LC_ALL=C grep -Evx "$(today_dates)")
  [ -z "$dates" ] || fail "$what has lines dated $(one_line <<<"$dates"), not today"
}

# ------------------------------------------------------------------------------------
# Scenarios

check_inputs() {
  [ -f "$probe_exe" ] || { fail "probe not built: $probe_exe"; return 1; }
}

# 1. Nothing registered: default folders under the user's and the machine's known
#    folders, created; no diagnostic file, also not when the switches hold other
#    values than "ein".
scenario_switches_off() {
  check_inputs || return
  local app out rc name p found
  app=$(app_dir bin)
  fresh_dir "$diag_dir"
  forget_created_dirs
  clear_key || return
  out=$(probe "$app/cdb_probe.exe" dirs Z3310804); rc=$?
  expect_rc "dirs" "$rc" 0
  printf '%s\n' "$out" >"$dir/dirs.txt"
  expect_eq "prog" "$(value prog "$out")" "$(winpath "$app")\\"
  expect_eq "data" "$(value data "$out")" "$exp_data"
  expect_eq "konfig (no configuration folder anywhere: the program's)" "$(value konfig "$out")" "$(winpath "$app")\\"
  expect_eq "log" "$(value log "$out")" "$exp_log"
  expect_eq "userkonfig" "$(value userkonfig "$out")" "$exp_userkonfig"
  for name in data log userkonfig; do
    p=$(value "$name" "$out")
    [ -n "$p" ] && expect_dir "$p"
  done
  found=$(find "$WINEPREFIX/drive_c" "$dir" \( -name 'ConfigDB_*.txt' -o -name '*_TracingDirs.txt' \) 2>/dev/null)
  [ -z "$found" ] || fail "diagnostic file written without a product key: $(one_line <<<"$found")"

  # Folders and switches registered, no switch on: the same answers, still no file.
  import_fixture switches-off || return
  local out2
  out2=$(probe "$app/cdb_probe.exe" dirs Z3310804); rc=$?
  expect_rc "dirs with the switches off" "$rc" 0
  [ "$out2" = "$out" ] || fail "switches that are off changed the answers: $(diff <(echo "$out") <(echo "$out2") | LC_ALL=C grep -a '^>' | one_line)"
  out2=$(probe "$app/cdb_probe.exe" logdir Z3310804 2); rc=$?
  expect_rc "logdir with the switches off" "$rc" 0
  found=$(find "$(hostpath "$diag_dir")" -type f)
  [ -z "$found" ] || fail "a switch not set to 'ein' still wrote $(one_line <<<"$found")"
}

# 2. The internal trace, switched on with "EIN", its folder without a backslash.
scenario_intern_trace() {
  check_inputs || return
  local app out rc os file log
  app=$(app_dir bin)
  fresh_dir "$diag_dir"
  clear_key || return
  out=$(probe "$app/cdb_probe.exe" os); rc=$?
  expect_rc "os" "$rc" 0
  os=$(value os "$out")
  import_fixture intern-trace || return
  out=$(probe "$app/cdb_probe.exe" dirs Z3310804); rc=$?
  expect_rc "dirs" "$rc" 0
  log=$(value log "$out")
  file=$(hostpath "$diag_dir")/ConfigDB_Intern.txt
  if [ ! -f "$file" ]; then
    fail "no ConfigDB_Intern.txt in $diag_dir (C:\\Tovak holds: $(find "$(dirname "$(hostpath "$diag_dir")")" -type f -printf '%P ' ))"
    return
  fi
  cp "$file" "$dir/"
  # Also nothing beside the folder (a name glued to it without the backslash).
  local others
  others=$(find "$(dirname "$(hostpath "$diag_dir")")" -maxdepth 2 -type f ! -name ConfigDB_Intern.txt | sed "s|$WINEPREFIX/drive_c/||")
  [ -z "$others" ] || fail "other files than the internal trace: $(one_line <<<"$others")"
  expect_intern_format "$file" ConfigDB_Intern.txt
  local pids
  pids=$(LC_ALL=C sed -nE 's/.*[0-9]{3} \[([0-9]+)\] \[[0-9]+\] (INFO|ERROR) - .*/\1/p' "$file" | sort -u | wc -l)
  [ "$pids" = 1 ] || fail "one process wrote lines with $pids different process ids"
  if [ -z "$os" ] || [ "$(count "$file" "INFO - CDB_GetOsVersion: \"$os\" (")" -lt 1 ]; then
    fail "no INFO line 'CDB_GetOsVersion: \"$os\" (...)'"
  fi
  [ "$(count "$file" "INFO - CDB_GetLogDir: LogPfad <Z3310804> = \"$log\"")" -ge 1 ] ||
    fail "no INFO line 'CDB_GetLogDir: LogPfad <Z3310804> = \"$log\"'"
  # Windows-1252, one byte per umlaut: "über" as FC 62 65 72.
  [ "$(count "$file" $'\xfcber Registry ermittelt.')" -ge 1 ] || fail "no 'über Registry ermittelt.' with the byte FC"
  [ "$(count "$file" $'\xc3\xbc')" = 0 ] || fail "umlauts written as UTF-8"
}

# 3. The product's folders once per process start, five lines each time.
scenario_dirs_dump() {
  check_inputs || return
  local app out rc file expected got
  app=$(app_dir bin)
  fresh_dir "$diag_dir"
  clear_key || return
  import_fixture dirs-dump || return
  out=$(probe "$app/cdb_probe.exe" dirs Z3310804); rc=$?
  expect_rc "dirs" "$rc" 0
  file=$(hostpath "$diag_dir")/Z3310804_TracingDirs.txt
  [ -f "$file" ] || { fail "no Z3310804_TracingDirs.txt in $diag_dir"; return; }
  cp "$file" "$dir/after-first.txt"
  expected=$(printf 'Programm <%s>\nDaten <%s>\nKonfig <%s>\nLog <%s>\nKonfig Benutzer <%s>' \
    "$(value prog "$out")" "$(value data "$out")" "$(value konfig "$out")" "$(value log "$out")" \
    "$(value userkonfig "$out")")
  dump_lines() { LC_ALL=C sed -E "s/^${stamp_re}//" "$file"; }
  got=$(dump_lines)
  [ "$got" = "$expected" ] ||
    fail "first start: dump differs from the answers: $(diff <(echo "$expected") <(echo "$got") | LC_ALL=C grep -a '^[<>]' | tr '\n' ' ' | one_line)"
  local bad
  bad=$(not_matching "$file" "^${stamp_re}(Programm|Daten|Konfig|Log|Konfig Benutzer) <.*>\$")
  [ -z "$bad" ] || fail "dump line not in the format: '$(one_line <<<"$bad")'"
  # A second process, asking only the log folder three times: five lines more, no more.
  out=$(probe "$app/cdb_probe.exe" logdir Z3310804 3); rc=$?
  expect_rc "logdir" "$rc" 0
  cp "$file" "$dir/after-second.txt"
  got=$(dump_lines)
  [ "$got" = "$expected"$'\n'"$expected" ] ||
    fail "after the second start: $(wc -l <"$file") lines, expected the same five twice"
  local others
  others=$(find "$(hostpath "$diag_dir")" -type f ! -name Z3310804_TracingDirs.txt)
  [ -z "$others" ] || fail "switches that are off wrote $(one_line <<<"$others")"
}

# 4. One line per directory query of any component.
scenario_lib_dirs() {
  check_inputs || return
  local app out rc file lines log
  app=$(app_dir bin)
  fresh_dir "$diag_dir"
  clear_key || return
  import_fixture lib-dirs || return
  out=$(probe "$app/cdb_probe.exe" logdir Z3310805 2); rc=$?
  expect_rc "logdir Z3310805" "$rc" 0
  file=$(hostpath "$diag_dir")/ConfigDB_Lib_Dirs.txt
  [ -f "$file" ] || { fail "no ConfigDB_Lib_Dirs.txt in $diag_dir"; return; }
  lines=$(wc -l <"$file")
  [ "$lines" = 2 ] || fail "two queries of Z3310805 left $lines lines"
  [ "$(count "$file" "] Z3310805 Log <$exp_log>")" = 2 ] || fail "no two lines 'Z3310805 Log <$exp_log>'"
  out=$(probe "$app/cdb_probe.exe" logdir Z3310804 7); rc=$?
  expect_rc "logdir Z3310804" "$rc" 0
  log=$(value log "$out")
  cp "$file" "$dir/"
  lines=$(wc -l <"$file")
  [ "$lines" = 9 ] || fail "seven more queries made it $lines lines, expected 9"
  local added
  added=$(tail -n +3 "$file" | LC_ALL=C sed -E "s/^${stamp_re}//" | LC_ALL=C grep -Fxc "Z3310804 Log <$log>")
  [ "$added" = 7 ] || fail "$added lines 'Z3310804 Log <$log>' added, expected 7"
  local others
  others=$(find "$(hostpath "$diag_dir")" -type f ! -name ConfigDB_Lib_Dirs.txt)
  [ -z "$others" ] || fail "switches that are off wrote $(one_line <<<"$others")"
}

# 5. Another log folder for the product alone, taken only when it exists.
scenario_alt_logdir() {
  check_inputs || return
  local app out rc
  app=$(app_dir bin)
  fresh_dir "$alt_log_dir"
  rm -rf "$(hostpath "$missing_log_dir")"
  clear_key || return
  import_fixture alt-logdir || return
  out=$(probe "$app/cdb_probe.exe" logdir Z3310804 1); rc=$?
  expect_rc "logdir Z3310804" "$rc" 0
  expect_eq "log of Z3310804" "$(value log "$out")" "$alt_log_dir\\"
  out=$(probe "$app/cdb_probe.exe" logdir Z3310805 1); rc=$?
  expect_rc "logdir Z3310805" "$rc" 0
  expect_eq "log of Z3310805" "$(value log "$out")" "$exp_log"
  clear_key || return
  import_fixture alt-logdir-missing || return
  out=$(probe "$app/cdb_probe.exe" logdir Z3310804 1); rc=$?
  expect_rc "logdir Z3310804, folder missing" "$rc" 0
  expect_eq "log of Z3310804 with a missing folder registered" "$(value log "$out")" "$exp_log"
  [ -e "$(hostpath "$missing_log_dir")" ] && fail "the registered, missing log folder was created"
}

# 6. Directory creation: every missing level; a file in the way stops it.
scenario_mkdir() {
  check_inputs || return
  local app rc root
  app=$(app_dir bin)
  root=$(hostpath 'C:\e2e')
  rm -rf "$root"
  probe "$app/cdb_probe.exe" mkdir 'C:\e2e\a\b\c' >/dev/null; rc=$?
  expect_rc 'mkdir C:\e2e\a\b\c' "$rc" 0
  [ -d "$root/a/b/c" ] || fail 'C:\e2e\a\b\c not created'
  probe "$app/cdb_probe.exe" mkdir 'C:\e2e\a\b\c' >/dev/null; rc=$?
  expect_rc 'mkdir of an existing folder' "$rc" 0
  probe "$app/cdb_probe.exe" mkdir "C:\\e2e\\t\\u\\" >/dev/null; rc=$?
  expect_rc 'mkdir C:\e2e\t\u\ (trailing backslash)' "$rc" 0
  [ -d "$root/t/u" ] || fail 'C:\e2e\t\u not created'
  mkdir -p "$root/x"
  printf 'kein Verzeichnis\r\n' >"$root/x/b"
  probe "$app/cdb_probe.exe" mkdir 'C:\e2e\x\b\c' >/dev/null; rc=$?
  expect_rc 'mkdir C:\e2e\x\b\c with a file C:\e2e\x\b' "$rc" 1
  if [ ! -f "$root/x/b" ] || [ "$(cat "$root/x/b")" != $'kein Verzeichnis\r' ]; then
    fail 'the file C:\e2e\x\b was changed'
  fi
  [ -e "$root/x/b/c" ] && fail 'something was created below the file C:\e2e\x\b'
  find "$root" >"$dir/tree.txt"
}

# 7. Four processes appending to the internal trace at once: whole lines only,
#    none lost.
scenario_concurrent_append() {
  check_inputs || return
  local app rc file solo i pids=() queries=150 procs=4 total
  app=$(app_dir bin)
  fresh_dir "$diag_dir"
  clear_key || return
  import_fixture intern-trace || return
  file=$(hostpath "$diag_dir")/ConfigDB_Intern.txt
  # One process alone first: how many lines a run of it writes.
  probe "$app/cdb_probe.exe" logdir Z3310804 "$queries" >/dev/null; rc=$?
  expect_rc "single logdir run" "$rc" 0
  [ -f "$file" ] || { fail "no ConfigDB_Intern.txt"; return; }
  solo=$(wc -l <"$file")
  mv "$file" "$dir/solo.txt"
  [ "$(count "$dir/solo.txt" 'CDB_GetLogDir: LogPfad <Z3310804>')" = "$queries" ] ||
    fail "a single run of $queries queries wrote $(count "$dir/solo.txt" 'CDB_GetLogDir: LogPfad <Z3310804>') LogPfad lines"

  for ((i = 0; i < procs; i++)); do
    (cd "$dir" && exec timeout 120 env LC_ALL=$tool_locale wine "$app/cdb_probe.exe" logdir Z3310804 "$queries") \
      >"$dir/out$i.txt" 2>>"$slog" &
    pids+=($!)
  done
  for i in "${!pids[@]}"; do
    wait "${pids[$i]}"; rc=$?
    expect_rc "concurrent logdir run $i" "$rc" 0
  done
  [ -f "$file" ] || { fail "no ConfigDB_Intern.txt after the concurrent runs"; return; }
  cp "$file" "$dir/concurrent.txt"
  local bad n
  bad=$(not_matching "$file" "^($timeout_note)?${stamp_re}(INFO|ERROR) - .+\$")
  if [ -n "$bad" ]; then
    n=$(printf '%s\n' "$bad" | wc -l)
    fail "$n line(s) torn or not in the format, first: '$(one_line <<<"$bad")'"
  fi
  [ -z "$(tail -c 1 "$file")" ] || fail "the file does not end with a line break"
  n=$(count "$file" 'CDB_GetLogDir: LogPfad <Z3310804>')
  [ "$n" = $((procs * queries)) ] || fail "$n lines 'CDB_GetLogDir: LogPfad <Z3310804>', expected $((procs * queries))"
  # Per process: each of them got all its lines in.
  local per
  per=$(LC_ALL=C sed -nE 's/.*[0-9]{3} \[([0-9]+)\] \[[0-9]+\] INFO - CDB_GetLogDir: LogPfad <Z3310804>.*/\1/p' "$file" |
    sort | uniq -c | awk -v q="$queries" '$1 != q { printf "pid %s: %s; ", $2, $1 }')
  [ -z "$per" ] || fail "LogPfad lines per process differ from $queries: $per"
  total=$(wc -l <"$file")
  [ "$total" = $((procs * solo)) ] ||
    fail "$total lines from $procs processes, expected $((procs * solo)) ($solo per process alone): lines lost"
  echo "solo $solo lines, concurrent $total lines, timeout notes $(count "$file" "$timeout_note")" >>"$slog"
}

# expect_trace_block LOG SKIP N: after the first SKIP lines, LOG holds exactly the
# lines of one "cdb_probe trace N" at level 16, from one process.
expect_trace_block() {
  local log=$1 skip=$2 n=$3 expected got i pids
  [ -f "$log" ] || { fail "no trace log $(basename "$log") beside the library"; return; }
  expected="L8 WeXo.Cert.Export: ---> Beginn: cdb_probe::trace (1) tests\\probe\\cdb_probe"
  for ((i = 1; i <= n; i++)); do
    expected+=$'\n'"L2 WeXo.Cert.Export: Probezeile $i von $n: "$'\xe4\xf6\xfc'
  done
  expected+=$'\n'"L8 WeXo.Cert.Export: <--- Ende: cdb_probe::trace (# msec)"
  got=$(tail -n +$((skip + 1)) "$log" | LC_ALL=C sed -E 's/^[^[]*\[pid [0-9]+ tid [0-9]+\] //; s/\r$//; s/\(([0-9]+) msec\)$/(# msec)/')
  if [ "$got" != "$expected" ]; then
    fail "trace log lines differ: $(diff <(echo "$expected") <(echo "$got") | LC_ALL=C grep -a '^[<>]' | tr '\n' ' ' | one_line)"
  fi
  local bad
  bad=$(tail -n +$((skip + 1)) "$log" | LC_ALL=C grep -Eav -- "$lib_re")
  [ -z "$bad" ] || fail "trace log line not in the library's format: '$(one_line <<<"$bad")'"
  pids=$(tail -n +$((skip + 1)) "$log" | LC_ALL=C sed -nE 's/.*\[pid ([0-9]+) tid.*/\1/p' | sort -u | wc -l)
  [ "$pids" = 1 ] || fail "lines of one run carry $pids process ids"
}

check_lib_inputs() {
  check_inputs || return 1
  [ -f "$trace_lib" ] || { fail "trace library not built: $trace_lib"; return 1; }
}

# 8. The library beside the program, nothing registered.
scenario_tracelib_beside_exe() {
  check_lib_inputs || return
  local app rc log
  clear_key || return
  app=$(app_dir app lib 16)
  log=$app/$lib_name.log
  probe "$app/cdb_probe.exe" trace 5 >/dev/null; rc=$?
  expect_rc "trace 5" "$rc" 0
  expect_trace_block "$log" 0 5
  [ -f "$log" ] && cp "$log" "$dir/level16.log"
  # At the default level 4 the method's entry and exit (level 8) stay out.
  write_ini "$app" 4
  local before
  before=$(lines_of "$log")
  probe "$app/cdb_probe.exe" trace 2 >/dev/null; rc=$?
  expect_rc "trace 2 at level 4" "$rc" 0
  local got
  got=$(tail -n +$((before + 1)) "$log" 2>/dev/null | LC_ALL=C sed -E 's/^[^[]*\[pid [0-9]+ tid [0-9]+\] //; s/\r$//')
  [ "$got" = "L2 WeXo.Cert.Export: Probezeile 1 von 2: "$'\xe4\xf6\xfc\n'"L2 WeXo.Cert.Export: Probezeile 2 von 2: "$'\xe4\xf6\xfc' ] ||
    fail "at level 4 the run added: '$(tr '\n' '|' <<<"$got" | one_line)'"
  [ -n "$(find "$dir" "$work/prefix/drive_c" -name "$lib_name.log" ! -path "$log")" ] &&
    fail "a trace log was written elsewhere than beside the library"
}

# 9. The library in the registered program folder, not beside the program; that
#    one wins over one beside the program; a registered folder that is gone does not.
scenario_tracelib_registered_dir() {
  check_lib_inputs || return
  local app rc regdir log out
  clear_key || return
  regdir=$(hostpath "$prog_dir")
  rm -rf "$(hostpath 'C:\Programme')"
  mkdir -p "$regdir"
  cp "$trace_lib" "$regdir/$lib_name.dll"
  write_ini "$regdir" 16
  log=$regdir/$lib_name.log
  app=$(app_dir app)
  import_fixture progkey || return
  out=$(probe "$app/cdb_probe.exe" dirs Z3310804); rc=$?
  expect_rc "dirs" "$rc" 0
  expect_eq "prog with ProgKey" "$(value prog "$out")" "$prog_dir\\"
  probe "$app/cdb_probe.exe" trace 3 >/dev/null; rc=$?
  expect_rc "trace 3, library in the program folder" "$rc" 0
  expect_trace_block "$log" 0 3
  [ -f "$log" ] && cp "$log" "$dir/registered.log"

  # A library beside the program as well: the registered one is still taken.
  cp "$trace_lib" "$app/$lib_name.dll"
  write_ini "$app" 16
  local before
  before=$(lines_of "$log")
  probe "$app/cdb_probe.exe" trace 1 >/dev/null; rc=$?
  expect_rc "trace 1, library in both folders" "$rc" 0
  expect_trace_block "$log" "$before" 1
  [ -f "$app/$lib_name.log" ] && fail "the library beside the program was taken although one is in the program folder"

  # The registered folder is gone: the one beside the program.
  clear_key || return
  import_fixture progkey-missing || return
  [ -e "$(hostpath "$removed_prog_dir")" ] && rm -rf "$(hostpath "$removed_prog_dir")"
  before=$(lines_of "$log")
  probe "$app/cdb_probe.exe" trace 2 >/dev/null; rc=$?
  expect_rc "trace 2, registered folder missing" "$rc" 0
  expect_trace_block "$app/$lib_name.log" 0 2
  [ "$(lines_of "$log")" = "$before" ] || fail "the library of an unregistered folder was still written to"
}

# patch_export IN OUT NAME NEWNAME: a copy of the DLL whose export NAME is called
# NEWNAME (same length), changed only in the export name table. The table stays
# sorted, as the loader's binary search needs.
patch_export() {
  perl - "$@" <<'EOF'
use strict; use warnings;
my ($in, $out, $old, $new) = @ARGV;
die "names differ in length\n" unless length($old) == length($new);
open(my $fh, '<:raw', $in) or die "$in: $!\n";
my $bin = do { local $/; <$fh> };
close $fh;
my $u16 = sub { unpack('v', substr($bin, $_[0], 2)) };
my $u32 = sub { unpack('V', substr($bin, $_[0], 4)) };
my $pe = $u32->(0x3C);
die "no PE signature\n" unless substr($bin, $pe, 4) eq "PE\0\0";
my $sections = $u16->($pe + 6);
my $opt = $pe + 24;
my $magic = $u16->($opt);
my $dirs = $magic == 0x20B ? $opt + 112 : $magic == 0x10B ? $opt + 96 : die "unknown optional header\n";
my $exportRva = $u32->($dirs);
die "no export table\n" unless $exportRva;
my $table = $opt + $u16->($pe + 20);
my $offset = sub {
  my $rva = shift;
  for my $i (0 .. $sections - 1) {
    my ($vsize, $va, $rawsize, $raw) = unpack('V4', substr($bin, $table + 40 * $i + 8, 16));
    my $size = $vsize > $rawsize ? $vsize : $rawsize;
    return $rva - $va + $raw if $rva >= $va && $rva < $va + $size;
  }
  die sprintf("RVA 0x%x outside every section\n", $rva);
};
my $dir = $offset->($exportRva);
my $count = $u32->($dir + 24);
my $names = $offset->($u32->($dir + 32));
my (@list, $hit);
for my $i (0 .. $count - 1) {
  my $at = $offset->($u32->($names + 4 * $i));
  my $name = substr($bin, $at, index($bin, "\0", $at) - $at);
  if ($name eq $old) { substr($bin, $at, length $new) = $new; $name = $new; $hit++; }
  push @list, $name;
}
die "export $old not found\n" unless $hit;
for my $i (1 .. $#list) { die "name table no longer sorted at $list[$i]\n" unless $list[$i - 1] lt $list[$i]; }
open($fh, '>:raw', $out) or die "$out: $!\n";
print $fh $bin;
close $fh;
print scalar(@list), " exports, $old now $new\n";
EOF
}

# 10. A library lacking one export is not used at all.
scenario_tracelib_incomplete() {
  check_lib_inputs || return
  local app rc variant old new
  clear_key || return
  # The same layout with the complete library traces: the folder is set up right.
  app=$(app_dir complete lib 16)
  probe "$app/cdb_probe.exe" trace 1 >/dev/null; rc=$?
  expect_rc "trace 1 with the complete library" "$rc" 0
  [ -f "$app/$lib_name.log" ] || fail "the complete library wrote no log"
  # One the system never calls, and the one it writes through.
  for variant in ExpRemoveAllCategories:ExpRemoveAllCategorieZ ExpWrite:ExpWritd; do
    old=${variant%%:*} new=${variant#*:}
    if ! patch_export "$trace_lib" "$dir/without-$old.dll" "$old" "$new" >>"$slog" 2>&1; then
      fail "could not rename the export $old (see log)"
      continue
    fi
    app=$(app_dir "without-$old" "$dir/without-$old.dll" 16)
    probe "$app/cdb_probe.exe" trace 1 >/dev/null; rc=$?
    expect_rc "trace 1 with a library lacking $old" "$rc" 3
    [ -e "$app/$lib_name.log" ] && fail "the library lacking $old wrote a log"
  done
}

# 11. The real package with the library and a level-16 ini beside the program,
#     run elevated and answered Yes: the machine-store passes in the library's log.
scenario_package_trace() {
  check_lib_inputs || return
  local tool
  for tool in "$package_dir/CertificateInstaller.exe" "$tools/answer_box.exe"; do
    [ -f "$tool" ] || { fail "not built: $tool"; return; }
  done
  clear_key || return
  start_xvfb || return
  local pkg=$dir/package log rc i pid
  rm -rf "$pkg"
  cp -r "$package_dir" "$pkg"
  cp "$trace_lib" "$pkg/$lib_name.dll"
  write_ini "$pkg" 16
  log=$pkg/$lib_name.log
  echo "$(date +%T.%3N) installer started" >>"$slog"
  (cd "$dir" && exec timeout 120 env LC_ALL=$tool_locale LANG=$tool_locale wine "$pkg/CertificateInstaller.exe") \
    >>"$slog" 2>&1 &
  pid=$!
  answer() {  # answer NAME BUTTON
    timeout 90 env LC_ALL=$tool_locale LANG=$tool_locale wine "$tools/answer_box.exe" --any-caption --press "$2" \
      --timeout 60 --text-out "$(winpath "$dir/$1.txt")" >>"$slog" 2>&1
  }
  answer question yes; rc=$?
  [ "$rc" = 0 ] || fail "the question box was not answered Yes (answer_box $rc)"
  answer closing ok; rc=$?
  [ "$rc" = 0 ] || fail "the closing box was not answered OK (answer_box $rc)"
  for ((i = 0; i < 300; i++)); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  if kill -0 "$pid" 2>/dev/null; then
    fail "the installer did not end"
    timeout 30 wineserver -k >/dev/null 2>&1
    wait "$pid" 2>/dev/null
  else
    wait "$pid"; rc=$?
    expect_rc "installer" "$rc" 0
  fi
  [ -f "$log" ] || { fail "no $lib_name.log beside the installer"; return; }
  cp "$log" "$dir/"
  local bad
  bad=$(not_matching "$log" "$lib_re")
  [ -z "$bad" ] || fail "log line not in the library's format: '$(one_line <<<"$bad")'"
  # The passes and their exports, properly nested, at level 8.
  local expected got pass line
  expected=
  for pass in PutAllCACertificatesInStore:540 PutAllIntermediateCACertificatesInStore:550 \
    PutAllTrustedPublisherCertificatesInStore:560; do
    expected+="---> Beginn: ${pass%%:*} (${pass#*:})"$'\n'"---> Beginn: ExportCertificatesToStore (457)"$'\n'
    expected+="<--- Ende: ExportCertificatesToStore"$'\n'"<--- Ende: ${pass%%:*}"$'\n'
  done
  got=$(LC_ALL=C sed -nE \
    -e 's/^.* L8 WeXo\.Cert\.Export: (---> Beginn: (PutAll[A-Za-z]+|ExportCertificatesToStore) \([0-9]+\)) .*\r$/\1/p' \
    -e 's/^.* L8 WeXo\.Cert\.Export: (<--- Ende: (PutAll[A-Za-z]+|ExportCertificatesToStore)) \([0-9]+ msec\)\r$/\1/p' "$log")
  [ "$got" = "${expected%$'\n'}" ] ||
    fail "method trace of the passes differs: $(diff <(echo "${expected%$'\n'}") <(echo "$got") | LC_ALL=C grep -a '^[<>]' | tr '\n' ' ' | one_line)"
  # Each certificate file of the package shows up in its pass.
  local folder file
  for folder in Root Intermediate TrustedPublisher; do
    for file in "$pkg/$folder"/*.der; do
      [ -f "$file" ] || continue
      line="\\$folder\\$(basename "$file")>"
      [ "$(count "$log" "$line")" -ge 1 ] || fail "the log does not name $folder\\$(basename "$file")"
    done
  done
}

# ------------------------------------------------------------------------------------

scenarios=(
  "switches-off scenario_switches_off"
  "intern-trace scenario_intern_trace"
  "dirs-dump scenario_dirs_dump"
  "lib-dirs scenario_lib_dirs"
  "alt-logdir scenario_alt_logdir"
  "mkdir scenario_mkdir"
  "concurrent-append scenario_concurrent_append"
  "tracelib-beside-exe scenario_tracelib_beside_exe"
  "tracelib-registered-dir scenario_tracelib_registered_dir"
  "tracelib-incomplete scenario_tracelib_incomplete"
  "package-trace scenario_package_trace"
)

wanted() {
  [ ${#selected[@]} -eq 0 ] && return 0
  local s
  for s in "${selected[@]}"; do [ "$s" = "$1" ] && return 0; done
  return 1
}
for s in "${selected[@]}"; do
  known=
  for entry in "${scenarios[@]}"; do [ "${entry%% *}" = "$s" ] && known=1; done
  [ -n "$known" ] || { echo "unknown scenario: $s (known: ${scenarios[*]%% *})" >&2; exit 2; }
done

passed=0
failed=0
report() {
  if [ -z "$reason" ]; then
    echo "E2E PASS $1"
    passed=$((passed + 1))
  else
    local more=
    [ "$failures" -gt 1 ] && more=" (+$((failures - 1)) more in logs/$1.log)"
    echo "E2E FAIL $1: $reason$more"
    failed=$((failed + 1))
  fi
}

start=$SECONDS
run_date=$(date +%d.%m.%Y)
setup_problem=
slog=/dev/null
setup_wine

for entry in "${scenarios[@]}"; do
  name=${entry%% *}
  wanted "$name" || continue
  dir=$work/run/$name
  slog=$work/logs/$name.log
  rm -rf "$dir"
  mkdir -p "$dir"
  reason=
  failures=0
  if [ -n "$setup_problem" ]; then
    fail "$setup_problem"
  else
    ${entry#* }
    clear_key >/dev/null 2>&1
  fi
  report "$name"
done

echo "run time $((SECONDS - start)) s, details in $work/logs" >>"$work/logs/setup.log"
echo "E2E SUMMARY $passed passed, $failed failed"
[ "$failed" -eq 0 ]
