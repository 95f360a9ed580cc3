#!/usr/bin/env bash
# The whole native test suite again under AddressSanitizer and UndefinedBehaviorSanitizer: one
# clang build of every test target (and of the fuzz targets, which stage 45 runs; the
# libraries carry libFuzzer's coverage hooks for them) in ${BUILD_DIR}-asan, then CTest.
set -euo pipefail
build="${BUILD_DIR}-asan"
sup="$CORB_ROOT/tests/reliability/sanitizers"
"$sup/configure.sh" "$build" address,undefined,fuzzer-no-link -DCORB_BUILD_FUZZERS=ON
cmake --build "$build" -- -j2

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:strict_string_checks=1:detect_stack_use_after_return=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export LSAN_OPTIONS="suppressions=$sup/lsan.supp:print_suppressions=0"
# The real 1 GiB download only measures the bound; the plain run (stage 20) keeps it.
ctest --test-dir "$build" --output-on-failure -j2 --timeout 600 -E '^DownloadBound\.'
