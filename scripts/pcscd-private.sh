#!/usr/bin/env bash
# Runs a pcscd of its own for tests, beside (and without touching) a system pcscd.
#
#   scripts/pcscd-private.sh start DIR   start it; DIR/reader.conf.d/ holds the reader
#                                        configuration (reader.conf style, LIBPATH and
#                                        DEVICENAME of each reader), written by the caller
#   scripts/pcscd-private.sh stop DIR    end it and remove what it left in DIR
#
# Clients reach it through the socket DIR/run/pcscd/pcscd.comm:
# export PCSCLITE_CSOCK_NAME=DIR/run/pcscd/pcscd.comm (libpcsclite reads it, and so
# does pcscd from version 2.0 on). "start" prints that line and returns once every
# configured reader is up; pcscd's log is DIR/pcscd.log.
#
# pcscd 1.9 always puts its socket and pid file below /run/pcscd, and refuses to
# start beside a running daemon found there. So it runs in a mount namespace of its
# own (as root directly, otherwise in a user namespace) in which DIR/run is /run and
# the USB driver directory is empty: it sees neither a system pcscd nor the
# machine's USB readers, and what it leaves lies in DIR. The Debian pcscd is built
# without polkit; a build with it gets --disable-polkit.
#
# Where no namespace can be made (a container without the rights for it), or with
# PCSCD_PRIVATE_NAMESPACE=0, pcscd runs plainly with /run/pcscd, but only when no
# other pcscd has anything there; DIR/run/pcscd/pcscd.comm then points to its
# socket, and "stop" removes /run/pcscd again when it was made for this run.
set -euo pipefail
usage() { echo "usage: $0 start|stop DIR" >&2; exit 2; }
[ $# -eq 2 ] || usage
cmd=$1
dir=$(cd "$2" 2>/dev/null && pwd) || { echo "pcscd-private: no directory $2" >&2; exit 1; }
pidfile=$dir/pcscd.pid
rundir=$dir/run
socket=$rundir/pcscd/pcscd.comm
log=$dir/pcscd.log
confdir=$dir/reader.conf.d

sysrun=/run/pcscd
madesysrun=$dir/made-run-pcscd

# Alive and not a zombie waiting for this script to collect it.
running() {
  [ -f "$pidfile" ] || return 1
  local state
  state=$(sed -n 's/^[0-9]* (.*) \([A-Za-z]\) .*/\1/p' "/proc/$(cat "$pidfile")/stat" 2>/dev/null) || return 1
  [ -n "$state" ] && [ "$state" != Z ]
}

stop() {
  if running; then
    local pid i
    pid=$(cat "$pidfile")
    kill -TERM "$pid" 2>/dev/null || true
    for i in $(seq 50); do running || break; sleep 0.1; done
    kill -KILL "$pid" 2>/dev/null || true
  fi
  rm -rf "$pidfile" "$rundir"
  if [ -f "$madesysrun" ]; then
    rmdir "$sysrun" 2>/dev/null || true
    rm -f "$madesysrun"
  fi
}

case "$cmd" in
  stop) stop; exit 0 ;;
  start) ;;
  *) usage ;;
esac

pcscd=$(command -v pcscd || echo /usr/sbin/pcscd)
[ -x "$pcscd" ] || { echo "pcscd-private: pcscd is not installed (scripts/install-deps.sh host)" >&2; exit 1; }
[ -d "$confdir" ] || { echo "pcscd-private: no reader configuration in $confdir" >&2; exit 1; }
running && { echo "pcscd-private: already running in $dir (pid $(cat "$pidfile"))" >&2; exit 1; }
rm -rf "$rundir" "$pidfile"
mkdir -p "$rundir"

if [ "$(id -u)" -eq 0 ]; then
  ns=(unshare --mount --propagation private)
else
  ns=(unshare --user --map-root-user --mount --propagation private)
fi
opts=(--foreground --info --config "$confdir")
"$pcscd" --help 2>&1 | grep -q -- --disable-polkit && opts+=(--disable-polkit)
drivers=/usr/lib/pcsc/drivers

if [ "${PCSCD_PRIVATE_NAMESPACE:-1}" != 0 ] && "${ns[@]}" true 2>/dev/null; then
  # unshare and sh exec, so the pid started here is pcscd's.
  PCSCLITE_CSOCK_NAME=$socket "${ns[@]}" sh -c '
    mount --bind "$1" /run || exit 1
    if [ -d "$2" ]; then mount -t tmpfs -o mode=0755 pcscd-private "$2" || exit 1; fi
    shift 2
    exec "$@"' sh "$rundir" "$drivers" "$pcscd" "${opts[@]}" </dev/null >"$log" 2>&1 &
  echo $! >"$pidfile"
else
  if [ -n "$(ls -A "$sysrun" 2>/dev/null)" ]; then
    echo "pcscd-private: no mount namespace (${ns[*]}) and $sysrun is in use by another pcscd; not starting beside it" >&2
    rm -rf "$rundir"
    exit 1
  fi
  [ -d "$sysrun" ] || : >"$madesysrun"
  mkdir -p "$rundir/pcscd"
  ln -s "$sysrun/pcscd.comm" "$socket"
  "$pcscd" "${opts[@]}" </dev/null >"$log" 2>&1 &
  echo $! >"$pidfile"
fi

# Ready when pcscd says so, and good when every FRIENDLYNAME of the configuration
# has become a reader (one "polling thread" line of the info log per reader added).
want=$(cat "$confdir"/* 2>/dev/null | grep -c '^[[:space:]]*FRIENDLYNAME' || true)
for _ in $(seq 100); do
  if ! running; then
    echo "pcscd-private: pcscd ended at start; its log:" >&2; tail -n 20 "$log" >&2; stop; exit 1
  fi
  if [ -S "$socket" ] && grep -q 'daemon ready' "$log"; then
    # The configured readers are added before pcscd reports ready.
    if [ "$(grep -c 'RFAddReader() Using the pcscd polling thread' "$log" || true)" -lt "$want" ]; then
      echo "pcscd-private: not every configured reader came up; its log:" >&2; tail -n 20 "$log" >&2; stop; exit 1
    fi
    echo "export PCSCLITE_CSOCK_NAME=$socket"
    exit 0
  fi
  sleep 0.1
done
echo "pcscd-private: readers not up after 10 s; its log:" >&2; tail -n 20 "$log" >&2
stop
exit 1
