#!/usr/bin/env bash
# The host's tests (dispatcher, harness, credential store) again under AddressSanitizer and
# UndefinedBehaviorSanitizer. Shares the sanitizer build directory of the engine's stage, so
# only the host's own sources are compiled here; the window shell is not built.
set -euo pipefail
build="${BUILD_DIR}-asan"
cmake -S "$CORB_ROOT" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DCORB_SANITIZE=address,undefined -DCORB_BUILD_BENCHMARKS=OFF -DCORB_BUILD_DESKTOP=ON \
  >/dev/null
cmake --build "$build" --target corbellane_host_test corbellane-bridge -- -j2

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:strict_string_checks=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
# No session bus: nothing here may reach a real keyring.
env -u DBUS_SESSION_BUS_ADDRESS XDG_RUNTIME_DIR=/nonexistent \
  "$build/apps/desktop/corbellane_host_test" --gtest_brief=1 --gtest_filter='-SecretService.*'
