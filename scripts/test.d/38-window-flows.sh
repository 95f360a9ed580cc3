#!/usr/bin/env bash
# The remaining flows in the real desktop window under Xvfb through WebKitWebDriver at 1280x800
# under LANG=C, against the reference server (skipped when the window or the server is not
# built): two edits of one contact settled in the conflict dialog; the administration screens,
# a backup, and two-factor sign-in; and every report saved as a workbook and a PDF and a list as
# CSV. Files are saved through the program's own GTK dialog, answered with xdotool on the same
# display. Screenshots go to $ARTIFACTS.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib/stage.sh"
needs "$app" "$server"
if ! command -v xdotool >/dev/null; then
  echo "$stage: xdotool is missing (scripts/packages.txt lists it)" >&2
  exit 1
fi
# Each flow starts one program; all of them run, and the stage fails if any failed.
failed=0
for flow in window-conflict window-admin window-exports; do
  echo "== $flow"
  LANG=C LC_ALL=C window_flow 400 "$flow" || failed=1
done
exit "$failed"
