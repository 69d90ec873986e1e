#!/usr/bin/env bash
# End-to-end run of CertificateInstaller.exe under Wine: a fresh prefix, a private
# Xvfb screen, real message boxes answered by answer_box.exe and the real
# certificate stores read back with list_store.exe.
#
#   tests/e2e/run.sh BUILD_DIR [SCENARIO...]
#
# BUILD_DIR is the Windows build (build/windows). Without SCENARIO every scenario
# runs; the helper check ("tools") always runs first. Prints one line per scenario,
# "E2E PASS name" or "E2E FAIL name: reason", then "E2E SUMMARY n passed, m failed";
# exits non-zero on any failure. Details: BUILD_DIR/e2e/logs/.
#
# Overridable: E2E_TOOLS_DIR (helpers, default BUILD_DIR/tests/e2e), E2E_PROGRAM
# (default BUILD_DIR/installer/CertificateInstaller.exe), E2E_WORK_DIR (default
# BUILD_DIR/e2e).
# shellcheck disable=SC2016  # '$' in the message texts is the installer's line break, not an expansion
set -uo pipefail

if [ $# -lt 1 ] || [ ! -d "$1" ]; then
  echo "usage: $0 BUILD_DIR [SCENARIO...]" >&2
  exit 2
fi
build_dir=$(cd "$1" && pwd)
shift
selected=("$@")
tools=${E2E_TOOLS_DIR:-$build_dir/tests/e2e}
program=${E2E_PROGRAM:-$build_dir/installer/CertificateInstaller.exe}
work=${E2E_WORK_DIR:-$build_dir/e2e}
mkdir -p "$work"
work=$(cd "$work" && pwd)
[ -d "$tools" ] && tools=$(cd "$tools" && pwd)

readonly friendly='TOVAK eG'
readonly planted_names='crypt32 winscard version uxtheme dwmapi cryptbase'
# Every store the installer could conceivably write to: a certificate in the wrong
# one must show up as a change.
readonly all_stores='Root CA TrustedPublisher My TrustedPeople Disallowed AuthRoot'
# shellcheck source=tests/e2e/wine-common.sh
. "$(dirname "$0")/wine-common.sh"

readonly box_wait=30        # seconds for an expected box to appear (about 2 s here)
readonly exit_wait=20       # seconds for the installer to end once it has nothing left to show

# ------------------------------------------------------------------------------------
# Wine prefix and X server

installer_pid=   # the program a box is expected from

# A tool run inside the prefix; output to stdout, errors to the scenario log.
tool() {
  local name=$1; shift
  timeout 60 env LC_ALL=$tool_locale LANG=$tool_locale wine "$tools/$name.exe" "$@" 2>>"$slog"
}

# Ends every process in the prefix (a box nobody answered, a hung installer) and
# brings the server back for the next step.
recover() {
  echo "recover: ending every process in the prefix" >>"$slog"
  timeout 30 wineserver -k >/dev/null 2>&1
  timeout 30 wineserver -w >/dev/null 2>&1
  wineserver -p >/dev/null 2>&1
}

screenshot() {  # keeps what the screen showed, for the failure report
  [ -f "$work/screen/Xvfb_screen0" ] && cp "$work/screen/Xvfb_screen0" "$work/logs/$current-$1.xwd"
}

setup_wine() {
  export WINEPREFIX=$work/prefix
  # A stale server of an earlier, interrupted run would keep the old prefix alive.
  [ -d "$WINEPREFIX" ] && { timeout 30 wineserver -k >/dev/null 2>&1; timeout 30 wineserver -w >/dev/null 2>&1; }
  rm -rf "$work/prefix" "$work/run" "$work/certs" "$work/logs" "$work/screen" "$work/display"
  mkdir -p "$work/prefix" "$work/run" "$work/certs" "$work/logs" "$work/screen"
  slog=$work/logs/setup.log

  start_xvfb_display -fbdir "$work/screen" || { setup_problem="Xvfb did not start (see $work/logs/xvfb.log)"; return 1; }
  export WINEDEBUG=-all WINEARCH=win64 WINEDLLOVERRIDES=$base_overrides
  unset WINESERVER WINELOADER E2E_MARKER_DIR
  echo "DISPLAY=$DISPLAY WINEPREFIX=$WINEPREFIX" >>"$slog"
  wineserver -p >>"$slog" 2>&1
  timeout 180 env LC_ALL=$tool_locale LANG=$tool_locale wineboot -i >>"$slog" 2>&1 ||
    { setup_problem="wineboot failed (see $slog)"; return 1; }
  # The first window of a fresh prefix takes Wine some ten seconds (seen with
  # Wine 8.0): pay that here, not inside a scenario's wait for a box.
  [ -x "$tools/probe.exe" ] || return 0
  timeout 120 env LC_ALL=$tool_locale wine "$tools/probe.exe" box "warm-up $run_id" ok >>"$slog" 2>&1 &
  local warm=$!
  timeout 120 env LC_ALL=$tool_locale wine "$tools/answer_box.exe" --caption "warm-up $run_id" --press ok \
    --timeout 90 >>"$slog" 2>&1 || { setup_problem="no window ever appeared on the Xvfb screen (see $slog)"; }
  wait "$warm"
  [ -z "$setup_problem" ]
}

# ------------------------------------------------------------------------------------
# Test certificates: fresh names and serials each run, so that nothing from the
# host's CA bundle (which Wine shows in the machine Root store) can match them.

declare -A thumb cn
run_id=$(od -An -N4 -tx1 /dev/urandom | tr -d ' \n')

serial() { printf '0x%s' "$(od -An -N12 -tx1 /dev/urandom | tr -d ' \n')"; }

thumb_of() { openssl x509 -inform DER -in "$1" -noout -fingerprint -sha1 | sed 's/.*=//; s/://g' | tr 'a-f' 'A-F'; }

register_cert() {  # register_cert KEY COMMONNAME: KEY.der made, remember its identity
  thumb[$1]=$(thumb_of "$certs/$1.der")
  cn[$1]=$2
}

make_certs() {
  certs=$work/certs
  local org="CertificateInstaller E2E $run_id" c
  (
    cd "$certs" || exit 1
    for c in root inter pub misc; do
      openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out $c.key 2>/dev/null || exit 1
    done
    cat >ext.cnf <<'EOF'
[ca_inter]
basicConstraints = critical, CA:TRUE, pathlen:0
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
[publisher]
basicConstraints = critical, CA:FALSE
keyUsage = critical, digitalSignature
extendedKeyUsage = codeSigning
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
EOF
    selfsigned() {  # selfsigned KEY NAME KEYFILE [extra -addext ...]
      local key=$1 name=$2 keyfile=$3; shift 3
      openssl req -x509 -new -key "$keyfile" -subj "/O=$org/CN=$name" -days 30 -set_serial "${fixed_serial:-$(serial)}" \
        -addext 'basicConstraints=critical,CA:TRUE' -addext 'keyUsage=critical,keyCertSign,cRLSign' "$@" \
        -outform DER -out "$key.der" 2>/dev/null
    }
    selfsigned rootA "E2E Root A $run_id" root.key &&
      openssl x509 -inform DER -in rootA.der -out rootA.pem &&
      selfsigned rootB "E2E Root B $run_id" misc.key &&
      selfsigned rootC "E2E Root C $run_id" misc.key &&
      selfsigned nested "E2E Nested $run_id" misc.key &&
      selfsigned wrongext "E2E Wrong Extension $run_id" misc.key || exit 1
    openssl req -new -key inter.key -subj "/O=$org/CN=E2E Intermediate $run_id" -out inter.csr 2>/dev/null &&
      openssl x509 -req -in inter.csr -CA rootA.pem -CAkey root.key -set_serial "$(serial)" -days 30 \
        -extfile ext.cnf -extensions ca_inter -out inter.pem 2>/dev/null &&
      openssl x509 -in inter.pem -outform DER -out inter.der || exit 1
    openssl req -new -key pub.key -subj "/O=$org/CN=E2E Publisher $run_id" -out pub.csr 2>/dev/null &&
      openssl x509 -req -in pub.csr -CA inter.pem -CAkey inter.key -set_serial "$(serial)" -days 30 \
        -extfile ext.cnf -extensions publisher -outform DER -out pub.der 2>/dev/null || exit 1
    # A valid certificate of exactly 5000 bytes: more than the installer reads of a file.
    local pad=4000 size i fixed_serial=0x0102030405060708090a0b0c
    for ((i = 0; i < 6; i++)); do
      selfsigned big "E2E Oversized $run_id" misc.key \
        -addext "nsComment=$(head -c "$pad" /dev/zero | tr '\0' 'A')" || exit 1
      size=$(stat -c %s big.der)
      [ "$size" -eq 5000 ] && break
      pad=$((pad + 5000 - size))
    done
    [ "$size" -eq 5000 ] || exit 1
  ) >>"$slog" 2>&1 || { setup_problem="openssl could not make the test certificates (see $slog)"; return 1; }
  register_cert rootA "E2E Root A $run_id"
  register_cert rootB "E2E Root B $run_id"
  register_cert rootC "E2E Root C $run_id"
  register_cert nested "E2E Nested $run_id"
  register_cert wrongext "E2E Wrong Extension $run_id"
  register_cert big "E2E Oversized $run_id"
  register_cert inter "E2E Intermediate $run_id"
  register_cert pub "E2E Publisher $run_id"
  printf '%s\n' "${thumb[@]}" >"$certs/thumbprints"
}

# ------------------------------------------------------------------------------------
# Texts of the test config.ini. '$' is the line break the installer makes of it;
# umlauts, the euro sign and the en dash only exist in Windows-1252, not Latin-1.

caption_de="Zertifikate für Prüfer – DE $run_id"
ask_admin_de='Sollen die Zertifikate für alle Benutzer dieses Computers installiert werden?$Änderungen gelten sofort.'
ask_user_de='Sollen die Zertifikate für Ihr Benutzerkonto installiert werden?$Änderungen gelten sofort.'
done_de='Die Zertifikate wurden übernommen.$Schöne Grüße – 5 €'
caption_en="Certificate setup – EN $run_id"
ask_admin_en='Install the certificates for all users of this computer?$Changes apply at once – no restart.'
ask_user_en='Install the certificates for your account only?$Changes apply at once – no restart.'
done_en='The certificates are installed.$Thank you – café 5 €'

config_full() {
  printf '%s\r\n' "; Texts of the certificate installer" "[MESSAGES]" "CAPTION=$caption_de" \
    "PREINSTALLMESSAGE-ADMIN=$ask_admin_de" "PREINSTALLMESSAGE-USER=$ask_user_de" "POSTINSTALLMESSAGE=$done_de" "" \
    "[MESSAGES_Eng]" "CAPTION=$caption_en" "PREINSTALLMESSAGE-ADMIN=$ask_admin_en" \
    "PREINSTALLMESSAGE-USER=$ask_user_en" "POSTINSTALLMESSAGE=$done_en"
}
config_without() {  # config_without KEY SECTION: the full file less one key of one section
  config_full | awk -v key="$1" -v section="[$2]" '
    /^\[/ { current = $0; sub(/\r$/, "", current) }
    !(current == section && index($0, key "=") == 1)'
}

# package DIR [no-config] [no-intermediate] [planted]: the download folder as shipped
package() {
  local dir=$1; shift
  local opt no_config='' no_inter='' planted=
  for opt in "$@"; do
    case $opt in
      no-config) no_config=1 ;;
      no-intermediate) no_inter=1 ;;
      planted) planted=1 ;;
    esac
  done
  rm -rf "$dir"
  mkdir -p "$dir/Root" "$dir/TrustedPublisher"
  cp "$program" "$dir/CertificateInstaller.exe"
  cp "$certs/rootA.der" "$dir/Root/rootA.der"
  cp "$certs/rootB.der" "$dir/Root/rootB.der"
  cp "$certs/pub.der" "$dir/TrustedPublisher/publisher.der"
  if [ -z "$no_inter" ]; then mkdir -p "$dir/Intermediate" && cp "$certs/inter.der" "$dir/Intermediate/intermediate.der"; fi
  [ -z "$no_config" ] && config_full | iconv -f UTF-8 -t CP1252 >"$dir/config.ini"
  if [ -n "$planted" ]; then
    local name
    for name in $planted_names; do cp "$tools/planted/$name.dll" "$dir/$name.dll"; done
  fi
}

# ------------------------------------------------------------------------------------
# Checks. A scenario fails with its first reason; every reason goes to its log.

reason=
failures=0
fail() {
  failures=$((failures + 1))
  [ -z "$reason" ] && reason=$*
  echo "FAIL: $*" >>"$slog"
}

one_line() { local s=${1//$'\r'/\\r}; s=${s//$'\n'/\\n}; printf '%s' "${s:0:400}"; }

# expect_box FILE CAPTION BUTTONS TEXT: what answer_box saw, '$' in TEXT read as a line break
expect_box() {
  local file=$1 what
  what=$(basename "$file" .txt)
  local expected actual
  expected=$(printf 'caption: %s\nbuttons: %s\nicon: yes\ntext:\n%s' "$2" "$3" "${4//\$/$'\n'}")
  actual=$(sed 's/\r$//' "$file" 2>/dev/null)
  [ "$actual" = "$expected" ] || fail "$what box: expected '$(one_line "$expected")', saw '$(one_line "$actual")'"
}

snapshot() {  # snapshot FILE: every store of both locations, one line per certificate
  local out=$1 hive lines
  : >"$out"
  for hive in machine user; do
    # shellcheck disable=SC2086 # the store names are meant to split
    if ! lines=$(tool list_store "$hive" $all_stores); then
      fail "list_store $hive failed"
      return 1
    fi
    [ -n "$lines" ] && printf '%s\n' "$lines" | sed "s/^/$hive\t/" >>"$out"
  done
  return 0
}
ours() { awk -F'\t' 'NR == FNR { t[$1]; next } ($3 in t)' "$certs/thumbprints" "$1" | sort; }
foreign() { awk -F'\t' 'NR == FNR { t[$1]; next } !($3 in t)' "$certs/thumbprints" "$1" | sort; }
describe() { awk -F'\t' '{ printf "%s%s/%s %s [%s]", (NR > 1 ? "; " : ""), $1, $2, $4, $5 }'; }

# expect_stores BEFORE AFTER "hive store cert +|-|=NAME" ...: exactly these test
# certificates afterwards (+ with the installer's friendly name, - without one,
# =NAME with that one), nothing else changed.
expect_stores() {
  local before=$1 after=$2; shift 2
  local entry hive store key mark fn expected actual missing extra
  expected=$(for entry in "$@"; do
    read -r hive store key mark <<<"$entry"
    case $mark in
      +) fn=$friendly ;;
      =*) fn=${mark#=} ;;
      *) fn= ;;
    esac
    printf '%s\t%s\t%s\t%s\t%s\n' "$hive" "$store" "${thumb[$key]}" "${cn[$key]}" "$fn"
  done | sort)
  actual=$(ours "$after")
  missing=$(comm -23 <(printf '%s\n' "$expected" | sed '/^$/d') <(printf '%s\n' "$actual" | sed '/^$/d') | describe)
  extra=$(comm -13 <(printf '%s\n' "$expected" | sed '/^$/d') <(printf '%s\n' "$actual" | sed '/^$/d') | describe)
  [ -n "$missing" ] && fail "stores lack: $missing${extra:+; and have instead: $extra}"
  [ -z "$missing" ] && [ -n "$extra" ] && fail "stores have unexpected: $extra"
  if ! diff <(foreign "$before") <(foreign "$after") >>"$slog"; then
    fail "certificates other than the test ones changed (diff in log)"
  fi
}

expect_unchanged() {  # expect_unchanged BEFORE AFTER: not one store line differs
  local changes
  changes=$(diff "$1" "$2")
  if [ -n "$changes" ]; then
    echo "$changes" >>"$slog"
    fail "stores changed: $(printf '%s\n' "$changes" | grep '^[<>]' | head -n 4 | tr '\t\n' ' ;')"
  fi
}

# Deletes the test certificates from every store, the same way the certificate
# functions do for a registry store: its key goes.
reset_stores() {
  local reg=$dir/reset.reg hive store t
  {
    printf 'Windows Registry Editor Version 5.00\r\n\r\n'
    for hive in HKEY_LOCAL_MACHINE HKEY_CURRENT_USER; do
      for store in $all_stores; do
        for t in "${thumb[@]}"; do
          printf '[-%s\\Software\\Microsoft\\SystemCertificates\\%s\\Certificates\\%s]\r\n' "$hive" "$store" "$t"
        done
      done
    done
  } >"$reg"
  timeout 60 wine regedit /S "$(winpath "$reg")" >>"$slog" 2>&1 || fail "regedit could not reset the stores"
}

# place HIVE STORE CERT [FRIENDLYNAME]: a copy put there before the installer runs
place() {
  tool add_cert "$1" "$2" "$(winpath "$certs/$3.der")" ${4:+"$4"} >>"$slog" || fail "add_cert $1 $2 $3 failed"
}
# unplace HIVE STORE CERT
unplace() {
  local hive=HKEY_LOCAL_MACHINE
  [ "$1" = user ] && hive=HKEY_CURRENT_USER
  timeout 60 wine reg delete "$hive\\Software\\Microsoft\\SystemCertificates\\$2\\Certificates\\${thumb[$3]}" /f \
    >>"$slog" 2>&1 || fail "could not remove $3 from $1 $2"
}

# ------------------------------------------------------------------------------------
# Running the installer and playing its user

caption_file() {  # caption_file de|en: the caption as answer_box reads it
  local f=$work/run/caption-$1.txt
  if [ "$1" = de ]; then printf '%s' "$caption_de" >"$f"; else printf '%s' "$caption_en" >"$f"; fi
  printf '%s' "$f"
}

# box NAME PRESS CAPTIONFILE: waits for the box, records it as NAME.txt, presses.
# Returns answer_box's code: 0 answered, 1 no such box, 2 the box lacks the button.
# Once the program under test (installer_pid) has ended no box can come any more,
# so the wait stops there instead of at the timeout.
box() {
  echo "$(date +%T.%3N) waiting for the $1 box" >>"$slog"
  (exec timeout $((box_wait + 15)) env LC_ALL=$tool_locale LANG=$tool_locale wine "$tools/answer_box.exe" \
    --caption-file "$(winpath "$3")" --press "$2" --timeout "$box_wait" --text-out "$(winpath "$dir/$1.txt")") \
    >>"$slog" 2>&1 &
  local helper=$! ended=0
  while kill -0 "$helper" 2>/dev/null; do
    if [ -n "$installer_pid" ] && ! kill -0 "$installer_pid" 2>/dev/null; then
      ended=$((ended + 1))
      if [ "$ended" -gt 10 ]; then
        kill "$helper" 2>/dev/null
        wait "$helper" 2>/dev/null
        echo "$(date +%T.%3N) the program ended without showing the $1 box" >>"$slog"
        return 1
      fi
    fi
    sleep 0.1
  done
  wait "$helper"
}

# run_installer MODE PKG LOCALE OVERRIDES QUESTION CLOSING
#   MODE elevated|limited; LOCALE de|en; QUESTION yes|no|none (none: no question
#   box may appear); CLOSING shown|none. Sets installer_rc ("" when it hung).
run_installer() {
  local mode=$1 pkg=$2 lang=$3 overrides=$4 question=$5 closing=$6
  local locale=en_US.UTF-8 capfile rc watcher='' i
  [ "$lang" = de ] && locale=de_DE.UTF-8
  capfile=$(caption_file "$lang")
  rm -f "$dir/question.txt" "$dir/closing.txt" "$dir/unexpected.txt"
  installer_rc=
  local exe
  exe=$(winpath "$pkg/CertificateInstaller.exe")
  echo "$(date +%T.%3N) run: $mode $lang question=$question closing=$closing overrides=$overrides" >>"$slog"
  # The system language of a Wine process comes from LC_ALL; LANG alone is ignored
  # when that locale is not installed on the host. The working directory is not the
  # package, so the installer has to find its own folder.
  if [ "$mode" = limited ]; then
    (cd "$work" && exec timeout 120 env LC_ALL=$locale LANG=$locale WINEDLLOVERRIDES="$overrides" \
      wine "$tools/run_limited.exe" "$exe") >>"$slog" 2>&1 &
  else
    (cd "$work" && exec timeout 120 env LC_ALL=$locale LANG=$locale WINEDLLOVERRIDES="$overrides" \
      wine "$exe") >>"$slog" 2>&1 &
  fi
  local pid=$!
  installer_pid=$pid

  if [ "$question" != none ]; then
    box question "$question" "$capfile"
    rc=$?
    case $rc in
      0) ;;
      1) fail "no question box appeared" ;;
      2) fail "question box lacks the '$question' button" ;;
      *) fail "answering the question box failed ($rc)" ;;
    esac
  fi
  if [ "$closing" = shown ]; then
    box closing ok "$capfile"
    rc=$?
    case $rc in
      0) ;;
      1) fail "no closing box appeared" ;;
      2) fail "closing box lacks the OK button" ;;
      *) fail "answering the closing box failed ($rc)" ;;
    esac
  else
    # Whatever box comes up now is one too many; answering it lets the installer end.
    (exec timeout 130 env LC_ALL=$tool_locale LANG=$tool_locale wine "$tools/answer_box.exe" --any-caption --press ok \
      --timeout 120 --text-out "$(winpath "$dir/unexpected.txt")") >>"$slog" 2>&1 &
    watcher=$!
  fi

  for ((i = 0; i < exit_wait * 10; i++)); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  if kill -0 "$pid" 2>/dev/null; then
    screenshot hung
    fail "installer did not end (screen kept as logs/$current-hung.xwd)"
    recover
    wait "$pid" 2>/dev/null
  else
    wait "$pid"
    installer_rc=$?
    echo "$(date +%T.%3N) installer exit code: $installer_rc" >>"$slog"
  fi
  if [ -n "$watcher" ]; then
    sleep 0.5
    kill "$watcher" 2>/dev/null
    wait "$watcher" 2>/dev/null
    if [ -s "$dir/unexpected.txt" ]; then
      fail "a box was shown: '$(one_line "$(sed 's/\r$//' "$dir/unexpected.txt")")'"
    fi
  fi
}

expect_exit() {
  if [ -z "$installer_rc" ]; then return; fi
  [ "$installer_rc" = "$1" ] || fail "exit code $installer_rc, expected $1"
}

# ------------------------------------------------------------------------------------
# Scenarios

check_program() {
  [ -f "$program" ] || { fail "program not built: $program"; return 1; }
}

scenario_tools() {
  local rc capfile out expected name
  [ -d "$tools" ] || { fail "helpers not built in $tools"; return; }
  tool probe elevation >/dev/null; rc=$?
  [ "$rc" = 10 ] || fail "a plain wine process should be elevated (probe: $rc)"
  tool run_limited "$(winpath "$tools/probe.exe")" elevation >/dev/null; rc=$?
  [ "$rc" = 11 ] || fail "run_limited did not give a limited child (probe: $rc)"

  # answer_box against a box whose text is known, umlauts and line break included
  local caption="E2E Prüfbox – $run_id"
  capfile=$dir/caption.txt
  printf '%s' "$caption" >"$capfile"
  tool probe box "$caption" yesno >/dev/null &
  local pid=$!
  installer_pid=$pid
  box probe-question no "$capfile"; rc=$?
  wait "$pid"; local probe_rc=$?
  [ "$rc" = 0 ] || fail "answer_box did not answer the probe's box ($rc)"
  [ "$probe_rc" = 7 ] || fail "the probe's box was not answered No (got $probe_rc)"
  expect_box "$dir/probe-question.txt" "$caption" "yes no" 'Erste Zeile: Ärger über öde Straßen €$Zweite Zeile'
  tool probe box "$caption" ok >/dev/null &
  pid=$!
  installer_pid=$pid
  box probe-closing ok "$capfile"; rc=$?
  wait "$pid"; probe_rc=$?
  if [ "$rc" != 0 ] || [ "$probe_rc" != 1 ]; then fail "OK box not answered (answer_box $rc, probe $probe_rc)"; fi
  # --any-caption, as used to catch a box that should not come
  tool probe box "$caption" ok >/dev/null &
  pid=$!
  tool answer_box --any-caption --press ok --timeout "$box_wait" >/dev/null; rc=$?
  wait "$pid"; probe_rc=$?
  if [ "$rc" != 0 ] || [ "$probe_rc" != 1 ]; then fail "--any-caption did not answer the box (answer_box $rc, probe $probe_rc)"; fi
  tool answer_box --caption "no such box" --press ok --timeout 1 >/dev/null; rc=$?
  [ "$rc" = 1 ] || fail "answer_box without a box should time out with 1, got $rc"

  # The stand-ins must really get loaded from beside a program that asks for them
  # by plain name with native-first overrides: otherwise the planted-DLL scenario
  # could not fail.
  local planted=$dir/planted
  mkdir -p "$planted"
  cp "$tools/probe.exe" "$planted/"
  for name in $planted_names; do cp "$tools/planted/$name.dll" "$planted/"; done
  for name in $planted_names; do
    (cd "$work" && timeout 60 env LC_ALL=$tool_locale WINEDLLOVERRIDES="${planted_names// /,}=n,b;$base_overrides" \
      wine "$planted/probe.exe" load "$name.dll") >>"$slog" 2>&1
    local kind=
    [ -f "$planted/$name.dll.loaded" ] && read -r kind _ <"$planted/$name.dll.loaded"
    [ -n "$kind" ] || fail "stand-in $name.dll left no marker when loaded"
    # version.dll is already there from process start (Wine's user32 imports it).
    [ "$name" != crypt32 ] || [ "$kind" = dynamic ] || fail "stand-in crypt32.dll marked '$kind', not dynamic"
  done

  # Store helpers and reset: a placed certificate is listed, with and without a
  # friendly name, and the reset removes it again.
  local before=$dir/before.txt after=$dir/after.txt
  snapshot "$before"
  [ -z "$(ours "$before")" ] || fail "fresh prefix already holds test certificates"
  place machine CA inter
  place user TrustedPublisher pub "Ä probe"
  snapshot "$after"
  expect_stores "$before" "$after" "machine CA inter -" "user TrustedPublisher pub =Ä probe"
  reset_stores
  snapshot "$after"
  [ -z "$(ours "$after")" ] || fail "reset left test certificates behind"
}

# a. elevated, Yes: machine stores, a stale copy without friendly name replaced
scenario_elevated_yes() {
  check_program || return
  local pkg=$dir/package before=$dir/before.txt after=$dir/after.txt
  package "$pkg"
  place machine Root rootA
  snapshot "$before"
  run_installer elevated "$pkg" en "$base_overrides" yes shown
  expect_exit 0
  expect_box "$dir/question.txt" "$caption_en" "yes no" "$ask_admin_en"
  expect_box "$dir/closing.txt" "$caption_en" "ok" "$done_en"
  snapshot "$after"
  expect_stores "$before" "$after" "machine Root rootA +" "machine Root rootB +" "machine CA inter +" \
    "machine TrustedPublisher pub +"
}

# b. limited, Yes: the user's stores, the machine's untouched
scenario_limited_yes() {
  check_program || return
  local pkg=$dir/package before=$dir/before.txt after=$dir/after.txt
  package "$pkg"
  snapshot "$before"
  run_installer limited "$pkg" en "$base_overrides" yes shown
  expect_exit 0
  expect_box "$dir/question.txt" "$caption_en" "yes no" "$ask_user_en"
  expect_box "$dir/closing.txt" "$caption_en" "ok" "$done_en"
  snapshot "$after"
  expect_stores "$before" "$after" "user Root rootA +" "user Root rootB +" "user CA inter +" "user TrustedPublisher pub +"
}

# c. limited again on top of b: all present, success, nothing changes
scenario_limited_again() {
  check_program || return
  local pkg=$dir/package before=$dir/before.txt after=$dir/after.txt
  package "$pkg"
  place user Root rootA
  place user Root rootB "$friendly"
  place user CA inter "$friendly"
  place user TrustedPublisher pub "$friendly"
  snapshot "$before"
  run_installer limited "$pkg" en "$base_overrides" yes shown
  expect_exit 0
  expect_box "$dir/closing.txt" "$caption_en" "ok" "$done_en"
  snapshot "$after"
  # rootA was there without a friendly name: a limited run leaves an existing
  # certificate exactly as it was.
  expect_unchanged "$before" "$after"
}

# c2. limited, some present: the present one untouched, the missing one added
scenario_limited_partial() {
  check_program || return
  local pkg=$dir/package before=$dir/before.txt after=$dir/after.txt
  package "$pkg"
  place user Root rootA
  place user CA inter "$friendly"
  place user TrustedPublisher pub "$friendly"
  snapshot "$before"
  run_installer limited "$pkg" en "$base_overrides" yes shown
  expect_exit 0
  snapshot "$after"
  expect_stores "$before" "$after" "user Root rootA -" "user Root rootB +" "user CA inter +" "user TrustedPublisher pub +"
}

# d. No: nothing imported, no closing box
scenario_answer_no() {
  check_program || return
  local pkg=$dir/package before=$dir/before.txt after=$dir/after.txt
  package "$pkg"
  snapshot "$before"
  run_installer elevated "$pkg" en "$base_overrides" no none
  expect_exit 0
  expect_box "$dir/question.txt" "$caption_en" "yes no" "$ask_admin_en"
  snapshot "$after"
  expect_unchanged "$before" "$after"
}

# e. no config.ini: exit 13 at once, no window, nothing touched
scenario_no_config() {
  check_program || return
  local pkg=$dir/package before=$dir/before.txt after=$dir/after.txt
  package "$pkg" no-config
  snapshot "$before"
  run_installer elevated "$pkg" en "$base_overrides" none none
  expect_exit 13
  snapshot "$after"
  expect_unchanged "$before" "$after"
}

# e2. the language's section has no CAPTION (the other one does): same as no file
scenario_no_caption() {
  check_program || return
  local pkg=$dir/package before=$dir/before.txt after=$dir/after.txt
  package "$pkg"
  config_without CAPTION MESSAGES_Eng | iconv -f UTF-8 -t CP1252 >"$pkg/config.ini"
  snapshot "$before"
  run_installer elevated "$pkg" en "$base_overrides" none none
  expect_exit 13
  snapshot "$after"
  expect_unchanged "$before" "$after"
}

# no question key: no question, straight to the import and the closing box
scenario_no_question() {
  check_program || return
  local pkg=$dir/package before=$dir/before.txt after=$dir/after.txt
  package "$pkg"
  config_without PREINSTALLMESSAGE-ADMIN MESSAGES_Eng | iconv -f UTF-8 -t CP1252 >"$pkg/config.ini"
  snapshot "$before"
  run_installer elevated "$pkg" en "$base_overrides" none shown
  expect_exit 0
  expect_box "$dir/closing.txt" "$caption_en" "ok" "$done_en"
  snapshot "$after"
  expect_stores "$before" "$after" "machine Root rootA +" "machine Root rootB +" "machine CA inter +" \
    "machine TrustedPublisher pub +"
}

# f. the system language picks the section: German texts on a German system
scenario_language() {
  check_program || return
  local pkg=$dir/package before=$dir/before.txt after=$dir/after.txt
  package "$pkg"
  snapshot "$before"
  run_installer limited "$pkg" de "$base_overrides" yes shown
  expect_exit 0
  expect_box "$dir/question.txt" "$caption_de" "yes no" "$ask_user_de"
  expect_box "$dir/closing.txt" "$caption_de" "ok" "$done_de"
  [ -f "$dir/question.txt" ] && mv "$dir/question.txt" "$dir/question-de.txt"
  snapshot "$after"
  expect_stores "$before" "$after" "user Root rootA +" "user Root rootB +" "user CA inter +" "user TrustedPublisher pub +"
  run_installer elevated "$pkg" en "$base_overrides" no none
  expect_exit 0
  expect_box "$dir/question.txt" "$caption_en" "yes no" "$ask_admin_en"
}

# g. a folder missing: the other two still imported
scenario_missing_folder() {
  check_program || return
  local pkg=$dir/package before=$dir/before.txt after=$dir/after.txt
  package "$pkg" no-intermediate
  snapshot "$before"
  run_installer elevated "$pkg" en "$base_overrides" yes shown
  expect_exit 0
  expect_box "$dir/closing.txt" "$caption_en" "ok" "$done_en"
  snapshot "$after"
  expect_stores "$before" "$after" "machine Root rootA +" "machine Root rootB +" "machine TrustedPublisher pub +"
}

# h. files that are no certificate, too big, differently named or nested
scenario_bad_files() {
  check_program || return
  local pkg=$dir/package before=$dir/before.txt after=$dir/after.txt
  package "$pkg"
  rm -f "$pkg/Root/rootB.der"
  : >"$pkg/Root/empty.der"
  printf 'This is not a certificate.\r\n' >"$pkg/Root/x.der"
  cp "$certs/big.der" "$pkg/Root/big.der"
  cp "$certs/rootC.der" "$pkg/Root/ROOTC.DER"
  cp "$certs/wrongext.der" "$pkg/Root/wrongext.cer"
  mkdir -p "$pkg/Root/sub"
  cp "$certs/nested.der" "$pkg/Root/sub/nested.der"
  [ "$(stat -c %s "$pkg/Root/big.der")" = 5000 ] || fail "test file big.der is not 5000 bytes"
  snapshot "$before"
  run_installer elevated "$pkg" en "$base_overrides" yes shown
  expect_exit 0
  expect_box "$dir/closing.txt" "$caption_en" "ok" "$done_en"
  snapshot "$after"
  expect_stores "$before" "$after" "machine Root rootA +" "machine Root rootC +" "machine CA inter +" \
    "machine TrustedPublisher pub +"
}

# i. system DLL names planted beside the program, looked for there first: none of
# them may be loaded by the program, and the import must still work (so it used
# the system's crypt32).
#
# Wine's own user32 imports version.dll, so under native-first overrides Wine maps
# the planted version.dll while resolving the imports of any program that links
# user32, before any code of the program runs. What Wine itself does that way
# is measured with baseline.exe (the installer's link-time imports, no code) and
# not held against the installer; every other load is.
scenario_planted_dlls() {
  check_program || return
  local pkg=$dir/package before=$dir/before.txt after=$dir/after.txt name marker kind base=$dir/baseline
  local overrides="${planted_names// /,}=n,b;$base_overrides"
  mkdir -p "$base"
  cp "$tools/baseline.exe" "$base/"
  for name in $planted_names; do cp "$tools/planted/$name.dll" "$base/"; done
  (cd "$work" && timeout 60 env LC_ALL=$tool_locale WINEDLLOVERRIDES="$overrides" wine "$base/baseline.exe") >>"$slog" 2>&1
  local wine_own=" "
  for marker in "$base"/*.loaded; do
    [ -f "$marker" ] || continue
    read -r kind _ <"$marker"
    name=$(basename "$marker" .loaded)
    if [ "$kind" = static ]; then
      wine_own+="$name "
      echo "note: Wine's system DLLs load the planted $name at process start (baseline)" >>"$slog"
    else
      fail "baseline.exe loaded $name at run time: the baseline is broken"
    fi
  done

  package "$pkg" planted
  snapshot "$before"
  run_installer elevated "$pkg" en "$overrides" yes shown
  expect_exit 0
  expect_box "$dir/closing.txt" "$caption_en" "ok" "$done_en"
  local loaded=
  for marker in "$pkg"/*.loaded; do
    [ -f "$marker" ] || continue
    read -r kind _ <"$marker"
    name=$(basename "$marker" .loaded)
    if [ "$kind" = static ] && [[ $wine_own == *" $name "* ]]; then
      echo "note: $name loaded at process start, as for the baseline" >>"$slog"
      continue
    fi
    loaded+="$name ($kind) "
  done
  [ -n "$loaded" ] && fail "planted DLLs loaded from the program folder: $loaded"
  snapshot "$after"
  expect_stores "$before" "$after" "machine Root rootA +" "machine Root rootB +" "machine CA inter +" \
    "machine TrustedPublisher pub +"
}

# ------------------------------------------------------------------------------------

scenarios=(
  "elevated-yes scenario_elevated_yes"
  "limited-yes scenario_limited_yes"
  "limited-again scenario_limited_again"
  "limited-partial scenario_limited_partial"
  "answer-no scenario_answer_no"
  "no-config scenario_no_config"
  "no-caption scenario_no_caption"
  "no-question scenario_no_question"
  "language scenario_language"
  "missing-folder scenario_missing_folder"
  "bad-files scenario_bad_files"
  "planted-dlls scenario_planted_dlls"
)

wanted() {
  [ ${#selected[@]} -eq 0 ] && return 0
  local s
  for s in "${selected[@]}"; do [ "$s" = "$1" ] && return 0; done
  return 1
}
for s in "${selected[@]}"; do
  known=
  for entry in "tools x" "${scenarios[@]}"; do [ "${entry%% *}" = "$s" ] && known=1; done
  [ -n "$known" ] || { echo "unknown scenario: $s (known: tools ${scenarios[*]%% *})" >&2; exit 2; }
done

passed=0
failed=0
report() {  # report NAME: the scenario's line, from what fail() collected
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
setup_problem=
slog=/dev/null
setup_wine && make_certs

current=tools
dir=$work/run/tools
slog=$work/logs/tools.log
mkdir -p "$dir"
reason=
failures=0
if [ -n "$setup_problem" ]; then fail "$setup_problem"; else scenario_tools; fi
tools_ok=1
[ -n "$reason" ] && tools_ok=
report tools

for entry in "${scenarios[@]}"; do
  name=${entry%% *}
  wanted "$name" || continue
  current=$name
  dir=$work/run/$name
  slog=$work/logs/$name.log
  mkdir -p "$dir"
  reason=
  failures=0
  if [ -n "$setup_problem" ]; then
    fail "$setup_problem"
  elif [ -z "$tools_ok" ]; then
    fail "not run: the helper check failed"
  else
    # Every scenario starts from stores without any test certificate.
    reset_stores
    ${entry#* }
  fi
  [ -n "$reason" ] && screenshot end
  report "$name"
done

echo "run time $((SECONDS - start)) s, details in $work/logs" >>"$work/logs/setup.log"
echo "E2E SUMMARY $passed passed, $failed failed"
[ "$failed" -eq 0 ]
