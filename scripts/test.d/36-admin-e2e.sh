#!/usr/bin/env bash
# Administration screens end to end: the built interface in Chromium, the bridge harness and the
# reference server's demo company; screenshots of every screen go to $ARTIFACTS.
set -euo pipefail
root="${CORB_ROOT:-$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)}"
build="${BUILD_DIR:-$root/build}"
export ARTIFACTS="${ARTIFACTS:-$root/artifacts}"
frontend="$root/apps/desktop/frontend"

export CORB_E2E_SERVER="$build/apps/server/corbellane-server"
export CORB_E2E_BRIDGE="$build/apps/desktop/corbellane-bridge"
export CORB_E2E_DIST="$frontend/dist"
for f in "$CORB_E2E_SERVER" "$CORB_E2E_BRIDGE" "$CORB_E2E_DIST/index.html"; do
  [ -e "$f" ] || { echo "36-admin-e2e: $f is missing; build first (scripts/build.sh)"; exit 1; }
done

cd "$frontend"
node --test --test-concurrency=1 --test-reporter=spec e2e/admin.test.mjs
