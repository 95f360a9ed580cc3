// Sync outlives the access token, in the real desktop window (corbellane-app under the caller's
// X display, driven through WebKitWebDriver) against a reference server whose access tokens last
// a few seconds: signed in on a screen that reads only the local copy, the bookkeeper waits past
// the token's lifetime and creates a contact, and it reaches the server with no other screen
// opened. A screenshot of the contacts list goes to the given folder.
// Usage: node window-session.mjs <corbellane-app> <corbellane-server> <screenshot folder>
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { waitFor } from '../../shell/testing/webdriver.mjs';
import { startServer } from './lib/server.mjs';
import { serverRecords, setUpCompany } from './lib/session.mjs';
import { closeWindowRun, openWindow, reportFailure, windowEnv } from './lib/window.mjs';

const [binary, serverBinary, shots] = process.argv.slice(2);

const ACCESS_SECONDS = 4;
const OWNER = {
  company: 'Jinja Fresh Produce',
  first: 'Peter',
  last: 'Okello',
  email: 'peter@jinja.test',
  password: 'correct horse battery',
};
const NAME = 'Kakira Sugar Works';

const home = fs.mkdtempSync(path.join(os.tmpdir(), 'corb-window-session-'));
const server = await startServer(serverBinary, {
  env: { CORB_ACCESS_SECONDS: String(ACCESS_SECONDS) },
});
const env = windowEnv(home, server.api);

async function serverContactNamed(name) {
  return (await serverRecords(server.api, OWNER, 'contacts')).find((r) => r.name === name);
}

let driver;
let session;
let failed = false;
try {
  const tokens = await setUpCompany(server.api, OWNER);
  let w;
  ({ driver, session, w } = await openWindow(binary, env));
  await w.setSize(1280, 800);
  await w.signIn(tokens);

  await session.execute("location.hash = '#/app/contacts/'");
  await w.waitText('Manage your contacts');
  // Past the access token's lifetime, on a screen that never calls the server itself.
  await new Promise((r) => setTimeout(r, (ACCESS_SECONDS + 2) * 1000));

  await w.click(await w.byText('button', 'New Contact'));
  await w.waitText('Create a new contact');
  // Kind is a native drop-down: picking its option is what a click on it does.
  await w.click(
    await w.find(
      `return document.querySelector('[role="dialog"] select option[value="customer"]');`,
      [],
      'the kind "customer"',
    ),
  );
  await w.type(await w.byLabel('Name'), NAME);
  await w.click(await w.byText('button', 'Create Contact'));
  await w.waitText(NAME);

  // The automatic pass (every 30 seconds) renews the token and pushes the contact.
  const stored = await waitFor(() => serverContactNamed(NAME), 75000, 'the contact on the server');
  assert.equal(stored.kind, 'customer');
  assert.equal(await w.hash(), '#/app/contacts/', 'no other screen was opened');
  const status = await w.bridge('GetSyncStatus');
  assert.ok(!status.e, `GetSyncStatus: ${status.e}`);
  assert.equal(status.r.pending, 0, `nothing waits: ${JSON.stringify(status.r)}`);
  fs.mkdirSync(shots, { recursive: true });
  fs.writeFileSync(path.join(shots, 'window-session-synced.png'), await session.screenshot());
  console.log('ok   a contact created after the access token expired reached the server');
} catch (e) {
  await reportFailure(session, shots, 'window-session', e);
  failed = true;
} finally {
  await closeWindowRun({ session, driver, server, home });
}
process.exit(failed ? 1 : 0);
