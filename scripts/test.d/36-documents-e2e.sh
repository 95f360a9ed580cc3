#!/usr/bin/env bash
# Offline document saving and the sync screen end to end: the built interface in Chromium through
# the bridge harness and the reference server (stopped and started again by the flows), then in
# the real desktop window under Xvfb through WebKitWebDriver one offline-then-online invoice and a
# day's bookkeeping from the sign-in page (skipped when the window is not built). Screenshots go
# to $ARTIFACTS.
set -euo pipefail
root="${CORB_ROOT:-$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)}"
build="${BUILD_DIR:-$root/build}"
export ARTIFACTS="${ARTIFACTS:-$root/artifacts}"
mkdir -p "$ARTIFACTS"
for program in apps/server/corbellane-server apps/desktop/corbellane-bridge; do
  if [ ! -x "$build/$program" ]; then
    echo "36-documents-e2e: $program is not built; skipped"
    exit 0
  fi
done
cd "$root/apps/desktop/frontend"
[ -f dist/index.html ] || npm run --silent build
BUILD_DIR="$build" timeout 300 node e2e/run.mjs documents.test.mjs

app="$build/apps/desktop/corbellane-app"
if [ ! -x "$app" ]; then
  echo "36-documents-e2e: corbellane-app is not built; the window flow is skipped"
  exit 0
fi
timeout 300 xvfb-run -a -s "-screen 0 1600x1000x24" \
  node e2e/window-documents.mjs "$app" "$build/apps/server/corbellane-server" "$ARTIFACTS"
# A bookkeeper's day under LANG=C: sign-in on its page, a bill, an expense and a payment posted.
LANG=C LC_ALL=C timeout 300 xvfb-run -a -s "-screen 0 1600x1000x24" \
  node e2e/window-books.mjs "$app" "$build/apps/server/corbellane-server" "$ARTIFACTS"
# Recurring invoices under LANG=C at 1280x800: a monthly template made in the form, an invoice
# made from it with "Create now", and the invoice linked back to its template.
LANG=C LC_ALL=C timeout 300 xvfb-run -a -s "-screen 0 1600x1000x24" \
  node e2e/window-recurring.mjs "$app" "$build/apps/server/corbellane-server" "$ARTIFACTS"
