#!/usr/bin/env bash
# Runs ctest in each given build directory and closes with one line for all of them.
set -uo pipefail
cd "$(dirname "$0")/.."
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:detect_stack_use_after_return=0"
export LSAN_OPTIONS="suppressions=$PWD/scripts/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
passed=0; failed=0; rc=0
for dir in "$@"; do
  start=$(date +%s)
  ctest --test-dir "$dir" --output-on-failure -j "$(nproc)" --output-junit ctest-junit.xml | tee "$dir/ctest.log"
  r=${PIPESTATUS[0]}; ((r)) && rc=$r
  line=$(grep -E 'tests passed, [0-9]+ tests failed out of [0-9]+' "$dir/ctest.log" | tail -1)
  total=$(sed -E 's/.* out of ([0-9]+).*/\1/' <<<"$line"); nfail=$(sed -E 's/.* ([0-9]+) tests failed.*/\1/' <<<"$line")
  if [[ -n "$total" && -n "$nfail" ]]; then passed=$((passed + total - nfail)); failed=$((failed + nfail)); else rc=1; fi
  echo "$dir: $(( $(date +%s) - start )) s"
done
echo "tests: $passed passed, $failed failed"
exit $rc
