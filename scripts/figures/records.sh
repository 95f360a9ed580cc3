#!/usr/bin/env bash
# Figures of the record screens (not a test): in the real window under Xvfb, the time for the
# list page of 10,000 local contacts to show its first page, to re-sort, and to answer typing in
# its search box. The desktop program must carry the built interface (scripts/build.sh).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${BUILD_DIR:-$root/build}"
app="$build/apps/desktop/corbellane-app"
bridge="$build/apps/desktop/corbellane-bridge"
[ -x "$app" ] && [ -x "$bridge" ] || { echo "build the desktop program first (scripts/build.sh)" >&2; exit 1; }
echo "host: $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg); build type: $(grep -m1 CMAKE_BUILD_TYPE "$build/CMakeCache.txt" | cut -d= -f2)"
exec xvfb-run -a -s "-screen 0 1600x1000x24" node "$root/scripts/figures/records-window.mjs" "$app" "$bridge" "${1:-10000}"
