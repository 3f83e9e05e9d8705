#!/usr/bin/env bash
# Installs the build dependencies and builds everything in Release into build/ (or
# $BRELLIN_BUILD_DIR), with $BRELLIN_JOBS parallel jobs (default: every core). Used by both
# quick-start commands, so the second reuses the first one's build.
set -euo pipefail
cd "$(dirname "$0")/.."

tools/deps.sh

build=${BRELLIN_BUILD_DIR:-build}
jobs=${BRELLIN_JOBS:-$(nproc)}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build "$build" -j "$jobs"
