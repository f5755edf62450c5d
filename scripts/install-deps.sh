#!/usr/bin/env bash
# Installs every Debian package the project needs to build, run and test. Idempotent:
# when everything is present already it changes nothing and asks no mirror.
set -euo pipefail

packages=(
  # toolchain
  cmake ninja-build g++ pkg-config git ca-certificates clang-format
  # Qt and coroutines
  qt6-base-dev qt6-declarative-dev qcoro-qt6-dev libqt6svg6
  qml6-module-qtquick qml6-module-qtquick-controls qml6-module-qtquick-layouts
  qml6-module-qtquick-window qml6-module-qtqml-workerscript qml6-module-qtquick-templates
  qml6-module-qtquick-shapes qml6-module-qtquick-dialogs qml6-module-qt-labs-folderlistmodel qt6-svg-dev
  qt6-xdgdesktopportal-platformtheme
  # services and system interfaces
  libicu-dev zlib1g-dev nlohmann-json3-dev
  libpulse-dev libsoxr-dev libsecret-1-dev libssl-dev libsystemd-dev
  libatspi2.0-dev libglib2.0-dev
  libxcb1-dev libxcb-xinput-dev libxcb-xtest0-dev libxcb-xfixes0-dev libxcb-keysyms1-dev libxcb-xkb-dev
  libx11-dev libx11-xcb-dev libxtst-dev libxi-dev
  # the program's own Wayland connection (libwayland-client, wayland-scanner for the protocol code)
  libwayland-dev
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev libopenblas-dev desktop-file-utils appstream
  # the Debian package of scripts/package.sh
  dpkg-dev lintian
  # the throw-away desktop of scripts/desktop-session.sh
  xvfb xauth x11-utils openbox dbus dbus-x11 at-spi2-core dconf-service dconf-gsettings-backend dconf-cli
  pulseaudio pulseaudio-utils gnome-keyring libsecret-tools espeak-ng sox
  python3-gi gir1.2-gtk-3.0 gir1.2-atspi-2.0
  # the throw-away Wayland desktop of scripts/wayland-session.sh: headless compositors with XWayland,
  # the desktop portal with each desktop's backend, Qt's Wayland platform for native test windows,
  # and a native Wayland clipboard reader
  kwin-wayland mutter xwayland xdg-desktop-portal xdg-desktop-portal-kde xdg-desktop-portal-gnome
  qtwayland5 qt6-wayland wl-clipboard
  # sway (wlroots) for the Wayland desktop's sway mode, with wtype as its seat's keyboard
  sway wtype
  # tray hosts for the tray icon's tests: an XEmbed tray, a StatusNotifier watcher and host
  trayer haskell-status-notifier-item-utils haskell-gtk-sni-tray-utils
  # programs the delivery services are tried on in the throw-away desktop
  mousepad gnome-text-editor featherpad xterm xfce4-terminal chromium firefox-esr
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
# The fonts and icons of the views come from the npm registry (scripts/fetch-assets.sh). A machine
# whose Node.js already brings npm (NodeSource's nodejs conflicts with Debian's npm) keeps its own.
command -v npm >/dev/null || missing+=(npm)
if ((${#missing[@]})); then
  sudo=""; [[ $(id -u) -eq 0 ]] || sudo="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update
  $sudo apt-get install -y --no-install-recommends "${missing[@]}"
fi

# The fonts and icons of the views.
"$(dirname "${BASH_SOURCE[0]}")/fetch-assets.sh"
