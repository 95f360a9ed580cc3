// A bookkeeper's day in the real desktop window (corbellane-app under the caller's X display,
// driven through WebKitWebDriver) against the reference server, at the window's default 1280x800:
// sign in on the sign-in page, post a supplier's bill, an expense paid from the bank and a
// customer's payment against an open invoice, then read the profit and loss. The server's trial
// balance checks the books at the end. Screenshots of each step go to the given folder.
// Usage: node window-books.mjs <corbellane-app> <corbellane-server> <screenshot folder>
import assert from 'node:assert/strict';
import { randomUUID } from 'node:crypto';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { waitFor } from '../../shell/testing/webdriver.mjs';
import { startServer } from './lib/server.mjs';
import { apiCall, setUpCompany } from './lib/session.mjs';
import { closeWindowRun, openWindow, reportFailure, windowEnv } from './lib/window.mjs';

const [binary, serverBinary, shots] = process.argv.slice(2);

const OWNER = {
  company: 'Soroti Farm Supplies',
  first: 'Esther',
  last: 'Akello',
  email: 'esther@soroti.test',
  password: 'correct horse battery',
};

const home = fs.mkdtempSync(path.join(os.tmpdir(), 'corb-window-books-'));
const server = await startServer(serverBinary);
const env = windowEnv(home, server.api);

const today = () => {
  const d = new Date();
  return `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, '0')}-${String(d.getDate()).padStart(2, '0')}`;
};

// A customer with one posted invoice of UGX 590,000 (500,000 + 18% VAT), and a supplier.
async function seedBooks(token) {
  const customer = randomUUID();
  const supplier = randomUUID();
  const pushed = await apiCall(server.api, '/sync/push', {
    method: 'POST',
    token,
    body: {
      changes: [
        ['customer', customer, 'Kumi Growers Co-op'],
        ['supplier', supplier, 'Mbale Seed Company'],
      ].map(([kind, id, name]) => ({
        op: 'create',
        model: 'contacts',
        id,
        version: 0,
        data: { id, kind, name, is_active: true },
      })),
    },
  });
  assert.ok(pushed.results.every((r) => r.ok));
  const rates = await apiCall(server.api, '/sync/pull?model=tax_rates&since=', { token });
  const vat = (rates.data ?? []).find((r) => r.name === 'VAT');
  const draft = await apiCall(`${server.api}/v1`, '/invoices', {
    method: 'POST',
    token,
    body: {
      contact_id: customer,
      txn_date: today(),
      due_date: today(),
      currency: 'UGX',
      memo: '',
      items: [
        {
          item_id: null,
          description: 'Maize seed, 50 kg',
          quantity: 5,
          unit_price: { amount: 100000, currency: 'UGX' },
          tax_rate_id: vat?.id ?? null,
          account_id: null,
        },
      ],
    },
  });
  await apiCall(`${server.api}/v1`, `/invoices/${draft.data.id}/post`, {
    method: 'POST',
    token,
    body: {},
  });
}

let driver;
let session;
let failed = false;
try {
  const tokens = await setUpCompany(server.api, OWNER);
  await seedBooks(tokens.access_token);

  let w;
  ({ driver, session, w } = await openWindow(binary, env));
  await w.setSize(1280, 800);
  fs.mkdirSync(shots, { recursive: true });
  const shot = async (name) =>
    fs.writeFileSync(path.join(shots, `window-books-${name}.png`), await session.screenshot());
  const go = (route) => session.execute('location.hash = arguments[0]', [`#${route}`]);
  const typeInto = async (label, text) => {
    const field = await w.byLabel(label);
    await w.click(field);
    await w.clear(field);
    await w.type(field, text);
  };

  // Signing in as a person does, on the page the program opens with.
  await w.waitText('Welcome back');
  await typeInto('Email', OWNER.email);
  await typeInto('Password', OWNER.password);
  await shot('sign-in');
  await w.click(await w.byText('button', 'Sign In'));
  await w.waitText(`, ${OWNER.first}`);
  await waitFor(async () => (await w.hash()).startsWith('#/app'), 20000, 'the signed-in layout');
  console.log('ok   signed in on the sign-in page');
  // The first download fills the pickers; "Sync now" only waits for it here.
  const synced = await w.bridge('SyncNow');
  assert.ok(!synced.e, `SyncNow: ${synced.e}`);

  await go('/app/bills/new');
  await w.waitText('Saved as a draft until you post it');
  await w.choose('Supplier', 'Mbale Seed Company');
  await typeInto('Description', 'Bean seed, 20 kg');
  await typeInto('Qty', '10');
  await typeInto('Unit price', '30000');
  await w.choose('Expense account', '5000 Cost of Goods Sold');
  await w.waitText('300,000');
  await w.click(await w.byText('button', 'Save & post'));
  await w.waitText('Bill BILL-0001 posted.');
  await shot('bill-posted');
  console.log('ok   a bill was posted');

  await go('/app/expenses/new');
  await w.waitText('Expense account');
  await w.choose('Expense account', '6400 Transport and Travel');
  await w.choose('Paid from', '1000 Bank');
  await typeInto('Amount before tax', '45000');
  await w.click(await w.byText('button', 'Save & post'));
  await w.waitText('Expense EXP-0001 posted.');
  await shot('expense-posted');
  console.log('ok   an expense was posted');

  await go('/app/payments/new');
  await w.waitText('Choose a customer to see what they owe.');
  await w.choose('Customer', 'Kumi Growers Co-op');
  await typeInto('Amount', '590000');
  await w.choose('Deposit to', '1000 Bank');
  await w.click(await w.byText('button', 'Apply oldest first'));
  await w.click(await w.byText('button', 'Save & post'));
  await w.waitText('Payment PAY-0001 posted.');
  await shot('payment-posted');
  console.log('ok   a payment was posted against the open invoice');

  await go('/app/reports');
  await w.click(await w.byText('[role="tab"]', 'Profit & loss'));
  await w.waitText('Total income');
  await shot('profit-and-loss');

  const login = await apiCall(`${server.api}/v1`, '/auth/login', {
    method: 'POST',
    body: { email: OWNER.email, password: OWNER.password },
  });
  const tb = (
    await apiCall(`${server.api}/v1`, `/reports/trial-balance?as_of=${today()}`, {
      token: login.data.tokens.access_token,
    })
  ).data;
  assert.equal(tb.balanced, true);
  const bank = tb.rows.find((r) => r.code === '1000');
  // 590,000 received, 45,000 paid out.
  assert.equal((bank?.debit ?? 0) - (bank?.credit ?? 0), 545000, JSON.stringify(bank));
  console.log("ok   the server's trial balance holds the day's work and balances");
} catch (e) {
  await reportFailure(session, shots, 'window-books', e);
  failed = true;
} finally {
  await closeWindowRun({ session, driver, server, home });
}
process.exit(failed ? 1 : 0);
