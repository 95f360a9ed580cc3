#!/usr/bin/env bash
# The remaining flows in the real desktop window under Xvfb through WebKitWebDriver at 1280x800
# under LANG=C, against the reference server (skipped when the window or the server is not
# built): two edits of one contact settled in the conflict dialog; the administration screens,
# a backup, and two-factor sign-in; and every report saved as a workbook and a PDF and a list as
# CSV. Files are saved through the program's own GTK dialog, answered with xdotool on the same
# display. Screenshots go to $ARTIFACTS.
set -euo pipefail
root="${CORB_ROOT:-$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)}"
build="${BUILD_DIR:-$root/build}"
export ARTIFACTS="${ARTIFACTS:-$root/artifacts}"
mkdir -p "$ARTIFACTS"
app="$build/apps/desktop/corbellane-app"
server="$build/apps/server/corbellane-server"
for program in "$app" "$server"; do
  if [ ! -x "$program" ]; then
    echo "38-window-flows: ${program#$build/} is not built; skipped"
    exit 0
  fi
done
if ! command -v xdotool >/dev/null; then
  echo "38-window-flows: xdotool is missing (scripts/packages.txt lists it)" >&2
  exit 1
fi
cd "$root/apps/desktop/frontend"
# Each flow starts one program; all of them run, and the stage fails if any failed.
failed=0
for flow in window-conflict window-admin window-exports; do
  echo "== $flow"
  LANG=C LC_ALL=C timeout 400 xvfb-run -a -s "-screen 0 1600x1000x24" \
    node "e2e/$flow.mjs" "$app" "$server" "$ARTIFACTS" || failed=1
done
exit "$failed"
