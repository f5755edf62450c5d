#!/usr/bin/env bash
# Installs what is missing, builds the project twice (optimised with GCC, and with clang's
# AddressSanitizer and UndefinedBehaviorSanitizer) and runs every test of both builds inside the
# throw-away desktop, so the desktop tests run for real. Beside that, the optimised tree is built
# and tested inside a Debian 13 root (scripts/debian13.sh) on that release's own Qt and desktops.
# One line and one exit status close the run for both releases.
set -euo pipefail
cd "$(dirname "$0")/.."
logs=$(mktemp -d)

# Making the Debian 13 root waits on the mirror and dpkg, not on the processors: it starts first
# and runs while this machine's own packages install and its trees build. What it needs of this
# machine comes before it (mmdebstrap, and the views' assets, which npm fetches on this side), so the
# two never want this machine's dpkg at once.
need=()
command -v mmdebstrap >/dev/null || need+=(mmdebstrap)
command -v npm >/dev/null || need+=(npm)
if ((${#need[@]})); then
  sudo=""; [[ $(id -u) -eq 0 ]] || sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${need[@]}" >/dev/null
fi
scripts/fetch-assets.sh
start=$(date +%s)
(
  set +e
  scripts/debian13.sh true >"$logs/debian13-root.log" 2>&1
  echo $? >"$logs/debian13-root.rc"
) &

scripts/install-deps.sh test
scripts/check-format.sh
# The tests and benchmarks are asked for by name: scripts/run.sh builds the same optimised tree
# without them, and a cached OFF would leave the last run's test programs in place.
scripts/build.sh build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKLARINTO_BUILD_TESTS=ON -DKLARINTO_BUILD_BENCH=ON
# The sanitizer tree is clang's: its UndefinedBehaviorSanitizer also sees offsets applied to a null
# pointer, which GCC 12's does not. A tree configured for another compiler is made anew.
if [[ -f build-sanitize/CMakeCache.txt ]] && ! grep -q '^CMAKE_CXX_COMPILER:[A-Z]*=.*clang++' build-sanitize/CMakeCache.txt; then
  rm -rf build-sanitize
fi
scripts/build.sh build-sanitize -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=Debug \
  -DKLARINTO_SANITIZE=ON -DKLARINTO_BUILD_TESTS=ON -DKLARINTO_BUILD_BENCH=OFF
echo "build time: $(($(date +%s) - start)) s"

# Debian 13's build and tests run beside Debian 12's tests: each desktop harness takes a display
# and a bus of its own.
debian13() {
  while [[ ! -s "$logs/debian13-root.rc" ]]; do sleep 5; done
  if [[ $(cat "$logs/debian13-root.rc") != 0 ]]; then
    echo "the Debian 13 root could not be made:"
    cat "$logs/debian13-root.log"
    return 1
  fi
  echo "the Debian 13 root was ready $(($(date +%s) - start)) s after the start"
  # Below Debian 12's tests in priority: its compiler must not starve their desktops of time.
  nice -n 10 scripts/debian13.sh
}
debian13 >"$logs/debian13.log" 2>&1 &
debian13_pid=$!

set +e
scripts/desktop-session.sh scripts/run-ctest.sh build build-sanitize | tee "$logs/debian12.log"
rc12=${PIPESTATUS[0]}
wait "$debian13_pid"
rc13=$?
set -e
echo "=== Debian 13"
cat "$logs/debian13.log"
echo "=== all"
summary() { grep -E '^tests: [0-9]+ passed, [0-9]+ failed' "$1" | tail -1 || echo "tests: none ran"; }
grep -h '^failed case: ' "$logs/debian12.log" "$logs/debian13.log" || true
echo "debian 12 $(summary "$logs/debian12.log") (exit $rc12); debian 13 $(summary "$logs/debian13.log") (exit $rc13); $(($(date +%s) - start)) s in all"
rm -rf "$logs"
((rc12 == 0 && rc13 == 0))
