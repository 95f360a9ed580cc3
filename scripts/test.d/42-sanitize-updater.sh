#!/usr/bin/env bash
# The update code's tests (feed, check, download, update methods, release signing) again under
# AddressSanitizer and UndefinedBehaviorSanitizer, in the sanitizer build directory the host's
# stage configured. The real 1 GiB download is left to the plain run.
set -euo pipefail
build="${BUILD_DIR}-asan"
cmake -S "$CORB_ROOT" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DCORB_SANITIZE=address,undefined -DCORB_BUILD_BENCHMARKS=OFF -DCORB_BUILD_DESKTOP=ON \
  >/dev/null
cmake --build "$build" --target corbellane_updater_test corbellane_release_test \
  corbellane_update_test -- -j2

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:strict_string_checks=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
"$build/apps/desktop/internal/updater/corbellane_updater_test" --gtest_brief=1 \
  --gtest_filter='-DownloadBound.*'
"$build/tools/release/corbellane_release_test" --gtest_brief=1
"$build/apps/desktop/corbellane_update_test" --gtest_brief=1
