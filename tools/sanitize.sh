#!/usr/bin/env bash
# Builds a sanitizer tree and runs the tests that exercise threads and lifetimes in it.
#   tools/sanitize.sh thread    ThreadSanitizer: loads, swaps and unloads against a running audio
#                               thread, DAW-thread calls during swaps, the slots' traffic, the
#                               VST3 scan's probes while the message thread loads plug-ins, the
#                               LV2 description in brellin-scan's process from a DAW's thread,
#                               the LV2 hosting and the one LV2 world DAW threads share, a plug-in
#                               moved into and out of its guest process
#   tools/sanitize.sh address   AddressSanitizer + UndefinedBehaviorSanitizer: every unit test
set -euo pipefail
cd "$(dirname "$0")/.."

kind=${1:-thread}
build=${BRELLIN_SANITIZER_BUILD_DIR:-build-$kind}
jobs=${BRELLIN_JOBS:-$(nproc)}

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBRELLIN_SANITIZER="$kind" \
      -DBRELLIN_BUILD_BENCHMARKS=OFF -DBRELLIN_BUILD_FUZZERS=OFF
cmake --build "$build" -j "$jobs" --target brellin_tests_fx brellin_tests_instrument

case "$kind" in
    thread)
        # zam-plugins is not instrumented: its own threads would be reported, not ours.
        filter='LoadOrder.*:AudioThread.*:DawThread.*:HostedSlots.*:HostedVst3.*:StandInAudioUnit.*:Slots.*:Fallback.*:ScanInChild.*:LV2InChildTest.*:Lv2Hosting.*:Protected*'
        export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 ${TSAN_OPTIONS:-}"
        ;;
    address)
        filter='*'
        # JUCE keeps loaded VST3 modules until exit; leak reports at exit say nothing about us.
        export ASAN_OPTIONS="detect_leaks=0 ${ASAN_OPTIONS:-}"
        export UBSAN_OPTIONS="print_stacktrace=1 halt_on_error=1 ${UBSAN_OPTIONS:-}"
        ;;
    *)
        echo "usage: tools/sanitize.sh thread|address" >&2
        exit 2
        ;;
esac

status=0
for variant in fx instrument; do
    echo "== $kind sanitizer, $variant tests"
    "$build/tests/brellin_tests_$variant" --gtest_filter="$filter" --gtest_brief=1 || status=1
done
exit $status
