#!/usr/bin/env bash
# Runs the keychain tests inside a private session bus with gnome-keyring's Secret Service
# unlocked, so the Secret Service cases run instead of being skipped.
set -euo pipefail
test_binary="$1"
if ! command -v dbus-run-session >/dev/null || ! command -v gnome-keyring-daemon >/dev/null; then
  echo "dbus-run-session or gnome-keyring-daemon missing: Secret Service cases skipped"
  exec "$test_binary" --gtest_filter='SecretService.*'
fi
home="$(mktemp -d)"
trap 'rm -rf "$home"' EXIT
export HOME="$home" XDG_RUNTIME_DIR="$home" XDG_DATA_HOME="$home/data"
exec dbus-run-session -- bash -c '
  echo -n "keyring-test-password" | gnome-keyring-daemon --unlock --components=secrets >/dev/null
  exec "$0" --gtest_filter="SecretService.*"' "$test_binary"
