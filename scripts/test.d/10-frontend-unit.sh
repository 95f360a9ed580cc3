#!/usr/bin/env bash
# Interface unit stage: type check, Prettier check and the Vitest suite (jsdom, msw).
set -euo pipefail
root="${CORB_ROOT:-$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)}"
artifacts="${ARTIFACTS:-$root/artifacts}"
mkdir -p "$artifacts"
cd "$root/apps/desktop/frontend"

npm run --silent typecheck
npx --no-install prettier --check --log-level warn .
npx --no-install vitest run --reporter=default --reporter=json \
  --outputFile.json="$artifacts/frontend-unit.json"
node -e '
  const r = require(process.argv[1]);
  console.log(`frontend-unit: ${r.numPassedTests} passed, ${r.numFailedTests} failed`);
  if (r.numTotalTests === 0) process.exit(1);
' "$artifacts/frontend-unit.json"
