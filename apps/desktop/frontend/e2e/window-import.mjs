// Invoice lines imported from CSV in the real desktop window (corbellane-app under the caller's
// X display, driven through WebKitWebDriver) against the reference server's demo company: a
// written file first, then the same lines as the table shows them, and both reach the server
// with numeric quantities and prices.
// Usage: node window-import.mjs <corbellane-app> <corbellane-server> <screenshot folder>
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { waitFor } from '../../shell/testing/webdriver.mjs';
import { startServer } from './lib/server.mjs';
import { apiCall } from './lib/session.mjs';
import { closeWindowRun, openWindow, reportFailure, windowEnv } from './lib/window.mjs';

const [binary, serverBinary, shots] = process.argv.slice(2);
const OWNER = { email: 'owner@demo.corbellane.test', password: 'window-demo-password' };

const home = fs.mkdtempSync(path.join(os.tmpdir(), 'corb-window-import-'));
const server = await startServer(serverBinary, {
  env: { CORB_DEMO: '1', DEMO_PASSWORD: OWNER.password },
});
const env = windowEnv(home, server.api);

let driver;
let session;
let failed = false;

const bridge = (method, ...args) =>
  session.executeAsync(
    `const done = arguments[arguments.length - 1];
     window.go.main.App[arguments[0]](...arguments[1]).then((r) => done({ r }), (e) => done({ e: String(e) }));`,
    [method, args],
  );
const text = () => session.execute('return document.body.innerText');
const waitText = (wanted) =>
  waitFor(async () => (await text()).includes(wanted), 30000, `the text "${wanted}"`);

/** Hands a file to the table's file chooser, as picking it in the dialog does. */
const pick = (name, content) =>
  session.execute(
    `const input = document.querySelector('[data-testid="import-file"]');
     const files = new DataTransfer();
     files.items.add(new File([arguments[1]], arguments[0], { type: 'text/csv' }));
     input.files = files.files;
     input.dispatchEvent(new Event('change', { bubbles: true }));`,
    [name, content],
  );

/** The table's header and the cells of rows whose text starts with `prefix`, as shown. */
const shownRows = (prefix) =>
  session.execute(
    `const table = document.querySelector('table');
     const header = [...table.querySelectorAll('thead th')].map((th) => th.textContent.trim());
     const rows = [...table.querySelectorAll('tbody tr')]
       .map((tr) => [...tr.querySelectorAll('td')].map((td) => td.textContent.trim()))
       .filter((cells) => cells.some((c) => c.startsWith(arguments[0])));
     return { header, rows };`,
    [prefix],
  );

const csvCell = (t) => (/[",\n]/.test(t) ? `"${t.replace(/"/g, '""')}"` : t);

async function localLines() {
  const listed = await bridge('LocalList', 'invoice_lines');
  assert.ok(!listed.e, `LocalList: ${listed.e}`);
  return listed.r.filter((r) => String(r.description).startsWith('Window import'));
}

async function serverLines(token, ids) {
  const byId = new Map();
  let cursor = '';
  for (;;) {
    const page = await apiCall(
      server.api,
      `/sync/pull?model=invoice_lines${cursor ? `&since=${cursor}` : ''}`,
      { token },
    );
    for (const r of page.data ?? []) byId.set(r.id, r);
    if (!page.count || page.cursor === cursor) break;
    cursor = page.cursor;
  }
  return ids.map((id) => byId.get(id));
}

async function syncAndCheck(token, lines) {
  const synced = await bridge('SyncNow');
  assert.ok(!synced.e, `SyncNow: ${synced.e}`);
  const pending = (await bridge('GetPendingChanges')).r ?? [];
  assert.deepEqual(
    pending.filter((c) => c.Model === 'invoice_lines'),
    [],
    'the server took every imported line',
  );
  for (const stored of await serverLines(
    token,
    lines.map((l) => l.id),
  )) {
    assert.ok(stored, 'the line is on the server');
    assert.equal(typeof stored.quantity, 'number');
    assert.equal(typeof stored.unit_price.amount, 'number');
  }
}

try {
  const login = await apiCall(`${server.api}/v1`, '/auth/login', {
    method: 'POST',
    body: OWNER,
  });
  const tokens = login.data.tokens;
  const drafts = await apiCall(`${server.api}/v1`, '/invoices?status=draft&page_size=1', {
    token: tokens.access_token,
  });
  const draft = drafts.data[0];
  assert.ok(draft, 'the demo company has a draft invoice');

  let w;
  ({ driver, session, w } = await openWindow(binary, env, { scriptTimeout: 60000 }));
  await w.signIn(tokens);

  await session.execute("location.hash = '#/app/invoice_lines/'");
  await waitText('Total Invoice Lines');
  await pick(
    'written.csv',
    [
      'Description,Quantity,Unit Price,Invoice',
      `Window import pens,3,1500,${draft.id}`,
      `"Window import paper, A4\nruled",2,"UGX 800",${draft.id}`,
    ].join('\r\n'),
  );
  await waitText('Imported 2 records from written.csv into Invoice Lines.');
  const first = await localLines();
  assert.equal(first.length, 2);
  await syncAndCheck(tokens.access_token, first);
  console.log('ok   a written CSV file made two lines the server holds with numbers');

  // The same lines as the table shows them, which is what its CSV export writes.
  const search = await session.execute(
    `const box = document.querySelector('input[type="search"]');
     const set = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set;
     set.call(box, 'Window import');
     box.dispatchEvent(new Event('input', { bubbles: true }));
     return true;`,
  );
  assert.ok(search);
  const shown = await waitFor(
    async () => {
      const s = await shownRows('Window import');
      return s.rows.length === 2 ? s : null;
    },
    20000,
    'the two imported lines in the table',
  );
  // The first column is the row's check box and the last its buttons; "—" is an empty cell.
  // Cell text is read as written (line feeds kept), as the export writes it.
  const header = shown.header.slice(1, -1);
  const keep = header.map((h) => h !== 'Created');
  const csv = [
    header
      .filter((_, i) => keep[i])
      .map(csvCell)
      .join(','),
  ]
    .concat(
      shown.rows.map((cells) =>
        cells
          .slice(1, -1)
          .filter((_, i) => keep[i])
          .map((c) => csvCell(c === '—' ? '' : c))
          .join(','),
      ),
    )
    .join('\n');
  await pick('shown.csv', csv);
  await waitText('Imported 2 records from shown.csv into Invoice Lines.');
  const all = await localLines();
  assert.equal(all.length, 4);
  const again = all.filter((r) => !first.some((f) => f.id === r.id));
  const fieldsOf = (l) => [l.description, l.quantity, JSON.stringify(l.unit_price), l.invoice_id];
  assert.deepEqual(again.map(fieldsOf).sort(), first.map(fieldsOf).sort());
  fs.mkdirSync(shots, { recursive: true });
  fs.writeFileSync(
    path.join(shots, 'window-invoice-lines-imported.png'),
    await session.screenshot(),
  );
  await syncAndCheck(tokens.access_token, again);
  console.log('ok   the lines as the table shows them come back the same and reach the server');
} catch (e) {
  await reportFailure(session, shots, 'window-import', e);
  failed = true;
} finally {
  await closeWindowRun({ session, driver, server, home });
}
process.exit(failed ? 1 : 0);
