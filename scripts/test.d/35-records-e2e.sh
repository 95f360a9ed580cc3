#!/usr/bin/env bash
# Record screens and dashboard end to end: the built interface in Chromium, the real engine
# through corbellane-bridge and the reference server with its demo company, all on loopback;
# then, in the real desktop window under Xvfb through WebKitWebDriver, a CSV import of invoice
# lines and master data created, edited and deleted (skipped when the window is not built).
# Screenshots go to $ARTIFACTS.
set -euo pipefail
root="${CORB_ROOT:-$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)}"
build="${BUILD_DIR:-$root/build}"
export ARTIFACTS="${ARTIFACTS:-$root/artifacts}"
mkdir -p "$ARTIFACTS"
for program in apps/server/corbellane-server apps/desktop/corbellane-bridge; do
  if [ ! -x "$build/$program" ]; then
    echo "35-records-e2e: $program is not built; skipped"
    exit 0
  fi
done
cd "$root/apps/desktop/frontend"
[ -f dist/index.html ] || npm run --silent build
BUILD_DIR="$build" timeout 300 node e2e/run.mjs records.test.mjs

app="$build/apps/desktop/corbellane-app"
if [ ! -x "$app" ]; then
  echo "35-records-e2e: corbellane-app is not built; the window flows are skipped"
  exit 0
fi
timeout 300 xvfb-run -a -s "-screen 0 1600x1000x24" \
  node e2e/window-import.mjs "$app" "$build/apps/server/corbellane-server" "$ARTIFACTS"
# Master data kept by hand in the window under LANG=C, as a bookkeeper would.
LANG=C LC_ALL=C timeout 300 xvfb-run -a -s "-screen 0 1600x1000x24" \
  node e2e/window-records.mjs "$app" "$build/apps/server/corbellane-server" "$ARTIFACTS"
