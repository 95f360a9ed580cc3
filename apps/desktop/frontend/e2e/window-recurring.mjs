// Recurring invoices in the real desktop window (corbellane-app under the caller's X display,
// driven through WebKitWebDriver) against the reference server, at 1280x800: a monthly template
// made in the form reaches the server by sync, "Create now" makes an invoice from it, the server
// keeps the invoice linked to its template, and the invoice's page leads back to the template.
// Screenshots of each step go to the given folder.
// Usage: node window-recurring.mjs <corbellane-app> <corbellane-server> <screenshot folder>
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
  company: 'Jinja Cleaning Services Ltd',
  first: 'Sarah',
  last: 'Nakato',
  email: 'sarah@jinja.test',
  password: 'correct horse battery',
};
const CUSTOMER = 'Nile Breweries Office';
const TEMPLATE = 'Office cleaning retainer';

const home = fs.mkdtempSync(path.join(os.tmpdir(), 'corb-window-recurring-'));
const server = await startServer(serverBinary);
const env = windowEnv(home, server.api);

async function seedCustomer(api, token) {
  const id = randomUUID();
  const pushed = await apiCall(api, '/sync/push', {
    method: 'POST',
    token,
    body: {
      changes: [
        {
          op: 'create',
          model: 'contacts',
          id,
          version: 0,
          data: { id, kind: 'customer', name: CUSTOMER, is_active: true },
        },
      ],
    },
  });
  assert.equal(pushed.results[0].ok, true, JSON.stringify(pushed.results));
}

let driver;
let session;
let failed = false;
try {
  const tokens = await setUpCompany(server.api, OWNER);
  await seedCustomer(server.api, tokens.access_token);

  let w;
  ({ driver, session, w } = await openWindow(binary, env));
  await w.setSize(1280, 800);
  await w.signIn(tokens);
  fs.mkdirSync(shots, { recursive: true });
  const shot = async (name) => fs.writeFileSync(path.join(shots, name), await session.screenshot());

  // A monthly template, made in the form and kept in the local store.
  await session.execute("location.hash = '#/app/recurring_invoices'");
  await w.waitText('Recurring Invoices');
  await w.click(await w.byText('button', 'New recurring invoice'));
  await w.waitText('New recurring invoice');
  await w.type(await w.byLabel('Name'), TEMPLATE);
  await w.choose('Customer', CUSTOMER);
  await w.type(await w.byLabel('Description'), 'Daily office cleaning');
  const price = await w.byLabel('Unit price');
  await w.clear(price);
  await w.type(price, '1200000');
  await shot('window-recurring-form-1280x800.png');
  await w.click(await w.byText('button', 'Create recurring invoice'));
  await waitFor(async () => (await w.hash()) === '#/app/recurring_invoices', 20000, 'the list');
  await w.waitText(TEMPLATE);
  await w.waitText('Every month');
  await shot('window-recurring-list-1280x800.png');
  console.log('ok   a monthly recurring invoice is made in the form and listed');

  // "Create now" pushes the template and has the server make its invoice.
  await w.click(await w.byText('td', TEMPLATE));
  await w.waitText('Create now');
  await w.click(await w.byText('button', 'Create now'));
  await w.waitText(' created.', 30000);
  const notice = await w.text();
  const number = /Invoice (INV-\d+) created\./.exec(notice)?.[1];
  assert.ok(number, `no invoice number in: ${notice}`);
  await shot('window-recurring-created-1280x800.png');

  const invoices = (
    await apiCall(`${server.api}/v1`, '/invoices?page_size=50', { token: tokens.access_token })
  ).data;
  const made = invoices.find((i) => i.number === number);
  assert.ok(made, `the server has no ${number}: ${JSON.stringify(invoices)}`);
  assert.ok(made.recurring_template_id, 'the invoice names its template');
  assert.equal(made.total.amount, 1200000);
  console.log(`ok   "Create now" made ${number} on the server, linked to its template`);

  // The template's page leads to the invoice, and the invoice back to the template.
  await w.click(await w.byText('a', number, 30000));
  await w.waitText('Made from the recurring invoice');
  await w.waitText(TEMPLATE);
  // The editor fills its fields from the invoice once it has read it.
  await w.waitText(CUSTOMER);
  await shot('window-recurring-invoice-1280x800.png');
  await w.click(await w.byText('a', TEMPLATE));
  await waitFor(
    async () => (await w.hash()) === `#/app/recurring_invoices/${made.recurring_template_id}/edit`,
    20000,
    'the template page',
  );
  console.log('ok   the invoice shows the template it was made from and links back to it');
} catch (e) {
  await reportFailure(session, shots, 'window-recurring', e);
  failed = true;
} finally {
  await closeWindowRun({ session, driver, server, home });
}
process.exit(failed ? 1 : 0);
