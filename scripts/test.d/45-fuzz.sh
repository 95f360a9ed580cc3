#!/usr/bin/env bash
# Every libFuzzer target for a bounded time (FUZZ_SECONDS each, default 15) from its committed
# seed corpus, with AddressSanitizer and UndefinedBehaviorSanitizer. Uses the targets stage 40
# built; a crash fails the stage and leaves its input in $ARTIFACTS/fuzz/.
set -euo pipefail
build="${BUILD_DIR}-asan"
if [ ! -x "$build/tests/reliability/fuzz_pull_answer" ]; then
  "$CORB_ROOT/tests/reliability/sanitizers/configure.sh" "$build" \
    address,undefined,fuzzer-no-link -DCORB_BUILD_FUZZERS=ON
  cmake --build "$build" --target fuzzers -- -j2
fi
exec "$CORB_ROOT/tests/reliability/fuzz/run.sh" "$build" "${FUZZ_SECONDS:-15}" "$ARTIFACTS/fuzz"
