#!/usr/bin/env bash
# The shared library, identifier and sync engine tests again under AddressSanitizer and
# UndefinedBehaviorSanitizer, in a build directory of their own. Only those test programs are
# built, so the stage stays short.
set -euo pipefail
build="${BUILD_DIR}-asan"
cmake -S "$CORB_ROOT" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DCORB_SANITIZE=address,undefined -DCORB_BUILD_BENCHMARKS=OFF -DCORB_BUILD_DESKTOP=OFF \
  >/dev/null
targets=(corbellane_common_test corbellane_ids_test corbellane_sync_test)
cmake --build "$build" --target "${targets[@]}" -- -j2

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:strict_string_checks=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
for test in \
  "$build/libs/common/corbellane_common_test" \
  "$build/apps/desktop/internal/ids/corbellane_ids_test" \
  "$build/apps/desktop/sync/corbellane_sync_test"; do
  echo "--- $(basename "$test")"
  "$test" --gtest_brief=1
done
