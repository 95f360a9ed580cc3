#!/usr/bin/env bash
# Reports, settings, profile, backup, import and software-update screens end to end: the built
# interface in Chromium, the real engine through the bridge harness, and the reference server
# with its demo company, all on loopback. Screenshots and the rendered first pages of the
# exported reports go to $ARTIFACTS/settings-e2e.
set -euo pipefail
root="${CORB_ROOT:-$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)}"
build="${BUILD_DIR:-$root/build}"
artifacts="${ARTIFACTS:-$root/artifacts}"
for program in apps/server/corbellane-server apps/desktop/corbellane-bridge; do
  if [ ! -x "$build/$program" ]; then
    echo "35-settings-e2e: $program is not built; skipped"
    exit 0
  fi
done
cd "$root/apps/desktop/frontend"
[ -f dist/index.html ] || npm run --silent build
ARTIFACTS="$artifacts/settings-e2e" BUILD_DIR="$build" timeout 300 \
  node e2e/run.mjs settings.flows.test.mjs
