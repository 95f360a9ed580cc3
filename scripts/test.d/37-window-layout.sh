#!/usr/bin/env bash
# Layout pass in the real desktop window under Xvfb through WebKitWebDriver: every screen, drawer
# and dialog at the minimum window size (1000x700) under a UTF-8 locale and at the default size
# (1280x800) under LANG=C. Fails when the page scrolls sideways, a control lies outside the window
# or a scrollable part of it, a drawer's primary button is out of view, or a drop-down is cut off.
# Screenshots go to $ARTIFACTS/layout-<size>/.
set -euo pipefail
root="${CORB_ROOT:-$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)}"
build="${BUILD_DIR:-$root/build}"
export ARTIFACTS="${ARTIFACTS:-$root/artifacts}"
mkdir -p "$ARTIFACTS"
app="$build/apps/desktop/corbellane-app"
server="$build/apps/server/corbellane-server"
for program in "$app" "$server"; do
  if [ ! -x "$program" ]; then
    echo "37-window-layout: ${program#$build/} is not built; skipped"
    exit 0
  fi
done
cd "$root/apps/desktop/frontend"
run() {
  local size="$1" locale="$2"
  LANG="$locale" LC_ALL="$locale" timeout 300 xvfb-run -a -s "-screen 0 1600x1000x24" \
    node e2e/window-layout.mjs "$app" "$server" "$ARTIFACTS" "$size"
}
run 1000x700 C.UTF-8
run 1280x800 C
