#!/usr/bin/env bash
# The update installer on its own: a package wrapped by make-installer.sh comes back out intact,
# a damaged one is refused, and a start with no arguments installs it unattended (apt-get and
# pkexec are stand-ins here that only record how they were called).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

mkdir -p "$work/pkg/DEBIAN" "$work/pkg/usr/share/doc/corbellane"
cat > "$work/pkg/DEBIAN/control" <<CONTROL
Package: corbellane
Version: 1.2.0
Architecture: all
Maintainer: Test <test@corbellane.invalid>
Description: test package
CONTROL
printf 'payload\n' > "$work/pkg/usr/share/doc/corbellane/README"
dpkg-deb --build --root-owner-group "$work/pkg" "$work/corbellane_1.2.0_all.deb" >/dev/null
"$here/make-installer.sh" "$work/corbellane_1.2.0_all.deb" "$work/corbellane-setup-1.2.0.run"
run="$work/corbellane-setup-1.2.0.run"
[ -x "$run" ] || { echo "installer is not executable"; exit 1; }

"$run" --extract "$work/out"
cmp "$work/out/corbellane_1.2.0.deb" "$work/corbellane_1.2.0_all.deb"

# A damaged package is refused before anything is installed.
cp "$run" "$work/damaged.run"
printf 'X' >> "$work/damaged.run"
if "$work/damaged.run" --extract "$work/out2" 2>"$work/err"; then
  echo "damaged installer ran"
  exit 1
fi
grep -q "damaged" "$work/err"

# Unattended start, as the program does it: no arguments, parent gone at once.
mkdir -p "$work/bin" "$work/cache"
cat > "$work/bin/apt-get" <<'FAKE'
#!/bin/sh
echo "apt-get $* DEBIAN_FRONTEND=$DEBIAN_FRONTEND" > "$CORB_TEST_RECORD"
if cmp -s "$4" "$CORB_TEST_DEB"; then echo same >> "$CORB_TEST_RECORD"; fi
FAKE
cat > "$work/bin/pkexec" <<'FAKE'
#!/bin/sh
exec "$@"
FAKE
chmod +x "$work/bin/apt-get" "$work/bin/pkexec"
export CORB_TEST_RECORD="$work/record" CORB_TEST_DEB="$work/corbellane_1.2.0_all.deb"
env -u DISPLAY -u WAYLAND_DISPLAY PATH="$work/bin:$PATH" XDG_CACHE_HOME="$work/cache" \
  sh -c '"$0" </dev/null >"$1" 2>&1 &' "$run" "$work/installer.out"
for _ in $(seq 1 100); do
  grep -q "installed Corbellane 1.2.0" "$work/cache/corbellane/update.log" 2>/dev/null && break
  sleep 0.1
done
log="$work/cache/corbellane/update.log"
grep -q "installed Corbellane 1.2.0" "$log" || { cat "$work/installer.out" "$log"; exit 1; }
want="^apt-get install -y --allow-downgrades .*/corbellane_1.2.0.deb"
grep -q "$want DEBIAN_FRONTEND=noninteractive\$" "$work/record"
grep -q "^same$" "$work/record"
echo "update installer: ok"
