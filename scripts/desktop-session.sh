#!/usr/bin/env bash
# Runs a command inside a throw-away desktop: a private X server with a window manager,
# a private session bus with the accessibility bus switched on, a private PulseAudio
# daemon whose default source is a real (null-sink monitor) microphone, and an unlocked
# keyring. Nothing of the caller's own desktop is touched; everything is gone afterwards.
#
#   scripts/desktop-session.sh COMMAND [ARG...]
set -euo pipefail

if [[ "${1:-}" == "--inner" ]]; then
  shift
  # Inside dbus-run-session: the session bus exists, the desktop services attach to it.
  log="$KLARINTO_DESKTOP_ROOT/log"

  # Accessibility must be on before the AT-SPI bus starts, or toolkits never register.
  gsettings set org.gnome.desktop.interface toolkit-accessibility true
  # The bus launcher is D-Bus activated by the first call below.
  for _ in $(seq 100); do
    dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus org.a11y.Bus.GetAddress >/dev/null 2>&1 && break
    sleep 0.05
  done
  dbus-send --session --dest=org.a11y.Bus /org/a11y/bus org.freedesktop.DBus.Properties.Set \
    string:org.a11y.Status string:IsEnabled variant:boolean:true >/dev/null 2>&1 || true

  openbox >"$log/openbox.log" 2>&1 &

  pulseaudio -n --daemonize=no --exit-idle-time=-1 --disallow-exit --use-pid-file=no \
    -L module-native-protocol-unix \
    -L "module-null-sink sink_name=klarinto_sink sink_properties=device.description=Klarinto_Sink" \
    -L "module-remap-source source_name=klarinto_mic master=klarinto_sink.monitor source_properties=device.description=Klarinto_Microfoon" \
    >"$log/pulseaudio.log" 2>&1 &
  for _ in $(seq 200); do pactl info >/dev/null 2>&1 && break; sleep 0.05; done
  pactl set-default-sink klarinto_sink
  pactl set-default-source klarinto_mic

  # An empty password, given as one newline: zero bytes leave the keyring locked.
  # Kept in the foreground of its own background job, so it ends with this session.
  printf '\n' | gnome-keyring-daemon --foreground --unlock --components=secrets >"$log/keyring.log" 2>&1 &
  for _ in $(seq 100); do
    dbus-send --session --print-reply --dest=org.freedesktop.DBus / org.freedesktop.DBus.NameHasOwner \
      string:org.freedesktop.secrets 2>/dev/null | grep -q 'boolean true' && break
    sleep 0.05
  done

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

root=$(mktemp -d "${TMPDIR:-/tmp}/klarinto-desktop.XXXXXX")
export KLARINTO_DESKTOP_ROOT="$root"
mkdir -p "$root"/{home,run,config,data,cache,log}
chmod 0700 "$root/run"
export HOME="$root/home" XDG_RUNTIME_DIR="$root/run" XDG_CONFIG_HOME="$root/config" \
       XDG_DATA_HOME="$root/data" XDG_CACHE_HOME="$root/cache" XDG_SESSION_TYPE=x11
unset WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS AT_SPI_BUS_ADDRESS PULSE_SERVER GNOME_KEYRING_CONTROL
export GSETTINGS_BACKEND=dconf QT_QPA_PLATFORM=xcb QT_ACCESSIBILITY=1 QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 NO_AT_BRIDGE=0

xvfb_pid=""
cleanup() {
  [[ -n "$xvfb_pid" ]] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
  if [[ -n "${KLARINTO_KEEP_DESKTOP_LOGS:-}" ]]; then echo "desktop logs: $root/log" >&2; return; fi
  # Bus-activated helpers may still be writing their last files for a moment.
  for _ in $(seq 50); do rm -rf "$root" 2>/dev/null && return; sleep 0.1; done
  echo "could not remove $root" >&2
}
trap cleanup EXIT

exec {dfd}<> <(:)
Xvfb -displayfd "$dfd" -screen 0 1280x1024x24 -nolisten tcp -noreset >"$root/log/xvfb.log" 2>&1 &
xvfb_pid=$!
read -r -t 20 -u "$dfd" display || { echo "Xvfb did not start" >&2; cat "$root/log/xvfb.log" >&2; exit 1; }
exec {dfd}<&-
export DISPLAY=":$display"

set +e
dbus-run-session -- "$0" --inner "$@"
exit $?
