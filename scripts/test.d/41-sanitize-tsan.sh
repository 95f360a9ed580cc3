#!/usr/bin/env bash
# The whole native test suite again under ThreadSanitizer, in ${BUILD_DIR}-tsan (clang).
# Left out, with their reason in tsan-excluded.txt: tests whose threads live in uninstrumented
# system libraries, where ThreadSanitizer cannot see the synchronisation.
set -euo pipefail
build="${BUILD_DIR}-tsan"
sup="$CORB_ROOT/tests/reliability/sanitizers"
"$sup/configure.sh" "$build" thread
cmake --build "$build" -- -j2

export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$sup/tsan.supp"
exclude="$(awk '!/^[[:space:]]*#/ && NF {print $1}' "$sup/tsan-excluded.txt" | paste -sd'|')"
ctest --test-dir "$build" --output-on-failure -j2 --timeout 600 ${exclude:+-E "$exclude"}
