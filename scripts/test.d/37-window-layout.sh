#!/usr/bin/env bash
# Layout pass in the real desktop window under Xvfb through WebKitWebDriver: every screen, drawer
# and dialog at the minimum window size (1000x700) under a UTF-8 locale and at the default size
# (1280x800) under LANG=C. Fails when the page scrolls sideways, a control lies outside the window
# or a scrollable part of it, a drawer's primary button is out of view, or a drop-down is cut off.
# Screenshots go to $ARTIFACTS/layout-<size>/.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib/stage.sh"
needs "$app" "$server"
LANG=C.UTF-8 LC_ALL=C.UTF-8 window_flow 300 window-layout 1000x700
LANG=C LC_ALL=C window_flow 300 window-layout 1280x800
