// Master data in the real desktop window (corbellane-app under the caller's X display, driven
// through WebKitWebDriver) against the reference server, at the window's default 1280x800: for
// each kind of record a bookkeeper keeps (accounts, companies, contacts, items, tax rates) one is
// created in the drawer, edited, and deleted after asking, and the server follows each step.
// Screenshots of each drawer go to the given folder.
// Usage: node window-records.mjs <corbellane-app> <corbellane-server> <screenshot folder>
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { waitFor } from '../../shell/testing/webdriver.mjs';
import { startServer } from './lib/server.mjs';
import { serverRecords, setUpCompany } from './lib/session.mjs';
import { closeWindowRun, openWindow, reportFailure, windowEnv } from './lib/window.mjs';

const [binary, serverBinary, shots] = process.argv.slice(2);

const OWNER = {
  company: 'Busia Hardware Ltd',
  first: 'Joseph',
  last: 'Wafula',
  email: 'joseph@busia.test',
  password: 'correct horse battery',
};

// Each kind: what is typed or chosen in the new drawer, one field changed in the edit drawer,
// and how the server's copy shows each step. `choose` picks a native drop-down's option.
const KINDS = [
  {
    model: 'accounts',
    singular: 'Account',
    name: 'Vehicle Fuel',
    create: [
      ['type', 'Code', '6150'],
      ['type', 'Name', 'Vehicle Fuel'],
      ['choose', 'Type', 'expense'],
    ],
    edit: ['Name', 'Vehicle Fuel and Oil', (r) => r.name === 'Vehicle Fuel and Oil'],
    stored: (r) => r.code === '6150' && r.type === 'expense',
  },
  {
    // The server keeps one company: its record is edited, never created or deleted here.
    model: 'companies',
    singular: 'Company',
    name: OWNER.company,
    edit: ['Phone', '+256 700 111222', (r) => r.phone === '+256 700 111222'],
  },
  {
    model: 'contacts',
    singular: 'Contact',
    name: 'Tororo Timber',
    create: [
      ['choose', 'Kind', 'supplier'],
      ['type', 'Name', 'Tororo Timber'],
      ['type', 'Payment Terms Days', '30'],
    ],
    edit: ['Email', 'sales@tororotimber.test', (r) => r.email === 'sales@tororotimber.test'],
    stored: (r) => r.kind === 'supplier' && r.payment_terms_days === 30 && r.is_active === true,
  },
  {
    model: 'items',
    singular: 'Item',
    name: 'Roofing nails, 1 kg',
    create: [
      ['type', 'Name', 'Roofing nails, 1 kg'],
      ['choose', 'Type', 'product'],
      ['type', 'Unit Price', '8500'],
    ],
    edit: ['Sku', 'NAIL-1KG', (r) => r.sku === 'NAIL-1KG'],
    stored: (r) => r.type === 'product' && r.unit_price?.amount === 8500,
  },
  {
    model: 'tax_rates',
    singular: 'TaxRate',
    name: 'Reduced rate',
    create: [
      ['type', 'Name', 'Reduced rate'],
      ['type', 'Rate', '5'],
    ],
    edit: ['Name', 'Reduced rate, 5 %', (r) => r.name === 'Reduced rate, 5 %'],
    stored: (r) => r.rate_bps === 500,
  },
];

const home = fs.mkdtempSync(path.join(os.tmpdir(), 'corb-window-records-'));
const server = await startServer(serverBinary);
const env = windowEnv(home, server.api);

// The server's copy of a record, read with a session of the test's own (deleted ones included).
async function serverRecord(model, id) {
  return (await serverRecords(server.api, OWNER, model)).find((r) => r.id === id);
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
  fs.mkdirSync(shots, { recursive: true });
  const shot = async (name) => fs.writeFileSync(path.join(shots, name), await session.screenshot());
  const inDialog = (selector, text) =>
    w.find(
      `return [...document.querySelectorAll('[role="dialog"] ' + arguments[0])]
         .find((x) => x.textContent.trim() === arguments[1]) || null;`,
      [selector, text],
      `${selector} "${text}" in the drawer`,
    );
  const dialogGone = () =>
    waitFor(
      async () => !(await session.execute('return !!document.querySelector(\'[role="dialog"]\')')),
      20000,
      'the drawer to close',
    );
  const rowButton = (text, label) =>
    w.find(
      `const row = [...document.querySelectorAll('table tbody tr')]
         .find((r) => r.textContent.includes(arguments[0]));
       return row ? row.querySelector('button[aria-label="' + arguments[1] + '"]') : null;`,
      [text, label],
      `"${label}" in the row of ${text}`,
    );
  // Right after the address changes, the box found may still be the previous list's.
  const search = (text) =>
    w.replaceText(
      () =>
        w.find(
          'return document.querySelector(\'input[aria-label="Search"]\');',
          [],
          'the search box',
        ),
      text,
    );
  const localId = async (model, name) => {
    const list = await w.bridge('LocalList', model);
    return list.r?.find((r) => r.name === name)?.id;
  };
  const syncNow = async () => {
    const synced = await w.bridge('SyncNow');
    assert.ok(!synced.e, `SyncNow: ${synced.e}`);
  };

  const editAndCheck = async (kind, id) => {
    const [label, value, changed] = kind.edit;
    await w.click(await rowButton(kind.name, 'Edit'));
    await inDialog('h2', `Edit ${kind.singular}`);
    const field = await w.byLabel(label);
    await w.clear(field);
    await w.type(field, value);
    await shot(`window-records-${kind.model}-edit.png`);
    await w.click(await inDialog('button', 'Save changes'));
    await dialogGone();
    await syncNow();
    const edited = await serverRecord(kind.model, id);
    assert.ok(edited && changed(edited), `${kind.model} edited: ${JSON.stringify(edited)}`);
  };

  for (const kind of KINDS) {
    await session.execute('location.hash = arguments[0]', [`#/app/${kind.model}/`]);
    if (!kind.create) {
      await search(kind.name);
      await w.waitText(kind.name);
      const offered = await session.execute(
        `return [...document.querySelectorAll('button')].some((b) => b.textContent.trim() === arguments[0]);`,
        [`New ${kind.singular}`],
      );
      assert.equal(offered, false, `${kind.model}: a second record is not offered`);
      const id = await localId(kind.model, kind.name);
      assert.ok(id, `${kind.model}: the record is in the local copy`);
      await editAndCheck(kind, id);
      console.log(`ok   ${kind.model}: edited, and the server followed`);
      continue;
    }
    await w.click(await w.byText('button', `New ${kind.singular}`));
    await inDialog('h2', `New ${kind.singular}`);
    for (const [how, label, value] of kind.create) {
      const field = await w.byLabel(label);
      if (how === 'choose') {
        await w.click(
          await w.find(
            "return arguments[0].querySelector('option[value=\"' + arguments[1] + '\"]');",
            [field, value],
            `the ${label} "${value}"`,
          ),
        );
      } else {
        await w.clear(field);
        await w.type(field, value);
      }
    }
    await shot(`window-records-${kind.model}-new.png`);
    await w.click(await inDialog('button', `Create ${kind.singular}`));
    await dialogGone();
    await search(kind.name);
    await w.waitText(kind.name);

    const id = await localId(kind.model, kind.name);
    assert.ok(id, `${kind.model}: the new record is in the local copy`);
    await syncNow();
    const created = await serverRecord(kind.model, id);
    assert.ok(
      created && kind.stored(created),
      `${kind.model} on the server: ${JSON.stringify(created)}`,
    );

    await editAndCheck(kind, id);
    const [label, value] = kind.edit;
    const shownName = label === 'Name' ? value : kind.name;
    await search(shownName);
    await w.click(await rowButton(shownName, 'Delete'));
    const ask = await w.find(
      'return document.querySelector(\'[role="alertdialog"]\');',
      [],
      'the delete question',
    );
    await w.click(
      await w.find(
        `return [...arguments[0].querySelectorAll('button')].find((b) => b.textContent.trim() === 'Delete') || null;`,
        [ask],
        'its Delete button',
      ),
    );
    await w.waitText('No records found.');
    // The list can drop the row before the local store has taken the delete; pushing before
    // then would send nothing.
    await waitFor(
      async () => (await w.bridge('LocalList', kind.model)).r?.every((r) => r.id !== id),
      60000,
      `${kind.model}: the delete in the local store`,
    );
    await syncNow();
    const gone = await serverRecord(kind.model, id);
    assert.ok(
      !gone || gone._deleted,
      `${kind.model} deleted on the server: ${JSON.stringify(gone)}`,
    );
    console.log(`ok   ${kind.model}: created, edited and deleted, and the server followed`);
  }
} catch (e) {
  await reportFailure(session, shots, 'window-records', e);
  if (session) {
    const waiting = await session
      .executeAsync(
        'const done = arguments[0]; window.go.main.App.GetPendingChanges().then(done, () => done(null));',
        [],
      )
      .catch(() => null);
    console.log(`waiting changes: ${JSON.stringify(waiting)}`);
  }
  failed = true;
} finally {
  await closeWindowRun({ session, driver, server, home });
}
process.exit(failed ? 1 : 0);
