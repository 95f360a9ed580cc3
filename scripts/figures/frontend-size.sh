#!/usr/bin/env bash
# Interface size figures from the built dist/ (not a test): the gzipped JavaScript and CSS the
# sign-in page loads, found by following the page itself — index.html's module script, module
# preloads and style sheets, then every static import inside those files, transitively — and
# the size of the whole build. What the page really fetched in the window is printed by
# scripts/figures/start-idle.sh. Builds first when dist/ is absent.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
dist="$root/apps/desktop/frontend/dist"
[ -f "$dist/index.html" ] || (cd "$root/apps/desktop/frontend" && npm run --silent build >/dev/null)
exec node "$root/scripts/figures/page-files.mjs" "$dist"
