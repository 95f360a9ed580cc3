// Record-list figures through the real window (not a test: it prints numbers). Usage:
//   node records-window.mjs <corbellane-app> <corbellane-bridge> [records]
// Seeds the local store with contacts through the bridge harness, starts the program under
// WebKitWebDriver, signs the page in with a stand-in token (no server is needed: the list reads
// the local store) and times, inside the page:
// - opening the contacts list until its first page of 20 rows is drawn (first visit: the
//   screen's code, the bridge read of every record and the first render; and a revisit);
// - re-sorting by a clicked header until the new first page is drawn;
// - each key press in the search box until the next frame, and until the filtered page shows.
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import readline from 'node:readline';
import { startDriver, Session, waitFor } from '../../apps/desktop/shell/testing/webdriver.mjs';

const [binary, bridge, countArg = '10000'] = process.argv.slice(2);
const count = Number(countArg);
const home = mkdtempSync(path.join(tmpdir(), 'corb-records-figures-'));
const env = {
  ...process.env,
  CORBELLANE_AUTOMATION: '1',
  CORBELLANE_KEYRING_PASSPHRASE: 'figures-only-passphrase',
  HOME: home,
  XDG_CONFIG_HOME: path.join(home, '.config'),
  XDG_DATA_HOME: path.join(home, '.local/share'),
  XDG_RUNTIME_DIR: home,
  VITE_API_URL: 'http://127.0.0.1:9/api',
};
delete env.DBUS_SESSION_BUS_ADDRESS;

const KINDS = ['customer', 'supplier', 'both'];
const WORDS = ['Acme', 'Nile', 'Kampala', 'Lake', 'Summit', 'Crane', 'Pearl', 'Jinja', 'Equator'];

function contact(i) {
  // Names that do not sort in creation order.
  const word = WORDS[(i * 7) % WORDS.length];
  return {
    kind: KINDS[i % 3],
    name: `${word} Traders ${String((i * 7919) % count).padStart(5, '0')}`,
    email: `contact${i}@example.test`,
    phone: `+256 700 ${String(i).padStart(6, '0')}`,
    address: `Plot ${i}, Kampala Road`,
    tax_id: `TIN${100000 + i}`,
    default_currency: 'UGX',
    payment_terms_days: (i % 4) * 15,
    is_active: i % 10 !== 0,
  };
}

async function seed() {
  const child = spawn(bridge, [], { env, stdio: ['pipe', 'pipe', 'inherit'] });
  const answers = new Map();
  readline.createInterface({ input: child.stdout }).on('line', (line) => {
    if (!line.startsWith('{')) return;
    const a = JSON.parse(line);
    answers.get(a.id)?.(a);
  });
  let next = 0;
  const call = (method, args) =>
    new Promise((resolve) => {
      const id = ++next;
      answers.set(id, resolve);
      child.stdin.write(JSON.stringify({ id, method, args }) + '\n');
    });
  for (let i = 0; i < 200; i++) {
    if (!(await call('LocalList', ['contacts'])).error) break;
    await new Promise((r) => setTimeout(r, 50));
  }
  for (let i = 0; i < count; i += 200) {
    const batch = [];
    for (let j = i; j < Math.min(count, i + 200); j++)
      batch.push(call('LocalCreate', ['contacts', '', contact(j)]));
    for (const a of await Promise.all(batch)) if (a.error) throw new Error(a.error);
  }
  await call('SetOfflineMode', [true]); // no pushes of the seeded records during the run
  child.stdin.end();
  await new Promise((r) => child.on('exit', r));
}

// Runs in the page: waits for the list's first page (20 rows, footer, not busy) to be drawn.
const PAGE_HELPERS = `
  const frame = () => new Promise((r) => requestAnimationFrame(() => r()));
  const table = () => document.querySelector('table[aria-label="Contacts"]');
  async function until(check, limitMs = 60000) {
    const end = performance.now() + limitMs;
    while (!check()) {
      if (performance.now() > end) throw new Error('timed out');
      await frame();
    }
    await frame(); // the frame that shows it
  }
  const pageShown = (total) => () => {
    const t = table();
    return t && t.getAttribute('aria-busy') === 'false' &&
      t.querySelectorAll('tbody tr').length === 20 &&
      [...document.querySelectorAll('span')].some((s) => s.textContent === 'Showing 1–20 of ' + total);
  };
`;

const stats = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  const q = (f) => s[Math.min(s.length - 1, Math.floor(f * s.length))];
  return { n: s.length, median: q(0.5), p95: q(0.95), min: s[0], max: s[s.length - 1] };
};
const fmt = (v) => `${v.toFixed(1)} ms`;

async function measure(label, extraEnv) {
  const { base, proc: driver } = await startDriver({ env: { ...env, ...extraEnv } });
  let session;
  try {
    session = await Session.create(base, binary);
    await session.setScriptTimeout(600000);
    await waitFor(
      async () => (await session.execute('return document.readyState')) === 'complete',
      20000,
      'the page',
    );
    await session.executeAsync(
      'const done = arguments[arguments.length - 1];' +
        "window.go.main.App.SetToken('access_token', 'figures').then(() => done(true), (e) => done(String(e)));",
    );
    await session.execute("location.hash = '#/app/sync'; return true");
    await waitFor(
      async () =>
        session.execute(
          "return location.hash.startsWith('#/app/sync') && !!document.querySelector('h1')",
        ),
      30000,
      'the signed-in layout',
    );

    // The bridge read alone, for comparison with opening the list.
    const reads = await session.executeAsync(
      `const done = arguments[arguments.length - 1];
      (async () => { const t = [];
        for (let i = 0; i < 5; i++) { const s = performance.now();
          await window.go.main.App.LocalList('contacts'); t.push(performance.now() - s); }
        return t; })().then(done, (e) => done({ error: String(e) }));`,
    );
    if (reads.error) throw new Error(`LocalList: ${reads.error}`);

    const open = await session.executeAsync(
      `const done = arguments[arguments.length - 1]; ${PAGE_HELPERS}
      (async () => {
        const out = {};
        let t0 = performance.now();
        location.hash = '#/app/contacts/';
        await until(pageShown(${count}));
        out.first = performance.now() - t0;
        location.hash = '#/app/sync';
        await until(() => !table());
        t0 = performance.now();
        location.hash = '#/app/contacts/';
        await until(pageShown(${count}));
        out.revisit = performance.now() - t0;
        return out;
      })().then(done, (e) => done({ error: String(e) }));`,
    );
    if (open.error) throw new Error(`opening the list: ${open.error}`);

    const sorts = await session.executeAsync(
      `const done = arguments[arguments.length - 1]; ${PAGE_HELPERS}
      (async () => {
        const out = [];
        const header = (label) => [...table().querySelectorAll('thead th')].find((th) => th.textContent === label);
        for (const [label, dir] of [['Name', 'ascending'], ['Name', 'descending'], ['Email', 'ascending'],
                                    ['Phone', 'ascending'], ['Payment Terms Days', 'ascending'], ['Created', 'ascending']]) {
          const t0 = performance.now();
          header(label).querySelector('button').click();
          await until(() => header(label).getAttribute('aria-sort') === dir &&
            table().getAttribute('aria-busy') === 'false');
          out.push({ label, dir, ms: performance.now() - t0 });
        }
        return out;
      })().then(done, (e) => done({ error: String(e) }));`,
    );
    if (sorts.error) throw new Error(`sorting: ${sorts.error}`);

    const typing = await session.executeAsync(
      `const done = arguments[arguments.length - 1]; ${PAGE_HELPERS}
      (async () => {
        const box = document.querySelector('input[aria-label="Search"]');
        const setValue = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set;
        const text = 'acme traders 0';
        const keys = [];
        for (let i = 1; i <= text.length; i++) {
          const t0 = performance.now();
          setValue.call(box, text.slice(0, i));
          box.dispatchEvent(new Event('input', { bubbles: true }));
          await frame();
          const toFrame = performance.now() - t0;
          await until(() => table().getAttribute('aria-busy') === 'false');
          keys.push({ toFrame, toRows: performance.now() - t0 });
        }
        return keys;
      })().then(done, (e) => done({ error: String(e) }));`,
    );
    if (typing.error) throw new Error(`typing: ${typing.error}`);

    const l = stats(reads);
    const f = stats(typing.map((k) => k.toFrame));
    const r = stats(typing.map((k) => k.toRows));
    console.log(`${label}:`);
    console.log(`  LocalList('contacts') round trip alone (n=${l.n}): median ${fmt(l.median)}`);
    console.log(
      `  first page shown, first visit (screen code + LocalList + render): ${fmt(open.first)}`,
    );
    console.log(`  first page shown, revisit (cached list): ${fmt(open.revisit)}`);
    for (const s of sorts) console.log(`  re-sort by ${s.label} ${s.dir}: ${fmt(s.ms)}`);
    console.log(
      `  search, key press to next frame (n=${f.n}): median ${fmt(f.median)}, max ${fmt(f.max)}`,
    );
    console.log(
      `  search, key press to filtered page (n=${r.n}): median ${fmt(r.median)}, max ${fmt(r.max)}`,
    );
  } finally {
    if (session) await session.close();
    driver.kill();
  }
}

console.log(`seeding ${count} contacts...`);
await seed();
try {
  console.log(`contacts list of ${count} local records, in the real window (WebKitGTK, Xvfb):`);
  await measure('as the program runs', {});
  // Without a GPU, WebKitGTK composites in software; this shows what the page itself costs.
  await measure('with WEBKIT_DISABLE_COMPOSITING_MODE=1', { WEBKIT_DISABLE_COMPOSITING_MODE: '1' });
} finally {
  rmSync(home, { recursive: true, force: true });
}
