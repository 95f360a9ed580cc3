#!/usr/bin/env bash
# The 30-minute soak (not part of CI): the engine syncing every 5 seconds through the harness
# against the reference server under the interface's polling load. Figures and samples go to
# $ARTIFACTS/long/soak.json. Usage: scripts/long/soak.sh [minutes]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
out="${ARTIFACTS:-$root/artifacts}/long"
mkdir -p "$out"
python3 "$root/tests/reliability/driver/soak.py" --build "${BUILD_DIR:-$root/build}" \
  --minutes "${1:-30}" --sync-every 5 --sample-every 10 --report "$out/soak.json" \
  2>&1 | tee "$out/soak.log"
