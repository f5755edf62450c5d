#!/usr/bin/env bash
# Installs what is missing, builds the project twice (optimised, and with AddressSanitizer
# and UndefinedBehaviorSanitizer) and runs every test of both builds inside the
# throw-away desktop, so the desktop tests run for real.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/check-format.sh
start=$(date +%s)
# The tests and benchmarks are asked for by name: scripts/run.sh builds the same optimised tree
# without them, and a cached OFF would leave the last run's test programs in place.
scripts/build.sh build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKLARINTO_BUILD_TESTS=ON -DKLARINTO_BUILD_BENCH=ON
scripts/build.sh build-sanitize -DCMAKE_BUILD_TYPE=Debug -DKLARINTO_SANITIZE=ON -DKLARINTO_BUILD_TESTS=ON \
  -DKLARINTO_BUILD_BENCH=OFF
echo "build time: $(( $(date +%s) - start )) s"
exec scripts/desktop-session.sh scripts/run-ctest.sh build build-sanitize
