// Bank reconciliation in the real desktop window (corbellane-app under the caller's X display,
// driven through WebKitWebDriver) against the reference server's demo company: the demo bank
// statement is imported, the proposed matches confirmed, the two movements the books lack made
// from their lines, and the account reconciled to the statement's closing balance.
// Usage: node window-bank.mjs <corbellane-app> <corbellane-server> <screenshot folder>
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { waitFor } from '../../shell/testing/webdriver.mjs';
import { startServer } from './lib/server.mjs';
import { apiCall } from './lib/session.mjs';
import { closeWindowRun, openWindow, reportFailure, windowEnv } from './lib/window.mjs';

const [binary, serverBinary, shots] = process.argv.slice(2);
const OWNER = { email: 'owner@demo.corbellane.test', password: 'window-demo-password' };

const home = fs.mkdtempSync(path.join(os.tmpdir(), 'corb-window-bank-'));
const server = await startServer(serverBinary, {
  env: { CORB_DEMO: '1', DEMO_PASSWORD: OWNER.password },
});
const env = windowEnv(home, server.api);

let driver;
let session;
let failed = false;

const shot = async (name) => {
  fs.mkdirSync(shots, { recursive: true });
  fs.writeFileSync(path.join(shots, name), await session.screenshot());
};

/** Sets a field's value as typing or choosing does, so React hears of it. */
const setValue = (selector, value) =>
  session.execute(
    `const el = document.querySelector(arguments[0]);
     const proto = el.tagName === 'SELECT' ? HTMLSelectElement.prototype : HTMLInputElement.prototype;
     Object.getOwnPropertyDescriptor(proto, 'value').set.call(el, arguments[1]);
     el.dispatchEvent(new Event(el.tagName === 'SELECT' ? 'change' : 'input', { bubbles: true }));
     return el.value;`,
    [selector, value],
  );

/** The value of the first option of a select whose label starts with `prefix`, waiting for it. */
const optionStarting = (selector, prefix) =>
  waitFor(
    () =>
      session.execute(
        `const o = [...document.querySelectorAll(arguments[0] + ' option')]
           .find((x) => x.textContent.startsWith(arguments[1]));
         return o ? o.value : null;`,
        [selector, prefix],
      ),
    30000,
    `the choice "${prefix}"`,
  );

try {
  const statementFile = path.join(server.dataDir, 'demo', 'kampala-traders-bank-statement.ofx');
  const statement = fs.readFileSync(statementFile, 'latin1');
  const closing = Number(/<BALAMT>(-?\d+)/.exec(statement)[1]);
  const asOf = /<DTASOF>(\d{8})/.exec(statement)[1];
  const statementDate = `${asOf.slice(0, 4)}-${asOf.slice(4, 6)}-${asOf.slice(6, 8)}`;

  const login = await apiCall(`${server.api}/v1`, '/auth/login', { method: 'POST', body: OWNER });
  const tokens = login.data.tokens;

  let w;
  ({ driver, session, w } = await openWindow(binary, env, { scriptTimeout: 60000 }));
  await w.setSize(1280, 800);
  await w.signIn(tokens);

  await session.execute("location.hash = '#/app/bank-reconciliation'");
  await w.waitText('Import a statement');
  await session.execute(
    `const input = document.getElementById('bank-file');
     const files = new DataTransfer();
     files.items.add(new File([arguments[1]], arguments[0], { type: 'application/x-ofx' }));
     input.files = files.files;
     input.dispatchEvent(new Event('change', { bubbles: true }));`,
    ['kampala-traders-bank-statement.ofx', statement],
  );
  await w.click(await w.byText('button', 'Import statement'));
  await w.waitText('statement lines', 60000);
  await w.waitText('Confirm all proposed matches', 60000);
  await shot('window-bank-imported.png');
  console.log('ok   the demo statement was imported');

  await w.click(await w.byText('button', 'Confirm all proposed matches'));
  await w.waitText('Confirmed ', 300000);
  console.log('ok   the proposed matches were confirmed');

  // Selects a statement line by its text. The list is long and re-read while the flow runs, so
  // the line is brought to the middle of the view first, and the click is checked by the line's
  // pressed state (a click that met the table while it was redrawn is made again).
  const selectLine = (text) =>
    waitFor(
      async () => {
        const line = await w.byText('button', text);
        await session.execute(`arguments[0].scrollIntoView({ block: 'center' });`, [line]);
        const pressed = async () =>
          (await session.execute(
            `return arguments[0].isConnected && arguments[0].getAttribute('aria-pressed');`,
            [line],
          )) === 'true';
        if (!(await pressed())) await w.click(line);
        return pressed();
      },
      60000,
      `the statement line "${text}" selected`,
    );

  // The bank's fee becomes an expense under Bank Charges.
  await selectLine('Monthly account fee');
  await w.waitText('Create the missing movement');
  await setValue('#bank-create-kind', 'expense');
  await setValue('#bank-create-target', await optionStarting('#bank-create-target', '6500 '));
  await w.click(await w.byText('button', 'Create and match'));
  await w.waitText('Created EXP-', 60000);
  console.log('ok   the bank fee became a matched expense');

  // The customer's deposit becomes a payment of the invoice it names.
  const deposit = await session.execute(
    `const b = [...document.querySelectorAll('table[aria-label="Statement lines"] button[aria-pressed]')]
       .find((x) => / INV-\\d+$/.test(x.textContent.trim()));
     return b ? b.textContent.trim() : null;`,
  );
  assert.ok(deposit, 'the statement has the customer deposit');
  await selectLine(deposit);
  await w.waitText('Create the missing movement');
  await setValue('#bank-create-kind', 'payment');
  const number = deposit.split(' ').at(-1);
  await setValue('#bank-create-target', await optionStarting('#bank-create-target', number));
  await w.click(await w.byText('button', 'Create and match'));
  await w.waitText('Created PAY-', 60000);
  console.log('ok   the deposit became a matched payment of its invoice');

  await setValue('#bank-statement-date', statementDate);
  const field = await w.byLabel('Closing balance');
  await w.clear(field);
  await w.type(field, String(closing));
  await w.key('\uE004'); // Tab: the field reports its amount on leaving
  const finish = await w.byText('button', 'Finish');
  await waitFor(
    () =>
      session.execute(
        `const d = document.querySelector('[data-testid="bank-difference"]');
         const b = [...document.querySelectorAll('button')].find((x) => x.textContent.trim() === 'Finish');
         return d && /^\\D*0(\\.0+)?\\D*$/.test(d.textContent.trim()) && b && !b.disabled;`,
      ),
    60000,
    'a zero difference and Finish enabled',
  );
  await shot('window-bank-zero-difference.png');
  await w.click(finish);
  await w.waitText(`Reconciled to the statement of ${statementDate}.`, 60000);
  await shot('window-bank-reconciled.png');

  const accounts = await apiCall(`${server.api}/v1`, '/bank/accounts', {
    token: tokens.access_token,
  });
  const bank = accounts.data.find((a) => a.code === '1000');
  const history = await apiCall(`${server.api}/v1`, `/bank/accounts/${bank.id}/reconciliations`, {
    token: tokens.access_token,
  });
  assert.equal(history.data.length, 1);
  assert.equal(history.data[0].closing_balance.amount, closing);
  console.log('ok   the account reconciled to the statement at zero difference');
} catch (e) {
  await reportFailure(session, shots, 'window-bank', e);
  failed = true;
} finally {
  await closeWindowRun({ session, driver, server, home });
}
process.exit(failed ? 1 : 0);
