#!/usr/bin/env bash
# Builds the optimised tree with its tests inside a Debian 13 root and runs its tests there, on
# Debian 13's own compiler, Qt, ICU and desktops (X11, and the KWin, mutter and sway of that
# release). The root is made once per machine with mmdebstrap (root or sudo) and reused; what it
# lacks, the project's own install script adds inside it.
#
#   scripts/debian13.sh                  build and run every test (as scripts/run-ctest.sh does)
#   scripts/debian13.sh COMMAND [ARG...] run COMMAND at the top of the tree inside the root
#
# KLARINTO_DEBIAN13_ROOT names the root (default /var/cache/klarinto/debian13-root). The tree is
# bound into the root at its own path, so the build folder, build-debian13, lies beside the others.
set -euo pipefail
tree=$(cd "$(dirname "$0")/.." && pwd)
root=${KLARINTO_DEBIAN13_ROOT:-/var/cache/klarinto/debian13-root}
sudo=""; [[ $(id -u) -eq 0 ]] || sudo="sudo"

make_root() {
  command -v mmdebstrap >/dev/null || { $sudo apt-get update -qq && $sudo apt-get install -y -qq mmdebstrap; }
  local sources
  sources=$(mktemp)
  printf 'Types: deb\nURIs: http://deb.debian.org/debian\nSuites: trixie\nComponents: main\nSigned-By: /usr/share/keyrings/debian-archive-keyring.gpg\n' >"$sources"
  $sudo rm -rf "$root.partial"
  $sudo mkdir -p "$(dirname "$root")"
  # The release itself only; the install script inside adds the project's packages. mount is
  # not essential in every point release, and entering the root unmounts with the root's own.
  $sudo mmdebstrap --quiet --variant=apt --include=ca-certificates,sudo,mount trixie "$root.partial" "$sources"
  rm -f "$sources"
  # A root from before, which lacked what entering it needs, is replaced whole.
  $sudo rm -rf "$root"
  $sudo mv "$root.partial" "$root"
}
[[ -x "$root/usr/bin/apt-get" && -x "$root/usr/bin/umount" ]] || make_root

# Several runs may use the root at once (two trees, or a run beside a shell inside it): each run
# mounts in a mount namespace of its own, so one run's unmounting never pulls the floor from under
# another, and nothing stays mounted when a run is killed.
if [[ -z "${KLARINTO_DEBIAN13_NAMESPACE:-}" ]]; then
  export KLARINTO_DEBIAN13_NAMESPACE=1
  if [[ -n "$sudo" ]]; then
    exec sudo --preserve-env=KLARINTO_DEBIAN13_NAMESPACE,KLARINTO_DEBIAN13_ROOT,KLARINTO_TEST_COMPOSITORS,CI,TERM \
      unshare --mount --propagation private "$0" "$@"
  fi
  exec unshare --mount --propagation private "$0" "$@"
fi

# What the tests need of the machine, seen from inside the root: the kernel's file systems, the
# X servers' sockets and lock files in /tmp (shared, so both sides pick free display numbers),
# and the tree itself.
mounted=()
bind() { # SOURCE TARGET
  $sudo mkdir -p "$2"
  $sudo mount --rbind "$1" "$2"
  $sudo mount --make-rslave "$2"
  mounted=("$2" "${mounted[@]}")
}
cleanup() {
  for m in "${mounted[@]}"; do $sudo umount -R "$m" 2>/dev/null || $sudo umount -lR "$m" 2>/dev/null || true; done
}
trap cleanup EXIT
bind /proc "$root/proc"
bind /sys "$root/sys"
bind /dev "$root/dev"
bind /tmp "$root/tmp"
bind "$tree" "$root$tree"
$sudo cp /etc/resolv.conf "$root/etc/resolv.conf"

# npm inside the root hangs on the registry: the assets come from this side, where the install
# script inside then finds them present.
"$tree/scripts/fetch-assets.sh"

# The root becomes the root of a mount namespace of the command's own (pivot_root), not a chroot:
# the kernel gives a chrooted process no user namespace, and sway's desktop runs in one.
inside() { # COMMAND...
  $sudo unshare --mount --propagation private /bin/sh -c '
    root=$1 ci=$2 term=$3 tree=$4
    shift 4
    mount --rbind "$root" "$root" && cd "$root" && pivot_root . . && umount -l . || exit 125
    exec /usr/bin/env -i HOME=/root PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
      LANG=C.UTF-8 CI="$ci" TERM="$term" bash -c "cd \"\$0\" && exec \"\$@\"" "$tree" "$@"' \
    sh "$root" "${CI:-}" "${TERM:-dumb}" "$tree" "$@"
}
# mmdebstrap leaves the root without package lists.
[[ -n "$(ls "$root/var/lib/apt/lists" 2>/dev/null | grep -v -e lock -e partial -e auxfiles)" ]] ||
  inside apt-get update -qq
inside scripts/install-deps.sh
# sway's desktop runs as user 1000 of a user namespace (scripts/wayland-session.sh); its session bus
# wants that user in the password database.
inside sh -c 'getent passwd 1000 >/dev/null || useradd --uid 1000 --user-group --create-home klarinto-desktop'

if (($#)); then
  inside "$@"
  exit $?
fi
start=$(date +%s)
inside scripts/build.sh build-debian13 -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKLARINTO_BUILD_TESTS=ON \
  -DKLARINTO_BUILD_BENCH=OFF
echo "debian 13 build time: $(($(date +%s) - start)) s"
# GNOME 48 (gnome-shell), Plasma 6.3 and sway 1.10. Bare mutter 48 stands for no desktop a user
# has: its portal opens shortcut sessions that nothing can bind without the shell.
inside env KLARINTO_TEST_COMPOSITORS="${KLARINTO_TEST_COMPOSITORS-gnome kwin sway}" \
  scripts/desktop-session.sh scripts/run-ctest.sh build-debian13
