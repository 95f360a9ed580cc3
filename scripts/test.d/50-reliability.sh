#!/usr/bin/env bash
# Reliability against the real programs on loopback (CI sizes; scripts/long/ has the long runs):
# SIGKILLs of the harness and of the server at chosen points of pull, push and flush, a proxy
# that drops, delays, cuts and repeats answers, a full disk, two instances on one store; no
# secret in clear; the window refusing foreign pages and sub-frames; a short soak.
set -euo pipefail
driver="$CORB_ROOT/tests/reliability/driver"
for program in apps/server/corbellane-server apps/desktop/corbellane-bridge; do
  if [ ! -x "$BUILD_DIR/$program" ]; then
    echo "50-reliability: $program is not built; skipped"
    exit 0
  fi
done
python3 "$driver/faults.py" all --build "$BUILD_DIR" --seed "${FAULTS_SEED:-$(date +%s)}"
python3 "$driver/secrets_check.py" --build "$BUILD_DIR"
python3 "$driver/soak.py" --build "$BUILD_DIR" --minutes 1.5 --sync-every 3 --sample-every 3 \
  --rss-growth-mib 16 --report "$ARTIFACTS/soak-short.json"
app="$BUILD_DIR/apps/desktop/corbellane-app"
if [ -x "$app" ]; then
  home="$(mktemp -d)"
  trap 'rm -rf "$home"' EXIT
  env -u DBUS_SESSION_BUS_ADDRESS HOME="$home" XDG_RUNTIME_DIR="$home" \
    timeout 240 xvfb-run -a -s "-screen 0 1600x1000x24" \
    node "$CORB_ROOT/tests/reliability/window/bridge_guard.mjs" "$app" \
    "$BUILD_DIR/apps/server/corbellane-server"
fi
