// Whole-program figures for the desktop host, through the real window under the caller's X
// display (not a test: it prints numbers). Usage:
//   node figures.mjs <corbellane-app> <corbellane-bridge>
// Cold start to first paint, idle memory of the program and its web processes, bridge round
// trips of GetAppVersion and of LocalList over 10,000 records.
import { spawn } from 'node:child_process';
import { mkdtempSync, readFileSync, readdirSync, rmSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import readline from 'node:readline';
import { startDriver, Session, waitFor } from './webdriver.mjs';

const [binary, bridge] = process.argv.slice(2);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const home = mkdtempSync(path.join(tmpdir(), 'corb-figures-'));
const env = {
  ...process.env,
  CORBELLANE_AUTOMATION: '1',
  HOME: home,
  XDG_CONFIG_HOME: path.join(home, '.config'),
  XDG_RUNTIME_DIR: home,
  VITE_API_URL: 'http://127.0.0.1:9/api',
};
delete env.DBUS_SESSION_BUS_ADDRESS;

const clockTick = 100; // USER_HZ on Linux

// When a process started, in epoch milliseconds (10 ms resolution).
function startedAt(startTicks) {
  const uptime = Number(readFileSync('/proc/uptime', 'utf8').split(' ')[0]);
  return Date.now() - (uptime - startTicks / clockTick) * 1000;
}

function procStat(pid) {
  const text = readFileSync(`/proc/${pid}/stat`, 'utf8');
  const fields = text.slice(text.lastIndexOf(')') + 2).split(' ');
  return {
    ppid: Number(fields[1]),
    start: Number(fields[19]),
    comm: text.slice(text.indexOf('(') + 1, text.lastIndexOf(')')),
  };
}

function processes() {
  const out = [];
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      out.push({ pid: Number(name), ...procStat(name) });
    } catch {}
  }
  return out;
}

function descendants(rootPid) {
  const all = processes();
  const found = [rootPid];
  for (let i = 0; i < found.length; i++)
    for (const p of all) if (p.ppid === found[i] && !found.includes(p.pid)) found.push(p.pid);
  return found.map((pid) => all.find((p) => p.pid === pid)).filter(Boolean);
}

function memoryKiB(pid) {
  const text = readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
  const get = (k) => Number(new RegExp(`^${k}:\\s+(\\d+)`, 'm').exec(text)?.[1] ?? 0);
  return { rss: get('Rss'), pss: get('Pss') };
}

function appPid(driverPid) {
  const app = descendants(driverPid).find((p) => p.comm === 'corbellane-app');
  if (!app) throw new Error('corbellane-app not found under the driver');
  return app;
}

const stats = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  const q = (f) => s[Math.min(s.length - 1, Math.floor(f * s.length))];
  return { n: s.length, median: q(0.5), p95: q(0.95), min: s[0], max: s[s.length - 1] };
};
const ms = (v) => `${v.toFixed(2)} ms`;

// Fills the store with records through the harness, so the window's engine finds them.
async function seed(count) {
  const child = spawn(bridge, [], { env, stdio: ['pipe', 'pipe', 'inherit'] });
  const lines = readline.createInterface({ input: child.stdout });
  const pending = new Map();
  lines.on('line', (line) => {
    if (!line.startsWith('{')) return;
    const a = JSON.parse(line);
    pending.get(a.id)?.(a);
  });
  let id = 0;
  const call = (method, args) =>
    new Promise((resolve) => {
      const n = ++id;
      pending.set(n, resolve);
      child.stdin.write(JSON.stringify({ id: n, method, args }) + '\n');
    });
  const deadline = Date.now() + 10000;
  while (Date.now() < deadline) {
    const s = await call('GetSyncStatus', []);
    if (s.result && s.result.device_id) break;
    if ((await call('LocalList', ['accounts'])).error !== 'sync engine not initialized') break;
    await sleep(50);
  }
  const probe = await call('LocalList', ['accounts']);
  if (probe.error) {
    child.stdin.end();
    return probe.error;
  }
  const batch = 200;
  for (let i = 0; i < count; i += batch) {
    const calls = [];
    for (let j = i; j < Math.min(count, i + batch); j++)
      calls.push(
        call('LocalCreate', [
          'accounts',
          '',
          {
            code: String(1000 + j),
            name: `Account ${j}`,
            type: 'asset',
            currency: 'EUR',
            active: true,
          },
        ]),
      );
    for (const a of await Promise.all(calls)) if (a.error) throw new Error(a.error);
  }
  child.stdin.end();
  await new Promise((r) => child.on('exit', r));
  return null;
}

const { base, proc: driver } = await startDriver({ env });
const results = {};
try {
  const size = statSync(binary).size;
  results.binaryBytes = size;

  // Cold start: five launches; process start (from /proc) to the page's first paint.
  const starts = [];
  for (let i = 0; i < 5; i++) {
    const t0 = Date.now();
    const session = await Session.create(base, binary);
    const app = appPid(driver.pid);
    const processStart = startedAt(app.start);
    const paint = await waitFor(
      () =>
        session.execute(
          "const p = performance.getEntriesByType('paint');" +
            "const e = p.find((x) => x.name === 'first-contentful-paint') || p[0];" +
            'return e ? performance.timeOrigin + e.startTime : null;',
        ),
      20000,
      'the first paint',
    );
    starts.push({ toPaint: paint - processStart, sessionToPaint: paint - t0 });
    if (i < 4) await session.close();
    else {
      await sleep(5000); // idle
      const procs = descendants(app.pid);
      results.memory = procs.map((p) => ({ name: p.comm, ...memoryKiB(p.pid) }));
      await session.setScriptTimeout(600000);
      const rt = await session.executeAsync(
        'const done = arguments[arguments.length - 1];' +
          '(async () => { const app = window.go.main.App; const t = [];' +
          'for (let i = 0; i < 20; i++) await app.GetAppVersion();' +
          'for (let i = 0; i < 50; i++) { const s = performance.now();' +
          '  for (let j = 0; j < 20; j++) await app.GetAppVersion();' +
          '  t.push((performance.now() - s) / 20); }' +
          'return t; })().then(done, (e) => done(String(e)));',
      );
      results.getAppVersion = stats(rt);
      await session.close();
    }
  }
  results.coldStart = stats(starts.map((s) => s.toPaint));
  results.coldStartFromDriverRequest = stats(starts.map((s) => s.sessionToPaint));

  // LocalList over 10,000 records.
  const seedError = await seed(10000);
  if (seedError) {
    results.localList = `not measured: ${seedError}`;
  } else {
    const session = await Session.create(base, binary);
    await session.setScriptTimeout(600000);
    const rt = await session.executeAsync(
      'const done = arguments[arguments.length - 1];' +
        '(async () => { const app = window.go.main.App;' +
        "for (let i = 0; i < 200; i++) { try { await app.LocalList('accounts'); break; } catch { await new Promise(r => setTimeout(r, 50)); } }" +
        'const t = []; let n = 0;' +
        "for (let i = 0; i < 30; i++) { const s = performance.now(); const l = await app.LocalList('accounts'); t.push(performance.now() - s); n = l.length; }" +
        'return { t, n }; })().then(done, (e) => done({ error: String(e) }));',
    );
    if (rt.error) results.localList = `failed: ${rt.error}`;
    else results.localList = { records: rt.n, ...stats(rt.t) };
    await session.close();
  }
} finally {
  driver.kill();
  rmSync(home, { recursive: true, force: true });
}

console.log(
  `binary size: ${(results.binaryBytes / 1048576).toFixed(2)} MiB (${results.binaryBytes} bytes)`,
);
const c = results.coldStart;
console.log(
  `cold start to first contentful paint (process start -> paint, n=${c.n}): median ${ms(c.median)}, min ${ms(c.min)}, max ${ms(c.max)}`,
);
const d = results.coldStartFromDriverRequest;
console.log(`  same, from the driver's launch request: median ${ms(d.median)}`);
let rss = 0,
  pss = 0;
for (const m of results.memory) {
  console.log(
    `idle memory ${m.name}: RSS ${(m.rss / 1024).toFixed(1)} MiB, PSS ${(m.pss / 1024).toFixed(1)} MiB`,
  );
  rss += m.rss;
  pss += m.pss;
}
console.log(
  `idle memory total: RSS ${(rss / 1024).toFixed(1)} MiB, PSS ${(pss / 1024).toFixed(1)} MiB`,
);
const g = results.getAppVersion;
console.log(
  `GetAppVersion round trip (${g.n} batches of 20 sequential calls, per call): median ${ms(g.median)}, p95 ${ms(g.p95)}`,
);
const l = results.localList;
if (typeof l === 'string') console.log(`LocalList over 10,000 records: ${l}`);
else
  console.log(
    `LocalList over ${l.records} records (n=${l.n}): median ${ms(l.median)}, p95 ${ms(l.p95)}`,
  );
