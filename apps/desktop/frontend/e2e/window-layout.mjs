// Layout pass in the real desktop window: corbellane-app at its minimum size (1000x700, or the
// size given) under the caller's locale, signed in to a reference server with a little master
// data and posted documents. It opens every screen and the drawers and dialogs, and checks that
// the page never scrolls sideways as a whole, that controls outside scrollable parts lie inside
// the window, that the primary button of every drawer and dialog is visible, and that a
// drop-down opened near the bottom edge stays inside the window. Screenshots of each go to the
// folder given.
// Usage: node window-layout.mjs <corbellane-app> <corbellane-server> <folder> [WxH]
import assert from 'node:assert/strict';
import { randomUUID } from 'node:crypto';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { removeHome, waitFor } from '../../shell/testing/webdriver.mjs';
import { startServer } from './lib/server.mjs';
import { apiCall, setUpCompany } from './lib/session.mjs';
import { openWindow, windowEnv } from './lib/window.mjs';

const [binary, serverBinary, shotsRoot, size = '1000x700'] = process.argv.slice(2);
const [WIDTH, HEIGHT] = size.split('x').map(Number);
const shots = path.join(shotsRoot, `layout-${size}`);
fs.mkdirSync(shots, { recursive: true });

const OWNER = {
  company: 'Kampala Hardware & Building Supplies Ltd',
  first: 'Grace',
  last: 'Namuli',
  email: 'grace@kampala.test',
  password: 'correct horse battery',
};

// What the page finds wrong with its own layout; `dialog` names the open drawer or dialog.
const PROBLEMS = `
const W = window.innerWidth, H = window.innerHeight, problems = [];
const doc = document.scrollingElement || document.documentElement;
const visible = (el) => { const r = el.getBoundingClientRect(); const s = getComputedStyle(el);
  return r.width > 0 && r.height > 0 && s.visibility !== 'hidden' && s.display !== 'none'; };
// An ancestor (below the document) that scrolls or clips sideways holds the control in view.
const inScroller = (el, axis) => { for (let p = el.parentElement; p && p !== document.body; p = p.parentElement) {
  const o = getComputedStyle(p)[axis === 'x' ? 'overflowX' : 'overflowY'];
  if (o === 'auto' || o === 'scroll') return true; } return false; };
const path = (el) => { const names = []; for (let e = el; e && e !== document.body; e = e.parentElement)
  names.unshift(e.tagName.toLowerCase() + (e.id ? '#' + e.id : '') + (e.getAttribute('role') ? '[' + e.getAttribute('role') + ']' : ''));
  return names.join(' > '); };
if (doc.scrollWidth > W + 1) {
  // The outermost element that reaches past the window's right edge is the one to mend.
  const wide = [...document.body.querySelectorAll('*')].find((e) => e.getBoundingClientRect().right > W + 1 && !inScroller(e, 'x'));
  problems.push('the page scrolls sideways: ' + doc.scrollWidth + ' px in ' + W + (wide ? ' (' + path(wide) + ')' : ''));
}
if (document.body.scrollWidth > W + 1) problems.push('the body is ' + document.body.scrollWidth + ' px wide in ' + W);
const name = (el) => (el.getAttribute('aria-label') || el.textContent || el.id || el.tagName).trim().slice(0, 40);
for (const el of document.querySelectorAll('button, input, select, textarea, a[href]')) {
  if (!visible(el) || el.closest('[aria-hidden="true"]')) continue;
  const r = el.getBoundingClientRect();
  if ((r.right > W + 1 || r.left < -1) && !inScroller(el, 'x')) problems.push('control "' + name(el) + '" lies outside the window sideways (' + Math.round(r.left) + '..' + Math.round(r.right) + ')');
  if ((r.bottom > H + 1) && !inScroller(el, 'y')) problems.push('control "' + name(el) + '" lies below the window (' + Math.round(r.bottom) + ')');
}
const dialogs = [...document.querySelectorAll('[role="dialog"], [role="alertdialog"]')].filter(visible);
for (const d of dialogs) {
  const buttons = [...d.querySelectorAll('button[type="submit"], [data-primary]')].filter(visible);
  for (const b of buttons) { const r = b.getBoundingClientRect();
    if (r.bottom > H + 1 || r.top < 0 || r.right > W + 1) problems.push('the primary button "' + name(b) + '" of a dialog is not in view (' + Math.round(r.top) + '..' + Math.round(r.bottom) + ')');
    const hit = document.elementFromPoint(Math.min(W - 1, r.left + r.width / 2), Math.min(H - 1, r.top + r.height / 2));
    if (hit && !b.contains(hit) && !hit.contains(b)) problems.push('the primary button "' + name(b) + '" is covered by ' + (hit.className || hit.tagName));
  }
}
for (const list of document.querySelectorAll('[role="listbox"]')) {
  if (!visible(list)) continue;
  const box = list.parentElement.getBoundingClientRect();
  if (box.bottom > H + 1 || box.top < 0) problems.push('a drop-down list is cut off by the window (' + Math.round(box.top) + '..' + Math.round(box.bottom) + ')');
}
return problems;`;

const home = fs.mkdtempSync(path.join(os.tmpdir(), 'corb-window-layout-'));
const server = await startServer(serverBinary);
const env = windowEnv(home, server.api);

const v1 = `${server.api}/v1`;
let token;
const api = (p, options = {}) => apiCall(v1, p, { token, ...options });

/** Master data with long names and large amounts, and posted documents for the reports. */
async function seed() {
  const pull = async (model) =>
    (await apiCall(server.api, `/sync/pull?model=${model}`, { token })).data;
  const accounts = await pull('accounts');
  const byType = (type) => accounts.find((a) => a.type === type);
  const tax = (await pull('tax_rates'))[0];
  const customer = randomUUID();
  const supplier = randomUUID();
  const item = randomUUID();
  const record = (model, id, data) => ({
    op: 'create',
    model,
    id,
    version: 0,
    data: { id, ...data },
  });
  const pushed = await apiCall(server.api, '/sync/push', {
    token,
    method: 'POST',
    body: {
      changes: [
        record('contacts', customer, {
          kind: 'customer',
          name: 'Lira Agro Dealers and General Merchandise Cooperative',
          email: 'accounts.payable@lira-agro-dealers.example',
          phone: '+256 772 123 456',
          address: 'Plot 14, Obote Avenue, Lira City, Northern Region, Uganda',
          tax_id: '1000234567',
          default_currency: 'UGX',
          payment_terms_days: 30,
          is_active: true,
        }),
        record('contacts', supplier, {
          kind: 'supplier',
          name: 'Jinja Steel Rolling Mills',
          payment_terms_days: 14,
          is_active: true,
        }),
        record('items', item, {
          sku: 'CEM-50KG-PORTLAND',
          name: 'Portland cement, 50 kg bag',
          type: 'product',
          unit_price: { amount: 45000, currency: 'UGX' },
          unit_cost: { amount: 38500, currency: 'UGX' },
          default_tax_rate_id: tax.id,
          is_active: true,
        }),
      ],
    },
  });
  assert.ok(
    pushed.results.every((r) => r.ok),
    JSON.stringify(pushed.results),
  );
  const posted = async (kind, body) => {
    const doc = (await api(`/${kind}`, { method: 'POST', body })).data;
    return (await api(`/${kind}/${doc.id}/post`, { method: 'POST' })).data;
  };
  const lines = (account) => [
    {
      item_id: item,
      description: 'Portland cement, 50 kg bag, delivered to the building site in Lira',
      quantity: 29260,
      unit_price: { amount: 45000, currency: 'UGX' },
      tax_rate_id: tax.id,
      account_id: account?.id ?? null,
    },
  ];
  await posted('invoices', {
    contact_id: customer,
    txn_date: '2026-01-05',
    due_date: '2026-02-04',
    currency: 'UGX',
    memo: 'Cement for the Lira site',
    items: lines(byType('income')),
  });
  await posted('bills', {
    contact_id: supplier,
    supplier_ref: 'JSR-2026-0042',
    txn_date: '2026-01-10',
    due_date: '2026-01-24',
    currency: 'UGX',
    memo: '',
    items: lines(byType('expense')),
  });
}

let driver;
let session;
const failures = [];
try {
  token = (await setUpCompany(server.api, OWNER)).access_token;
  await seed();

  let w;
  ({ driver, session, w } = await openWindow(binary, env));
  await w.setSize(WIDTH, HEIGHT);
  const login = await apiCall(v1, '/auth/login', {
    method: 'POST',
    body: { email: OWNER.email, password: OWNER.password },
  });
  await w.signIn(login.data.tokens);
  const inner = await session.execute('return [window.innerWidth, window.innerHeight]');
  console.log(`window inside: ${inner.join('x')}`);

  const settle = async () => {
    await waitFor(
      async () => !(await w.text()).includes('Loading…'),
      15000,
      'the screen to load',
    ).catch(() => undefined);
    await new Promise((r) => setTimeout(r, 400));
  };
  const check = async (what) => {
    const problems = await session.execute(PROBLEMS);
    const file = `${what.replace(/[^a-z0-9]+/gi, '-').toLowerCase()}.png`;
    fs.writeFileSync(path.join(shots, file), await session.screenshot());
    if (problems.length === 0) console.log(`ok   ${what}`);
    else {
      console.log(`FAIL ${what}\n       ${problems.join('\n       ')}`);
      failures.push(what);
    }
  };
  const open = async (route, what) => {
    await session.execute('location.hash = arguments[0]', [`#${route}`]);
    await settle();
    await check(what ?? route);
  };
  const press = async (label, ms) => w.click(await w.byText('button', label, ms));
  const closeDialog = async () => {
    await w.key('\uE00C'); // Escape
    await new Promise((r) => setTimeout(r, 300));
  };

  const screens = [
    '/app',
    '/app/sync',
    '/app/settings',
    '/app/profile',
    '/app/data-backup',
    '/app/import',
    '/app/updates',
    '/app/reports',
    '/app/bank-reconciliation',
    '/app/journal_entries/',
    '/app/journal_lines/',
    '/app/invoices/',
    '/app/bills/',
    '/app/expenses/',
    '/app/payments/',
    '/app/invoices/new',
    '/app/bills/new',
    '/app/expenses/new',
    '/app/payments/new',
    '/app/system/',
    '/app/system/activity',
    '/app/system/cron',
    '/app/system/dashboard-settings',
    '/app/system/files',
    '/app/system/health',
    '/app/system/jobs',
    '/app/system/notifications',
    '/app/system/performance',
    '/app/system/security',
    '/app/system/support',
    '/app/system/users',
  ];
  for (const route of screens) await open(route);

  // Every master-data list with its drawer; the last drop-down of each drawer is opened too.
  // The server keeps one company, so its list offers no new one: its edit drawer is shown.
  const resources = [
    ['accounts', 'Account'],
    ['companies', null],
    ['contacts', 'Contact'],
    ['items', 'Item'],
    ['tax_rates', 'TaxRate'],
    ['bill_lines', 'BillLine'],
    ['invoice_lines', 'InvoiceLine'],
    ['payment_allocations', 'PaymentAllocation'],
  ];
  for (const [model, singular] of resources) {
    await open(`/app/${model}/`);
    if (singular) await press(`New ${singular}`);
    else
      await w.click(
        await w.find(
          `return document.querySelector('table tbody button[aria-label="Edit"]');`,
          [],
          `the Edit button of a ${model} row`,
        ),
      );
    await settle();
    await check(`${model} ${singular ? 'new' : 'edit'} drawer`);
    const selects = await session.execute(
      `return [...document.querySelectorAll('[role="dialog"] button[aria-haspopup="listbox"]')].length`,
    );
    if (selects > 0) {
      await session.execute(
        `const all = document.querySelectorAll('[role="dialog"] button[aria-haspopup="listbox"]');
         const last = all[all.length - 1]; last.scrollIntoView({ block: 'end' }); last.click();`,
      );
      await new Promise((r) => setTimeout(r, 300));
      await check(`${model} drawer drop-down`);
      await closeDialog();
    }
    await closeDialog();
    await open(`/app/${model}/new`, `${model} new page`);
  }

  // A row's delete question, and the command palette.
  await open('/app/contacts/');
  await session.execute(
    `document.querySelector('table tbody button[aria-label^="Delete"], table tbody button[title^="Delete"]')?.click()`,
  );
  await new Promise((r) => setTimeout(r, 300));
  await check('delete confirmation');
  await closeDialog();
  await session.execute(
    `document.querySelector('button[aria-label*="Search"], header button')?.click()`,
  );
  await new Promise((r) => setTimeout(r, 300));
  await check('command palette');
  await closeDialog();

  // The posted invoice with its void panel, and a new invoice's tax drop-down.
  await open('/app/invoices/');
  await session.execute(`document.querySelector('table tbody tr')?.click()`);
  await settle();
  await check('posted invoice');
  await press('Void…').catch(() => undefined);
  await check('invoice void panel');
  await open('/app/invoices/new', 'new invoice');
  await w.click(await w.byLabel('Tax'));
  await new Promise((r) => setTimeout(r, 300));
  await check('invoice line tax drop-down');
  await closeDialog();

  // Reports, the aging Total column included.
  for (const tab of [
    'Trial balance',
    'Profit & loss',
    'Balance sheet',
    'General ledger',
    'Receivables aging',
    'Payables aging',
  ]) {
    await open('/app/reports', `reports`);
    await w.click(await w.byText('[role="tab"]', tab));
    await settle();
    await check(`report ${tab}`);
  }
  const total = await session.execute(
    `const th = [...document.querySelectorAll('th')].find((x) => x.textContent.trim() === 'Total');
     if (!th) return 'no Total column';
     th.scrollIntoView({ block: 'nearest', inline: 'nearest' });
     const r = th.getBoundingClientRect();
     const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
     return hit && (th.contains(hit) || hit === th) ? '' : 'the Total column is cut off';`,
  );
  if (total) {
    console.log(`FAIL aging Total column: ${total}`);
    failures.push('aging Total column');
  } else console.log('ok   aging Total column in view');

  // Roles: the role cards stay visible beside the open role's permissions.
  await open('/app/system/roles');
  await session.execute(
    `[...document.querySelectorAll('button')].find((b) => b.textContent.includes('OWNER') || b.textContent.includes('Owner'))?.click()`,
  );
  await settle();
  await check('roles with a role open');
  const covered = await session.execute(
    `const cards = [...document.querySelectorAll('[data-role-card]')];
     if (cards.length === 0) return 'no role cards';
     for (const c of cards) { const r = c.getBoundingClientRect();
       // Both ends of each card: a card wider than its panel runs under the editor on the right.
       for (const x of [r.left + 12, r.right - 12]) {
         const hit = document.elementFromPoint(x, r.top + r.height / 2);
         if (!hit || !c.contains(hit)) return 'a role card is covered by ' + (hit ? hit.className : 'nothing'); } }
     return '';`,
  );
  if (covered) {
    console.log(`FAIL role cards: ${covered}`);
    failures.push('role cards');
  } else console.log('ok   role cards not covered');

  // The title bar's pending changes drawer and a user drawer.
  await open('/app/system/users');
  await press('New User');
  await settle();
  await check('new user drawer');
  await closeDialog();
  await open('/app/system/support');
  await press('New ticket');
  await settle();
  await check('new ticket drawer');
  await closeDialog();
} catch (e) {
  console.log(`FAIL ${e.stack ?? e.message}`);
  failures.push(e.message);
  if (session) {
    const shot = await session.screenshot().catch(() => null);
    if (shot) fs.writeFileSync(path.join(shots, 'failure.png'), shot);
  }
} finally {
  if (session) await session.close();
  driver?.kill();
  await server.stop();
  removeHome(home);
}
console.log(`layout pass at ${size}: ${failures.length} failed; screenshots in ${shots}`);
process.exit(failures.length ? 1 : 0);
