// The real window against pages that are not the program's own, and the secrets it keeps:
//   - a sub-frame (a data: page of an opaque origin, or a same-origin srcdoc page) gets no
//     bridge, cannot borrow the top frame's, and its forged messages are refused;
//   - pages of another origin never load, in the top frame or in a sub-frame;
//   - after a real sign-in through the interface, the tokens are in no page storage (local and
//     session storage, cookies, IndexedDB) and in no file under the page's data folders.
// Usage (under an X display): node bridge_guard.mjs <corbellane-app> <corbellane-server>
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import {
  Session,
  freePort,
  removeHome,
  startDriver,
  waitFor,
} from '../../../apps/desktop/shell/testing/webdriver.mjs';

const [binary, serverBinary] = process.argv.slice(2);
const home = fs.mkdtempSync(path.join(os.tmpdir(), 'corb-guard-'));
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
let passed = 0;
let failures = 0;
const check = (ok, what) => {
  console.log(`${ok ? 'ok  ' : 'FAIL'} ${what}`);
  if (ok) passed++;
  else failures++;
};

// A page of another origin that tries the bridge and reports what happened.
const foreignHits = [];
const foreign = http.createServer((req, res) => {
  foreignHits.push(req.url);
  res.setHeader('content-type', 'text/html');
  res.end(`<!doctype html><script>
    const report = (what) => fetch('/report?' + encodeURIComponent(what));
    report('loaded; go=' + typeof window.go);
    try {
      window.webkit.messageHandlers.corbellaneBridge
        .postMessage(JSON.stringify({ nonce: '', method: 'GetToken', args: ['access_token'] }))
        .then((r) => report('answer ' + r), (e) => report('refused ' + e));
    } catch (e) { report('no handler ' + e); }
  </script>`);
});
const foreignPort = await freePort();
await new Promise((r) => foreign.listen(foreignPort, '127.0.0.1', r));
const foreignUrl = `http://127.0.0.1:${foreignPort}/page.html`;

// The reference server, set up with one owner.
const serverPort = await freePort();
const serverData = path.join(home, 'server');
const server = spawn(
  serverBinary,
  ['--data-dir', serverData, '--listen', `127.0.0.1:${serverPort}`],
  {
    stdio: ['ignore', 'ignore', 'inherit'],
  },
);
const api = `http://127.0.0.1:${serverPort}/api`;
await waitFor(async () => (await fetch(`${api}/health`)).ok, 30000, 'the server');
const owner = { email: 'owner@guard.example', password: 'guard-password-1' };
const setup = await fetch(`${api}/v1/setup`, {
  method: 'POST',
  headers: { 'content-type': 'application/json' },
  body: JSON.stringify({
    company: { name: 'Guard Ltd', base_currency: 'UGX', fiscal_year_start: '01-01' },
    owner: { first_name: 'Gia', last_name: 'Ward', ...owner },
    tax: { name: 'VAT', rate_bps: 1800 },
  }),
});
if (setup.status !== 201) throw new Error(`setup: ${setup.status}`);

const env = {
  ...process.env,
  CORBELLANE_AUTOMATION: '1',
  HOME: home,
  XDG_CONFIG_HOME: path.join(home, '.config'),
  XDG_DATA_HOME: path.join(home, '.local/share'),
  XDG_CACHE_HOME: path.join(home, '.cache'),
  XDG_RUNTIME_DIR: home,
  VITE_API_URL: api,
  CORBELLANE_KEYRING_PASSPHRASE: 'guard-keyring-passphrase',
};
delete env.DBUS_SESSION_BUS_ADDRESS;
const { base, proc } = await startDriver({ env });
let session;

async function wd(method, suffix, body, timeoutMs = 30000) {
  const r = await fetch(`${session.url}${suffix}`, {
    method,
    headers: { 'content-type': 'application/json' },
    body: body === undefined ? undefined : JSON.stringify(body),
    signal: AbortSignal.timeout(timeoutMs),
  });
  return (await r.json()).value;
}

// Runs page script that ends by calling done(value).
const inPage = (body, args = []) =>
  session.executeAsync(`const done = arguments[arguments.length - 1]; ${body}`, args);

try {
  session = await Session.create(base, binary);
  await session.setScriptTimeout(20000);
  await waitFor(
    async () => (await session.execute('return document.readyState')) === 'complete',
    20000,
    'the page',
  );

  // 1. A sub-frame gets no bridge of its own; the messages it can still post reach the host
  // without the per-run secret and are refused, whatever it claims.
  const sub = await inPage(`
    const f = document.createElement('iframe');
    document.body.appendChild(f);
    const w = f.contentWindow;
    const out = ['go=' + typeof w.go];
    const bridge = w.webkit && w.webkit.messageHandlers && w.webkit.messageHandlers.corbellaneBridge;
    if (!bridge) { done(out.concat(['no message handler'])); return; }
    const tries = [{}, { nonce: '' }, { nonce: 'guess' }, { nonce: null }, { nonce: 0 }, { nonce: [] }];
    Promise.all(tries.map((t) => bridge
      .postMessage(JSON.stringify({ ...t, method: 'GetToken', args: ['access_token'] }))
      .then((r) => 'answer ' + r, (e) => 'rejected ' + e)))
      .then((answers) => done(out.concat(answers)));
  `);
  check(sub?.[0] === 'go=undefined', `a sub-frame gets no bridge of its own (${sub?.[0]})`);
  const answers = (sub || []).slice(1);
  check(
    answers.length > 0 &&
      answers.every(
        (a) =>
          a === 'no message handler' || a.includes("accepted only from the program's own page"),
      ),
    `every message a sub-frame posts is refused (${JSON.stringify(answers)})`,
  );

  // 2. Content of another origin never runs in a sub-frame: data: and srcdoc pages (opaque or
  // inherited origins) are not loaded, so their scripts never reach the bridge.
  const foreignFrames = await inPage(`
    const seen = [];
    window.addEventListener('message', (e) => seen.push(String(e.data)));
    const script = '<script>parent.postMessage("ran " + typeof window.webkit, "*")<\\/script>';
    const a = document.createElement('iframe');
    a.src = 'data:text/html,' + encodeURIComponent(script);
    const b = document.createElement('iframe');
    b.srcdoc = script;
    const c = document.createElement('iframe');
    c.setAttribute('sandbox', 'allow-scripts');
    c.srcdoc = script;
    document.body.append(a, b, c);
    setTimeout(() => done(seen), 2500);
  `);
  check(
    Array.isArray(foreignFrames) && foreignFrames.length === 0,
    `scripts of data:, srcdoc and sandboxed sub-frames never run (${JSON.stringify(foreignFrames)})`,
  );

  // 3. Pages of another origin never load: a sub-frame, a script navigation, a driver navigation.
  await inPage(
    `
    const f = document.createElement('iframe');
    f.src = arguments[0];
    document.body.appendChild(f);
    setTimeout(() => done(true), 1500);
  `,
    [foreignUrl],
  );
  // Navigations the window refuses never complete, so the driver is not waited for.
  await wd(
    'POST',
    '/execute/sync',
    { script: 'window.location.href = arguments[0]', args: [foreignUrl] },
    3000,
  ).catch(() => {});
  await sleep(1500);
  await wd('POST', '/url', { url: foreignUrl }, 3000).catch(() => {});
  await sleep(1500);
  const where = await session.url_();
  check(
    where.startsWith('corbellane://app/'),
    `the window stays on the program's page (at ${where})`,
  );
  check(
    foreignHits.length === 0,
    `the other origin was never loaded (requests: ${JSON.stringify(foreignHits)})`,
  );
  const version = await inPage(
    "window.go.main.App.GetAppVersion().then(done, (e) => done('error ' + e));",
  );
  check(version === '1.0.0', "the program's own page still reaches the bridge");

  // 4. A real sign-in through the interface; then no token in any page storage.
  const built = await session.execute("return document.getElementById('app') !== null");
  if (!built) {
    console.log('skip the interface is not built: page storage after sign-in not checked');
  } else {
    await waitFor(
      async () => session.execute("return !!document.querySelector('input[type=email]')"),
      20000,
      'the sign-in form',
    );
    const field = async (css, text) => {
      const el = await wd('POST', '/element', { using: 'css selector', value: css });
      const id = Object.values(el)[0];
      await wd('POST', `/element/${id}/value`, { text });
      return id;
    };
    await field('input[type=email]', owner.email);
    await field('input[autocomplete=current-password]', owner.password);
    const button = await wd('POST', '/element', {
      using: 'css selector',
      value: 'button[type=submit]',
    });
    await wd('POST', `/element/${Object.values(button)[0]}/click`, {});
    await waitFor(
      async () => (await session.url_()).includes('#/app'),
      30000,
      'the signed-in page',
    );
    const tokens = await inPage(`
      Promise.all([window.go.main.App.GetToken('access_token'), window.go.main.App.GetToken('refresh_token')])
        .then(done, (e) => done(['error ' + e]));
    `);
    check(
      tokens.length === 2 && tokens.every((t) => t.length >= 20),
      'the sign-in stored both tokens in the credential store',
    );
    const storage = await inPage(`
      const dump = (s) => { const o = {}; for (let i = 0; i < s.length; i++) o[s.key(i)] = s.getItem(s.key(i)); return o; };
      const out = { local: dump(localStorage), session: dump(sessionStorage), cookies: document.cookie, idb: [] };
      (indexedDB.databases ? indexedDB.databases() : Promise.resolve([]))
        .then((dbs) => { out.idb = dbs.map((d) => d.name); done(JSON.stringify(out)); }, () => done(JSON.stringify(out)));
    `);
    const leaked = tokens.filter((t) => storage.includes(t));
    check(
      leaked.length === 0,
      `no token in local or session storage, cookies or IndexedDB (${storage.length} bytes looked at)`,
    );
    await session.close();
    session = null;
    await sleep(1000);
    // Every file the page's engine wrote, as bytes, in UTF-8 and UTF-16.
    const found = [];
    const walk = (dir) => {
      for (const e of fs.readdirSync(dir, { withFileTypes: true })) {
        const p = path.join(dir, e.name);
        if (e.isDirectory()) walk(p);
        else if (e.isFile()) {
          const bytes = fs.readFileSync(p);
          for (const t of tokens) {
            if (bytes.includes(Buffer.from(t)) || bytes.includes(Buffer.from(t, 'utf16le')))
              found.push(path.relative(home, p));
          }
        }
      }
    };
    for (const d of ['.local/share', '.cache', '.config']) {
      if (fs.existsSync(path.join(home, d))) walk(path.join(home, d));
    }
    check(
      found.length === 0,
      `no token in any file of the page's or the program's folders (${JSON.stringify(found)})`,
    );
  }
} catch (e) {
  console.log(`FAIL ${e.stack || e.message}`);
  failures++;
} finally {
  if (session) await session.close();
  proc.kill();
  server.kill('SIGTERM');
  foreign.close();
  await sleep(500);
  removeHome(home);
}
console.log(`bridge guard: ${passed} passed, ${failures} failed`);
process.exit(failures ? 1 : 0);
