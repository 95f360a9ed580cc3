#!/usr/bin/env bash
# Installs what the project needs: Debian packages (scripts/packages.txt) and the interface's npm
# packages. Idempotent, and quick when everything is present.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

mapfile -t wanted < <(grep -v '^\s*#' "$root/scripts/packages.txt" | awk 'NF {print $1}')
missing=()
for pkg in "${wanted[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null || true)
  [ "$status" = "install ok installed" ] || missing+=("$pkg")
done
# Debian's nodejs/npm are only a fallback: a machine that already has node and npm keeps them.
if command -v node >/dev/null && command -v npm >/dev/null; then
  filtered=()
  for pkg in "${missing[@]}"; do
    [ "$pkg" = nodejs ] || [ "$pkg" = npm ] || filtered+=("$pkg")
  done
  missing=("${filtered[@]}")
fi
if [ "${#missing[@]}" -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  as_root env DEBIAN_FRONTEND=noninteractive apt-get update -qq
  as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# npm packages of every package folder, reinstalled only when its lock file changed.
for dir in "$root/apps/desktop/frontend"; do
  [ -f "$dir/package.json" ] || continue
  stamp="$dir/node_modules/.corb-lock-stamp"
  lock="$dir/package-lock.json"
  if [ ! -f "$stamp" ] || ! cmp -s "$lock" "$stamp"; then
    echo "setup: npm ci in ${dir#$root/}"
    (cd "$dir" && npm ci --no-audit --no-fund --loglevel=error)
    cp "$lock" "$stamp"
  fi
done
