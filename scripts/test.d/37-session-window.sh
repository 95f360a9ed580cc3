#!/usr/bin/env bash
# Sync outlives a short access token in the real desktop window under Xvfb through WebKitWebDriver,
# against the reference server (skipped when the window or the server is not built). Screenshots
# go to $ARTIFACTS.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib/stage.sh"
needs "$app" "$server"
window_flow 240 window-session
