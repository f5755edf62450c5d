#!/usr/bin/env bash
# Runs ctest in each given build directory and closes with one line for all of them.
set -uo pipefail
cd "$(dirname "$0")/.."
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:detect_stack_use_after_return=0"
export LSAN_OPTIONS="suppressions=$PWD/scripts/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
passed=0; failed=0; rc=0
# The desktop tests act on real windows, focus and the clipboard of a real X server, so they run
# one at a time after the unit tests. The Wayland desktop's tests (label wayland) run once in each
# compositor's throw-away desktop instead.
run() { # DIR LOG [--in SESSION-COMMAND...  --] CTEST-ARGS...
  local dir=$1 log=$2; shift 2
  local session=()
  if [[ "${1:-}" == "--in" ]]; then
    shift
    while [[ "$1" != "--" ]]; do session+=("$1"); shift; done
    shift
  fi
  "${session[@]}" ctest --test-dir "$dir" --output-on-failure "$@" | tee "$dir/$log"
  local r=${PIPESTATUS[0]}; ((r)) && rc=$r
  local line total nfail
  line=$(grep -E 'tests passed, [0-9]+ tests failed out of [0-9]+' "$dir/$log" | tail -1)
  total=$(sed -E 's/.* out of ([0-9]+).*/\1/' <<<"$line"); nfail=$(sed -E 's/.* ([0-9]+) tests failed.*/\1/' <<<"$line")
  if [[ -n "$total" && -n "$nfail" ]]; then passed=$((passed + total - nfail)); failed=$((failed + nfail)); else rc=1; fi
}
for dir in "$@"; do
  start=$(date +%s)
  run "$dir" ctest-unit.log -LE desktop -j "$(nproc)" --output-junit ctest-unit-junit.xml
  run "$dir" ctest-desktop.log -L desktop -LE wayland --output-junit ctest-desktop-junit.xml
  for compositor in kwin mutter sway; do
    run "$dir" "ctest-wayland-$compositor.log" --in scripts/wayland-session.sh "$compositor" -- \
      -L wayland --output-junit "ctest-wayland-$compositor-junit.xml"
  done
  echo "$dir: $(( $(date +%s) - start )) s"
done
echo "tests: $passed passed, $failed failed"
exit $rc
