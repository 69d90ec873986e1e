# Shared by the end-to-end runners: Wine settings, clean-up of the prefix's server
# and of a private X server, and path helpers. Sourced, not run; expects `work`.

readonly base_overrides='mscoree,mshtml=;winedbg.exe=d'   # no Mono/Gecko prompts, no debugger on a crash
readonly tool_locale=C.UTF-8   # installed everywhere, so Wine reads arguments as UTF-8

xvfb_pid=
cleanup() {
  if [ -n "${WINEPREFIX:-}" ]; then
    timeout 30 wineserver -k >/dev/null 2>&1
    timeout 30 wineserver -w >/dev/null 2>&1
  fi
  if [ -n "$xvfb_pid" ]; then
    kill "$xvfb_pid" 2>/dev/null
    wait "$xvfb_pid" 2>/dev/null
  fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM HUP

winpath() { local p=$1; printf 'Z:%s' "${p//\//\\}"; }

# start_xvfb_display [XVFB-ARGS...]: a private Xvfb on a free display, exported as
# DISPLAY; answers 1 when it does not come up (its output: $work/logs/xvfb.log).
start_xvfb_display() {
  rm -f "$work/display"
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp "$@" 3>"$work/display" >"$work/logs/xvfb.log" 2>&1 &
  xvfb_pid=$!
  local i
  for ((i = 0; i < 100; i++)); do
    [ -s "$work/display" ] && break
    kill -0 "$xvfb_pid" 2>/dev/null || break
    sleep 0.1
  done
  [ -s "$work/display" ] || return 1
  DISPLAY=":$(head -n 1 "$work/display")"
  export DISPLAY
}
