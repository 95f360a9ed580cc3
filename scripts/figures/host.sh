#!/usr/bin/env bash
# Figures of the desktop host (not a test): cold start to first paint under Xvfb, idle memory
# of the program and its web processes, binary size, and bridge round trips (GetAppVersion,
# LocalList over 10,000 records) through the real window.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${BUILD_DIR:-$root/build}"
app="$build/apps/desktop/corbellane-app"
bridge="$build/apps/desktop/corbellane-bridge"
[ -x "$app" ] && [ -x "$bridge" ] || { echo "build the desktop program first (scripts/build.sh)" >&2; exit 1; }
echo "host: $(nproc) cores, $(uname -r); build type: $(grep -m1 CMAKE_BUILD_TYPE "$build/CMakeCache.txt" | cut -d= -f2)"
stripped="$(mktemp)"
strip -o "$stripped" "$app" && echo "binary size stripped: $(stat -c %s "$stripped") bytes"
rm -f "$stripped"
exec xvfb-run -a -s "-screen 0 1600x1000x24" node "$root/apps/desktop/shell/testing/figures.mjs" "$app" "$bridge"
