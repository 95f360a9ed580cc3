#!/usr/bin/env bash
# Runs every fuzz target for a bounded time: run.sh <build dir> <seconds per target> <findings dir>
# [targets...]. Each target starts from its committed seed corpus (copied, so new inputs stay
# out of the tree) with its dictionary; the run fails on the first crash, leak or sanitizer
# report, whose input is left in the findings folder.
set -euo pipefail
build="$1"
seconds="$2"
findings="$3"
shift 3
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
targets=("$@")
if [ "${#targets[@]}" -eq 0 ]; then
  targets=(bridge_dispatch pull_answer push_answer command_answer update_feed server_request
    csv_import)
fi
mkdir -p "$findings"
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:allocator_may_return_null=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export LSAN_OPTIONS="suppressions=$here/../sanitizers/lsan.supp:print_suppressions=0"
declare -A dict=([bridge_dispatch]=json [pull_answer]=json [push_answer]=json
  [command_answer]=json [update_feed]=json [server_request]=http [csv_import]=csv)
status=0
for t in "${targets[@]}"; do
  binary="$build/tests/reliability/fuzz_$t"
  if [ ! -x "$binary" ]; then
    echo "fuzz $t: not built; skipped"
    continue
  fi
  work="$(mktemp -d)"
  cp "$here/corpus/$t/"* "$work/"
  log="$findings/$t.log"
  started=$(date +%s)
  if "$binary" "$work" -dict="$here/${dict[$t]}.dict" -max_total_time="$seconds" \
    -timeout=25 -rss_limit_mb=3072 -max_len=16384 -print_final_stats=1 \
    -artifact_prefix="$findings/$t-" >"$log" 2>&1; then
    runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' || echo '?')
    cov=$(grep -o 'cov: [0-9]*' "$log" | tail -1 | grep -o '[0-9]*' || echo '?')
    echo "fuzz $t: ok, $runs inputs in $(( $(date +%s) - started ))s, coverage $cov, corpus $(ls "$work" | wc -l)"
  else
    echo "fuzz $t: FAILED (log and crashing input in $findings)"
    tail -40 "$log"
    status=1
  fi
  rm -rf "$work"
done
exit $status
