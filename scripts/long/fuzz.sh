#!/usr/bin/env bash
# The long fuzzing run (not part of CI): every target for SECONDS each (default 600) in the
# sanitizer build that stage 40 makes (built here when missing). Findings go to
# $ARTIFACTS/long/fuzz/. Usage: scripts/long/fuzz.sh [seconds] [targets...]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
export CORB_ROOT="$root"
build="${BUILD_DIR:-$root/build}-asan"
seconds="${1:-600}"
shift || true
"$root/tests/reliability/sanitizers/configure.sh" "$build" address,undefined,fuzzer-no-link \
  -DCORB_BUILD_FUZZERS=ON
cmake --build "$build" --target fuzzers -- -j2
out="${ARTIFACTS:-$root/artifacts}/long/fuzz"
mkdir -p "$out"
"$root/tests/reliability/fuzz/run.sh" "$build" "$seconds" "$out" "$@" 2>&1 | tee "$out.log"
