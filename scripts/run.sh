#!/usr/bin/env bash
# Installs what is missing, builds the program and starts it in the current desktop session.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh run
scripts/build.sh build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKLARINTO_BUILD_TESTS=OFF -DKLARINTO_BUILD_BENCH=OFF
exec build/src/app/klarinto "$@"
