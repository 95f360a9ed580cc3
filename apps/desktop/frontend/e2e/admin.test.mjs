// End-to-end flows of the administration screens against the reference server's demo company:
// every screen in light and dark mode, a role change that takes a navigation entry away from a
// user, and a support ticket's whole life.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { desktopPage, launchBrowser } from './lib/browser.mjs';
import { Harness } from './lib/harness.mjs';
import { waitFor } from './lib/ports.mjs';
import { startServer } from './lib/server.mjs';
import { serveDist } from './lib/static.mjs';

const SERVER = process.env.CORB_E2E_SERVER;
const BRIDGE = process.env.CORB_E2E_BRIDGE;
const DIST = process.env.CORB_E2E_DIST;
const ARTIFACTS = process.env.ARTIFACTS ?? path.resolve('artifacts');

// Made up for this run only; the demo users take it as their password.
const PASSWORD = `e2e-${Math.random().toString(36).slice(2)}-Pw`;
const OWNER = 'owner@demo.corbellane.test';
const CLERK = 'clerk@demo.corbellane.test';

const SCREENS = [
  ['hub', '/app/system', 'System'],
  ['activity', '/app/system/activity', 'Activity'],
  ['cron', '/app/system/cron', 'Cron Schedules'],
  ['dashboard-settings', '/app/system/dashboard-settings', 'Dashboard settings'],
  ['files', '/app/system/files', 'File Storage'],
  ['health', '/app/system/health', 'System Health'],
  ['jobs', '/app/system/jobs', 'Background Jobs'],
  ['notifications', '/app/system/notifications', 'Notifications'],
  ['performance', '/app/system/performance', 'Performance'],
  ['security', '/app/system/security', 'Security'],
  ['users', '/app/system/users', 'Users'],
  ['roles', '/app/system/roles', 'Roles & Permissions'],
  ['support', '/app/system/support', 'Support'],
];

let server;
let site;
let harness;
let browser;
let view;
let home;

async function shot(name) {
  fs.mkdirSync(ARTIFACTS, { recursive: true });
  await view.page.screenshot({ path: path.join(ARTIFACTS, `admin-${name}.png`), fullPage: true });
}

async function setMode(mode) {
  await view.page.evaluate((m) => localStorage.setItem('velk-theme', m), mode);
  await view.page.reload();
}

/** Shots in light and then dark mode; `prepare` brings the page to the state shown. */
async function inBothModes(name, prepare) {
  for (const mode of ['light', 'dark']) {
    await setMode(mode);
    await prepare();
    await settle();
    await shot(`${name}-${mode}`);
  }
  await setMode('light');
}

/** Lets the first reads answer, so a shot shows figures rather than "Loading…". */
async function settle() {
  await view.page
    .waitForFunction(() => !document.body.innerText.includes('Loading…'), null, {
      timeout: 10000,
    })
    .catch(() => undefined);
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

async function tokenOf(email) {
  const login = await api('/auth/login', { method: 'POST', body: { email, password: PASSWORD } });
  return login.data.tokens.access_token;
}

async function signIn(email) {
  const page = view.page;
  await open('/auth/login');
  await page.getByRole('heading', { name: 'Welcome back' }).waitFor();
  await page.getByLabel('Email').fill(email);
  await page.getByLabel('Password', { exact: true }).fill(PASSWORD);
  await page.getByRole('button', { name: 'Sign In' }).click();
  await expectRoute('/app');
  await page.getByRole('navigation', { name: 'Main' }).waitFor();
}

/** Signs out through the account menu at the foot of the sidebar. */
async function signOut() {
  const page = view.page;
  await page.getByRole('navigation', { name: 'Main' }).waitFor();
  const sidebar = page.getByRole('complementary', { name: 'Sidebar' });
  await sidebar.getByRole('button', { name: /demo\.corbellane\.test/ }).click();
  await page.getByRole('menuitem', { name: 'Log out' }).click();
  await expectRoute('/auth/login');
}

/** Signs the owner in unless someone already is. */
async function asOwner() {
  if ((await harness.call('GetToken', ['access_token'])) === '') await signIn(OWNER);
}

function mainNav() {
  return view.page.getByRole('navigation', { name: 'Main' });
}

before(async () => {
  assert.ok(
    SERVER && BRIDGE && DIST,
    'CORB_E2E_SERVER, CORB_E2E_BRIDGE and CORB_E2E_DIST are needed',
  );
  server = await startServer(SERVER, { env: { CORB_DEMO: '1', DEMO_PASSWORD: PASSWORD } });
  site = await serveDist(DIST);
  home = fs.mkdtempSync(path.join(os.tmpdir(), 'corb-e2e-admin-'));
  harness = new Harness(BRIDGE, {
    PATH: process.env.PATH,
    HOME: home,
    XDG_CONFIG_HOME: path.join(home, '.config'),
    XDG_DATA_HOME: path.join(home, '.local/share'),
    XDG_RUNTIME_DIR: home,
    DBUS_SESSION_BUS_ADDRESS: 'unix:path=/nonexistent',
    CORBELLANE_KEYRING_PASSPHRASE: 'e2e-only-passphrase',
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

describe('administration end to end', { concurrency: false }, () => {
  it('a role change takes a navigation entry away from its users', async () => {
    const page = view.page;
    await signIn(CLERK);
    await mainNav().getByRole('link', { name: 'Contacts' }).waitFor();
    await signOut();

    await signIn(OWNER);
    await open('/app/system/roles');
    await page.getByRole('button', { name: /^CLERK/ }).click();
    const editor = page.getByRole('region', { name: 'CLERK' });
    await editor.waitFor();
    // Open every module, then take "view" away from the contacts feature.
    const closedModules = editor.locator('button[aria-expanded="false"]');
    while ((await closedModules.count()) > 0) await closedModules.first().click();
    const contacts = editor.getByRole('group', { name: 'Contacts', exact: true });
    const viewPill = contacts.getByRole('button', { name: 'View', exact: true });
    assert.equal(await viewPill.getAttribute('aria-pressed'), 'true');
    await viewPill.click();
    assert.equal(await viewPill.getAttribute('aria-pressed'), 'false');
    await editor.getByRole('button', { name: 'Save role' }).click();
    await editor.waitFor({ state: 'detached' });

    const owner = await tokenOf(OWNER);
    const roles = await api('/roles', { token: owner });
    const clerkRole = roles.data.find((r) => r.name === 'CLERK');
    assert.ok(!clerkRole.expanded.includes('contacts.view'), 'the role lost contacts.view');
    await signOut();

    await signIn(CLERK);
    await mainNav().getByRole('link', { name: 'Items' }).waitFor();
    assert.equal(await mainNav().getByRole('link', { name: 'Contacts' }).count(), 0);
    await signOut();
  });

  it('a support ticket is opened, answered, closed and reopened', async () => {
    const page = view.page;
    await signIn(CLERK);
    await open('/app/system/support');
    await page.getByRole('button', { name: 'New ticket' }).click();
    const drawer = page.getByRole('dialog', { name: 'New ticket' });
    await drawer.getByLabel('Subject').fill('Invoice PDF is blank');
    await drawer.getByLabel('Priority').selectOption('high');
    await drawer.getByLabel('Description').fill('Printing INV-0003 gives an empty page.');
    await drawer.getByRole('button', { name: 'Create ticket' }).click();
    await page.getByRole('heading', { name: 'Invoice PDF is blank' }).waitFor();
    await page.getByText('Priority: high · open').waitFor();
    const ticketRoute = await hashPath();
    assert.match(ticketRoute, /^\/app\/system\/support\/[^/]+$/);
    await signOut();

    // The owner answers it.
    await signIn(OWNER);
    await open('/app/system/support');
    await page.getByRole('button', { name: /Invoice PDF is blank/ }).click();
    await expectRoute(ticketRoute);
    await page
      .getByPlaceholder('Write a reply…')
      .fill('Fixed in the next update; reprint it then.');
    await page.getByRole('button', { name: 'Send' }).click();
    await page.getByText('Fixed in the next update; reprint it then.').waitFor();
    assert.equal(await page.getByPlaceholder('Write a reply…').inputValue(), '');
    await inBothModes('ticket', () =>
      page.getByText('Fixed in the next update; reprint it then.').waitFor(),
    );

    await page.getByRole('button', { name: 'Close ticket' }).click();
    await page.getByText('Priority: high · closed').waitFor();
    assert.equal(await page.getByPlaceholder('Write a reply…').count(), 0);
    await page.getByRole('button', { name: 'Back to support' }).click();
    await page.getByRole('button', { name: 'Closed' }).click();
    await page.getByRole('button', { name: /Invoice PDF is blank/ }).click();
    await page.getByRole('button', { name: 'Reopen' }).click();
    await page.getByText('Priority: high · open').waitFor();
    await page.getByPlaceholder('Write a reply…').waitFor();

    const id = ticketRoute.split('/').pop();
    const ticket = await api(`/tickets/${id}`, { token: await tokenOf(OWNER) });
    assert.equal(ticket.data.status, 'open');
    assert.equal(ticket.data.replies.length, 1);
  });

  it('every administration screen shows in light and dark mode', async () => {
    const page = view.page;
    await asOwner();
    for (const [name, route, title] of SCREENS) {
      await open(route);
      await inBothModes(name, () =>
        page.getByRole('heading', { name: title, exact: true, level: 1 }).waitFor(),
      );
    }
  });

  it('the role editor and the user drawer show in light and dark mode', async () => {
    const page = view.page;
    await open('/app/system/roles');
    await inBothModes('role-editor', async () => {
      await page.getByRole('button', { name: /^ACCOUNTANT/ }).click();
      const editor = page.getByRole('region', { name: 'ACCOUNTANT' });
      await editor.locator('button[aria-expanded="false"]').first().click();
    });

    await open('/app/system/users');
    await inBothModes('user-drawer', async () => {
      await page.getByRole('cell', { name: CLERK }).first().waitFor();
      await page.getByRole('button', { name: 'New User' }).click();
      const drawer = page.getByRole('dialog', { name: 'New user' });
      await drawer.getByLabel('Password').fill('tr0ub4dor&3');
    });
  });

  it('left no errors in the page', () => {
    assert.deepEqual(view.problems, []);
  });
});
