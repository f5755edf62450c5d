#!/usr/bin/env bash
# Runs a command inside a throw-away Wayland desktop: a headless compositor (KWin, mutter or sway)
# with XWayland, a private session bus whose XDG desktop portal has only that desktop's own
# backend, the accessibility bus switched on, a private PulseAudio daemon whose default source is
# a real (null-sink monitor) microphone, and an unlocked keyring. Nothing of the caller's own
# desktop is touched; everything is gone afterwards.
#
#   scripts/wayland-session.sh kwin|mutter|gnome|sway COMMAND [ARG...]
#
# The command sees WAYLAND_DISPLAY, DISPLAY (XWayland), XDG_SESSION_TYPE=wayland,
# XDG_CURRENT_DESKTOP (KDE, GNOME or sway) and KLARINTO_WAYLAND_COMPOSITOR (kwin, mutter or sway).
# sway (wlroots) refuses root: root runs that desktop as an unprivileged user of a user namespace.
# Its seat has no keyboard until a client makes a virtual one.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/desktop-services.sh"

# The compositor's own display and XWayland's, as the compositor hands them to its first client.
wait_for_compositor() { # LOG
  for _ in $(seq 300); do
    [[ -s "$KLARINTO_DESKTOP_ROOT/compositor.env" ]] && break
    sleep 0.1
  done
  [[ -s "$KLARINTO_DESKTOP_ROOT/compositor.env" ]] || { echo "the compositor did not start" >&2; cat "$1" >&2; exit 1; }
  set -a
  source "$KLARINTO_DESKTOP_ROOT/compositor.env"
  set +a
}

start_kwin() { # LOG
  # kwin_wayland carries the file capability cap_sys_resource, which containers often cannot grant
  # ("Operation not permitted"): a copy has none. KWin's own Qt platform plugin only loads in a
  # binary of that name.
  cp /usr/bin/kwin_wayland "$KLARINTO_DESKTOP_ROOT/bin/kwin_wayland"
  # KWin lends its privileged interfaces (fake input, screen casts) only to programs whose desktop
  # file asks for them, and finds that file through KDE's application menu. Plasma 6 ships no menu
  # of its own outside plasma-workspace: one that holds every installed program stands in.
  mkdir -p "$XDG_CONFIG_HOME/menus"
  cat >"$XDG_CONFIG_HOME/menus/applications.menu" <<'MENU'
<!DOCTYPE Menu PUBLIC "-//freedesktop//DTD Menu 1.0//EN" "http://www.freedesktop.org/standards/menu-spec/1.0/menu.dtd">
<Menu><Name>Applications</Name><DefaultAppDirs/><DefaultDirectoryDirs/><Include><All/></Include></Menu>
MENU
  # Plasma 6's remote-control portal refuses unless KWin offers its screen casts, which KWin only
  # does when a PipeWire daemon answers as it starts (where PipeWire is installed: Debian 13).
  if command -v pipewire >/dev/null; then
    pipewire >"$KLARINTO_DESKTOP_ROOT/log/pipewire.log" 2>&1 &
    for _ in $(seq 100); do
      [[ -S "$XDG_RUNTIME_DIR/pipewire-0" ]] && break
      sleep 0.05
    done
  fi
  KWIN_COMPOSE=Q "$KLARINTO_DESKTOP_ROOT/bin/kwin_wayland" --virtual --no-lockscreen --socket wayland-0 \
    --width 1280 --height 1024 --xwayland "$KLARINTO_DESKTOP_ROOT/bin/compositor-ready" >"$1" 2>&1 &
  echo $! >"$KLARINTO_DESKTOP_ROOT/compositor.pid"
  wait_for_compositor "$1"
}

# A headless mutter's seat (gnome-shell's too) has no keyboard until an input device exists: no
# window would get the keyboard focus (GTK 4 never calls its window active). A remote-desktop
# session of mutter's own gives it one, kept open for the whole session (mutter closes it when its
# caller goes away).
start_keyboard() {
  /usr/bin/python3 - >"$KLARINTO_DESKTOP_ROOT/log/keyboard-keeper.log" 2>&1 <<'EOF' &
from gi.repository import Gio, GLib
bus = Gio.bus_get_sync(Gio.BusType.SESSION)
def call(path, interface, method, args=None):
    return bus.call_sync("org.gnome.Mutter.RemoteDesktop", path, interface, method, args, None,
                         Gio.DBusCallFlags.NONE, -1, None)
session = call("/org/gnome/Mutter/RemoteDesktop", "org.gnome.Mutter.RemoteDesktop", "CreateSession").unpack()[0]
call(session, "org.gnome.Mutter.RemoteDesktop.Session", "Start")
# The first key of a new device is lost: a harmless Shift press and release.
for pressed in (True, False):
    call(session, "org.gnome.Mutter.RemoteDesktop.Session", "NotifyKeyboardKeysym", GLib.Variant("(ub)", (0xffe1, pressed)))
print("keyboard ready", flush=True)
GLib.MainLoop().run()
EOF
  for _ in $(seq 100); do
    grep -q 'keyboard ready' "$KLARINTO_DESKTOP_ROOT/log/keyboard-keeper.log" && return
    sleep 0.1
  done
  echo "mutter's remote-desktop keyboard did not start" >&2
  cat "$KLARINTO_DESKTOP_ROOT/log/keyboard-keeper.log" >&2
  exit 1
}

start_mutter() { # LOG
  # mutter ends when its command ends: the ready command stays until the session closes.
  mutter --headless --wayland --virtual-monitor 1280x1024 --wayland-display wayland-0 \
    -- "$KLARINTO_DESKTOP_ROOT/bin/compositor-ready" >"$1" 2>&1 &
  echo $! >"$KLARINTO_DESKTOP_ROOT/compositor.pid"
  wait_for_compositor "$1"
  start_keyboard
}

start_gnome() { # LOG
  # GNOME's shell itself (mutter alone has no GlobalShortcuts: the shell grabs the keys and its
  # settings' provider asks the user), headless as GNOME's own tests run it. It starts no command
  # of ours: its Wayland socket is named, its XWayland display is the one whose lock file holds
  # the shell's process id, with the authority file mutter writes beside the socket.
  # The program's desktop entry, as its package installs it: the portal names a program outside a
  # sandbox by the app id it registers, and only one with an entry (whose command exists; here a
  # stand-in) is let register. GNOME 48 binds shortcuts for a named program only.
  mkdir -p "$XDG_DATA_HOME/applications"
  sed 's|^Exec=.*|Exec=true|' "$here/../resources/linux/app.klarinto.Klarinto.desktop" \
    >"$XDG_DATA_HOME/applications/app.klarinto.Klarinto.desktop"
  # No welcome tour over the first window.
  gsettings set org.gnome.shell welcome-dialog-last-shown-version '999'
  gnome-shell --headless --wayland --virtual-monitor 1280x1024 --wayland-display wayland-0 >"$1" 2>&1 &
  local pid=$! lock display="" auth=""
  echo $pid >"$KLARINTO_DESKTOP_ROOT/compositor.pid"
  for _ in $(seq 300); do
    if [[ -S "$XDG_RUNTIME_DIR/wayland-0" && -z "$display" ]]; then
      for lock in /tmp/.X*-lock; do
        [[ -e "$lock" && $(tr -dc 0-9 <"$lock" 2>/dev/null) == "$pid" ]] && display=":$(basename "$lock" | tr -dc 0-9)"
      done
    fi
    auth=$(ls "$XDG_RUNTIME_DIR"/.mutter-Xwaylandauth.* 2>/dev/null | head -1) || true
    [[ -n "$display" && -n "$auth" ]] &&
      gdbus introspect --session --dest org.gnome.Shell --object-path /org/gnome/Shell >/dev/null 2>&1 && break
    kill -0 $pid 2>/dev/null || break
    sleep 0.1
  done
  [[ -n "$display" && -n "$auth" ]] || { echo "gnome-shell did not start" >&2; cat "$1" >&2; exit 1; }
  printf 'WAYLAND_DISPLAY=wayland-0\nDISPLAY=%s\nXAUTHORITY=%s\n' "$display" "$auth" >"$KLARINTO_DESKTOP_ROOT/compositor.env"
  wait_for_compositor "$1"
  # The shell opens on its overview once its start-up animation ends, and the overview holds the
  # keyboard: the desktop itself, as after Escape, once the overview has come and gone.
  local shown=""
  for _ in $(seq 50); do
    if gdbus call --session --dest org.gnome.Shell --object-path /org/gnome/Shell \
      --method org.freedesktop.DBus.Properties.Get org.gnome.Shell OverviewActive 2>/dev/null | grep -q true; then
      shown=1
      gdbus call --session --dest org.gnome.Shell --object-path /org/gnome/Shell \
        --method org.freedesktop.DBus.Properties.Set org.gnome.Shell OverviewActive '<false>' >/dev/null 2>&1 || true
    elif [[ -n "$shown" ]]; then
      break
    fi
    sleep 0.1
  done
  start_keyboard
}

start_sway() { # LOG
  # The tests add the key bindings a user adds, over sway's IPC. The tests' tray is an XWayland
  # panel, which sway (it knows no dock windows of XWayland) would focus like any new window.
  cat >"$KLARINTO_DESKTOP_ROOT/sway.conf" <<CONFIG
xwayland enable
no_focus [class="Gtk-sni-tray-standalone"]
exec $KLARINTO_DESKTOP_ROOT/bin/compositor-ready
CONFIG
  WLR_BACKENDS=headless WLR_LIBINPUT_NO_DEVICES=1 WLR_RENDERER=pixman sway -c "$KLARINTO_DESKTOP_ROOT/sway.conf" >"$1" 2>&1 &
  echo $! >"$KLARINTO_DESKTOP_ROOT/compositor.pid"
  wait_for_compositor "$1"
  # A headless sway's seat has no keyboard: no window would get the keyboard focus, nor could it
  # set the clipboard. A virtual keyboard that stays for the session gives it one; its harmless
  # first key makes it the seat's keyboard.
  wtype -P Shift_L -p Shift_L -s 900000000 >"$KLARINTO_DESKTOP_ROOT/log/keyboard-keeper.log" 2>&1 &
  sleep 0.5
}

if [[ "${1:-}" == "--inner" ]]; then
  compositor=$2
  shift 2
  # Inside dbus-run-session: the session bus exists, the compositor and services attach to it.
  log="$KLARINTO_DESKTOP_ROOT/log"
  "start_$compositor" "$log/$compositor.log"
  # What the bus starts from now on (portals, the accessibility bus) reaches the compositor.
  dbus-update-activation-environment WAYLAND_DISPLAY DISPLAY XAUTHORITY XDG_CURRENT_DESKTOP XDG_SESSION_TYPE
  start_accessibility_bus
  start_pulseaudio "$log"
  start_keyring "$log"
  if [[ $compositor == kwin ]]; then
    # Plasma 6 asks before it lets a program press keys, and keeps the answer in the portal's
    # permission store: this desktop's user said yes once, for programs outside a sandbox (app id
    # ""). Plasma 5.27 never asks such a program.
    gdbus call --session --dest org.freedesktop.impl.portal.PermissionStore \
      --object-path /org/freedesktop/impl/portal/PermissionStore \
      --method org.freedesktop.impl.portal.PermissionStore.SetPermission \
      kde-authorized true remote-desktop "" "['yes']" >/dev/null
  fi

  set +e
  "$@"
  rc=$?
  [[ -s "$KLARINTO_DESKTOP_ROOT/compositor-ready.pid" ]] && kill "$(cat "$KLARINTO_DESKTOP_ROOT/compositor-ready.pid")" 2>/dev/null
  pkill -P $$ 2>/dev/null
  wait 2>/dev/null
  exit $rc
fi

usage() { echo "usage: $0 kwin|mutter|gnome|sway COMMAND [ARG...]" >&2; exit 2; }
[[ $# -gt 1 ]] || usage
compositor=$1
shift
case "$compositor" in
  kwin) desktop=KDE ;;
  mutter|gnome) desktop=GNOME ;;
  sway) desktop=sway ;;
  *) usage ;;
esac
# sway (wlroots) refuses a real user id 0: it checks that it could not become root again. Root
# runs the whole desktop, its test command included, as an unprivileged user of a user namespace
# whose one user is root outside: the compositor, XWayland, the commands sway's key bindings run
# and the programs they reach are then one user, as in a normal user's desktop (XWayland admits
# only clients of its own user, and the program's single-instance socket only its own user), and
# the caller's files stay writable.
if [[ $compositor == sway && $(id -u) == 0 ]]; then
  unshare --user --map-user=1000 --map-group=1000 true 2>/dev/null || {
    echo "sway refuses root, and this system gives root no user namespace (unshare --user): run as a normal user" >&2
    exit 1
  }
  exec unshare --user --map-user=1000 --map-group=1000 -- "$0" "$compositor" "$@"
fi

make_private_desktop_root wayland
root="$KLARINTO_DESKTOP_ROOT"
export XDG_CURRENT_DESKTOP=$desktop KLARINTO_WAYLAND_COMPOSITOR=$compositor
mkdir -p "$root/bin" "$root/portal"

# The XDG desktop portal with this desktop's backend only: the portal falls back to any backend it
# can start, and another desktop's backend answers but fails.
write_service_file "$root/portal/org.freedesktop.portal.Desktop.service" org.freedesktop.portal.Desktop \
  /usr/libexec/xdg-desktop-portal
write_service_file "$root/portal/org.freedesktop.impl.portal.PermissionStore.service" \
  org.freedesktop.impl.portal.PermissionStore /usr/libexec/xdg-permission-store
if [[ $compositor == kwin ]]; then
  write_service_file "$root/portal/org.freedesktop.impl.portal.desktop.kde.service" \
    org.freedesktop.impl.portal.desktop.kde "$(ls /usr/lib/*/libexec/xdg-desktop-portal-kde | head -1)"
elif [[ $compositor == mutter || $compositor == gnome ]]; then
  write_service_file "$root/portal/org.freedesktop.impl.portal.desktop.gnome.service" \
    org.freedesktop.impl.portal.desktop.gnome /usr/libexec/xdg-desktop-portal-gnome
  write_service_file "$root/portal/org.freedesktop.impl.portal.desktop.gtk.service" \
    org.freedesktop.impl.portal.desktop.gtk /usr/libexec/xdg-desktop-portal-gtk
fi
write_session_bus_config "$root"/portal/*.service

# Started by the compositor once Wayland and XWayland are up: hands their displays to the
# session, then stays until the session ends.
cat >"$root/bin/compositor-ready" <<'EOF'
#!/bin/sh
echo $$ >"$KLARINTO_DESKTOP_ROOT/compositor-ready.pid"
printf 'WAYLAND_DISPLAY=%s\nDISPLAY=%s\nXAUTHORITY=%s\n' "$WAYLAND_DISPLAY" "$DISPLAY" "${XAUTHORITY:-}" \
  >"$KLARINTO_DESKTOP_ROOT/compositor.env.part"
# sway's IPC socket, as sway hands it to its own clients.
[ -z "${SWAYSOCK:-}" ] || printf 'SWAYSOCK=%s\n' "$SWAYSOCK" >>"$KLARINTO_DESKTOP_ROOT/compositor.env.part"
mv "$KLARINTO_DESKTOP_ROOT/compositor.env.part" "$KLARINTO_DESKTOP_ROOT/compositor.env"
exec sleep infinity
EOF
chmod +x "$root/bin/compositor-ready"

# XWayland's socket folder; the first X server of a machine creates it.
[[ -d /tmp/.X11-unix ]] || { mkdir -p /tmp/.X11-unix && chmod 1777 /tmp/.X11-unix; }

cleanup() {
  # A compositor ended by a signal can leave its XWayland displays' lock files behind (the lock
  # holds the compositor's process id). Only those go: a lock of another process is another
  # desktop's, even when that process is gone, and the display may have a new owner by now.
  local lock pid compositor_pid
  compositor_pid=$(cat "$root/compositor.pid" 2>/dev/null) || compositor_pid=""
  if [[ -n "$compositor_pid" && ! -e "/proc/$compositor_pid" ]]; then
    for lock in /tmp/.X*-lock; do
      [[ -e "$lock" ]] || continue
      pid=$(tr -dc 0-9 <"$lock" 2>/dev/null) || continue
      [[ "$pid" == "$compositor_pid" ]] && rm -f "$lock" "/tmp/.X11-unix/X$(basename "$lock" | tr -dc 0-9)"
    done
  fi
  [[ -s "$root/system-bus.pid" ]] && kill "$(cat "$root/system-bus.pid")" 2>/dev/null
  remove_private_desktop_root
}
trap cleanup EXIT

# GNOME's shell reaches for the system bus at start (and ends without one): a private one, with
# none of the machine's system services, open to this session alone.
if [[ $compositor == gnome ]]; then
  cat >"$root/dbus/system.conf" <<CONFIG
<busconfig>
  <type>system</type>
  <listen>unix:path=$root/dbus/system_bus_socket</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_destination="*" eavesdrop="true"/>
    <allow receive_sender="*"/>
  </policy>
</busconfig>
CONFIG
  dbus-daemon --config-file="$root/dbus/system.conf" --nofork --nopidfile >"$root/log/system-bus.log" 2>&1 &
  echo $! >"$root/system-bus.pid"
  export DBUS_SYSTEM_BUS_ADDRESS="unix:path=$root/dbus/system_bus_socket"
  for _ in $(seq 50); do [[ -S "$root/dbus/system_bus_socket" ]] && break; sleep 0.1; done
fi

set +e
dbus-run-session --config-file="$root/dbus/session.conf" -- "$0" --inner "$compositor" "$@"
exit $?
