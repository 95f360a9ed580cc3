#!/usr/bin/env bash
# Sets up, builds and runs the product: the reference accounting server on a data folder
# (default: ~/.local/share/corbellane-server, or $CORB_DATA_DIR), then the desktop program
# pointed at it. Closing the program stops the server.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
export BUILD_DIR="${BUILD_DIR:-$root/build}"

"$root/scripts/setup.sh"
"$root/scripts/build.sh"

server="$BUILD_DIR/apps/server/corbellane-server"
app="$BUILD_DIR/apps/desktop/corbellane-app"
data="${CORB_DATA_DIR:-${XDG_DATA_HOME:-$HOME/.local/share}/corbellane-server}"
listen="${CORB_LISTEN:-127.0.0.1:8080}"

server_pid=""
cleanup() { [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null || true; }
trap cleanup EXIT

if [ -x "$server" ]; then
  mkdir -p "$data"
  "$server" --data-dir "$data" --listen "$listen" ${CORB_SERVER_ARGS:---demo} &
  server_pid=$!
  for _ in $(seq 1 100); do
    curl -fsS "http://$listen/api/health" >/dev/null 2>&1 && break
    sleep 0.1
  done
  export VITE_API_URL="${VITE_API_URL:-http://$listen/api}"
fi

# Without a desktop session there is no Secret Service to keep the sign-in tokens in. Unless a
# passphrase for the encrypted file store is configured, give this run a private bus with a
# throwaway keyring (random password, removed afterwards), so that signing in works; the tokens
# then last for this run only.
run_app() {
  if [ -n "${DBUS_SESSION_BUS_ADDRESS:-}" ] || [ -S "${XDG_RUNTIME_DIR:-/nonexistent}/bus" ] ||
    [ -n "${CORBELLANE_KEYRING_PASSPHRASE:-}" ] ||
    ! command -v dbus-run-session >/dev/null || ! command -v gnome-keyring-daemon >/dev/null; then
    "$app"
    return
  fi
  echo "run: no desktop session; sign-in tokens are kept for this run only" >&2
  local keyrings
  keyrings="$(mktemp -d)"
  dbus-run-session -- bash -c '
    head -c 24 /dev/urandom | base64 | tr -d "\n" |
      XDG_DATA_HOME="$1" gnome-keyring-daemon --unlock --components=secrets >/dev/null
    exec "$0"' "$app" "$keyrings" || status=$?
  rm -rf "$keyrings"
  return "${status:-0}"
}

if [ -x "$app" ]; then
  run_app
else
  echo "run: the desktop program is not built yet" >&2
  [ -n "$server_pid" ] && wait "$server_pid"
fi
