// End-to-end flows of the record screens and the dashboard: the built pages in Chromium, the
// real engine through the bridge harness, and the reference server with its demo company.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { desktopPage, launchBrowser } from './lib/browser.mjs';
import { waitFor } from './lib/ports.mjs';
import { startServer } from './lib/server.mjs';
import { serveDist } from './lib/static.mjs';
import { closeAll, makeHome, openHarness } from './lib/world.mjs';

const SERVER = process.env.CORB_E2E_SERVER;
const BRIDGE = process.env.CORB_E2E_BRIDGE;
const DIST = process.env.CORB_E2E_DIST;
const ARTIFACTS = process.env.ARTIFACTS ?? path.resolve('artifacts');

const OWNER = { email: 'owner@demo.corbellane.test', password: 'e2e-demo-password' };

let server;
let site;
let harness;
let browser;
let view;
let home;
let saved; // where the harness's save dialog answers

async function shot(name) {
  fs.mkdirSync(ARTIFACTS, { recursive: true });
  await view.page.screenshot({ path: path.join(ARTIFACTS, `e2e-${name}.png`) });
}

/** Light and dark screenshots of what is shown now, back in light afterwards. */
async function shots(name, ready) {
  await ready();
  await shot(`${name}-light`);
  await view.page.getByRole('button', { name: 'Toggle theme' }).click();
  await view.page.waitForFunction(() => document.documentElement.classList.contains('dark'));
  await ready();
  await shot(`${name}-dark`);
  await view.page.getByRole('button', { name: 'Toggle theme' }).click();
  await view.page.waitForFunction(() => !document.documentElement.classList.contains('dark'));
}

function hashPath() {
  return view.page.evaluate(() => location.hash.replace(/^#/, '').replace(/\/$/, '') || '/');
}

async function expectRoute(route) {
  await waitFor(async () => (await hashPath()) === route, {
    what: `route ${route} (at ${await hashPath()})`,
  });
}

async function open(route) {
  await view.page.goto(`${site.url}#${route}`);
}

async function api(pathname) {
  const token = await harness.call('GetToken', ['access_token']);
  const response = await fetch(`${server.api}${pathname}`, {
    headers: { Authorization: `Bearer ${token}` },
  });
  const json = await response.json().catch(() => null);
  assert.ok(response.ok, `GET ${pathname}: ${response.status} ${JSON.stringify(json)}`);
  return json;
}

/** The server's latest copy of every record of a model, by id (tombstones included). */
async function serverRecords(model) {
  const byId = new Map();
  let cursor = '';
  for (;;) {
    const page = await api(`/sync/pull?model=${model}${cursor ? `&since=${cursor}` : ''}`);
    for (const record of page.data ?? []) byId.set(record.id, record);
    if (!page.count || page.cursor === cursor) break;
    cursor = page.cursor;
  }
  return byId;
}

async function serverContactNamed(name) {
  return [...(await serverRecords('contacts')).values()].find((r) => r.name === name);
}

async function localContactNamed(name) {
  const list = await harness.call('LocalList', ['contacts']);
  return list.find((r) => r.name === name);
}

async function setOffline(on) {
  await harness.call('SetOfflineMode', [on]);
}

async function syncNow() {
  const result = await harness.call('SyncNow');
  assert.deepEqual(result?.errors ?? [], [], `sync errors: ${JSON.stringify(result)}`);
  return result;
}

async function pending(model) {
  const changes = await harness.call('GetPendingChanges');
  return (changes ?? []).filter((c) => c.Model === model);
}

async function search(text) {
  const box = view.page.getByRole('searchbox', { name: 'Search' });
  await box.fill(text);
}

function rowWith(text) {
  return view.page.getByRole('row').filter({ hasText: text });
}

before(async () => {
  assert.ok(
    SERVER && BRIDGE && DIST,
    'CORB_E2E_SERVER, CORB_E2E_BRIDGE and CORB_E2E_DIST are needed',
  );
  server = await startServer(SERVER, { env: { CORB_DEMO: '1', DEMO_PASSWORD: OWNER.password } });
  site = await serveDist(DIST);
  home = makeHome('corb-e2e-home-');
  saved = path.join(home, 'saved-file');
  harness = await openHarness(BRIDGE, home, server.api, { CORBELLANE_DIALOG_PATH: saved });
  browser = await launchBrowser();
  view = await desktopPage(browser, harness, server.api);
});

after(() => closeAll({ browser, harness, site, server, home }));

describe('record screens and dashboard end to end', { concurrency: false }, () => {
  it('signs in to the demo company and shows its dashboard', async () => {
    const page = view.page;
    await open('/auth/login');
    await page.getByRole('heading', { name: 'Welcome back' }).waitFor();
    await page.getByLabel('Email').fill(OWNER.email);
    await page.getByLabel('Password', { exact: true }).fill(OWNER.password);
    await page.getByRole('button', { name: 'Sign In' }).click();
    await expectRoute('/app');

    await page
      .getByRole('heading', { name: /^Good (morning|afternoon|evening), Grace$/ })
      .waitFor();
    const sync = page.getByTestId('card-Sync status');
    await sync.getByText('Online').waitFor();
    const tiles = page.getByRole('region', { name: 'Quick access' }).getByRole('link');
    await tiles.last().waitFor();
    assert.equal(await tiles.count(), 16);
    assert.equal(await tiles.last().textContent(), 'Sync centerOffline status & pending changes');
    await page.getByRole('list', { name: 'Severity legend' }).waitFor();
    const recent = page.getByRole('region', { name: 'Recent activity' });
    await recent
      .getByText(/No activity yet\.|ago/)
      .first()
      .waitFor();
    await shots('dashboard', () => page.locator('.recharts-surface').first().waitFor());

    // Bring the demo company's records into the local store.
    await syncNow();
  });

  it('lists every invoice the server holds, counts them all and finds an old one', async () => {
    const page = view.page;
    const total = (await api('/v1/invoices?page_size=1')).meta.total;
    assert.ok(total > 200, `the demo company holds more invoices than one page: ${total}`);
    await open('/app/invoices/');
    await page.getByRole('heading', { name: 'Invoices' }).waitFor();
    const card = page.getByText('Total Invoices', { exact: true }).locator('..');
    await card.getByText(total.toLocaleString('en-US'), { exact: true }).waitFor();
    await search('INV-0010');
    await rowWith('INV-0010').first().waitFor();
    await page.getByText(/^Showing 1–\d+ of \d+$/).waitFor();
  });

  it('creates and edits a contact offline, and the server has it after the sync', async () => {
    const page = view.page;
    await setOffline(true);
    await open('/app/contacts/');
    await page.getByRole('heading', { name: 'Contacts' }).waitFor();
    await page.getByText('Manage your contacts').waitFor();
    await rowWith('@').first().waitFor(); // the demo contacts are listed

    await page.getByRole('button', { name: 'New Contact' }).click();
    const drawer = page.getByRole('dialog', { name: 'New Contact' });
    await drawer.getByText('Create a new contact').waitFor();
    await drawer.getByLabel('Kind').selectOption('customer');
    await drawer.getByLabel('Name', { exact: true }).fill('Offline Traders');
    await drawer.getByLabel('Email').fill('offline@traders.test');
    await drawer.getByLabel('Payment Terms Days').fill('14');
    await drawer.getByLabel('Is Active').check();
    await shot('contact-drawer-light');
    await drawer.getByRole('button', { name: 'Create Contact' }).click();
    await drawer.waitFor({ state: 'detached' });

    await search('Offline Traders');
    await rowWith('offline@traders.test').waitFor();
    await rowWith('Offline Traders').getByRole('button', { name: 'Edit' }).click();
    const edit = page.getByRole('dialog', { name: 'Edit Contact' });
    assert.equal(await edit.getByLabel('Name', { exact: true }).inputValue(), 'Offline Traders');
    await edit.getByLabel('Phone').fill('+256 700 000001');
    await edit.getByRole('button', { name: 'Save changes' }).click();
    await edit.waitFor({ state: 'detached' });
    await rowWith('+256 700 000001').waitFor();

    const waiting = await pending('contacts');
    assert.equal(waiting.length, 1);
    assert.equal(waiting[0].Op, 'create');
    assert.equal(await serverContactNamed('Offline Traders'), undefined);

    await setOffline(false);
    await syncNow();
    const stored = await serverContactNamed('Offline Traders');
    assert.ok(stored, 'the contact reached the server');
    assert.equal(stored.phone, '+256 700 000001');
    assert.equal(stored.kind, 'customer');
    assert.equal(stored.payment_terms_days, 14);
    assert.equal(stored.is_active, true);
    assert.deepEqual(await pending('contacts'), []);
  });

  it('creates on the new page and edits on the edit page online', async () => {
    const page = view.page;
    await open('/app/contacts/new');
    await page.getByRole('heading', { name: 'New Contact' }).waitFor();
    await page.getByLabel('Kind').selectOption('supplier');
    await page.getByLabel('Name', { exact: true }).fill('Online Supplies');
    await page.getByRole('button', { name: 'Create Contact' }).click();
    await expectRoute('/app/contacts');

    const local = await waitFor(() => localContactNamed('Online Supplies'), {
      what: 'the new contact in the local store',
    });
    await open(`/app/contacts/${local.id}/edit`);
    await page.getByRole('heading', { name: 'Edit Contact' }).waitFor();
    await page.getByText('Update this contact').waitFor();
    await page.getByLabel('Address').fill('Plot 7, Jinja Road\nKampala');
    await page.getByRole('button', { name: 'Save Changes' }).click();
    await expectRoute('/app/contacts');

    await syncNow();
    const stored = await serverContactNamed('Online Supplies');
    assert.ok(stored, 'the contact reached the server');
    assert.equal(stored.id, local.id);
    assert.equal(stored.address, 'Plot 7, Jinja Road\nKampala');
  });

  it('deletes one contact offline and another with the bulk delete, and the server follows', async () => {
    const page = view.page;
    await setOffline(true);
    await open('/app/contacts/');
    await search('Offline Traders');
    await rowWith('Offline Traders').getByRole('button', { name: 'Delete' }).click();
    const ask = page.getByRole('alertdialog', { name: 'Delete contact' });
    await ask.getByText('This will delete this contact. This action cannot be undone.').waitFor();
    await ask.getByRole('button', { name: 'Delete' }).click();
    await page.getByText('No records found.').waitFor();

    await search('Online Supplies');
    await rowWith('Online Supplies').getByRole('checkbox', { name: 'Select row' }).check();
    await page.getByRole('button', { name: 'Delete 1' }).click();
    const bulk = page.getByRole('alertdialog', { name: 'Delete contacts' });
    await bulk.getByText('Delete 1 contact(s)? This cannot be undone.').waitFor();
    await bulk.getByRole('button', { name: 'Delete' }).click();
    await page.getByText('No records found.').waitFor();
    assert.deepEqual(
      (await pending('contacts')).map((c) => c.Op),
      ['delete', 'delete'],
    );

    await setOffline(false);
    await syncNow();
    const records = await serverRecords('contacts');
    const gone = [...records.values()].filter((r) =>
      ['Offline Traders', 'Online Supplies'].includes(r.name),
    );
    assert.equal(gone.length, 2);
    for (const r of gone) assert.equal(r._deleted, true, `${r.name} is deleted on the server`);
  });

  it('imports invoice lines from a CSV file', async () => {
    const page = view.page;
    const drafts = await api('/v1/invoices?status=draft&page_size=1');
    const draft = drafts.data[0];
    assert.ok(draft, 'the demo company has a draft invoice');

    await open('/app/invoice_lines/');
    await page.getByRole('heading', { name: 'Invoice Lines' }).waitFor();
    await shots('invoice-lines', () => page.getByText('Total Invoice Lines').waitFor());

    // The item choice works from the keyboard alone: its search box takes the focus.
    await page.getByRole('button', { name: 'New InvoiceLine' }).click();
    const drawer = page.getByRole('dialog', { name: 'New InvoiceLine' });
    const item = drawer.getByLabel('Item');
    assert.equal(await item.textContent(), 'Select item…');
    await item.click();
    await page.keyboard.type('Desk calculator');
    await page
      .getByRole('option', { name: /Desk calculator/ })
      .first()
      .waitFor();
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('Enter');
    assert.match(await item.textContent(), /^Desk calculator/);
    await page.keyboard.press('Escape');
    await drawer.waitFor({ state: 'detached' });
    const lineFields = ['item_id', 'description', 'quantity', 'unit_price', 'tax_rate_id'];
    const fieldsOf = (line) =>
      Object.fromEntries(
        [...lineFields, 'account_id', 'invoice_id']
          .filter((k) => line[k] !== undefined && line[k] !== '')
          .map((k) => [k, line[k]]),
      );
    const imported = async () =>
      (await harness.call('LocalList', ['invoice_lines'])).filter((r) =>
        String(r.description).startsWith('Imported'),
      );
    const importFile = async (name, buffer) => {
      await page.getByTestId('import-file').setInputFiles({ name, mimeType: 'text/csv', buffer });
    };
    const importNotice = page.getByRole('status', { name: 'Import' });

    // A cell that does not convert stops the whole file.
    await importFile('bad.csv', Buffer.from(`Description,Quantity\r\nImported bad,three\r\n`));
    const refused = page.getByRole('alert', { name: 'Import' });
    await refused.getByText('Row 2, Quantity “three”: not a whole number').waitFor();
    assert.deepEqual(await imported(), []);
    await refused.getByRole('button', { name: 'Dismiss' }).click();

    // A file written by hand: bare amounts are in the default currency, and a quoted cell may
    // hold a line feed.
    const csv = [
      'Description,Quantity,Unit Price,Invoice Id',
      `Imported pens,3,1500,${draft.id}`,
      `"Imported paper, A4\nruled",2,800,${draft.id}`,
    ].join('\r\n');
    await importFile('invoice-lines.csv', Buffer.from(csv));
    await importNotice
      .getByText('Imported 2 records from invoice-lines.csv into Invoice Lines.', { exact: false })
      .waitFor();
    await shot('invoice-lines-imported-light');
    await search('Imported');
    await rowWith('Imported pens').getByRole('cell', { name: draft.id }).waitFor();

    const first = await imported();
    assert.equal(first.length, 2);
    const pens = first.find((r) => r.description === 'Imported pens');
    assert.deepEqual(fieldsOf(pens), {
      description: 'Imported pens',
      quantity: 3,
      unit_price: { amount: 1500, currency: 'UGX' },
      invoice_id: draft.id,
    });
    assert.ok(first.some((r) => r.description === 'Imported paper, A4\nruled'));
    assert.equal((await pending('invoice_lines')).length, 2);

    await syncNow();
    assert.deepEqual(await pending('invoice_lines'), [], 'the server took both lines');
    const onServer = async (ids) => {
      const records = await serverRecords('invoice_lines');
      return ids.map((id) => records.get(id));
    };
    for (const stored of await onServer(first.map((r) => r.id))) {
      assert.ok(stored, 'the line reached the server');
      assert.equal(typeof stored.quantity, 'number');
      assert.equal(typeof stored.unit_price.amount, 'number');
      assert.equal(stored.unit_price.currency, 'UGX');
    }

    // Export the imported lines and import the file again: the same lines come back.
    fs.rmSync(saved, { force: true });
    await page.getByRole('button', { name: 'Export' }).click();
    await page.getByRole('button', { name: 'Export as CSV' }).click();
    await waitFor(() => fs.existsSync(saved) && fs.statSync(saved).size > 0, {
      what: 'the exported CSV file',
    });
    const exported = fs.readFileSync(saved);
    fs.rmSync(saved);
    assert.match(exported.toString('utf8'), /"Imported paper, A4\nruled"/);
    await importFile('invoice-lines.csv', exported);
    await importNotice
      .getByText('Imported 2 records from invoice-lines.csv into Invoice Lines.', { exact: false })
      .waitFor();
    await waitFor(async () => (await imported()).length === 4, { what: 'the re-imported lines' });
    const again = (await imported()).filter((r) => !first.some((f) => f.id === r.id));
    const sorted = (lines) =>
      lines.map(fieldsOf).sort((a, b) => a.description.localeCompare(b.description));
    const firstNow = await harness.call('LocalList', ['invoice_lines']);
    assert.deepEqual(
      sorted(again),
      sorted(first.map((f) => firstNow.find((r) => r.id === f.id))),
      'the exported lines come back the same',
    );

    await syncNow();
    assert.deepEqual(await pending('invoice_lines'), [], 'the server took the re-imported lines');
    const storedAgain = await onServer(again.map((r) => r.id));
    assert.deepEqual(storedAgain.map((r) => [r.description, r.quantity, r.unit_price]).sort(), [
      ['Imported paper, A4\nruled', 2, { amount: 800, currency: 'UGX' }],
      ['Imported pens', 3, { amount: 1500, currency: 'UGX' }],
    ]);
  });

  it('left no errors in the page', () => {
    assert.deepEqual(view.problems, []);
  });
});
