#!/usr/bin/env bash
# Administration screens end to end: the built interface in Chromium, the bridge harness and the
# reference server's demo company; screenshots of every screen go to $ARTIFACTS.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib/stage.sh"
needs "$server" "$bridge"
built_interface
cd "$frontend"
export CORB_E2E_SERVER="$server"
export CORB_E2E_BRIDGE="$bridge"
export CORB_E2E_DIST="$PWD/dist"
timeout 300 node --test --test-concurrency=1 --test-reporter=spec e2e/admin.test.mjs
