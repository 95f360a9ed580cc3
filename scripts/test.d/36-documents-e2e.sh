#!/usr/bin/env bash
# Offline document saving and the sync screen end to end: the built interface in Chromium through
# the bridge harness and the reference server (stopped and started again by the flows), then in
# the real desktop window under Xvfb through WebKitWebDriver one offline-then-online invoice and a
# day's bookkeeping from the sign-in page (skipped when the window is not built). Screenshots go
# to $ARTIFACTS.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib/stage.sh"
needs "$server" "$bridge"
built_interface
cd "$frontend"
BUILD_DIR="$build" timeout 300 node e2e/run.mjs documents.test.mjs

if [ ! -x "$app" ]; then
  echo "$stage: corbellane-app is not built; the window flow is skipped"
  exit 0
fi
window_flow 300 window-documents
# A bookkeeper's day under LANG=C: sign-in on its page, a bill, an expense and a payment posted.
LANG=C LC_ALL=C window_flow 300 window-books
# Recurring invoices under LANG=C at 1280x800: a monthly template made in the form, an invoice
# made from it with "Create now", and the invoice linked back to its template.
LANG=C LC_ALL=C window_flow 300 window-recurring
