#!/usr/bin/env bash
# Wraps a Debian package of Corbellane into the update installer: one executable file that the
# program starts with no arguments after downloading and verifying it.
# usage: make-installer.sh PACKAGE.deb OUTPUT
set -euo pipefail
deb="$1"
out="$2"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
version="$(dpkg-deb -f "$deb" Version)"
digest="$(sha256sum "$deb" | cut -c1-64)"
tmp="$out.tmp"
sed -e "s/@VERSION@/$version/g" -e "s/@SHA256@/$digest/g" "$here/installer.sh.in" > "$tmp"
cat "$deb" >> "$tmp"
chmod 0755 "$tmp"
mv "$tmp" "$out"
