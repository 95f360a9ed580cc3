#!/usr/bin/env bash
# Figure (not a test): time from navigation to the sign-in form being interactive in the real
# window under Xvfb. Uses the reference server with a demo company when it is built (so the
# sign-in page's setup check gets a real answer), else an address that refuses at once.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${BUILD_DIR:-$root/build}"
app="$build/apps/desktop/corbellane-app"
server="$build/apps/server/corbellane-server"
[ -x "$app" ] || { echo "build the desktop program first (scripts/build.sh)" >&2; exit 1; }

work="$(mktemp -d)"
server_pid=""
cleanup() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

api="http://127.0.0.1:9/api"
if [ -x "$server" ]; then
  port="$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')"
  "$server" --data-dir "$work/server" --listen "127.0.0.1:$port" --demo >/dev/null 2>&1 &
  server_pid=$!
  for _ in $(seq 1 100); do
    curl -fsS "http://127.0.0.1:$port/api/v1/setup/status" >/dev/null 2>&1 && break
    sleep 0.1
  done
  api="http://127.0.0.1:$port/api"
  echo "server: reference server on $api"
else
  echo "server: none built; the setup check is refused at once"
fi

env -u DBUS_SESSION_BUS_ADDRESS HOME="$work" XDG_CONFIG_HOME="$work/.config" \
  XDG_RUNTIME_DIR="$work" VITE_API_URL="$api" \
  xvfb-run -a -s "-screen 0 1600x1000x24" \
  node "$root/scripts/figures/frontend-window.mjs" "$app" "${RUNS:-5}"
