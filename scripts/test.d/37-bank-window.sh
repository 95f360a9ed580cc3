#!/usr/bin/env bash
# Bank reconciliation in the real desktop window under Xvfb through WebKitWebDriver, at 1280x800
# and LANG=C, against the reference server's demo company (skipped when the window or the server
# is not built). Screenshots go to $ARTIFACTS.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib/stage.sh"
needs "$app" "$server"
LANG=C LC_ALL=C window_flow 600 window-bank
