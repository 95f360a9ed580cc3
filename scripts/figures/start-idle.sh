#!/usr/bin/env bash
# Figures (not a test): cold start to the first contentful paint of the sign-in page and CPU
# while idle, printed beside a bare WebKitGTK window (the bare-window target) measured in the
# same run, and the JS + CSS the sign-in page really fetched. Real windows under Xvfb. The
# server address is a loopback listener that accepts and never answers: the slowest kind of
# unreachable server, and the one the interface must not wait for.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${BUILD_DIR:-$root/build}"
app="${APP:-$build/apps/desktop/corbellane-app}"
bare="$build/scripts/figures/bare-window"
dist="${DIST:-$root/apps/desktop/frontend/dist}"
for b in "$app" "$bare"; do
  [ -x "$b" ] || { echo "build $(basename "$b") first (cmake --build build --target $(basename "$b"))" >&2; exit 1; }
done
echo "host: $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)"

work="$(mktemp -d)"
silent_pid=""
cleanup() {
  [ -n "$silent_pid" ] && kill "$silent_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

port="$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')"
node -e '
  const net = require("net");
  const held = [];
  net.createServer((c) => held.push(c)).listen(Number(process.argv[1]), "127.0.0.1");
' "$port" &
silent_pid=$!

env -u DBUS_SESSION_BUS_ADDRESS HOME="$work" XDG_CONFIG_HOME="$work/.config" \
  XDG_DATA_HOME="$work/.local/share" XDG_CACHE_HOME="$work/.cache" XDG_RUNTIME_DIR="$work" \
  CORBELLANE_AUTOMATION=1 CORBELLANE_KEYRING_PASSPHRASE=figures-only-passphrase \
  VITE_API_URL="http://127.0.0.1:$port/api" \
  xvfb-run -a -s "-screen 0 1600x1000x24" \
  node "$root/scripts/figures/start-idle.mjs" "$app" "$bare" "$dist" "${RUNS:-7}"
