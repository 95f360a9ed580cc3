#!/usr/bin/env bash
# Record screens and dashboard end to end: the built interface in Chromium, the real engine
# through corbellane-bridge and the reference server with its demo company, all on loopback;
# then, in the real desktop window under Xvfb through WebKitWebDriver, a CSV import of invoice
# lines and master data created, edited and deleted (skipped when the window is not built).
# Screenshots go to $ARTIFACTS.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib/stage.sh"
needs "$server" "$bridge"
built_interface
cd "$frontend"
BUILD_DIR="$build" timeout 300 node e2e/run.mjs records.test.mjs

if [ ! -x "$app" ]; then
  echo "$stage: corbellane-app is not built; the window flows are skipped"
  exit 0
fi
window_flow 300 window-import
# Master data kept by hand in the window under LANG=C, as a bookkeeper would.
LANG=C LC_ALL=C window_flow 300 window-records
