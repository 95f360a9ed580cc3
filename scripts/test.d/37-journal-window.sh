#!/usr/bin/env bash
# The journal entry editor and the owner's dashboard in the real desktop window under Xvfb through
# WebKitWebDriver, at 1280x800 and 1000x700, against the reference server (skipped when the
# window or the server is not built). Screenshots go to $ARTIFACTS.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib/stage.sh"
needs "$app" "$server"
window_flow 300 window-journal
