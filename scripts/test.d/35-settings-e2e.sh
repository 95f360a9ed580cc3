#!/usr/bin/env bash
# Reports, settings, profile, backup, import and software-update screens end to end: the built
# interface in Chromium, the real engine through the bridge harness, and the reference server
# with its demo company, all on loopback. Screenshots and rendered report pages go to
# $ARTIFACTS/settings-e2e.
set -euo pipefail
root="${CORB_ROOT:-$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)}"
artifacts="${ARTIFACTS:-$root/artifacts}"
cd "$root/apps/desktop/frontend"
ARTIFACTS="$artifacts/settings-e2e" BUILD_DIR="${BUILD_DIR:-$root/build}" \
  node e2e/run.mjs settings.flows.test.mjs
