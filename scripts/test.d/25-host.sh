#!/usr/bin/env bash
# Desktop smoke test: the real program under Xvfb, driven through WebKitWebDriver. Checks that
# the page is served from inside the program and that a bridge call answers; saves a screenshot
# into $ARTIFACTS.
set -euo pipefail
app="$BUILD_DIR/apps/desktop/corbellane-app"
if [ ! -x "$app" ]; then
  echo "25-host: corbellane-app is not built (CORB_BUILD_DESKTOP=OFF?); skipped"
  exit 0
fi
home="$(mktemp -d)"
trap 'rm -rf "$home"' EXIT
# A private home and no session bus: the run touches none of the user's files or keyrings.
env -u DBUS_SESSION_BUS_ADDRESS HOME="$home" XDG_CONFIG_HOME="$home/.config" \
  XDG_RUNTIME_DIR="$home" VITE_API_URL="http://127.0.0.1:9/api" \
  timeout 180 xvfb-run -a -s "-screen 0 1600x1000x24" \
  node "$CORB_ROOT/apps/desktop/shell/testing/smoke.mjs" "$app" "$ARTIFACTS/desktop-smoke.png"
