#!/usr/bin/env bash
# Sets up, builds and runs every test. Stages live in scripts/test.d/ and run in name order;
# a stage can be picked alone with: scripts/test.sh 20-native
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
export CORB_ROOT="$root"
export BUILD_DIR="${BUILD_DIR:-$root/build}"
export ARTIFACTS="${ARTIFACTS:-$root/artifacts}"
mkdir -p "$ARTIFACTS"

"$root/scripts/setup.sh"
"$root/scripts/build.sh"

started=$(date +%s)
for stage in "$root"/scripts/test.d/*.sh; do
  name="$(basename "$stage" .sh)"
  if [ "$#" -gt 0 ] && [[ ! " $* " == *" $name "* ]]; then continue; fi
  echo "=== $name"
  t0=$(date +%s)
  bash "$stage"
  echo "=== $name passed in $(( $(date +%s) - t0 ))s"
done
echo "all tests passed in $(( $(date +%s) - started ))s"
