// Saving files from the real desktop window (corbellane-app under the caller's X display, driven
// through WebKitWebDriver) against the reference server's demo company: each of the six reports
// as an Excel workbook and a PDF, and the contacts list as CSV. The program's own GTK save
// dialog is answered with the keyboard through xdotool on the same display; each saved file is
// read back and checked. Screenshots and the first page of each PDF go to the given folder.
// Usage: node window-exports.mjs <corbellane-app> <corbellane-server> <screenshot folder>
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { waitFor } from '../../shell/testing/webdriver.mjs';
import { renderFirstPdfPage, workbookRows } from './lib/files.mjs';
import { answerSaveDialog } from './lib/gtkdialog.mjs';
import { startServer } from './lib/server.mjs';
import { steps } from './lib/steps.mjs';
import { apiCall } from './lib/session.mjs';
import { closeWindowRun, openWindow, reportFailure, windowEnv } from './lib/window.mjs';

const [binary, serverBinary, shots] = process.argv.slice(2);

// Made up for this run only; the demo owner takes it as the password.
const PASSWORD = `window-${Math.random().toString(36).slice(2)}-Pw`;
const OWNER = 'owner@demo.corbellane.test';

// Tab, a text the laid-out report shows, the file name's first part and whether it covers a
// period (from-to) rather than a day.
const REPORTS = [
  ['Trial balance', 'Total', 'trial-balance', false],
  ['Profit & loss', 'Total income', 'profit-and-loss', true],
  ['Balance sheet', 'Total liabilities and equity', 'balance-sheet', false],
  ['General ledger', 'Opening balance', 'general-ledger', true],
  ['Receivables aging', 'Customer', 'aging-receivables', false],
  ['Payables aging', 'Supplier', 'aging-payables', false],
];

const home = fs.mkdtempSync(path.join(os.tmpdir(), 'corb-window-exports-'));
const saves = path.join(home, 'saved');
fs.mkdirSync(saves);
const server = await startServer(serverBinary, {
  env: { CORB_DEMO: '1', DEMO_PASSWORD: PASSWORD },
});
const env = windowEnv(home, server.api);

const today = () => {
  const d = new Date();
  return `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, '0')}-${String(d.getDate()).padStart(2, '0')}`;
};

let driver;
let session;
let failed = false;
try {
  let w;
  ({ driver, session, w } = await openWindow(binary, env));
  await w.setSize(1280, 800);
  const { shot, go } = steps(w, shots, 'window-exports');

  const login = await apiCall(`${server.api}/v1`, '/auth/login', {
    method: 'POST',
    body: { email: OWNER, password: PASSWORD },
  });
  await w.signIn(login.data.tokens);

  /**
   * Presses `button`, answers the save dialog titled `title` with a fresh path named `name`,
   * and waits for the screen's "Saved to" notice and the file; resolves with the file's path.
   */
  const saveThrough = async (press, title, name) => {
    const file = path.join(saves, name);
    assert.ok(!fs.existsSync(file), `${file} is fresh`);
    await press();
    await answerSaveDialog(title, file);
    await waitFor(() => Promise.resolve(fs.existsSync(file)), 60000, `${file} to be written`);
    return file;
  };

  await go('/app/reports');
  await w.waitText('Reports are computed live from the ledger');
  for (const [tab, marker, slug, ranged] of REPORTS) {
    await w.click(await w.byText('[role="tab"]', tab));
    if (slug === 'general-ledger') {
      await w.waitText('Choose an account to see its ledger.');
      await w.click(await w.byLabel('Account'));
      const search = await w.find(
        `return document.querySelector('input[placeholder="Search..."]');`,
        [],
        'the account search box',
      );
      await w.type(search, 'Bank');
      await w.click(
        await w.find(
          `return [...document.querySelectorAll('[role="option"]')].find((o) => / Bank$/.test(o.textContent.trim())) || null;`,
          [],
          'the bank account among the choices',
        ),
      );
    }
    await w.find(
      `return [...document.querySelectorAll('table td, table th')].find((c) => c.textContent.trim() === arguments[0]) || null;`,
      [marker],
      `"${marker}" in the ${tab.toLowerCase()}`,
    );
    const period = ranged ? `start-to-${today()}` : today();
    for (const [button, format] of [
      ['Excel', 'xlsx'],
      ['PDF', 'pdf'],
    ]) {
      const name = `${slug}-${period}.${format}`;
      const file = await saveThrough(
        async () => w.click(await w.byText('button', button)),
        `Save ${name}`,
        name,
      );
      await w.waitText(`Saved to ${file}`);
      if (format === 'xlsx') {
        const sheet = workbookRows(file);
        assert.ok(sheet.rows >= 3, `${name}: ${sheet.rows} rows in the first sheet`);
      } else {
        const head = fs.readFileSync(file).subarray(0, 5).toString('latin1');
        assert.equal(head, '%PDF-', `${name} starts as a PDF`);
        const page = renderFirstPdfPage(file, path.join(shots, 'window-report-pages'));
        assert.match(page.text, new RegExp(tab.split(' ')[0], 'i'), `${name}: its first page`);
      }
    }
    await shot(slug);
    console.log(`ok   ${tab.toLowerCase()}: saved as a workbook and a PDF through the dialog`);
  }

  // The contacts list as CSV: a header row, then one row per contact the list shows.
  await go('/app/contacts/');
  await w.waitText('Total Contacts');
  const contacts = (await w.bridge('LocalList', 'contacts')).r ?? [];
  assert.ok(contacts.length > 0, 'the demo contacts are in the local copy');
  await w.find(
    `return [...document.querySelectorAll('table tbody td')].find((c) => c.textContent.trim() === arguments[0]) || null;`,
    [contacts[0].name],
    `${contacts[0].name} in the list`,
  );
  const csvFile = await saveThrough(
    async () => {
      await w.click(await w.byText('button', 'Export'));
      await w.click(await w.byText('button', 'Export as CSV'));
    },
    'Export as CSV',
    'contacts.csv',
  );
  // The file appears before its last bytes are written: read it once the last contact is in.
  const csv = await waitFor(
    async () => {
      const text = fs.readFileSync(csvFile, 'utf8');
      return contacts.every((c) => text.includes(c.name)) ? text : null;
    },
    60000,
    'every contact in the CSV file',
  );
  const lines = csv.split(/\r?\n/).filter((l) => l !== '');
  assert.match(lines[0], /\bName\b/, `the header row: ${lines[0]}`);
  assert.ok(lines.length >= contacts.length + 1, `${lines.length} lines for ${contacts.length}`);
  await shot('contacts-csv');
  console.log(`ok   contacts: saved as CSV through the dialog (${contacts.length} rows)`);
} catch (e) {
  await reportFailure(session, shots, 'window-exports', e);
  failed = true;
} finally {
  await closeWindowRun({ session, driver, server, home });
}
process.exit(failed ? 1 : 0);
