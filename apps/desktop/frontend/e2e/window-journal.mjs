// The journal entry editor and the owner's dashboard in the real desktop window (corbellane-app
// under the caller's X display, driven through WebKitWebDriver) against the reference server, at
// the window's default 1280x800 and its minimum 1000x700: an entry keyed in the editor reaches the
// server once it balances, the dashboard shows the business from the reports online and from the
// local copy offline, and no page scrolls sideways. Screenshots of each go to the given folder.
// Usage: node window-journal.mjs <corbellane-app> <corbellane-server> <screenshot folder>
import assert from 'node:assert/strict';
import { randomUUID } from 'node:crypto';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { waitFor } from '../../shell/testing/webdriver.mjs';
import { startServer } from './lib/server.mjs';
import { apiCall, setUpCompany } from './lib/session.mjs';
import { closeWindowRun, openWindow, reportFailure, request, windowEnv } from './lib/window.mjs';

const [binary, serverBinary, shots] = process.argv.slice(2);

const OWNER = {
  company: 'Mbale Hardware Ltd',
  first: 'Grace',
  last: 'Auma',
  email: 'grace@mbale.test',
  password: 'correct horse battery',
};

const SIZES = [
  [1280, 800],
  [1000, 700],
];

const home = fs.mkdtempSync(path.join(os.tmpdir(), 'corb-window-journal-'));
const server = await startServer(serverBinary);
const env = windowEnv(home, server.api);

const isoDay = (offset) => {
  const d = new Date();
  d.setDate(d.getDate() + offset);
  return `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, '0')}-${String(d.getDate()).padStart(2, '0')}`;
};

// A customer and one posted invoice falling due in five days, so the dashboard has figures.
async function seedBooks(api, token) {
  const customer = randomUUID();
  const pushed = await apiCall(api, '/sync/push', {
    method: 'POST',
    token,
    body: {
      changes: [
        {
          op: 'create',
          model: 'contacts',
          id: customer,
          version: 0,
          data: { id: customer, kind: 'customer', name: 'Tororo Builders', is_active: true },
        },
      ],
    },
  });
  assert.equal(pushed.results[0].ok, true);
  const draft = await apiCall(`${api}/v1`, '/invoices', {
    method: 'POST',
    token,
    body: {
      contact_id: customer,
      txn_date: isoDay(0),
      due_date: isoDay(5),
      currency: 'UGX',
      memo: 'Cement',
      items: [
        {
          item_id: null,
          description: 'Cement, 50 kg bags',
          quantity: 40,
          unit_price: { amount: 32000, currency: 'UGX' },
          tax_rate_id: null,
          account_id: null,
        },
      ],
    },
  });
  await apiCall(`${api}/v1`, `/invoices/${draft.data.id}/post`, {
    method: 'POST',
    token,
    body: {},
  });
}

async function noSidewaysScroll(session, what) {
  const [scroll, inner] = await session.execute(
    'return [document.documentElement.scrollWidth, window.innerWidth]',
  );
  assert.ok(scroll <= inner, `${what}: the page is ${scroll} px wide in a ${inner} px window`);
}

let driver;
let session;
let failed = false;
try {
  const tokens = await setUpCompany(server.api, OWNER);
  await seedBooks(server.api, tokens.access_token);

  let w;
  ({ driver, session, w } = await openWindow(binary, env));
  await w.signIn(tokens);
  fs.mkdirSync(shots, { recursive: true });
  const shot = async (name) => fs.writeFileSync(path.join(shots, name), await session.screenshot());

  for (const [width, height] of SIZES) {
    await request('POST', `${session.url}/window/rect`, { width, height });
    const size = `${width}x${height}`;

    await session.execute("location.hash = '#/app/'");
    await w.waitText('Your business');
    await w.waitText('From the reports');
    await w.waitText('Tororo Builders');
    await noSidewaysScroll(session, `dashboard at ${size}`);
    await shot(`window-dashboard-${size}.png`);

    await session.execute("location.hash = '#/app/journal_entries'");
    await w.click(await w.byText('button', 'New JournalEntry'));
    await w.waitText('New journal entry');
    const ref = `JE-${width}`;
    await w.type(await w.byLabel('Reference'), ref);
    await w.type(await w.byLabel('Memo'), 'Owner puts money into the bank');
    const accounts = await session.execute(
      "return [...document.querySelectorAll('[data-testid=journal-line] [aria-label=Account]')].length",
    );
    assert.equal(accounts, 2);
    const cell = (i, label) =>
      w.find(
        `return document.querySelectorAll('[data-testid=journal-line]')[arguments[0]].querySelector('[aria-label="' + arguments[1] + '"]');`,
        [i, label],
        `line ${i + 1} ${label}`,
      );
    // The search narrows the list, so the option is in view even near the window's bottom.
    const pick = async (i, option) => {
      await w.click(await cell(i, 'Account'));
      const search = await w.find('return document.activeElement;', [], 'the search box');
      await w.type(search, option.slice(5));
      await w.click(await w.byText('[role="option"]', option));
    };
    await pick(0, '1000 Bank');
    await w.type(await cell(0, 'Debit'), '5000000');
    await pick(1, "3000 Owner's Equity");
    await w.type(await cell(1, 'Credit'), '4000000');
    await w.click(await w.byLabel('Reference')); // leaves the amount
    await w.waitText('Out of balance by');
    await noSidewaysScroll(session, `journal editor at ${size}`);
    await shot(`window-journal-unbalanced-${size}.png`);
    const disabled = await session.execute(
      "return [...document.querySelectorAll('button')].find((b) => b.textContent.includes('Save entry')).disabled",
    );
    assert.equal(disabled, true, 'an unbalanced entry cannot be saved');

    await w.click(await w.byText('button', 'Add line'));
    await pick(2, "3000 Owner's Equity");
    await w.waitText('Balanced');
    await shot(`window-journal-balanced-${size}.png`);
    await w.click(await w.byText('button', 'Save entry'));
    await waitFor(async () => (await w.hash()) === '#/app/journal_entries', 20000, 'the list');
    await w.waitText(ref);
    console.log(`ok   ${size}: the editor refuses an unbalanced entry and saves a balanced one`);
  }

  // The entries reach the server on the next push and count in its trial balance.
  const pushedNow = await w.bridge('SyncNow');
  assert.ok(!pushedNow.e, `SyncNow: ${pushedNow.e}`);
  const tb = (
    await apiCall(`${server.api}/v1`, `/reports/trial-balance?as_of=${isoDay(0)}`, {
      token: tokens.access_token,
    })
  ).data;
  assert.equal(tb.balanced, true);
  const bank = tb.rows.find((r) => r.code === '1000');
  assert.equal(bank?.debit, 10000000, `bank in the trial balance: ${JSON.stringify(tb.rows)}`);
  console.log('ok   both entries reached the server and its trial balance');

  // Offline, the dashboard works from the local copy and says how old it is.
  const off = await w.bridge('SetOfflineMode', true);
  assert.ok(!off.e, `SetOfflineMode: ${off.e}`);
  await session.execute("location.hash = '#/app/'");
  await w.waitText('Offline: from your local copy');
  for (const [width, height] of SIZES) {
    await request('POST', `${session.url}/window/rect`, { width, height });
    await noSidewaysScroll(session, `offline dashboard at ${width}x${height}`);
    await shot(`window-dashboard-offline-${width}x${height}.png`);
  }
  console.log('ok   offline, the dashboard shows the local copy with its age');
} catch (e) {
  await reportFailure(session, shots, 'window-journal', e);
  failed = true;
} finally {
  await closeWindowRun({ session, driver, server, home });
}
process.exit(failed ? 1 : 0);
