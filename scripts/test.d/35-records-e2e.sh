#!/usr/bin/env bash
# Record screens and dashboard end to end: the built interface in Chromium, the real engine
# through corbellane-bridge and the reference server with its demo company, all on loopback.
# Screenshots (light and dark) go to $ARTIFACTS.
set -euo pipefail
server="$BUILD_DIR/apps/server/corbellane-server"
bridge="$BUILD_DIR/apps/desktop/corbellane-bridge"
for program in "$server" "$bridge"; do
  if [ ! -x "$program" ]; then
    echo "35-records-e2e: $(basename "$program") is not built; skipped"
    exit 0
  fi
done
cd "$CORB_ROOT/apps/desktop/frontend"
[ -f dist/index.html ] || npm run --silent build
CORB_E2E_SERVER="$server" CORB_E2E_BRIDGE="$bridge" CORB_E2E_DIST="$PWD/dist" \
  timeout 600 node --test --test-concurrency=1 --test-reporter=spec e2e/records.test.mjs
