// What the built interface's index page loads before any other route is opened, by following
// its references (not a list of file names), and gzipped sizes. Usage:
//   node page-files.mjs <dist>            prints the figures
// As a module: staticClosure(dist) and gzipSizes(dist, files) for the window figures.
import fs from 'node:fs';
import path from 'node:path';
import { pathToFileURL } from 'node:url';
import zlib from 'node:zlib';

const kib = (n) => `${(n / 1024).toFixed(1)} KiB`;

/** The files index.html names: its module script, module preloads and style sheets. */
export function htmlReferences(dist) {
  const html = fs.readFileSync(path.join(dist, 'index.html'), 'utf8');
  const refs = [];
  for (const tag of html.matchAll(/<(script|link)\b[^>]*>/g)) {
    const t = tag[0];
    const rel = /\brel="([^"]+)"/.exec(t)?.[1];
    const url = /\b(?:src|href)="([^"]+)"/.exec(t)?.[1];
    if (!url || /^(data:|https?:)/.test(url)) continue;
    if (tag[1] === 'script' && !/\btype="module"/.test(t)) continue;
    if (tag[1] === 'link' && rel !== 'modulepreload' && rel !== 'stylesheet') continue;
    refs.push(path.posix.normalize(url.replace(/^\.\//, '')));
  }
  return refs;
}

// Static imports and re-exports of a minified ES module: `import{a}from"./x.js"`,
// `import"./x.js"`, `export{b}from"./y.js"`. Dynamic `import("./z.js")` is not followed: it
// loads only when something asks for it.
const STATIC_IMPORT =
  /(?:^|[;}\s])(?:import|export)\s*(?:[\w$*{}\s,]*?\bfrom\s*)?["'](\.{1,2}\/[^"']+)["']/g;

export function staticImports(dist, file) {
  const text = fs.readFileSync(path.join(dist, file), 'utf8');
  const dir = path.posix.dirname(file);
  return [...text.matchAll(STATIC_IMPORT)].map((m) => path.posix.join(dir, m[1]));
}

/** Every file the index page loads at once: its references and their static imports. */
export function staticClosure(dist) {
  const seen = new Set();
  const visit = (file) => {
    if (seen.has(file)) return;
    if (!fs.existsSync(path.join(dist, file)))
      throw new Error(`index page names a missing ${file}`);
    seen.add(file);
    if (file.endsWith('.js')) for (const f of staticImports(dist, file)) visit(f);
  };
  for (const ref of htmlReferences(dist)) visit(ref);
  return [...seen];
}

export function gzipSize(dist, file) {
  return zlib.gzipSync(fs.readFileSync(path.join(dist, file)), { level: 9 }).length;
}

/** Gzipped JavaScript and CSS of the files, and the files with their sizes, largest first. */
export function gzipSizes(dist, files) {
  const rows = files.map((f) => ({ file: f, gz: gzipSize(dist, f) })).sort((a, b) => b.gz - a.gz);
  const sum = (re) => rows.filter((r) => re.test(r.file)).reduce((s, r) => s + r.gz, 0);
  return { js: sum(/\.m?js$/), css: sum(/\.css$/), rows };
}

export function printPage(label, { js, css, rows }) {
  console.log(
    `${label}: ${kib(js + css)} gzipped (JavaScript ${kib(js)}, CSS ${kib(css)}) in ${rows.length} files`,
  );
  for (const r of rows) console.log(`  ${kib(r.gz).padStart(10)}  ${r.file}`);
}

if (import.meta.url === pathToFileURL(process.argv[1]).href) {
  const dist = process.argv[2];
  printPage(
    'sign-in page (index page and everything it names or imports)',
    gzipSizes(dist, staticClosure(dist)),
  );
  let whole = 0;
  let wholeGz = 0;
  let count = 0;
  const walk = (dir) => {
    for (const e of fs.readdirSync(dir, { withFileTypes: true })) {
      const p = path.join(dir, e.name);
      if (e.isDirectory()) walk(p);
      else {
        count++;
        whole += fs.statSync(p).size;
        wholeGz += zlib.gzipSync(fs.readFileSync(p), { level: 9 }).length;
      }
    }
  };
  walk(dist);
  console.log(`whole build: ${kib(whole)} in ${count} files (${kib(wholeGz)} gzipped)`);
}
