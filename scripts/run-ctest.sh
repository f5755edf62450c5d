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
# compositor's throw-away desktop instead: those named in KLARINTO_TEST_COMPOSITORS (default all
# three; empty for none).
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
  # A failed case is named again in the closing lines, with the first lines of its first failure:
  # the start of a long run's output may be all that a reader of a cut log sees. A case that
  # crashed or hung prints no verdict: it is the one whose run began last before its test's
  # output ends.
  local cases
  cases=$(awk '
    function close_case() { if (open != "") print open " (ended without a verdict)" why(open); open = "" }
    function why(name) { return (name in first) ? " -- " first[name] : "" }
    function after() { return " (after: " before[1] " | " before[2] " | " before[3] ")" }
    /^\[ RUN      \] / { close_case(); open = $4; taking = report = 0; split("", before); next }
    /^\[       OK \] |^\[  SKIPPED \] / { open = ""; taking = report = 0; next }
    /^\[  FAILED  \] [A-Za-z_].* \([0-9]+ ms\)$/ { name = $4; sub(/,$/, "", name); print name why(name); open = ""; taking = report = 0; next }
    /^ *[0-9]+\/[0-9]+ Test +#[0-9]+: |^ *Start +[0-9]+: / { close_case(); taking = report = 0 }
    # A sanitizer report is long: of its next lines only what names the fault and our own code.
    report > 0 { report--; if (/leak of|SUMMARY|\/(src|tests)\// && !/libsanitizer/) first[open] = first[open] " | " $0; next }
    taking > 0 { first[open] = first[open] " | " $0; taking--; next }
    # A program that died at the end of a case said why just before the case noticed: the lines
    # before a failure come with it.
    open != "" && !(open in first) && /: Failure$|ASSERT: |terminate called|QThread: Destroyed/ {
      first[open] = $0 after(); taking = 6
    }
    open != "" && !(open in first) && /ERROR: (AddressSanitizer|LeakSanitizer)|runtime error:/ { first[open] = $0 after(); report = 60 }
    open != "" { before[1] = before[2]; before[2] = before[3]; before[3] = substr($0, 1, 160) }
    END { close_case() }' "$dir/$log" | sort -u)
  [[ -n "$cases" ]] && while read -r c; do failures+=("failed case: $dir $log: ${c:0:1500}"); done <<<"$cases"
  return 0
}
failures=()
for dir in "$@"; do
  start=$(date +%s)
  run "$dir" ctest-unit.log -LE desktop -j "$(nproc)" --output-junit ctest-unit-junit.xml
  run "$dir" ctest-desktop.log -L desktop -LE wayland --output-junit ctest-desktop-junit.xml
  for compositor in ${KLARINTO_TEST_COMPOSITORS-kwin mutter sway}; do
    run "$dir" "ctest-wayland-$compositor.log" --in scripts/wayland-session.sh "$compositor" -- \
      -L wayland --output-junit "ctest-wayland-$compositor-junit.xml"
  done
  echo "$dir: $(( $(date +%s) - start )) s"
done
((${#failures[@]})) && printf '%s\n' "${failures[@]}"
echo "tests: $passed passed, $failed failed"
exit $rc
