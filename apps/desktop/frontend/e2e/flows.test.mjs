// End-to-end flows of the interface: the built pages in Chromium, the real engine through the
// bridge harness, and the reference server on a free loopback port with a fresh data folder.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { desktopPage, launchBrowser } from './lib/browser.mjs';
import { waitFor } from './lib/ports.mjs';
import { startServer } from './lib/server.mjs';
import { serveDist } from './lib/static.mjs';
import { totpCode } from './lib/totp.mjs';
import { closeAll, makeHome, openHarness } from './lib/world.mjs';

const SERVER = process.env.CORB_E2E_SERVER;
const BRIDGE = process.env.CORB_E2E_BRIDGE;
const DIST = process.env.CORB_E2E_DIST;
const ARTIFACTS = process.env.ARTIFACTS ?? path.resolve('artifacts');

const OWNER = {
  company: 'Acme Traders Ltd',
  first: 'Ada',
  last: 'Lovelace',
  email: 'ada@acme.test',
  password: 'correct horse battery',
};

let server;
let site;
let harness;
let browser;
let view;
let home;

async function shot(name) {
  fs.mkdirSync(ARTIFACTS, { recursive: true });
  await view.page.screenshot({ path: path.join(ARTIFACTS, `e2e-${name}.png`) });
}

async function setMode(mode) {
  await view.page.evaluate((m) => localStorage.setItem('velk-theme', m), mode);
  await view.page.reload();
}

function hashPath() {
  return view.page.evaluate(() => location.hash.replace(/^#/, '').replace(/\/$/, '') || '/');
}

async function expectRoute(route) {
  await waitFor(async () => (await hashPath()) === route, {
    what: `route ${route} (at ${await hashPath()})`,
    timeoutMs: 15000,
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
    .getByRole('button', { name: /Ada/ })
    .click();
  await page.getByRole('menuitem', { name: 'Log out' }).click();
  await expectRoute('/auth/login');
}

async function api(pathname, { method = 'GET', token, body } = {}) {
  const response = await fetch(`${server.api}/v1${pathname}`, {
    method,
    headers: {
      'Content-Type': 'application/json',
      ...(token ? { Authorization: `Bearer ${token}` } : {}),
    },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  const json = await response.json().catch(() => null);
  assert.ok(response.ok, `${method} ${pathname}: ${response.status} ${JSON.stringify(json)}`);
  return json;
}

function indicator() {
  return view.page
    .getByTestId('title-bar')
    .getByRole('button', { name: /synced|waiting|refused|reachable/ });
}

before(async () => {
  assert.ok(
    SERVER && BRIDGE && DIST,
    'CORB_E2E_SERVER, CORB_E2E_BRIDGE and CORB_E2E_DIST are needed',
  );
  server = await startServer(SERVER);
  site = await serveDist(DIST);
  home = makeHome('corb-e2e-home-');
  harness = await openHarness(BRIDGE, home, server.api);
  browser = await launchBrowser();
  view = await desktopPage(browser, harness, server.api);
});

after(() => closeAll({ browser, harness, site, server, home }));

describe('interface end to end', { concurrency: false }, () => {
  it('guards send a signed-out user to the setup of a new server', async () => {
    await open('/app/invoices/');
    await expectRoute('/auth/setup');
    assert.equal(await harness.call('GetToken', ['access_token']), '');
  });

  it('sets up the company in four steps', async () => {
    const page = view.page;
    await page.getByText('Step 1 of 4: Company').waitFor();
    await shot('setup-light');
    await setMode('dark');
    await page.getByText('Step 1 of 4: Company').waitFor();
    await shot('setup-dark');
    await setMode('light');

    await page.getByLabel('Company name').fill(OWNER.company);
    await page.getByRole('button', { name: 'Continue' }).click();
    await page.getByText('Step 2 of 4: Owner').waitFor();
    await page.getByLabel('First name').fill(OWNER.first);
    await page.getByLabel('Last name').fill(OWNER.last);
    await page.getByLabel('Email (you sign in with this)').fill(OWNER.email);
    await page.getByLabel('Password', { exact: true }).fill(OWNER.password);
    await page.getByLabel('Repeat the password').fill(OWNER.password);
    await page.getByRole('button', { name: 'Continue' }).click();
    await page.getByText('Step 3 of 4: Sales tax').waitFor();
    await page.getByLabel('Rate (%)').fill('18');
    await page.getByRole('button', { name: 'Continue' }).click();
    await page.getByText('Step 4 of 4: Review').waitFor();
    await page.getByRole('button', { name: 'Create my company' }).click();
    await page.getByRole('heading', { name: 'You are all set' }).waitFor();
    await page.getByRole('button', { name: 'Go to sign in' }).click();
    await expectRoute('/auth/login');
  });

  it('signs in and lands on the dashboard', async () => {
    const page = view.page;
    await page.getByRole('heading', { name: 'Welcome back' }).waitFor();
    await shot('sign-in-light');
    await setMode('dark');
    await page.getByRole('heading', { name: 'Welcome back' }).waitFor();
    await shot('sign-in-dark');
    await setMode('light');

    await signInForm(OWNER.email, 'wrong password!');
    await page.getByRole('alert').waitFor();
    await signInForm(OWNER.email, OWNER.password);
    await expectRoute('/app');
    assert.notEqual(await harness.call('GetToken', ['access_token']), '');
    assert.notEqual(await harness.call('GetToken', ['refresh_token']), '');
    await page.getByRole('navigation', { name: 'Main' }).waitFor();
    await page.getByText('Ada Lovelace').first().waitFor();
    await shot('shell-light');
    await page.getByRole('button', { name: 'Toggle theme' }).click();
    await page.waitForFunction(() => document.documentElement.classList.contains('dark'));
    await shot('shell-dark');
    await page.getByRole('button', { name: 'Toggle theme' }).click();
  });

  it('guards send a signed-in user from the sign-in page to the app', async () => {
    await open('/auth/login');
    await expectRoute('/app');
    await open('/');
    await expectRoute('/app');
  });

  it('the offline switch changes the title-bar indicator', async () => {
    const page = view.page;
    await indicator().waitFor();
    await page.evaluate(() => window.go.main.App.SetOfflineMode(true));
    await page.evaluate(() =>
      window.go.main.App.LocalCreate('contacts', '', {
        kind: 'customer',
        name: 'Offline Customer',
      }),
    );
    await page
      .getByTestId('title-bar')
      .getByRole('button', { name: /1 change waiting for the server/ })
      .waitFor({ timeout: 10000 });
    assert.equal((await harness.call('GetSyncStatus')).force_offline, true);

    await page.evaluate(() => window.go.main.App.SetOfflineMode(false));
    await page
      .getByTestId('title-bar')
      .getByRole('button', { name: /^Everything is synced/ })
      .waitFor({ timeout: 30000 });
    assert.equal((await harness.call('GetSyncStatus')).pending, 0);
  });

  it('signs out and forgets both tokens', async () => {
    await signOut();
    assert.equal(await harness.call('GetToken', ['access_token']), '');
    assert.equal(await harness.call('GetToken', ['refresh_token']), '');
    await open('/app/settings');
    await expectRoute('/auth/login');
  });

  it('signs in with a second factor', async () => {
    const login = await api('/auth/login', {
      method: 'POST',
      body: { email: OWNER.email, password: OWNER.password },
    });
    const token = login.data.tokens.access_token;
    const setup = await api('/auth/totp/setup', { method: 'POST', token, body: {} });
    const secret = setup.data.secret;
    const step = Math.floor(Date.now() / 30000);
    const enabled = await api('/auth/totp/enable', {
      method: 'POST',
      token,
      body: { secret, code: totpCode(secret, step) },
    });
    const backupCodes = enabled.data.backup_codes;
    assert.ok(backupCodes.length > 0);

    const page = view.page;
    await open('/auth/login');
    await signInForm(OWNER.email, OWNER.password);
    await page.getByRole('heading', { name: 'Two-factor authentication' }).waitFor();
    assert.equal(await harness.call('GetToken', ['access_token']), '');
    // The code of the next step: the current one was spent turning the second factor on.
    await page.getByLabel('Authentication code').fill(totpCode(secret, step + 1));
    await page.getByRole('button', { name: 'Verify and sign in' }).click();
    await expectRoute('/app');
    assert.notEqual(await harness.call('GetToken', ['access_token']), '');

    await signOut();
    await signInForm(OWNER.email, OWNER.password);
    await page.getByRole('button', { name: 'Use a backup code' }).click();
    await page.getByLabel('Backup code').fill(backupCodes[0]);
    await page.getByRole('button', { name: 'Verify and sign in' }).click();
    await expectRoute('/app');
  });

  it('left no errors in the page', () => {
    assert.deepEqual(view.problems, []);
  });
});
