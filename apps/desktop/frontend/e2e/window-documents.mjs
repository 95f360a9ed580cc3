// One offline-then-online invoice in the real desktop window (corbellane-app under the caller's
// X display, driven through WebKitWebDriver) against the reference server, which is stopped
// while the invoice is saved and started again afterwards. The engine's own pass sends it.
// Usage: node window-documents.mjs <corbellane-app> <corbellane-server> <screenshot folder>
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
  company: 'Gulu Farm Supplies Ltd',
  first: 'Peter',
  last: 'Okello',
  email: 'peter@gulu.test',
  password: 'correct horse battery',
};

const home = fs.mkdtempSync(path.join(os.tmpdir(), 'corb-window-docs-'));
const server = await startServer(serverBinary);
const env = windowEnv(home, server.api);

let driver;
let session;
let failed = false;
try {
  const tokens = await setUpCompany(server.api, OWNER);
  const customer = randomUUID();
  const pushed = await apiCall(server.api, '/sync/push', {
    method: 'POST',
    token: tokens.access_token,
    body: {
      changes: [
        {
          op: 'create',
          model: 'contacts',
          id: customer,
          version: 0,
          data: { id: customer, kind: 'customer', name: 'Lira Agro Dealers', is_active: true },
        },
      ],
    },
  });
  assert.equal(pushed.results[0].ok, true);

  let w;
  ({ driver, session, w } = await openWindow(binary, env));
  await w.signIn(tokens);

  await session.execute("location.hash = '#/app/invoices/new'");
  await w.waitText('Saved as a draft until you post it');
  await w.choose('Customer', 'Lira Agro Dealers');
  await w.type(await w.byLabel('Description'), 'Maize seed, 10 kg');
  // A click selects the quantity, so what is typed replaces it.
  const qty = await w.byLabel('Qty');
  await w.click(qty);
  await w.type(qty, '3');
  await w.type(await w.byLabel('Unit price'), '45000');
  await w.choose('Tax', 'VAT (18%)');
  // Grouping follows the window's locale.
  await waitFor(async () => /UGX\s159\D?300/.test(await w.text()), 20000, 'the total preview');

  await server.halt();
  await w.click(await w.byText('button', 'Save & post'));
  await waitFor(async () => (await w.hash()) === '#/app/invoices', 20000, 'the invoice list');
  await w.waitText('Waiting for the server (2)');
  await w.waitText('Invoice draft: Lira Agro Dealers');
  fs.mkdirSync(shots, { recursive: true });
  fs.writeFileSync(path.join(shots, 'window-invoice-waiting.png'), await session.screenshot());
  console.log('ok   the invoice waits in "Waiting for the server" while the server is stopped');

  await server.resume();
  // The engine's next pass (every 30 seconds) sends the draft and its post.
  await waitFor(
    async () => !(await w.text()).includes('Waiting for the server'),
    75000,
    'the queue to be sent',
  );
  await waitFor(async () => (await w.text()).includes('INV-0001'), 20000, 'the posted invoice');
  fs.writeFileSync(path.join(shots, 'window-invoice-posted.png'), await session.screenshot());
  const invoices = (await apiCall(`${server.api}/v1`, '/invoices', { token: tokens.access_token }))
    .data;
  assert.equal(invoices.length, 1);
  assert.equal(invoices[0].number, 'INV-0001');
  assert.equal(invoices[0].status, 'posted');
  assert.deepEqual(invoices[0].total, { amount: 159300, currency: 'UGX' });
  assert.ok(invoices[0].journal_entry_id);
  console.log(
    'ok   the engine posted it as INV-0001 with its journal entry once the server was back',
  );
} catch (e) {
  await reportFailure(session, shots, 'window-documents', e);
  failed = true;
} finally {
  await closeWindowRun({ session, driver, server, home });
}
process.exit(failed ? 1 : 0);
