// The owner's screens in the real desktop window (corbellane-app under the caller's X display,
// driven through WebKitWebDriver) against the reference server's demo company, at 1280x800:
// every administration screen; a user created, changed and deleted; a role made with a
// feature's permissions and deleted; a support ticket answered, closed and reopened; a backup
// taken, saved through the program's own save dialog (answered with xdotool), staged for a
// restore and cancelled, and deleted; and two-factor sign-in turned on from the profile, used
// on the sign-in page and turned off again. The server is asked after each step.
// Screenshots go to the given folder.
// Usage: node window-admin.mjs <corbellane-app> <corbellane-server> <screenshot folder>
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { waitFor } from '../../shell/testing/webdriver.mjs';
import { answerSaveDialog } from './lib/gtkdialog.mjs';
import { startServer } from './lib/server.mjs';
import { apiCall } from './lib/session.mjs';
import { steps } from './lib/steps.mjs';
import { totpCode } from './lib/totp.mjs';
import { closeWindowRun, openWindow, reportFailure, windowEnv } from './lib/window.mjs';

const [binary, serverBinary, shots] = process.argv.slice(2);

// Made up for this run only; the demo users take it as their password.
const PASSWORD = `window-${Math.random().toString(36).slice(2)}-Pw`;
const OWNER = 'owner@demo.corbellane.test';
const CLERK = 'clerk@demo.corbellane.test';

// Route, page title and description of each administration screen.
const SCREENS = [
  ['/app/system/', 'System', 'Operate, observe and administer your app.'],
  ['/app/system/activity', 'Activity', 'Audit log across the platform'],
  ['/app/system/cron', 'Cron Schedules', 'Recurring tasks registered with the scheduler'],
  [
    '/app/system/dashboard-settings',
    'Dashboard settings',
    'Choose which widgets appear on your dashboard',
  ],
  ['/app/system/files', 'File Storage', 'Everything uploaded across your app'],
  ['/app/system/health', 'System Health', 'Live status of your infrastructure'],
  ['/app/system/jobs', 'Background Jobs', 'Async queue — email, image processing, cleanup'],
  ['/app/system/notifications', 'Notifications', 'System & security alerts'],
  ['/app/system/performance', 'Performance', 'Latency, traffic, errors & saturation'],
  ['/app/system/security', 'Security', 'Bans, rate limits & recent threats'],
  ['/app/system/users', 'Users', 'Accounts, roles and status'],
  ['/app/system/roles', 'Roles & Permissions', 'Control exactly what each role can see and do'],
  ['/app/system/support', 'Support', 'Tickets & conversations'],
];

const DIALOG = '[role="dialog"]';
const CONFIRM = '[role="alertdialog"]';

const home = fs.mkdtempSync(path.join(os.tmpdir(), 'corb-window-admin-'));
const saves = path.join(home, 'saved');
fs.mkdirSync(saves);
const server = await startServer(serverBinary, {
  env: { CORB_DEMO: '1', DEMO_PASSWORD: PASSWORD },
});
const env = windowEnv(home, server.api);
const v1 = `${server.api}/v1`;

/**
 * A request of the test's own, signed in as the owner with a session of its own, opened once
 * before two-factor is turned on (the password alone does not sign in while it is on).
 */
let ownerToken;
async function asOwner(pathname, options = {}) {
  if (!ownerToken) {
    const login = await apiCall(v1, '/auth/login', {
      method: 'POST',
      body: { email: OWNER, password: PASSWORD },
    });
    ownerToken = login.data.tokens.access_token;
  }
  return apiCall(v1, pathname, { token: ownerToken, ...options });
}

let driver;
let session;
let failed = false;
try {
  let w;
  ({ driver, session, w } = await openWindow(binary, env));
  await w.setSize(1280, 800);
  const s = steps(w, shots, 'window-admin');
  const textOf = (selector) =>
    session.execute('return document.querySelector(arguments[0])?.textContent.trim() ?? null', [
      selector,
    ]);
  const loaded = () =>
    waitFor(async () => !(await w.text()).includes('Loading…'), 60000, 'the screen to load');
  const rowWith = (text, label) =>
    w.find(
      `const row = [...document.querySelectorAll('table tbody tr')]
         .find((r) => r.textContent.includes(arguments[0]));
       return row ? row.querySelector('button[aria-label="' + arguments[1] + '"]') : null;`,
      [text, label],
      `"${label}" in the row of ${text}`,
    );
  const rowGone = (text) =>
    waitFor(
      async () =>
        !(await session.execute(
          `return [...document.querySelectorAll('table tbody tr')].some((r) => r.textContent.includes(arguments[0]));`,
          [text],
        )),
      60000,
      `the row of ${text} to go`,
    );
  const option = (label, value) =>
    w
      .byLabel(label)
      .then((select) =>
        w.find(
          "return arguments[0].querySelector('option[value=\"' + arguments[1] + '\"]');",
          [select, value],
          `the ${label} "${value}"`,
        ),
      );
  const confirmWith = async (title, button) => {
    await s.inside(CONFIRM, '*', title);
    await w.click(await s.inside(CONFIRM, 'button', button));
    await s.gone(CONFIRM, `the question "${title}"`);
  };
  const signInPage = async (code) => {
    await w.waitText('Welcome back');
    await s.fill('Email', OWNER);
    await s.fill('Password', PASSWORD);
    await w.click(await w.byText('button', 'Sign In'));
    if (code) {
      await w.waitText('Two-factor authentication');
      await s.fill('Authentication code', code());
      await w.click(await w.byText('button', 'Verify and sign in'));
    }
    await waitFor(async () => (await w.hash()).startsWith('#/app'), 60000, 'the signed-in layout');
    await w.waitText('Grace Namubiru');
  };
  const signOut = async () => {
    await w.click(
      await w.find(
        `return [...document.querySelectorAll('aside[aria-label="Sidebar"] button')]
           .find((b) => b.textContent.includes(arguments[0])) || null;`,
        [OWNER],
        'the account menu',
      ),
    );
    await w.click(await w.byText('[role="menuitem"]', 'Log out'));
    await waitFor(async () => (await w.hash()).startsWith('#/auth/login'), 60000, 'sign-in');
  };

  await signInPage();
  console.log('ok   the owner signed in on the sign-in page');

  for (const [route, title, description] of SCREENS) {
    await s.go(route);
    await s.inside('', 'h1', title);
    await w.waitText(description);
    await loaded();
    await s.shot(`screen-${route.split('/').filter(Boolean).slice(2).join('-') || 'hub'}`);
  }
  console.log(`ok   all ${SCREENS.length} administration screens show`);

  // Users: one created with a role, switched off, and deleted after asking.
  const user = { first: 'Brian', last: 'Okello', email: 'brian.okello@demo.corbellane.test' };
  const serverUser = async () =>
    ((await asOwner('/users?page_size=200')).data ?? []).find((u) => u.email === user.email);
  await s.go('/app/system/users');
  await w.find(
    `return [...document.querySelectorAll('table tbody td')].find((c) => c.textContent.trim() === arguments[0]) || null;`,
    [CLERK],
    'the clerk among the users',
  );
  await w.click(await w.byText('button', 'New User'));
  await s.inside(DIALOG, 'h2', 'New user');
  await s.fill('First name', user.first);
  await s.fill('Last name', user.last);
  await s.fill('Email', user.email);
  await s.fill('Password', 'Tr0ub4dor&3 horse');
  await w.click(await option('Role', 'CLERK'));
  await s.shot('user-drawer');
  await w.click(await s.inside(DIALOG, 'button', 'Create user'));
  await s.gone(DIALOG, 'the user drawer');
  await s.press(await rowWith(user.email, 'Edit'));
  const created = await serverUser();
  assert.ok(created, 'the server has the new user');
  assert.equal(created.role, 'CLERK');
  assert.equal(created.active, true);
  await s.inside(DIALOG, 'h2', 'Edit user');
  await w.click(
    await w.find(
      `return document.querySelector('${DIALOG} input[type="checkbox"]');`,
      [],
      'the Active box',
    ),
  );
  await w.click(await s.inside(DIALOG, 'button', 'Save changes'));
  await s.gone(DIALOG, 'the user drawer');
  await waitFor(async () => (await serverUser())?.active === false, 60000, 'the user switched off');
  await s.press(await rowWith(user.email, 'Delete'));
  await confirmWith('Delete user', 'Delete');
  await rowGone(user.email);
  assert.equal(await serverUser(), undefined, 'the server no longer has the user');
  console.log('ok   a user was created with a role, switched off and deleted');

  // Roles: a new role granted every action of one feature, then deleted.
  const serverRole = async () =>
    ((await asOwner('/roles')).data ?? []).find((r) => r.name === 'AUDITOR');
  await s.go('/app/system/roles');
  await w.click(await w.byText('button', 'New role'));
  const EDITOR = 'section[aria-label="New role"]';
  await s.inside(EDITOR, 'h2', 'New role');
  await s.fill('Name', 'AUDITOR');
  await s.fill('Description', 'Reads the books for the yearly audit');
  await s.press(
    await w.find(
      `return document.querySelector('${EDITOR} button[aria-expanded="false"]');`,
      [],
      'the first module',
    ),
  );
  const feature = await w.find(
    `return document.querySelector('${EDITOR} [role="group"][aria-label]:not([aria-label="Permissions"]) button');`,
    [],
    'the first feature',
  );
  await s.press(feature);
  const granted = await waitFor(
    async () => {
      const m = /^(\d+) of \d+ permissions granted$/.exec(
        (await session.execute(
          `return [...document.querySelectorAll(arguments[0] + ' p')].map((p) => p.textContent.trim()).find((t) => / permissions granted$/.test(t)) ?? '';`,
          [EDITOR],
        )) ?? '',
      );
      return m && Number(m[1]) > 0 ? Number(m[1]) : null;
    },
    60000,
    'the feature to be granted',
  );
  await s.shot('role-editor');
  await w.click(await s.inside(EDITOR, 'button', 'Save role'));
  await s.gone(EDITOR, 'the role editor');
  await w.find(
    `return [...document.querySelectorAll('[data-role-card]')].find((c) => c.textContent.includes('AUDITOR') && c.textContent.includes(arguments[0] + ' granted')) || null;`,
    [String(granted)],
    `AUDITOR listed with ${granted} granted`,
  );
  const role = await serverRole();
  assert.equal(role?.expanded?.length, granted, JSON.stringify(role));
  await w.click(
    await w.find(
      `return [...document.querySelectorAll('[data-role-card]')].find((c) => c.textContent.includes('AUDITOR')) || null;`,
      [],
      'the AUDITOR role',
    ),
  );
  await w.click(await s.inside('section[aria-label="AUDITOR"]', 'button', 'Delete'));
  await s.gone('section[aria-label="AUDITOR"]', 'the role editor');
  await waitFor(async () => (await serverRole()) === undefined, 60000, 'the role to be deleted');
  console.log(`ok   a role with ${granted} permissions was saved and deleted`);

  // Support: a ticket opened, answered, closed and reopened.
  await s.go('/app/system/support');
  await w.click(await w.byText('button', 'New ticket'));
  await s.inside(DIALOG, 'h2', 'New ticket');
  await s.fill('Subject', 'Bank feed stopped on Monday');
  await w.click(await option('Priority', 'high'));
  await s.fill('Description', 'No bank lines have arrived since Monday morning.');
  await w.click(await s.inside(DIALOG, 'button', 'Create ticket'));
  await s.inside('', 'h1', 'Bank feed stopped on Monday');
  await w.waitText('Priority: high · open');
  const reply = await w.find(
    `return document.querySelector('textarea[placeholder="Write a reply…"]');`,
    [],
    'the reply box',
  );
  await w.type(reply, 'The bank renewed its certificate; it runs again now.');
  await w.click(await w.byText('button', 'Send'));
  await w.waitText('The bank renewed its certificate; it runs again now.');
  await waitFor(
    async () =>
      (await session.execute(
        `return document.querySelector('textarea[placeholder="Write a reply…"]')?.value`,
      )) === '',
    60000,
    'the reply box to empty',
  );
  await s.shot('ticket');
  await w.click(await w.byText('button', 'Close ticket'));
  await w.waitText('Priority: high · closed');
  assert.equal(
    await session.execute(
      `return !!document.querySelector('textarea[placeholder="Write a reply…"]')`,
    ),
    false,
    'a closed ticket takes no reply',
  );
  await w.click(await w.byText('button', 'Reopen'));
  await w.waitText('Priority: high · open');
  const ticketId = (await w.hash()).split('/').pop();
  const ticket = (await asOwner(`/tickets/${ticketId}`)).data;
  assert.equal(ticket.status, 'open');
  assert.equal(ticket.priority, 'high');
  assert.equal(ticket.replies.length, 1);
  console.log('ok   a support ticket was answered, closed and reopened');

  // Backup: taken, saved through the save dialog, staged for a restore, cancelled, deleted.
  await s.go('/app/data-backup');
  await w.click(await w.byText('button', 'Back up now', 60000));
  const notice = await waitFor(
    async () => /Backup saved: (\S+)/.exec(await w.text())?.[1],
    60000,
    'the new backup',
  );
  const copy = path.join(saves, `copy-of-${notice}`);
  const saveButton = await w.find(
    `const cell = [...document.querySelectorAll('table tbody td')].find((c) => c.title === arguments[0]);
     return cell ? [...cell.closest('tr').querySelectorAll('button')].find((b) => b.textContent.trim() === 'Save a copy') : null;`,
    [notice],
    `"Save a copy" of ${notice}`,
  );
  await s.press(saveButton);
  await answerSaveDialog(`Save ${notice}`, copy);
  await w.waitText(`Saved to ${copy}`);
  await asOwner('/local-backups');
  const original = Buffer.from(
    await (
      await fetch(`${v1}/local-backups/${encodeURIComponent(notice)}/download`, {
        headers: { Authorization: `Bearer ${ownerToken}` },
      })
    ).arrayBuffer(),
  );
  assert.ok(original.length > 0, 'the server serves the backup');
  assert.ok(fs.readFileSync(copy).equals(original), 'the saved copy is the backup, byte for byte');
  console.log(`ok   backup ${notice} was taken and saved through the dialog`);

  const restoreButton = () =>
    w.find(
      `const cell = [...document.querySelectorAll('table tbody td')].find((c) => c.title === arguments[0]);
       return cell ? [...cell.closest('tr').querySelectorAll('button')].find((b) => b.textContent.trim() === 'Restore') : null;`,
      [notice],
      `"Restore" of ${notice}`,
    );
  await s.press(await restoreButton());
  await confirmWith('Restore this backup?', 'Restore');
  await w.waitText('A restore is ready. Close Corbellane and start it again to finish it.');
  assert.equal(
    await session.execute('return arguments[0].disabled', [await restoreButton()]),
    true,
    'no second restore while one is staged',
  );
  assert.equal((await asOwner('/local-backups')).data.restore_staged, true);
  await s.shot('backup-staged');
  await w.click(await w.byText('button', 'Cancel the restore'));
  await w.waitText('The pending restore was cancelled.');
  assert.equal((await asOwner('/local-backups')).data.restore_staged, false);
  await s.press(
    await w.find(
      `const cell = [...document.querySelectorAll('table tbody td')].find((c) => c.title === arguments[0]);
       return cell ? cell.closest('tr').querySelector('button[aria-label^="Delete backup from"]') : null;`,
      [notice],
      `the delete button of ${notice}`,
    ),
  );
  await confirmWith('Delete this backup?', 'Delete');
  await w.waitText('Backup deleted.');
  const left = (await asOwner('/local-backups')).data.backups.map((b) => b.name);
  assert.ok(!left.includes(notice), `${notice} is gone from ${left.join(', ')}`);
  console.log('ok   a restore was staged and cancelled, and the backup deleted');

  // Two-factor: turned on with a code from the shown key, used to sign in, turned off.
  await s.go('/app/profile');
  await w.waitText('Off - your password alone signs you in.');
  await w.click(await w.byText('button', 'Turn on two-factor'));
  await w.find(
    `return document.querySelector('img[alt="Two-factor setup QR code"]');`,
    [],
    'the QR code',
  );
  const secret = await waitFor(() => textOf('[data-testid="totp-secret"]'), 60000, 'the key');
  const enabledAt = Math.floor(Date.now() / 30000);
  await s.fill('Authentication code', totpCode(secret, enabledAt));
  await s.shot('two-factor-setup');
  await w.click(await w.byText('button', 'Verify and turn on'));
  await w.waitText('Save your backup codes');
  const codes = await session.execute(
    `return [...document.querySelectorAll('ul[aria-label="Backup codes"] li')].map((li) => li.textContent.trim());`,
  );
  assert.equal(codes.length, 10);
  const done = await w.byText('button', 'I have saved them');
  assert.equal(await session.execute('return arguments[0].disabled', [done]), true);
  const codesFile = path.join(saves, 'backup-codes.txt');
  await w.click(await w.byText('button', 'Download'));
  await answerSaveDialog('Save backup-codes.txt', codesFile);
  await waitFor(
    async () => !(await session.execute('return arguments[0].disabled', [done])),
    60000,
    'the codes to count as kept',
  );
  assert.equal(fs.readFileSync(codesFile, 'utf8'), codes.map((c) => `${c}\n`).join(''));
  await w.click(done);
  await w.waitText('10 backup codes left');
  assert.equal((await asOwner('/auth/totp/status')).data.enabled, true);
  console.log('ok   two-factor was turned on with a code from the shown key');

  await signOut();
  // A code of a later step than the one spent turning it on: each code is taken once.
  await signInPage(() => totpCode(secret, Math.max(enabledAt + 1, Math.floor(Date.now() / 30000))));
  const token = await w.bridge('GetToken', 'access_token');
  assert.ok(token.r, 'signed in with a code');
  console.log('ok   signed in on the sign-in page with a code');

  await s.go('/app/profile');
  await w.waitText('On - a code from your authenticator app is required to sign in.');
  await w.click(await w.byText('button', 'Turn off two-factor authentication'));
  await s.fill('Confirm your password', PASSWORD);
  await w.click(await w.byText('button', 'Turn off two-factor'));
  await w.waitText('Off - your password alone signs you in.');
  await s.shot('two-factor-off');
  assert.equal((await asOwner('/auth/totp/status')).data.enabled, false);
  await signOut();
  await signInPage();
  console.log('ok   two-factor was turned off, and the password alone signs in again');
} catch (e) {
  await reportFailure(session, shots, 'window-admin', e);
  failed = true;
} finally {
  await closeWindowRun({ session, driver, server, home });
}
process.exit(failed ? 1 : 0);
