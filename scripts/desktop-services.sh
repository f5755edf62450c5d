# The desktop services both throw-away desktops share (scripts/desktop-session.sh for X11,
# scripts/wayland-session.sh for Wayland). Sourced, not run.

# Writes the private session bus's configuration to $KLARINTO_DESKTOP_ROOT/dbus/session.conf.
# Its one service folder holds every session service of the machine except the XDG desktop
# portal and its backends, plus the .service files given as arguments: a desktop gets exactly
# the portal it asks for, and none leaks into a desktop that asked for none.
write_session_bus_config() {
  local services="$KLARINTO_DESKTOP_ROOT/dbus/services" dir file name
  mkdir -p "$services"
  local IFS=:
  for dir in ${XDG_DATA_DIRS:-/usr/local/share:/usr/share}; do
    for file in "$dir"/dbus-1/services/*.service; do
      [[ -e "$file" ]] || continue
      name=$(basename "$file")
      case "$name" in
        org.freedesktop.portal.*|org.freedesktop.impl.portal.desktop.*|org.freedesktop.impl.portal.PermissionStore.*) continue ;;
      esac
      # The first folder that has a service wins, as on the session bus itself.
      [[ -e "$services/$name" ]] || ln -s "$file" "$services/$name"
    done
  done
  unset IFS
  for file in "$@"; do cp "$file" "$services/"; done
  # The machine's own session configuration, with the service folder above in place of the
  # standard ones (and its relative include made absolute).
  sed -e "s|<standard_session_servicedirs */>|<servicedir>$services</servicedir>|" \
      -e "s|<includedir>session.d</includedir>|<includedir>/usr/share/dbus-1/session.d</includedir>|" \
      /usr/share/dbus-1/session.conf >"$KLARINTO_DESKTOP_ROOT/dbus/session.conf"
}

# A D-Bus service file for a program the session bus starts on first use.
write_service_file() { # FILE NAME EXEC
  printf '[D-BUS Service]\nName=%s\nExec=%s\n' "$2" "$3" >"$1"
}

# The accessibility bus, switched on before any toolkit starts (or toolkits never register).
start_accessibility_bus() {
  gsettings set org.gnome.desktop.interface toolkit-accessibility true
  # The bus launcher is D-Bus activated by the first call below.
  for _ in $(seq 100); do
    dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus org.a11y.Bus.GetAddress >/dev/null 2>&1 && break
    sleep 0.05
  done
  dbus-send --session --dest=org.a11y.Bus /org/a11y/bus org.freedesktop.DBus.Properties.Set \
    string:org.a11y.Status string:IsEnabled variant:boolean:true >/dev/null 2>&1 || true
}

# A PulseAudio daemon whose default source is a real (null-sink monitor) microphone.
start_pulseaudio() { # LOG-DIR
  pulseaudio -n --daemonize=no --exit-idle-time=-1 --disallow-exit --use-pid-file=no \
    -L module-native-protocol-unix \
    -L "module-null-sink sink_name=klarinto_sink sink_properties=device.description=Klarinto_Sink" \
    -L "module-remap-source source_name=klarinto_mic master=klarinto_sink.monitor source_properties=device.description=Klarinto_Microfoon" \
    >"$1/pulseaudio.log" 2>&1 &
  for _ in $(seq 200); do pactl info >/dev/null 2>&1 && break; sleep 0.05; done
  pactl set-default-sink klarinto_sink
  pactl set-default-source klarinto_mic
}

# An unlocked keyring. An empty password, given as one newline: zero bytes leave the keyring
# locked. Kept in the foreground of its own background job, so it ends with the session.
start_keyring() { # LOG-DIR
  printf '\n' | gnome-keyring-daemon --foreground --unlock --components=secrets >"$1/keyring.log" 2>&1 &
  for _ in $(seq 100); do
    dbus-send --session --print-reply --dest=org.freedesktop.DBus / org.freedesktop.DBus.NameHasOwner \
      string:org.freedesktop.secrets 2>/dev/null | grep -q 'boolean true' && break
    sleep 0.05
  done
}

# The private folders of a throw-away desktop, below a new $KLARINTO_DESKTOP_ROOT; nothing of the
# caller's own desktop stays reachable.
make_private_desktop_root() { # SESSION-TYPE
  local root
  root=$(mktemp -d "${TMPDIR:-/tmp}/klarinto-desktop.XXXXXX")
  export KLARINTO_DESKTOP_ROOT="$root"
  mkdir -p "$root"/{home,run,config,data,cache,log,dbus}
  chmod 0700 "$root/run"
  export HOME="$root/home" XDG_RUNTIME_DIR="$root/run" XDG_CONFIG_HOME="$root/config" \
         XDG_DATA_HOME="$root/data" XDG_CACHE_HOME="$root/cache" XDG_SESSION_TYPE="$1"
  unset DISPLAY WAYLAND_DISPLAY XAUTHORITY DBUS_SESSION_BUS_ADDRESS AT_SPI_BUS_ADDRESS PULSE_SERVER \
        GNOME_KEYRING_CONTROL XDG_CURRENT_DESKTOP QT_QPA_PLATFORM GDK_BACKEND
  export GSETTINGS_BACKEND=dconf QT_ACCESSIBILITY=1 QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 NO_AT_BRIDGE=0
}

# Removes the private folders, unless KLARINTO_KEEP_DESKTOP_LOGS asks to keep them.
remove_private_desktop_root() {
  local root="$KLARINTO_DESKTOP_ROOT"
  if [[ -n "${KLARINTO_KEEP_DESKTOP_LOGS:-}" ]]; then echo "desktop logs: $root/log" >&2; return; fi
  # Bus-activated helpers may still be writing their last files for a moment.
  for _ in $(seq 50); do rm -rf "$root" 2>/dev/null && return; sleep 0.1; done
  echo "could not remove $root" >&2
}
