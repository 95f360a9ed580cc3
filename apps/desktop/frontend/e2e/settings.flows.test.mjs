// End-to-end flows of the reports, settings, profile, backup, import and updates screens: the
// built pages in Chromium, the real engine through the bridge harness, and the reference server
// with its demo company on a free loopback port.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { desktopPage, launchBrowser } from './lib/browser.mjs';
import { renderFirstPdfPage, workbookRows } from './lib/files.mjs';
import { Harness } from './lib/harness.mjs';
import { waitFor } from './lib/ports.mjs';
import { startServer } from './lib/server.mjs';
import { serveDist } from './lib/static.mjs';
import { totpCode } from './lib/totp.mjs';

const SERVER = process.env.CORB_E2E_SERVER;
const BRIDGE = process.env.CORB_E2E_BRIDGE;
const DIST = process.env.CORB_E2E_DIST;
const ARTIFACTS = process.env.ARTIFACTS ?? path.resolve('artifacts');

const DEMO_PASSWORD = 'demo e2e password 42';
const OWNER = { email: 'owner@demo.corbellane.test', password: DEMO_PASSWORD };

let server;
let site;
let harness;
let browser;
let view;
let home;
let saved; // where the harness's save and folder dialogs answer
let serverHas = { backups: false, imports: false };

async function shot(name) {
  fs.mkdirSync(ARTIFACTS, { recursive: true });
  await view.page.screenshot({ path: path.join(ARTIFACTS, `e2e-${name}.png`), fullPage: true });
}

/** Screenshots of the shown screen in light and then dark mode, back in light afterwards. */
async function shots(name, ready) {
  const page = view.page;
  await ready();
  await shot(`${name}-light`);
  await page.evaluate(() => localStorage.setItem('velk-theme', 'dark'));
  await page.reload();
  await page.waitForFunction(() => document.documentElement.classList.contains('dark'));
  await ready();
  await shot(`${name}-dark`);
  await page.evaluate(() => localStorage.setItem('velk-theme', 'light'));
  await page.reload();
  await ready();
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

async function signInForm(email, password) {
  const page = view.page;
  await page.getByRole('heading', { name: 'Welcome back' }).waitFor();
  await page.getByLabel('Email').fill(email);
  await page.getByLabel('Password', { exact: true }).fill(password);
  await page.getByRole('button', { name: 'Sign In' }).click();
}

async function signOut() {
  const page = view.page;
  await page
    .getByRole('complementary', { name: 'Sidebar' })
    .getByRole('button', { name: /Grace Namubiru/ })
    .click();
  await page.getByRole('menuitem', { name: 'Log out' }).click();
  await expectRoute('/auth/login');
}

/** A request of the interface's API straight from the test, with the stored sign-in. */
async function api(pathname, { method = 'GET', body } = {}) {
  const token = await harness.call('GetToken', ['access_token']);
  const response = await fetch(`${server.api}/v1${pathname}`, {
    method,
    headers: { 'Content-Type': 'application/json', Authorization: `Bearer ${token}` },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  return { status: response.status, json: await response.json().catch(() => null) };
}

/** Waits for the notice of a saved file and hands back its bytes, removing it afterwards. */
async function takeSaved() {
  await view.page.getByText(`Saved to ${saved}`).waitFor();
  await waitFor(() => fs.existsSync(saved) && fs.statSync(saved).size > 0, {
    what: 'the saved file',
  });
  const copy = `${saved}-${Date.now()}`;
  fs.renameSync(saved, copy);
  return copy;
}

before(async () => {
  assert.ok(
    SERVER && BRIDGE && DIST,
    'CORB_E2E_SERVER, CORB_E2E_BRIDGE and CORB_E2E_DIST are needed',
  );
  server = await startServer(SERVER, { env: { CORB_DEMO: '1', DEMO_PASSWORD } });
  site = await serveDist(DIST);
  home = fs.mkdtempSync(path.join(os.tmpdir(), 'corb-e2e-settings-'));
  saved = path.join(home, 'saved-file');
  harness = new Harness(BRIDGE, {
    PATH: process.env.PATH,
    HOME: home,
    XDG_CONFIG_HOME: path.join(home, '.config'),
    XDG_DATA_HOME: path.join(home, '.local/share'),
    XDG_RUNTIME_DIR: home,
    DBUS_SESSION_BUS_ADDRESS: 'unix:path=/nonexistent',
    CORBELLANE_KEYRING_PASSPHRASE: 'e2e-only-passphrase',
    CORBELLANE_DIALOG_PATH: saved,
    VITE_API_URL: server.api,
  });
  await waitFor(async () => (await harness.call('GetSyncStatus')).device_id, {
    what: 'the engine to open',
  });
  browser = await launchBrowser();
  view = await desktopPage(browser, harness, server.api);
});

after(async () => {
  await browser?.close();
  await harness?.stop();
  await site?.stop();
  await server?.stop();
  if (home) fs.rmSync(home, { recursive: true, force: true });
});

describe('reports, settings and data screens end to end', { concurrency: false }, () => {
  it('signs in as the demo owner and brings the books into the local store', async () => {
    await open('/auth/login');
    await signInForm(OWNER.email, OWNER.password);
    await expectRoute('/app');
    const tables = await harness.call('GetSyncTables');
    await harness.call('Sync', [tables]);
    const accounts = await harness.call('LocalList', ['accounts']);
    assert.ok(accounts.length > 10, 'the chart of accounts reached the local store');
    // Server part 2 brings the backup and import requests; their flows wait for it.
    serverHas = {
      backups: (await api('/local-backups')).status !== 404,
      imports: (await api('/import/contacts/template')).status !== 404,
    };
  });

  const REPORTS = [
    ['Trial balance', 'Debit', 'trial-balance'],
    ['Profit & loss', /^Net (profit|loss)$/, 'profit-and-loss'],
    ['Balance sheet', 'Total liabilities and equity', 'balance-sheet'],
    ['General ledger', 'Opening balance', 'general-ledger'],
    ['Receivables aging', 'Customer', 'aging-receivables'],
    ['Payables aging', 'Supplier', 'aging-payables'],
  ];

  for (const [tab, marker, slug] of REPORTS) {
    it(`shows the ${tab.toLowerCase()} and exports it as a workbook and a PDF`, async () => {
      const page = view.page;
      if ((await hashPath()) !== '/app/reports') await open('/app/reports');
      await page.getByRole('tab', { name: tab, exact: true }).click();
      if (slug === 'general-ledger') {
        await page.getByText('Choose an account to see its ledger.').waitFor();
        assert.equal(await page.getByRole('button', { name: 'PDF' }).isDisabled(), true);
        await page.locator('#report-account').click();
        await page.getByPlaceholder('Search...').fill('Bank');
        await page.keyboard.press('Enter');
      }
      const table = page.getByRole('table');
      await table
        .getByText(marker, { exact: slug !== 'profit-and-loss' })
        .first()
        .waitFor();
      const rows = await table.getByRole('row').count();
      assert.ok(rows >= 3, `${tab}: ${rows} rows`);

      await page.getByRole('button', { name: 'Excel' }).click();
      const workbook = workbookRows(await takeSaved());
      assert.ok(workbook.rows >= 3, `${tab} workbook rows: ${workbook.rows}`);

      await page.getByRole('button', { name: 'PDF' }).click();
      const pdf = renderFirstPdfPage(await takeSaved(), path.join(ARTIFACTS, 'report-pages'));
      assert.match(pdf.text, new RegExp(tab.split(' ')[0], 'i'));
      fs.renameSync(pdf.png, path.join(ARTIFACTS, 'report-pages', `${slug}.png`));

      if (slug === 'trial-balance' || slug === 'aging-receivables') {
        await shots(`reports-${slug}`, async () => {
          await page.getByRole('tab', { name: tab, exact: true }).click();
          await table.getByText(marker, { exact: true }).first().waitFor();
        });
      }
    });
  }

  it('shows the settings screen', async () => {
    await open('/app/settings');
    await shots('settings', () =>
      view.page.getByRole('heading', { name: 'Keyboard Shortcuts' }).waitFor(),
    );
  });

  it('turns two-factor on from the profile and signs in with a code', async () => {
    const page = view.page;
    await open('/app/profile');
    await shots('profile', () =>
      page.getByText('Off - your password alone signs you in.').waitFor(),
    );

    await page.getByRole('button', { name: 'Turn on two-factor' }).click();
    const secret = (await page.getByTestId('totp-secret').textContent()).trim();
    await page.getByAltText('Two-factor setup QR code').waitFor();
    await shot('profile-two-factor-setup-light');
    const step = Math.floor(Date.now() / 30000);
    await page.getByPlaceholder('000000').fill(totpCode(secret, step));
    await page.getByRole('button', { name: 'Verify and turn on' }).click();
    await page.getByText('Save your backup codes').waitFor();
    const codes = await page
      .getByRole('list', { name: 'Backup codes' })
      .getByRole('listitem')
      .allTextContents();
    assert.equal(codes.length, 10);
    await shot('profile-backup-codes-light');

    const done = page.getByRole('button', { name: 'I have saved them' });
    assert.equal(await done.isDisabled(), true);
    await page.getByRole('button', { name: 'Download' }).click();
    await waitFor(() => fs.existsSync(saved), { what: 'the backup codes file' });
    assert.equal(fs.readFileSync(saved, 'utf8'), codes.map((c) => `${c}\n`).join(''));
    fs.rmSync(saved);
    await done.click();
    await page.getByText('10 backup codes left').waitFor();

    await signOut();
    await signInForm(OWNER.email, OWNER.password);
    await page.getByRole('heading', { name: 'Two-factor authentication' }).waitFor();
    // The next step's code: the current one was spent turning the second factor on.
    await page.getByLabel('Authentication code').fill(totpCode(secret, step + 1));
    await page.getByRole('button', { name: 'Verify and sign in' }).click();
    await expectRoute('/app');
    assert.notEqual(await harness.call('GetToken', ['access_token']), '');
  });

  it('takes a manual backup, saves a copy, and stages then cancels a restore', async (t) => {
    if (!serverHas.backups) return t.skip('the server has no file backups yet');
    const page = view.page;
    await open('/app/data-backup');
    await page.getByRole('heading', { name: 'Backup settings' }).waitFor();
    await page.getByRole('button', { name: 'Back up now' }).click();
    const notice = page.getByText(/^Backup saved: /);
    await notice.waitFor({ timeout: 30000 });
    const name = (await notice.textContent()).replace('Backup saved: ', '');
    const row = page.getByRole('row').filter({ hasText: 'Manual' }).first();
    await row.waitFor();

    await row.getByRole('button', { name: 'Save a copy' }).click();
    const copy = await takeSaved();
    const listed = await row.getByRole('cell').nth(2).textContent();
    assert.ok(fs.statSync(copy).size > 0, `the copy of ${name} (${listed}) is empty`);

    await row.getByRole('button', { name: 'Restore' }).click();
    const dialog = page.getByRole('alertdialog');
    await dialog.getByText('Restore this backup?').waitFor();
    await dialog.getByRole('button', { name: 'Restore' }).click();
    const banner = page.getByText(
      'A restore is ready. Close Corbellane and start it again to finish it.',
    );
    await banner.waitFor();
    assert.equal(await row.getByRole('button', { name: 'Restore' }).isDisabled(), true);
    await shots('backup', async () => {
      await banner.waitFor();
      await page.getByRole('button', { name: 'Back up now' }).waitFor();
    });

    await page.getByRole('button', { name: 'Cancel the restore' }).click();
    await page.getByText('The pending restore was cancelled.').waitFor();
    await banner.waitFor({ state: 'detached' });
    assert.equal((await api('/local-backups')).json.data.restore_staged, false);
  });

  it('checks a contacts file, skips the row with a problem, and imports the rest', async (t) => {
    if (!serverHas.imports) return t.skip('the server has no imports yet');
    const page = view.page;
    await open('/app/import');
    await page.getByRole('tab', { name: 'Customers and suppliers' }).waitFor();
    await shots('import', () =>
      page.getByRole('button', { name: 'Download the template' }).waitFor(),
    );

    const csv = [
      'kind,name,email,phone,address,tax_id,default_currency,payment_terms_days,is_active',
      'customer,E2E Import Customer,buyer@import.test,,,,UGX,30,true',
      'dragon,E2E Import Problem,,,,,UGX,30,true',
      'supplier,E2E Import Supplier,seller@import.test,,,,UGX,14,true',
    ].join('\n');
    await page.getByLabel('CSV file').setInputFiles({
      name: 'contacts.csv',
      mimeType: 'text/csv',
      buffer: Buffer.from(csv),
    });
    await page.getByRole('button', { name: 'Check the file' }).click();
    await page.getByText('1 problem to fix').waitFor();
    const importButton = page.getByRole('button', { name: 'Import 2 rows' });
    assert.equal(await importButton.isDisabled(), true);
    await shot('import-checked-light');
    await page.getByRole('checkbox', { name: /Import the rows without problems/ }).check();
    await importButton.click();
    await page.getByText('Imported 2 rows.').waitFor();
    await page.getByRole('button', { name: 'Import another file' }).waitFor();

    const tables = await harness.call('GetSyncTables');
    await harness.call('Sync', [tables]);
    const names = (await harness.call('LocalList', ['contacts'])).map((c) => c.name);
    assert.ok(names.includes('E2E Import Customer') && names.includes('E2E Import Supplier'));
    assert.ok(!names.includes('E2E Import Problem'));
  });

  it('shows the backup and import screens with stand-in answers while the server has none', async (t) => {
    if (serverHas.backups && serverHas.imports) return t.skip('the flows above show them');
    const page = view.page;
    const cors = { 'Access-Control-Allow-Origin': '*' };
    const hoursAgo = (h) => new Date(Date.now() - h * 3_600_000).toISOString();
    if (!serverHas.backups) {
      const overview = {
        supported: true,
        dir: '/var/lib/corbellane/backups',
        database_file: '/var/lib/corbellane/books.db',
        restore_staged: false,
        settings: { enabled: true, dir: '', every_hours: 24, keep: 14, last_status: 'ok' },
        backups: [
          { name: 'books-manual.db', created_at: hoursAgo(1), kind: 'manual', size: 5_347_738 },
          { name: 'books-daily.db', created_at: hoursAgo(20), kind: 'scheduled', size: 5_120_000 },
          { name: 'books-before.db', created_at: hoursAgo(50), kind: 'pre-restore', size: 880_000 },
        ],
      };
      await page.route(`${server.api}/v1/local-backups`, (route) =>
        route.fulfill({ json: { data: overview }, headers: cors }),
      );
      await open('/app/data-backup');
      await shots('backup', async () => {
        await page.getByText('Backups in /var/lib/corbellane/backups').waitFor();
        await page.getByRole('button', { name: 'Back up now' }).waitFor();
      });
      await page.unroute(`${server.api}/v1/local-backups`);
    }
    if (!serverHas.imports) {
      const result = {
        total: 3,
        valid: 2,
        skipped: 0,
        applied: false,
        errors: [{ row: 3, field: 'kind', message: 'Kind must be customer, supplier or both' }],
        warnings: [],
        preview: [
          ['kind', 'name', 'email'],
          ['customer', 'E2E Import Customer', 'buyer@import.test'],
          ['dragon', 'E2E Import Problem', ''],
          ['supplier', 'E2E Import Supplier', 'seller@import.test'],
        ],
      };
      await page.route(`${server.api}/v1/import/contacts`, (route) =>
        route.fulfill({ json: { data: result }, headers: cors }),
      );
      await open('/app/import');
      await shots('import', () =>
        page.getByRole('button', { name: 'Download the template' }).waitFor(),
      );
      await page.getByLabel('CSV file').setInputFiles({
        name: 'contacts.csv',
        mimeType: 'text/csv',
        buffer: Buffer.from('kind,name,email\n'),
      });
      await page.getByRole('button', { name: 'Check the file' }).click();
      await page.getByText('1 problem to fix').waitFor();
      await shot('import-checked-light');
      await page.unroute(`${server.api}/v1/import/contacts`);
    }
  });

  it('shows the software updates panel', async () => {
    // No update host serves a feed here: this page's host answers the check with a newer version.
    const updates = await desktopPage(browser, harness, server.api);
    await updates.context.addInitScript(() => {
      const app = window.go.main.App;
      app.UpdatesConfigured = async () => true;
      app.CheckForUpdate = async () => ({
        available: true,
        current: '1.0.0',
        latest: '1.1.0',
        notes: 'Faster reports.\nBackups can be kept on a second drive.',
        released: '2025-03-01T00:00:00Z',
        size: 48_000_000,
      });
    });
    const main = view;
    view = updates;
    try {
      await open('/app/updates');
      await shots('updates', async () => {
        await updates.page.getByRole('button', { name: 'Check for updates' }).click();
        await updates.page.getByText('Corbellane will close while it installs').waitFor();
      });
    } finally {
      view = main;
      await updates.context.close();
    }
  });

  it('left no errors in the page', () => {
    assert.deepEqual(view.problems, []);
  });
});
