// Checks that a saved report or backup file opens: a PDF whose first page renders, a workbook
// with rows in its first sheet.
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';

function run(command, args) {
  const result = spawnSync(command, args, { encoding: 'buffer', maxBuffer: 64 * 1024 * 1024 });
  if (result.error) throw result.error;
  if (result.status !== 0) {
    throw new Error(`${command} ${args.join(' ')}: ${String(result.stderr).trim()}`);
  }
  return result.stdout;
}

/** Renders the first page to PNG; returns the picture's path and the page's text. */
export function renderFirstPdfPage(file, outDir) {
  fs.mkdirSync(outDir, { recursive: true });
  const prefix = path.join(outDir, path.basename(file).replace(/\.pdf$/i, ''));
  run('pdftoppm', ['-f', '1', '-l', '1', '-r', '60', '-png', '-singlefile', file, prefix]);
  const png = `${prefix}.png`;
  const bytes = fs.readFileSync(png);
  if (bytes.length < 1000 || bytes.subarray(1, 4).toString() !== 'PNG') {
    throw new Error(`${file}: the first page did not render`);
  }
  const text = String(run('pdftotext', ['-f', '1', '-l', '1', '-layout', file, '-']));
  return { png, text };
}

/** Number of rows in the first worksheet of an xlsx file, and its shared strings. */
export function workbookRows(file) {
  const sheet = String(run('unzip', ['-p', file, 'xl/worksheets/sheet1.xml']));
  let strings = '';
  try {
    strings = String(run('unzip', ['-p', file, 'xl/sharedStrings.xml']));
  } catch {
    // Workbooks with inline strings have no shared-strings part.
  }
  return { rows: (sheet.match(/<row[\s>]/g) ?? []).length, text: sheet + strings };
}
