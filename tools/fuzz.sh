#!/usr/bin/env bash
# Fuzzes everything that reads outside bytes (the project state block, the hosted plug-in's state
# inside it, preset files) with libFuzzer.
# Builds a clang tree of its own (everything, JUCE included, instrumented, with ASan and UBSan),
# writes a starting corpus on the first run, then runs each target for a bounded time, starting
# from that corpus and from fuzz/regressions/<target> (inputs that once crashed: keep them there).
#
#   tools/fuzz.sh [seconds per target, default 60]
#   BRELLIN_FUZZ_DIR=<build folder, default build-fuzz>  BRELLIN_JOBS=<parallel jobs>
#
# A crash stops the run with the input that caused it in <build>/fuzz-artifacts/; replay it with
#   <build>/fuzz/brellin_fuzz_state <that file>
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

seconds=${1:-60}
build=${BRELLIN_FUZZ_DIR:-build-fuzz}
jobs=${BRELLIN_JOBS:-$(nproc)}

tools/deps.sh clang libclang-rt-14-dev

cc=$(command -v clang || command -v clang-14 || true)
cxx=$(command -v clang++ || command -v clang++-14 || true)
[ -n "$cc" ] && [ -n "$cxx" ] \
    || { echo "fuzz.sh needs clang and libFuzzer (Debian: clang libclang-rt-14-dev)" >&2; exit 1; }

CC="$cc" CXX="$cxx" cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DBRELLIN_BUILD_FUZZERS=ON -DBRELLIN_SANITIZER=address \
    -DBRELLIN_BUILD_TESTS=OFF -DBRELLIN_BUILD_BENCHMARKS=OFF
cmake --build "$build" -j "$jobs" --target brellin_fuzz_state brellin_fuzz_preset brellin_fuzz_hosted

mkdir -p "$build/fuzz-artifacts"
export ASAN_OPTIONS=${ASAN_OPTIONS:-abort_on_error=1:detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

for target in state preset hosted; do
    exe="$build/fuzz/brellin_fuzz_$target"
    corpus="$build/fuzz-corpus/$target"

    if [ ! -d "$corpus" ] || [ -z "$(ls -A "$corpus")" ]; then
        BRELLIN_FUZZ_WRITE_SEEDS="$corpus" "$exe"
    fi

    regressions=()
    [ -d "$root/fuzz/regressions/$target" ] && regressions=("$root/fuzz/regressions/$target")

    echo "== fuzzing $target for ${seconds}s"
    "$exe" -max_total_time="$seconds" -max_len=65536 -timeout=10 -rss_limit_mb=4096 \
        -dict="$root/fuzz/state.dict" -artifact_prefix="$build/fuzz-artifacts/$target-" \
        -print_final_stats=1 "$corpus" "${regressions[@]}"
done

echo "fuzzing found nothing"
