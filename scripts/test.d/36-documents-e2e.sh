#!/usr/bin/env bash
# Offline document saving and the sync screen end to end: the built interface in Chromium through
# the bridge harness and the reference server, then one offline-then-online invoice in the real
# desktop window under Xvfb through WebKitWebDriver (skipped when the window is not built).
set -euo pipefail
root="${CORB_ROOT:-$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)}"
build="${BUILD_DIR:-$root/build}"
artifacts="${ARTIFACTS:-$root/artifacts}"
mkdir -p "$artifacts"
cd "$root/apps/desktop/frontend"

ARTIFACTS="$artifacts" BUILD_DIR="$build" node e2e/run.mjs documents.test.mjs

app="$build/apps/desktop/corbellane-app"
if [ ! -x "$app" ]; then
  echo "36-documents-e2e: corbellane-app is not built; the window flow is skipped"
  exit 0
fi
timeout 300 xvfb-run -a -s "-screen 0 1600x1000x24" \
  node e2e/window-documents.mjs "$app" "$build/apps/server/corbellane-server" "$artifacts"
