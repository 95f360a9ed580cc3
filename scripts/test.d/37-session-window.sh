#!/usr/bin/env bash
# Sync outlives a short access token in the real desktop window under Xvfb through WebKitWebDriver,
# against the reference server (skipped when the window or the server is not built). Screenshots
# go to $ARTIFACTS.
set -euo pipefail
root="${CORB_ROOT:-$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)}"
build="${BUILD_DIR:-$root/build}"
export ARTIFACTS="${ARTIFACTS:-$root/artifacts}"
mkdir -p "$ARTIFACTS"
for program in apps/server/corbellane-server apps/desktop/corbellane-app; do
  if [ ! -x "$build/$program" ]; then
    echo "37-session-window: $program is not built; skipped"
    exit 0
  fi
done
cd "$root/apps/desktop/frontend"
timeout 240 xvfb-run -a -s "-screen 0 1600x1000x24" \
  node e2e/window-session.mjs "$build/apps/desktop/corbellane-app" \
  "$build/apps/server/corbellane-server" "$ARTIFACTS"
