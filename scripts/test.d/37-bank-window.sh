#!/usr/bin/env bash
# Bank reconciliation in the real desktop window under Xvfb through WebKitWebDriver, at 1280x800
# and LANG=C, against the reference server's demo company (skipped when the window or the server
# is not built). Screenshots go to $ARTIFACTS.
set -euo pipefail
root="${CORB_ROOT:-$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)}"
build="${BUILD_DIR:-$root/build}"
export ARTIFACTS="${ARTIFACTS:-$root/artifacts}"
mkdir -p "$ARTIFACTS"
for program in apps/server/corbellane-server apps/desktop/corbellane-app; do
  if [ ! -x "$build/$program" ]; then
    echo "37-bank-window: $program is not built; skipped"
    exit 0
  fi
done
cd "$root/apps/desktop/frontend"
LANG=C LC_ALL=C timeout 600 xvfb-run -a -s "-screen 0 1600x1000x24" \
  node e2e/window-bank.mjs "$build/apps/desktop/corbellane-app" \
  "$build/apps/server/corbellane-server" "$ARTIFACTS"
