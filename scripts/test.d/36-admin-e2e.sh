#!/usr/bin/env bash
# Administration screens end to end: the built interface in Chromium, the bridge harness and the
# reference server's demo company; screenshots of every screen go to $ARTIFACTS.
set -euo pipefail
root="${CORB_ROOT:-$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)}"
build="${BUILD_DIR:-$root/build}"
export ARTIFACTS="${ARTIFACTS:-$root/artifacts}"
mkdir -p "$ARTIFACTS"
for program in apps/server/corbellane-server apps/desktop/corbellane-bridge; do
  if [ ! -x "$build/$program" ]; then
    echo "36-admin-e2e: $program is not built; skipped"
    exit 0
  fi
done
cd "$root/apps/desktop/frontend"
[ -f dist/index.html ] || npm run --silent build
export CORB_E2E_SERVER="$build/apps/server/corbellane-server"
export CORB_E2E_BRIDGE="$build/apps/desktop/corbellane-bridge"
export CORB_E2E_DIST="$PWD/dist"
timeout 300 node --test --test-concurrency=1 --test-reporter=spec e2e/admin.test.mjs
