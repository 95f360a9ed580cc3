// End-to-end flows of offline document saving and the sync screen: the built pages in Chromium,
// the real engine through the bridge harness, and the reference server, which the flows stop
// and start again to take the connection away.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { desktopPage, launchBrowser } from './lib/browser.mjs';
import { waitFor } from './lib/ports.mjs';
import { startServer } from './lib/server.mjs';
import { apiCall, setUpCompany } from './lib/session.mjs';
import { serveDist } from './lib/static.mjs';
import { closeAll, makeHome, openHarness } from './lib/world.mjs';

const SERVER = process.env.CORB_E2E_SERVER;
const BRIDGE = process.env.CORB_E2E_BRIDGE;
const DIST = process.env.CORB_E2E_DIST;
const ARTIFACTS = process.env.ARTIFACTS ?? path.resolve('artifacts');

const OWNER = {
  company: 'Kasese Hardware Ltd',
  first: 'Grace',
  last: 'Achieng',
  email: 'grace@kasese.test',
  password: 'correct horse battery',
};

let server;
let site;
let harness;
let browser;
let view;
let home;
let token;
let acme; // the customer's local record
let savedPdf; // where the harness's save dialog puts files

const page = () => view.page;
const api = (pathname, options = {}) =>
  apiCall(`${server.api}/v1`, pathname, { token, ...options });

async function pull(model) {
  const answer = await apiCall(server.api, `/sync/pull?model=${model}`, { token });
  return answer.data;
}

async function shot(name) {
  fs.mkdirSync(ARTIFACTS, { recursive: true });
  await page().screenshot({ path: path.join(ARTIFACTS, `e2e-documents-${name}.png`) });
}

function hashPath() {
  return page().evaluate(() => location.hash.replace(/^#/, '').replace(/\/$/, '') || '/');
}

async function expectRoute(route) {
  await waitFor(
    async () => {
      const at = await hashPath();
      return typeof route === 'string' ? at === route : route.test(at);
    },
    { what: `route ${route} (at ${await hashPath()})`, timeoutMs: 15000 },
  );
  return hashPath();
}

async function open(route) {
  await page().goto(`${site.url}#${route}`);
}

async function choose(label, option) {
  await page().getByLabel(label, { exact: true }).click();
  await page().getByRole('option', { name: option }).click();
}

const bridge = (method, ...args) => harness.call(method, args);

async function waitForOutbox(predicate, what) {
  return waitFor(
    async () => {
      const entries = (await bridge('GetPendingChanges')) ?? [];
      return predicate(entries) ? entries : null;
    },
    { what, timeoutMs: 30000 },
  );
}

function panel() {
  return page().getByRole('region', { name: 'Documents waiting for the server' });
}

before(async () => {
  assert.ok(
    SERVER && BRIDGE && DIST,
    'CORB_E2E_SERVER, CORB_E2E_BRIDGE and CORB_E2E_DIST are needed',
  );
  server = await startServer(SERVER);
  site = await serveDist(DIST);
  const tokens = await setUpCompany(server.api, OWNER);
  token = tokens.access_token;
  home = makeHome('corb-e2e-docs-');
  savedPdf = path.join(home, 'saved.pdf');
  harness = await openHarness(BRIDGE, home, server.api, { CORBELLANE_DIALOG_PATH: savedPdf });
  await bridge('SetToken', 'access_token', tokens.access_token);
  await bridge('SetToken', 'refresh_token', tokens.refresh_token);

  // A customer, made on this computer and pushed, so both sides know it.
  await bridge('LocalCreate', 'contacts', '', {
    kind: 'customer',
    name: 'Acme Traders',
    email: 'accounts@acme.test',
    payment_terms_days: 30,
    is_active: true,
  });
  await bridge('SyncNow');
  acme = (await bridge('LocalList', 'contacts')).find((c) => c.name === 'Acme Traders');
  assert.ok(acme, 'the customer is in the local store');
  assert.equal((await pull('contacts')).filter((c) => c.id === acme.id).length, 1);

  browser = await launchBrowser();
  view = await desktopPage(browser, harness, server.api);
});

after(() => closeAll({ browser, harness, site, server, home }));

describe('offline document saving and the sync screen', { concurrency: false }, () => {
  it('an invoice saved and posted while the server is stopped is posted when it returns', async () => {
    await open('/app/invoices/new');
    await page().getByRole('heading', { name: 'New Invoice', exact: true }).waitFor();
    await choose('Customer', 'Acme Traders');
    await page().getByLabel('Description').fill('Cement, 50 kg bags');
    await page().getByLabel('Qty').fill('4');
    await page().getByLabel('Unit price').fill('25000');
    await choose('Tax', 'VAT (18%)');
    await page().getByText('Preview. The server recalculates the totals when you save.').waitFor();
    await shot('invoice-editor');

    await server.halt();
    await page().getByRole('button', { name: 'Save & post' }).click();
    await expectRoute('/app/invoices');
    await page()
      .getByText(
        'Saved on this computer. It will be sent to the server, and posted, when you are back online.',
      )
      .waitFor();
    await panel().getByRole('heading', { name: 'Waiting for the server (2)' }).waitFor();
    await panel().getByText('Invoice draft: Acme Traders').waitFor();
    await panel().getByText('Invoice post: Acme Traders').waitFor();
    await shot('waiting-for-the-server');
    const queued = await bridge('GetQueuedCommands');
    assert.deepEqual(
      queued.map((c) => [c.method, c.path, c.status]),
      [
        ['POST', '/invoices', 'pending'],
        ['POST', '/invoices/{parent}/post', 'pending'],
      ],
    );
    assert.equal(queued[1].parent_id, queued[0].id);

    await server.resume();
    await panel().getByRole('button', { name: 'Send now' }).click();
    // Sent by this flush or by the engine's own pass, whichever comes first.
    await panel().waitFor({ state: 'detached', timeout: 45000 });
    const row = page().getByRole('row').filter({ hasText: 'INV-0001' });
    await row.waitFor({ timeout: 15000 });
    assert.match(await row.textContent(), /posted/);
    assert.match(await row.textContent(), /Acme Traders/);

    const invoices = (await api('/invoices')).data;
    assert.equal(invoices.length, 1);
    const [invoice] = invoices;
    assert.equal(invoice.number, 'INV-0001');
    assert.equal(invoice.status, 'posted');
    assert.deepEqual(invoice.total, { amount: 118000, currency: 'UGX' });
    assert.ok(invoice.journal_entry_id, 'the invoice has its journal entry');
    const lines = (await pull('journal_lines')).filter(
      (l) => l.journal_entry_id === invoice.journal_entry_id,
    );
    assert.ok(lines.length >= 3, `journal lines of the invoice: ${JSON.stringify(lines)}`);
    const sum = (key) => lines.reduce((n, l) => n + (l[key]?.amount ?? 0), 0);
    assert.equal(sum('debit'), 118000);
    assert.equal(sum('credit'), 118000);
    // Receivable debited with the total; sales and output tax credited.
    const amounts = (key) =>
      lines
        .map((l) => l[key]?.amount ?? 0)
        .filter((n) => n > 0)
        .sort((a, b) => a - b);
    assert.deepEqual(amounts('debit'), [118000]);
    assert.deepEqual(amounts('credit'), [18000, 100000]);
    assert.deepEqual(await bridge('GetQueuedCommands'), []);

    // The posted invoice opens locked, and saves as PDF through the host's dialog.
    await row.click();
    await page().getByRole('heading', { name: 'Invoice INV-0001' }).waitFor();
    await page()
      .getByText('This document is posted to the books, so it cannot be edited.', { exact: false })
      .waitFor();
    await page().getByRole('button', { name: 'PDF' }).click();
    await page().getByText(`Saved to ${savedPdf}`).waitFor();
    assert.equal(fs.readFileSync(savedPdf).subarray(0, 5).toString(), '%PDF-');
  });

  it('a draft whose post the server refuses is kept, online and queued', async () => {
    // Online: the draft is saved, the post refused, and the saved draft opens with the refusal.
    await open('/app/invoices/new');
    await choose('Customer', 'Acme Traders');
    await page().getByLabel('Description').fill('Nothing to charge');
    await page().getByRole('button', { name: 'Save & post' }).click();
    const at = await expectRoute(/^\/app\/invoices\/[^/]+\/edit$/);
    const alert = page().getByRole('alert');
    await alert.waitFor();
    const text = await alert.textContent();
    assert.match(text, /^Saved as a draft, but posting failed: \S/);
    await page().getByRole('heading', { name: 'Invoice INV-0002' }).waitFor();
    const draftId = at.split('/')[3];
    assert.equal((await api(`/invoices/${draftId}`)).data.status, 'draft');

    // Queued: the switch is on, so both commands wait; the draft goes through, its post is refused.
    await page().evaluate(() => window.go.main.App.SetOfflineMode(true));
    await open('/app/invoices/new');
    await choose('Customer', 'Acme Traders');
    await page().getByLabel('Description').fill('Still nothing to charge');
    await page().getByRole('button', { name: 'Save & post' }).click();
    await expectRoute('/app/invoices');
    await panel().getByRole('heading', { name: 'Waiting for the server (2)' }).waitFor();
    await page().evaluate(() => window.go.main.App.SetOfflineMode(false));
    const refused = panel().getByTestId('queued-command').filter({ hasText: 'Refused' });
    await refused.waitFor({ timeout: 45000 });
    assert.match(await refused.textContent(), /Invoice post: Acme Traders/);
    await panel().getByRole('heading', { name: 'Waiting for the server (1)' }).waitFor();
    await shot('refused-post');
    const [command] = await bridge('GetQueuedCommands');
    assert.equal(command.status, 'rejected');
    assert.notEqual(command.error, '');
    assert.ok((await refused.textContent()).includes(command.error));

    await refused.getByRole('button', { name: 'Discard' }).click();
    await page().getByRole('alertdialog').getByRole('button', { name: 'Discard' }).click();
    await panel().waitFor({ state: 'detached' });
    const drafts = (await api('/invoices')).data.filter((d) => d.status === 'draft');
    assert.equal(drafts.length, 2, 'both refused posts left their drafts');
  });

  it('a payment is applied oldest first against three invoices', async () => {
    const make = async (due, amount) => {
      const draft = await api('/invoices', {
        method: 'POST',
        body: {
          contact_id: acme.id,
          txn_date: '2025-01-01',
          due_date: due,
          currency: 'UGX',
          memo: '',
          items: [
            {
              item_id: null,
              description: `Due ${due}`,
              quantity: 1,
              unit_price: { amount, currency: 'UGX' },
              tax_rate_id: null,
              account_id: null,
            },
          ],
        },
      });
      return (await api(`/invoices/${draft.data.id}/post`, { method: 'POST' })).data;
    };
    // Made out of order: the walk goes by due date.
    const late = await make('2025-01-20', 50000);
    const first = await make('2025-01-05', 60000);
    const middle = await make('2025-01-10', 30000);

    await open('/app/payments/new');
    await page().getByRole('heading', { name: 'New Payment', exact: true }).waitFor();
    await page().getByText('Choose a customer to see what they owe.').waitFor();
    await choose('Customer', 'Acme Traders');
    await page().getByLabel('Amount', { exact: true }).fill('100000');
    await choose('Deposit to', '1000 Bank');
    await page().getByLabel('Method').fill('Bank transfer');
    const cell = (doc) => page().getByLabel(`Apply to ${doc.number}`);
    // The invoice list is re-read every 10 seconds; the three new ones show by then.
    await cell(middle).waitFor({ timeout: 15000 });
    await page().getByRole('button', { name: 'Apply oldest first' }).click();
    assert.equal(await cell(first).inputValue(), '60,000');
    assert.equal(await cell(middle).inputValue(), '30,000');
    assert.equal(await cell(late).inputValue(), '10,000');
    assert.equal(await cell({ number: 'INV-0001' }).inputValue(), '');
    const notApplied = page().getByText('Not applied').locator('..');
    assert.match(await notApplied.textContent(), /UGX\s*0$/);
    await shot('payment-oldest-first');

    await page().getByRole('button', { name: 'Save & post' }).click();
    await expectRoute(/^\/app\/payments\/[^/]+\/edit$/);
    await page().getByText('Payment PAY-0001 posted.').waitFor();
    const owed = async (doc) => (await api(`/invoices/${doc.id}`)).data.outstanding.amount;
    assert.equal(await owed(first), 0);
    assert.equal(await owed(middle), 0);
    assert.equal(await owed(late), 40000);
  });

  it('a contact edited on both sides is resolved field by field on the sync screen', async () => {
    await bridge('LocalCreate', 'contacts', '', {
      kind: 'customer',
      name: 'Conflict Co',
      phone: '0700 000000',
      is_active: true,
    });
    await bridge('SyncNow');
    const local = (await bridge('LocalList', 'contacts')).find((c) => c.name === 'Conflict Co');
    const serverCopy = (await pull('contacts')).find((c) => c.id === local.id);
    assert.ok(serverCopy, 'pushed before the edits');

    // This computer edits offline; another one changes the same contact on the server.
    await bridge('SetOfflineMode', true);
    await bridge('LocalUpdate', 'contacts', local.id, {
      name: 'Conflict Company',
      phone: '0700 111111',
    });
    const other = await apiCall(server.api, '/sync/push', {
      method: 'POST',
      token,
      body: {
        changes: [
          {
            op: 'update',
            model: 'contacts',
            id: local.id,
            version: serverCopy.version,
            data: { ...serverCopy, name: 'Conflict Co Ltd', phone: '0700 222222' },
          },
        ],
      },
    });
    assert.equal(other.results[0].ok, true);
    await bridge('SetOfflineMode', false);
    await waitForOutbox((e) => e.some((x) => x.HasConflict), 'the conflict');

    await open('/app/sync');
    await page()
      .getByRole('tab', { name: /Pending changes/ })
      .click();
    const row = page().getByTestId('pending-row').filter({ hasText: 'Conflict Company' });
    await row.getByText('conflict', { exact: true }).waitFor();

    await page()
      .getByTestId('title-bar')
      .getByRole('button', { name: /waiting for the server/ })
      .click();
    const drawer = page().getByRole('dialog', { name: 'Pending changes' });
    await drawer.getByRole('heading', { name: 'Needs review (1)' }).waitFor();
    await drawer.getByRole('button', { name: 'Resolve' }).click();
    const dialog = page().getByRole('dialog', { name: 'Resolve conflict: update contacts' });
    await dialog.getByText('2 of 2 fields still need a choice.').waitFor();
    const apply = dialog.getByRole('button', { name: 'Apply merge' });
    assert.equal(await apply.isDisabled(), true);
    await dialog.getByRole('button', { name: 'Server name: Conflict Co Ltd' }).click();
    await dialog.getByRole('button', { name: 'Local phone: 0700 111111' }).click();
    await dialog.getByText('Every field has a choice.').waitFor();
    await shot('conflict-dialog');
    await apply.click();
    await dialog.waitFor({ state: 'detached' });
    await drawer
      .getByText('No pending changes. Everything is synced.')
      .or(drawer.getByRole('heading', { name: 'Ready to push (1)' }))
      .waitFor();
    const pushNow = drawer.getByRole('button', { name: 'Sync now' });
    if (await pushNow.isEnabled()) await pushNow.click();
    await waitForOutbox((e) => e.length === 0, 'the merged contact to be pushed');
    await drawer.getByRole('button', { name: 'Close' }).click();

    const merged = (await pull('contacts')).find((c) => c.id === local.id);
    assert.equal(merged.name, 'Conflict Co Ltd');
    assert.equal(merged.phone, '0700 111111');
  });

  it('manual mode pushes a change on "Confirm" and the rest on "Confirm all"', async () => {
    await open('/app/sync');
    await page().getByRole('tab', { name: 'Settings' }).click();
    await page().getByRole('switch', { name: 'Auto-sync when online' }).click();
    await page()
      .getByText('Manual mode — confirm changes on the Pending tab to push them.')
      .waitFor();
    assert.equal((await bridge('GetSyncStatus')).auto_sync, false);

    for (const name of ['Manual One', 'Manual Two', 'Manual Three']) {
      await bridge('LocalCreate', 'contacts', '', { kind: 'supplier', name, is_active: true });
    }
    await page()
      .getByRole('tab', { name: /Pending changes/ })
      .click();
    await page().getByText('Auto-sync is off.').waitFor();
    const rows = page().getByTestId('pending-row');
    await rows.filter({ hasText: 'Manual Three' }).waitFor();
    assert.equal(await rows.count(), 3);
    await shot('manual-mode');

    await rows.filter({ hasText: 'Manual One' }).getByRole('button', { name: 'Confirm' }).click();
    await rows.filter({ hasText: 'Manual One' }).waitFor({ state: 'detached' });
    let names = (await pull('contacts')).map((c) => c.name);
    assert.ok(names.includes('Manual One'));
    assert.ok(!names.includes('Manual Two'));

    await page().getByRole('button', { name: 'Confirm all' }).click();
    await page().getByText('Nothing pending').waitFor({ timeout: 30000 });
    names = (await pull('contacts')).map((c) => c.name);
    assert.ok(names.includes('Manual Two') && names.includes('Manual Three'));

    await page().getByRole('tab', { name: 'Settings' }).click();
    await page().getByRole('switch', { name: 'Auto-sync when online' }).click();
    await page().getByText('Changes push automatically when you reconnect.').waitFor();
  });

  it('left no errors in the page', () => {
    assert.deepEqual(view.problems, []);
  });
});
