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

# The X server holds its display under the lock file /tmp/.XN-lock that every X server and
# compositor honours. Xvfb takes none when it picks its own number (-displayfd), and a Wayland
# compositor's XWayland looking for a free display then takes such an unlocked one: KWin binds
# the socket file /tmp/.X11-unix/XN in place of ours and removes it again when it finds the
# display busy, which cuts this desktop off from every client that connects through the file. So
# the number is chosen here, and Xvfb locks it as it starts (atomically: a second server on the
# same number ends at once, and the next number is tried).
start_x_server() { # LOG
  local n lock
  for n in $(seq 0 99); do
    lock="/tmp/.X$n-lock"
    [[ -e "$lock" || -e "/tmp/.X11-unix/X$n" ]] && continue
    Xvfb ":$n" -screen 0 1280x1024x24 -nolisten tcp -noreset >"$1" 2>&1 &
    xvfb_pid=$!
    for _ in $(seq 400); do
      kill -0 "$xvfb_pid" 2>/dev/null || break
      if [[ "$({ tr -dc 0-9 <"$lock"; } 2>/dev/null)" == "$xvfb_pid" ]] && xprop -display ":$n" -root >/dev/null 2>&1; then
        export DISPLAY=":$n"
        return
      fi
      sleep 0.05
    done
    kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
    xvfb_pid=""
  done
  echo "Xvfb did not start" >&2
  cat "$1" >&2
  exit 1
}
start_x_server "$root/log/xvfb.log"

set +e
dbus-run-session --config-file="$root/dbus/session.conf" -- "$0" --inner "$@"
exit $?
