#!/usr/bin/env bash
# Installs the Debian packages one use of the project needs, and the fonts and icons of the views:
#   scripts/install-deps.sh run       building and running the program (scripts/run.sh)
#   scripts/install-deps.sh package   that, and making the Debian package (scripts/package.sh)
#   scripts/install-deps.sh test      everything: also the tests, benchmarks and throw-away desktops
#                                     (scripts/test.sh; the default)
# Idempotent: when everything is present already it changes nothing and asks no mirror.
set -euo pipefail
use=${1:-test}

# Building and running: the toolchain, the libraries the program links and the QML modules its
# views load at run time. The user's own desktop brings the audio server, keyring and
# accessibility bus.
run=(
  # toolchain
  cmake ninja-build g++ pkg-config ca-certificates
  # Qt and coroutines
  qt6-base-dev qt6-declarative-dev qt6-declarative-private-dev qcoro-qt6-dev libqt6svg6 qt6-svg-dev
  qml6-module-qtquick qml6-module-qtquick-controls qml6-module-qtquick-layouts
  qml6-module-qtquick-window qml6-module-qtqml-workerscript qml6-module-qtquick-templates
  qml6-module-qtquick-shapes qml6-module-qtquick-dialogs qml6-module-qt-labs-folderlistmodel
  qt6-xdgdesktopportal-platformtheme
  # services and system interfaces
  libicu-dev zlib1g-dev nlohmann-json3-dev
  libpulse-dev libsoxr-dev libsecret-1-dev libssl-dev libsystemd-dev
  libatspi2.0-dev libglib2.0-dev
  libxcb1-dev libxcb-xinput-dev libxcb-xtest0-dev libxcb-xfixes0-dev libxcb-keysyms1-dev libxcb-xkb-dev
  libx11-dev libx11-xcb-dev
  # the program's own Wayland connection (libwayland-client, wayland-scanner for the protocol code)
  libwayland-dev
)

# The Debian package of scripts/package.sh: dpkg-shlibdeps for its dependencies, and lintian.
package=(dpkg-dev lintian)

# Testing: the test and benchmark libraries, the format check, and the throw-away desktops with the
# programs the tests deliver text into.
test=(
  git clang-format libxtst-dev libxi-dev man-db locales
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev libopenblas-dev desktop-file-utils appstream
  # where a program that did not end stands, in the failure that says so
  gdb
  # the sanitizer tree's compiler, its sanitizers' run-time libraries, and llvm-symbolizer, which
  # names the source lines of a sanitizer's report
  clang libclang-rt-dev llvm
  # the throw-away desktop of scripts/desktop-session.sh
  xvfb xauth x11-utils openbox dbus dbus-x11 at-spi2-core dconf-service dconf-gsettings-backend dconf-cli
  pulseaudio pulseaudio-utils gnome-keyring libsecret-tools espeak-ng sox
  python3-gi gir1.2-gtk-3.0 gir1.2-atspi-2.0
  # the throw-away Wayland desktop of scripts/wayland-session.sh: headless compositors with XWayland,
  # the desktop portal with each desktop's backend, Qt's Wayland platform for native test windows,
  # and a native Wayland clipboard reader (kwin-common: KWin's plugins, which Debian 13's kwin-wayland
  # leaves out)
  kwin-wayland kwin-common mutter xwayland xdg-desktop-portal xdg-desktop-portal-kde xdg-desktop-portal-gnome
  qtwayland5 qt6-wayland wl-clipboard
  # sway (wlroots) for the Wayland desktop's sway mode, with wtype as its seat's keyboard
  sway wtype
  # tray hosts for the tray icon's tests: an XEmbed tray, a StatusNotifier watcher and host
  trayer haskell-status-notifier-item-utils haskell-gtk-sni-tray-utils
  # programs the delivery services are tried on in the throw-away desktop
  mousepad gnome-text-editor featherpad xterm xfce4-terminal chromium firefox-esr
  # a clipboard manager of the freedesktop kind (Xfce's settings daemon), which takes the user's
  # clipboard over when the program quits
  xfce4-settings
)

# GNOME's shell for the Wayland desktop's gnome mode, where GNOME (48 on) offers the
# GlobalShortcuts portal; Debian 12's GNOME 43 has none, so its mutter mode serves there.
if [[ $use == test ]] && grep -qs '^VERSION_ID="\?1[3-9]' /etc/os-release; then
  test+=(gnome-shell gnome-control-center)
fi

case $use in
  run) packages=("${run[@]}") ;;
  package) packages=("${run[@]}" "${package[@]}") ;;
  test) packages=("${run[@]}" "${package[@]}" "${test[@]}") ;;
  *) echo "usage: $0 [run|package|test]" >&2; exit 2 ;;
esac

# One query for all: dpkg-query names each package it knows with its state, and only complains
# about those it has never heard of.
declare -A installed=()
while read -r status name; do
  [[ $status == installed ]] && installed[$name]=1
done < <(dpkg-query -W -f='${db:Status-Status} ${Package}\n' "${packages[@]}" 2>/dev/null || true)
missing=()
for p in "${packages[@]}"; do
  [[ -n ${installed[$p]:-} ]] || missing+=("$p")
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
