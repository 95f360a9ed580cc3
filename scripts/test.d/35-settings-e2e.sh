#!/usr/bin/env bash
# Reports, settings, profile, backup, import and software-update screens end to end: the built
# interface in Chromium, the real engine through the bridge harness, and the reference server
# with its demo company, all on loopback. Screenshots and the rendered first pages of the
# exported reports go to $ARTIFACTS/settings-e2e.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib/stage.sh"
needs "$server" "$bridge"
built_interface
cd "$frontend"
ARTIFACTS="$ARTIFACTS/settings-e2e" BUILD_DIR="$build" timeout 300 \
  node e2e/run.mjs settings.flows.test.mjs
