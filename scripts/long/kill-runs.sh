#!/usr/bin/env bash
# The long fault-injection run (not part of CI): RUNS harness kills (default 200) and server
# kills (default 50) at random points of pull, push and flush, a long proxy run, the full disk
# and two instances on one store; each scenario ends with the checks that nothing was lost.
# Output goes to $ARTIFACTS/long/faults.log. Usage: scripts/long/kill-runs.sh [seed]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${BUILD_DIR:-$root/build}"
out="${ARTIFACTS:-$root/artifacts}/long"
mkdir -p "$out"
seed="${1:-$(date +%s)}"
driver="$root/tests/reliability/driver/faults.py"
{
  python3 "$driver" kill-harness --build "$build" --runs "${RUNS:-200}" --seed "$seed"
  python3 "$driver" kill-server --build "$build" --runs "${SERVER_RUNS:-50}" --seed "$seed"
  python3 "$driver" proxy --build "$build" --seconds "${PROXY_SECONDS:-600}" --seed "$seed"
  python3 "$driver" disk-full --build "$build" --runs 10 --seed "$seed"
  python3 "$driver" two-instances --build "$build" --seconds 300 --seed "$seed"
} 2>&1 | tee "$out/faults.log"
