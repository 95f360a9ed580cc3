#!/usr/bin/env bash
# Interface end to end: the built pages in Debian's Chromium (headless, through playwright-core),
# the real engine through corbellane-bridge, and the reference server on a free loopback port
# with a fresh data folder. Screenshots go to $ARTIFACTS.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib/stage.sh"
needs "$server" "$bridge"
built_interface
cd "$frontend"
BUILD_DIR="$build" timeout 300 node e2e/run.mjs
