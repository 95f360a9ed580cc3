#!/usr/bin/env bash
# Builds the interface (when present) and every native program into build/ (or $BUILD_DIR).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${BUILD_DIR:-$root/build}"

if [ -f "$root/apps/desktop/frontend/package.json" ]; then
  (cd "$root/apps/desktop/frontend" && npm run --silent build)
fi
cmake -S "$root" -B "$build" -G Ninja ${CMAKE_ARGS:-} >/dev/null
cmake --build "$build"
