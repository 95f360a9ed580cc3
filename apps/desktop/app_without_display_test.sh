#!/usr/bin/env bash
# corbellane-app with no display to open: one line on standard error, the local date and time
# then the error, and exit status 1.
set -uo pipefail
app="$1"
home="$(mktemp -d)"
trap 'rm -rf "$home"' EXIT
err="$(env -i HOME="$home" PATH=/usr/bin:/bin "$app" 2>&1 >/dev/null)"
status=$?
if [ "$status" -ne 1 ]; then
  echo "expected exit status 1, got $status"; exit 1
fi
if ! printf '%s\n' "$err" | grep -Eq '^[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} .+$'; then
  echo "unexpected standard error: $err"; exit 1
fi
if [ "$(printf '%s\n' "$err" | wc -l)" -ne 1 ]; then
  echo "expected one line, got: $err"; exit 1
fi
echo "ok: $err"
