// Two edits of one record in the real desktop window (corbellane-app under the caller's X
// display, driven through WebKitWebDriver) against the reference server, at 1280x800: this
// computer edits a contact while working offline, another one changes the same contact on the
// server, and back online the change is refused as a conflict. It is settled field by field in
// the conflict dialog from the title bar's pending changes, pushed, and the contacts list then
// shows the merged copy the server keeps. Screenshots of each step go to the given folder.
// Usage: node window-conflict.mjs <corbellane-app> <corbellane-server> <screenshot folder>
import assert from 'node:assert/strict';
import { randomUUID } from 'node:crypto';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { waitFor } from '../../shell/testing/webdriver.mjs';
import { startServer } from './lib/server.mjs';
import { apiCall, serverRecords, setUpCompany } from './lib/session.mjs';
import { steps } from './lib/steps.mjs';
import { closeWindowRun, openWindow, reportFailure, windowEnv } from './lib/window.mjs';

const [binary, serverBinary, shots] = process.argv.slice(2);

const OWNER = {
  company: 'Masaka Coffee Traders',
  first: 'Ruth',
  last: 'Nakato',
  email: 'ruth@masaka.test',
  password: 'correct horse battery',
};

const CONFLICT = '[aria-labelledby="conflict-title"]';
const DRAWER = '[aria-labelledby="pending-changes-title"]';

const home = fs.mkdtempSync(path.join(os.tmpdir(), 'corb-window-conflict-'));
const server = await startServer(serverBinary);
const env = windowEnv(home, server.api);

let driver;
let session;
let failed = false;
try {
  const tokens = await setUpCompany(server.api, OWNER);
  const token = tokens.access_token;
  const id = randomUUID();
  const pushed = await apiCall(server.api, '/sync/push', {
    method: 'POST',
    token,
    body: {
      changes: [
        {
          op: 'create',
          model: 'contacts',
          id,
          version: 0,
          data: {
            id,
            kind: 'customer',
            name: 'Conflict Co',
            phone: '0700 000000',
            is_active: true,
          },
        },
      ],
    },
  });
  assert.ok(pushed.results[0].ok, JSON.stringify(pushed.results));
  const serverCopy = async () =>
    (await serverRecords(server.api, OWNER, 'contacts')).find((c) => c.id === id);

  let w;
  ({ driver, session, w } = await openWindow(binary, env));
  await w.setSize(1280, 800);
  await w.signIn(tokens);
  const s = steps(w, shots, 'window-conflict');
  const outbox = async () => (await w.bridge('GetPendingChanges')).r ?? [];
  const waitOutbox = (ok, what) => waitFor(async () => ok(await outbox()), 60000, what);
  const offlineSwitch = async (on) => {
    await s.go('/app/sync');
    await w.click(await s.inside('main', '[role="switch"]', 'Work offline'));
    await waitFor(
      async () => (await w.bridge('GetSyncStatus')).r?.force_offline === on,
      60000,
      `working offline to be ${on ? 'on' : 'off'}`,
    );
  };
  const rowButton = (text, label) =>
    w.find(
      `const row = [...document.querySelectorAll('table tbody tr')]
         .find((r) => r.textContent.includes(arguments[0]));
       return row ? row.querySelector('button[aria-label="' + arguments[1] + '"]') : null;`,
      [text, label],
      `"${label}" in the row of ${text}`,
    );

  // This computer edits the contact offline, in the contacts drawer.
  await offlineSwitch(true);
  await s.go('/app/contacts/');
  await s.press(await rowButton('Conflict Co', 'Edit'));
  await s.inside('[role="dialog"]', 'h2', 'Edit Contact');
  await s.fill('Name', 'Conflict Company');
  await s.fill('Phone', '0700 111111');
  await w.click(await s.inside('[role="dialog"]', 'button', 'Save changes'));
  await s.gone('[role="dialog"]', 'the contact drawer');
  await waitOutbox((e) => e.some((x) => x.EntityID === id), 'the offline edit in the outbox');
  console.log('ok   the contact was edited while working offline');

  // Meanwhile another computer changes the same two fields on the server.
  const before = await serverCopy();
  const other = await apiCall(server.api, '/sync/push', {
    method: 'POST',
    token,
    body: {
      changes: [
        {
          op: 'update',
          model: 'contacts',
          id,
          version: before.version,
          data: { ...before, name: 'Conflict Co Ltd', phone: '0700 222222' },
        },
      ],
    },
  });
  assert.ok(other.results[0].ok, JSON.stringify(other.results));

  // Back online the push is refused: the sync screen lists it as a conflict.
  await offlineSwitch(false);
  await waitOutbox((e) => e.some((x) => x.EntityID === id && x.HasConflict), 'the conflict');
  // The tab carries a count of the waiting changes after its name.
  await w.click(
    await w.find(
      `return [...document.querySelectorAll('[role="tab"]')].find((t) => t.textContent.trim().startsWith('Pending changes')) || null;`,
      [],
      'the Pending changes tab',
    ),
  );
  await w.find(
    `const row = [...document.querySelectorAll('[data-testid="pending-row"]')].find((r) => r.textContent.includes('Conflict Company'));
     return row && [...row.querySelectorAll('*')].find((x) => x.textContent.trim() === 'conflict') || null;`,
    [],
    'the conflict badge on the sync screen',
  );
  await s.shot('sync-screen');
  console.log('ok   back online the edit is held as a conflict');

  // Settled field by field from the title bar's pending changes.
  await w.click(
    await w.find(
      `return [...document.querySelectorAll('[data-testid="title-bar"] button')]
         .find((b) => /waiting for the server/.test(b.getAttribute('aria-label') || '')) || null;`,
      [],
      'the sync indicator',
    ),
  );
  await s.inside(DRAWER, 'h3', 'Needs review (1)');
  await w.click(await s.inside(DRAWER, 'button', 'Resolve'));
  await s.inside(CONFLICT, 'h2', 'Resolve conflict: update contacts');
  // The drawer saved every field of its form, so blanks the server holds as absent differ too;
  // nothing is chosen for the user, whatever the count.
  const status = await waitFor(
    () =>
      session.execute(
        `const s = document.querySelector(arguments[0] + ' [role="status"]');
         return s && /^(\\d+) of \\1 fields? still need a choice\\.$/.test(s.textContent.trim()) ? s.textContent.trim() : null;`,
        [CONFLICT],
      ),
    60000,
    'every differing field to need a choice',
  );
  const applyDisabled = () =>
    session.execute(
      `return [...document.querySelectorAll(arguments[0] + ' button')].find((b) => b.textContent.trim() === 'Apply merge').disabled;`,
      [CONFLICT],
    );
  assert.equal(await applyDisabled(), true, `nothing is merged while ${status}`);
  // The colleague's name is kept, and this computer's phone number.
  await w.click(await s.inside(CONFLICT, 'button', "Take all of the server's"));
  await w.click(await s.inside(CONFLICT, 'button', 'Local phone: 0700 111111'));
  const pressed = (label) =>
    session.execute(
      `return document.querySelector(arguments[0] + ' button[aria-label="' + arguments[1] + '"]').getAttribute('aria-pressed');`,
      [CONFLICT, label],
    );
  assert.equal(await pressed('Server name: Conflict Co Ltd'), 'true');
  assert.equal(await pressed('Local phone: 0700 111111'), 'true');
  assert.equal(await pressed('Server phone: 0700 222222'), 'false');
  await s.inside(CONFLICT, '[role="status"]', 'Every field has a choice.');
  await s.shot('dialog');
  await w.click(await s.inside(CONFLICT, 'button', 'Apply merge'));
  await s.gone(CONFLICT, 'the conflict dialog');
  await waitOutbox((e) => !e.some((x) => x.HasConflict), 'the conflict to be settled');
  // The settled change waits in the outbox until the next push; "Sync now" sends it at once.
  const drawerState = await waitFor(
    () =>
      session.execute(
        `const d = document.querySelector(arguments[0]);
         if (!d) return null;
         if (d.textContent.includes('No pending changes. Everything is synced.')) return 'synced';
         const b = [...d.querySelectorAll('button')].find((x) => x.textContent.trim() === 'Sync now');
         return b && !b.disabled && d.textContent.includes('Ready to push (1)') ? 'ready' : null;`,
        [DRAWER],
      ),
    60000,
    'the drawer to show the settled change',
  );
  if (drawerState === 'ready') await w.click(await s.inside(DRAWER, 'button', 'Sync now'));
  await waitOutbox((e) => e.length === 0, 'the merged contact to be pushed');
  await w.click(await s.inside(DRAWER, 'button', 'Close'));
  await s.gone(DRAWER, 'the pending changes drawer');
  console.log('ok   the conflict was settled field by field and pushed');

  const merged = await serverCopy();
  assert.equal(merged.name, 'Conflict Co Ltd');
  assert.equal(merged.phone, '0700 111111');

  // The list shows the server's merged copy.
  await w.bridge('SyncNow');
  await s.go('/app/contacts/');
  await w.find(
    `const row = [...document.querySelectorAll('table tbody tr')].find((r) => r.textContent.includes('Conflict Co Ltd'));
     return row && row.textContent.includes('0700 111111') ? row : null;`,
    [],
    "the server's merged copy in the contacts list",
  );
  await s.shot('merged');
  console.log("ok   the contacts list shows the server's merged copy");
} catch (e) {
  await reportFailure(session, shots, 'window-conflict', e);
  failed = true;
} finally {
  await closeWindowRun({ session, driver, server, home });
}
process.exit(failed ? 1 : 0);
