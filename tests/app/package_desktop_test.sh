#!/usr/bin/env bash
# The Debian package as a user meets it, inside the throw-away desktop: built and linted from this
# build tree, installed with apt on top of the machine's packages, started the way its desktop entry
# starts it (on the small test model), its window seen, quit, purged with apt, and nothing of it left
# in the system folders.
#   package_desktop_test.sh SOURCE-DIR BUILD-DIR TINY-MODEL-FOLDER
# It installs into the real system folders, so it needs root (or sudo without a password); a run
# that fails or is interrupted still purges the package.
set -euo pipefail
source_dir=$1 build_dir=$2 model_folder=$3
fail() { echo "FAIL: package: $*" >&2; exit 1; }

as_root=()
if [[ $(id -u) -ne 0 ]]; then
  sudo -n true 2>/dev/null || fail "installing the package needs root or sudo without a password"
  as_root=(sudo -n)
fi
apt=("${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -y -q -o DPkg::Lock::Timeout=300)
installed() { dpkg-query -W -f='${db:Status-Status}' klarinto 2>/dev/null | grep -qx installed; }

# One run at a time on this machine. The stamp marks a package that this test installed: a run that
# was killed before it could purge leaves it, and the next run purges what it finds. A package
# installed without the stamp is the machine owner's own and is left alone.
exec {lock}>/tmp/klarinto-package-test.lock
flock "$lock"
stamp=/var/tmp/klarinto-package-test.installed
if installed && [[ ! -e $stamp ]]; then
  fail "klarinto is installed on this machine already; this test would replace and purge it"
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/klarinto-package.XXXXXX")
program_pid=""
cleanup() {
  [[ -n $program_pid ]] && kill -KILL "$program_pid" 2>/dev/null
  if [[ -e $stamp ]]; then
    if dpkg-query -W klarinto >/dev/null 2>&1; then
      "${apt[@]}" remove --purge klarinto >"$work/cleanup-purge.log" 2>&1 || cat "$work/cleanup-purge.log" >&2
    fi
    dpkg-query -W klarinto >/dev/null 2>&1 || "${as_root[@]}" rm -f "$stamp"
  fi
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM

"$source_dir/scripts/package.sh" "$build_dir" || fail "building or linting the package failed"
deb=$(realpath "$build_dir"/package/klarinto_*.deb)

# Every dependency must be on the machine already: apt installs this one package and fetches nothing.
others=$("${apt[@]}" install --no-install-recommends --simulate "$deb" 2>&1 | sed -n 's/^Inst \([^ ]*\).*/\1/p' | grep -vx klarinto || true)
[[ -z $others ]] || fail "installing the package would also install: $(tr '\n' ' ' <<<"$others")"
"${as_root[@]}" touch "$stamp"
"${apt[@]}" install --no-install-recommends "$deb" >"$work/install.log" 2>&1 ||
  { cat "$work/install.log" >&2; fail "apt-get install failed"; }
installed || fail "apt-get install left the package uninstalled"
dpkg-query -L klarinto >"$work/files"

# The desktop entry's command, without its field codes, found on PATH where apt put it.
entry=/usr/share/applications/app.klarinto.Klarinto.desktop
[[ -f $entry ]] || fail "no desktop entry at $entry"
read -ra command <<<"$(sed -n 's/^Exec=//p' "$entry" | head -1)"
for i in "${!command[@]}"; do [[ ${command[i]} =~ ^%[a-zA-Z]$ ]] && unset 'command[i]'; done
[[ ${#command[@]} -gt 0 ]] || fail "the desktop entry has no Exec line"
[[ $(command -v "${command[0]}") == /usr/bin/* ]] || fail "${command[0]} does not resolve to the installed program"

# Folders of its own, as a first start: settings, data and the single-instance socket; the
# desktop's audio server stays reachable.
mkdir -p "$work/home/config" "$work/home/data" "$work/home/runtime"
chmod 0700 "$work/home/runtime"
pulse_server=${PULSE_SERVER:-unix:$XDG_RUNTIME_DIR/pulse/native}
XDG_CONFIG_HOME="$work/home/config" XDG_DATA_HOME="$work/home/data" XDG_RUNTIME_DIR="$work/home/runtime" \
  PULSE_SERVER="$pulse_server" KLARINTO_SPEECH_MODEL_FOLDER="$model_folder" KLARINTO_SKIP_PERMISSION_PROMPTS=1 \
  QT_QUICK_BACKEND=software "${command[@]}" >"$work/program.log" 2>&1 &
program_pid=$!

# Its own window, viewable: named Klarinto and carrying its process id.
window=""
for _ in $(seq 300); do
  kill -0 "$program_pid" 2>/dev/null || { cat "$work/program.log" >&2; fail "the installed program ended at start"; }
  for id in $(xwininfo -root -tree | sed -n 's/^ *\(0x[0-9a-f]*\) "Klarinto".*/\1/p'); do
    if xprop -id "$id" _NET_WM_PID | grep -qx "_NET_WM_PID(CARDINAL) = $program_pid" &&
       xwininfo -id "$id" | grep -q 'Map State: IsViewable'; then
      window=$id
      break 2
    fi
  done
  sleep 0.1
done
[[ -n $window ]] || { cat "$work/program.log" >&2; fail "no window of the installed program showed"; }

# Every Qt plugin and QML module it loaded comes from a package it depends on, so a machine with
# only its dependencies loads the same views.
apt-cache depends --recurse --installed --no-recommends --no-suggests --no-conflicts --no-breaks \
  --no-replaces --no-enhances klarinto | grep -v '^ ' | sort -u >"$work/closure"
grep -o '/usr/lib/[^ ]*/qt6/\(plugins\|qml\)/.*\.so$' "/proc/$program_pid/maps" | sort -u | while read -r plugin; do
  owner=$(dpkg-query -S "$plugin" | cut -d: -f1)
  grep -qx "$owner" "$work/closure" || fail "$plugin comes from $owner, which the package does not depend on"
done

kill -TERM "$program_pid"
for _ in $(seq 100); do kill -0 "$program_pid" 2>/dev/null || break; sleep 0.1; done
kill -0 "$program_pid" 2>/dev/null && fail "the installed program did not quit on SIGTERM"
rc=0; wait "$program_pid" || rc=$?
program_pid=""
((rc == 0)) || { cat "$work/program.log" >&2; fail "the installed program quit with status $rc"; }

"${apt[@]}" remove --purge klarinto >"$work/purge.log" 2>&1 || { cat "$work/purge.log" >&2; fail "apt-get remove --purge failed"; }
installed && fail "the package is still installed after the purge"
dpkg-query -W klarinto >/dev/null 2>&1 && fail "dpkg still knows the package after the purge"
"${as_root[@]}" rm -f "$stamp"

# Nothing of it left: none of its files, nothing named like them in the system folders (a local
# install below /usr/local is not the package's), nothing in the icon and desktop caches.
leftovers=$(while read -r path; do
  [[ -e $path && (! -d $path || $path == *klarinto*) ]] && echo "$path"
done <"$work/files"
find /usr /etc /opt /var/lib/dpkg/info /var/cache/apt -path /usr/local -prune -o \
  \( -name klarinto -o -name 'klarinto[._]*' -o -name 'app.klarinto.Klarinto*' \) -print 2>/dev/null
grep -lis klarinto /usr/share/icons/hicolor/icon-theme.cache /usr/share/applications/mimeinfo.cache || true)
[[ -z $leftovers ]] || fail "left behind after the purge: $(sort -u <<<"$leftovers" | tr '\n' ' ')"

echo "PASS: package $(basename "$deb") built, linted, installed, started, quit and purged without a trace"
