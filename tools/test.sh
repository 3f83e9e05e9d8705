#!/usr/bin/env bash
# The quick start's second command: builds everything (reusing the first command's build) and
# runs every test. Window tests run under Xvfb.
set -euo pipefail
cd "$(dirname "$0")/.."

tools/build.sh

build=${BRELLIN_BUILD_DIR:-build}
jobs=${BRELLIN_JOBS:-$(nproc)}
cd "$build"
ctest --output-on-failure --no-tests=error -j "$jobs" --timeout 300
