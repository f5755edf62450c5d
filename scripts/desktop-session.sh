#!/usr/bin/env bash
# Runs a command inside a throw-away desktop: a private X server with a window manager,
# a private session bus with the accessibility bus switched on, a private PulseAudio
# daemon whose default source is a real (null-sink monitor) microphone, and an unlocked
# keyring. Nothing of the caller's own desktop is touched; everything is gone afterwards.
# The session bus offers no XDG desktop portal, even where one is installed.
#
#   scripts/desktop-session.sh COMMAND [ARG...]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/desktop-services.sh"

if [[ "${1:-}" == "--inner" ]]; then
  shift
  # Inside dbus-run-session: the session bus exists, the desktop services attach to it.
  log="$KLARINTO_DESKTOP_ROOT/log"
  start_accessibility_bus
  openbox >"$log/openbox.log" 2>&1 &
  start_pulseaudio "$log"
  start_keyring "$log"

  # Wait until the window manager has claimed the screen, so EWMH works from the first test.
  for _ in $(seq 100); do
    xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
    sleep 0.05
  done

  set +e
  "$@"
  rc=$?
  pkill -P $$ 2>/dev/null
  wait 2>/dev/null
  exit $rc
fi

[[ $# -gt 0 ]] || { echo "usage: $0 COMMAND [ARG...]" >&2; exit 2; }

make_private_desktop_root x11
root="$KLARINTO_DESKTOP_ROOT"
export QT_QPA_PLATFORM=xcb
write_session_bus_config

xvfb_pid=""
cleanup() {
  [[ -n "$xvfb_pid" ]] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
  remove_private_desktop_root
}
trap cleanup EXIT

exec {dfd}<> <(:)
Xvfb -displayfd "$dfd" -screen 0 1280x1024x24 -nolisten tcp -noreset >"$root/log/xvfb.log" 2>&1 &
xvfb_pid=$!
read -r -t 20 -u "$dfd" display || { echo "Xvfb did not start" >&2; cat "$root/log/xvfb.log" >&2; exit 1; }
exec {dfd}<&-
export DISPLAY=":$display"

set +e
dbus-run-session --config-file="$root/dbus/session.conf" -- "$0" --inner "$@"
exit $?
