#!/usr/bin/env bash
# Interface size figures from the built dist/: the gzipped JavaScript and CSS that the index page
# loads before any route code, and the size of the whole build. Builds first when dist/ is absent.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
dist="$root/apps/desktop/frontend/dist"
[ -f "$dist/index.html" ] || (cd "$root/apps/desktop/frontend" && npm run --silent build >/dev/null)

node - "$dist" <<'JS'
const fs = require('fs');
const path = require('path');
const zlib = require('zlib');
const dist = process.argv[2];
const html = fs.readFileSync(path.join(dist, 'index.html'), 'utf8');
// What the index page itself pulls in: its module script, module preloads and style sheets.
const refs = [...html.matchAll(/(?:src|href)="\.\/(assets\/[^"]+\.(?:js|css))"/g)].map((m) => m[1]);
const gz = (file) => zlib.gzipSync(fs.readFileSync(path.join(dist, file)), { level: 9 }).length;
const kb = (n) => (n / 1024).toFixed(1) + ' KiB';
let js = 0, css = 0;
for (const ref of new Set(refs)) (ref.endsWith('.css') ? (css += gz(ref)) : (js += gz(ref)));
let whole = 0, wholeGz = 0, files = 0;
const walk = (dir) => {
  for (const e of fs.readdirSync(dir, { withFileTypes: true })) {
    const p = path.join(dir, e.name);
    if (e.isDirectory()) walk(p);
    else { files++; whole += fs.statSync(p).size; wholeGz += zlib.gzipSync(fs.readFileSync(p), { level: 9 }).length; }
  }
};
walk(dist);
console.log(`initial JavaScript (gzip): ${kb(js)}`);
console.log(`initial CSS (gzip):        ${kb(css)}`);
console.log(`whole build:               ${kb(whole)} in ${files} files (${kb(wholeGz)} gzipped)`);
const login = fs.readdirSync(path.join(dist, 'assets')).filter((f) => /^(LoginPage|PasswordInput|AuthLayout)-/.test(f));
console.log(`sign-in route chunks (gzip): ${kb(login.reduce((s, f) => s + gz('assets/' + f), 0))} (${login.join(', ')})`);
JS
