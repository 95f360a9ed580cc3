// Start-up and idle figures of the program beside a bare WebKitGTK window (not a test: it prints
// numbers). Usage: node start-idle.mjs <corbellane-app> <bare-window> <dist> [runs]
// Both programs are started by the same WebKitWebDriver, alternately, so that a load on the
// machine falls on both alike; the figures are medians and their ratio.
// - Cold start: process start (from /proc) to the first contentful paint, and navigation start to
//   that paint. For the program also: to the sign-in form being interactive (its
//   "corb:sign-in-interactive" mark).
// - What the sign-in page really fetched (resource timing), gzipped from dist/.
// - Idle CPU: the program and all its processes, after they settle, over a quiet period, on the
//   sign-in page and on a signed-in screen, with the server not answering (measured once the
//   title-bar dot has kept its colour for 5 s, so the blinks of its last change are over).
import { readFileSync, readdirSync } from 'node:fs';
import path from 'node:path';
import { startDriver, Session, waitFor } from '../../apps/desktop/shell/testing/webdriver.mjs';
import { gzipSizes, printPage, staticClosure } from './page-files.mjs';

const [app, bare, dist, runsText = '7'] = process.argv.slice(2);
const runs = Number(runsText);
const settleMs = Number(process.env.IDLE_SETTLE_MS ?? 8000);
const idleMs = Number(process.env.IDLE_MS ?? 20000);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const clockTick = 100; // USER_HZ on Linux

function procStat(pid) {
  const text = readFileSync(`/proc/${pid}/stat`, 'utf8');
  const fields = text.slice(text.lastIndexOf(')') + 2).split(' ');
  return {
    pid: Number(pid),
    comm: text.slice(text.indexOf('(') + 1, text.lastIndexOf(')')),
    ppid: Number(fields[1]),
    ticks: Number(fields[11]) + Number(fields[12]), // utime + stime
    start: Number(fields[19]),
  };
}

function processes() {
  const out = [];
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      out.push(procStat(name));
    } catch {
      // gone meanwhile
    }
  }
  return out;
}

function tree(rootPid) {
  const all = processes();
  const found = [rootPid];
  for (let i = 0; i < found.length; i++)
    for (const p of all) if (p.ppid === found[i] && !found.includes(p.pid)) found.push(p.pid);
  return found.map((pid) => all.find((p) => p.pid === pid)).filter(Boolean);
}

function startedAt(startTicks) {
  const uptime = Number(readFileSync('/proc/uptime', 'utf8').split(' ')[0]);
  return Date.now() - (uptime - startTicks / clockTick) * 1000;
}

// The kernel keeps the first 15 characters of a program's name.
const nameOf = (binary) => path.basename(binary).slice(0, 15);

function programUnder(driverPid, binary) {
  const name = nameOf(binary);
  const p = tree(driverPid).find((x) => x.comm === name);
  if (!p) throw new Error(`${name} not found under the driver`);
  return p;
}

const PAINT =
  "const p = performance.getEntriesByType('paint').find((x) => x.name === 'first-contentful-paint');" +
  "const m = performance.getEntriesByName('corb:sign-in-interactive')[0];" +
  'return p ? { origin: performance.timeOrigin, fcp: p.startTime, interactive: m ? m.startTime : null } : null;';

// A cold start of one program: a fresh process through the driver.
async function coldStart(base, driverPid, binary, waitInteractive) {
  const name = nameOf(binary);
  const session = await Session.create(base, binary);
  try {
    const started = startedAt(programUnder(driverPid, binary).start);
    const paint = await waitFor(
      async () => {
        const v = await session.execute(PAINT);
        return v && (!waitInteractive || v.interactive !== null) ? v : null;
      },
      30000,
      `the first paint of ${name}`,
    );
    return {
      toPaint: paint.origin + paint.fcp - started,
      navToPaint: paint.fcp,
      navToInteractive: paint.interactive,
    };
  } finally {
    await session.close();
  }
}

// CPU of a program and every process under it, in % of one core, over a quiet period.
async function idleCpu(driverPid, binary) {
  const root = programUnder(driverPid, binary).pid;
  const sample = () => {
    const procs = tree(root);
    return {
      at: Date.now(),
      ticks: procs.reduce((s, p) => s + p.ticks, 0),
      names: procs.map((p) => p.comm),
    };
  };
  await sleep(settleMs);
  const a = sample();
  await sleep(idleMs);
  const b = sample();
  return {
    percent: (((b.ticks - a.ticks) / clockTick) * 1000 * 100) / (b.at - a.at),
    names: b.names,
  };
}

const median = (xs) => {
  const s = xs.filter((x) => x !== null).sort((a, b) => a - b);
  return s.length ? s[Math.floor(s.length / 2)] : NaN;
};
const ms = (v) => `${v.toFixed(0)} ms`;

const { base, proc: driver } = await startDriver();
try {
  // Cold starts, alternated: bare, program, bare, program, ...
  const bareRuns = [];
  const appRuns = [];
  for (let i = 0; i < runs; i++) {
    bareRuns.push(await coldStart(base, driver.pid, bare, false));
    appRuns.push(await coldStart(base, driver.pid, app, true));
  }
  const b = median(bareRuns.map((r) => r.toPaint));
  const a = median(appRuns.map((r) => r.toPaint));
  const bn = median(bareRuns.map((r) => r.navToPaint));
  const an = median(appRuns.map((r) => r.navToPaint));
  console.log(`cold start to first contentful paint (medians of ${runs}, alternated):`);
  console.log(
    `  process start -> paint: sign-in page ${ms(a)}, bare window ${ms(b)}: ${(a / b).toFixed(2)} x`,
  );
  console.log(
    `  navigation -> paint:    sign-in page ${ms(an)}, bare window ${ms(bn)}: ${(an / bn).toFixed(2)} x`,
  );
  console.log(
    `  navigation -> sign-in form interactive: ${ms(median(appRuns.map((r) => r.navToInteractive)))}`,
  );

  // What the sign-in page fetched, once it is interactive and its setup check has had its time.
  const session = await Session.create(base, app);
  try {
    await waitFor(
      () => session.execute(PAINT).then((v) => v && v.interactive !== null),
      30000,
      'the sign-in form',
    );
    await sleep(settleMs);
    const urls = await session.execute(
      "return [...performance.getEntriesByType('resource').map((e) => e.name)," +
        "...[...document.querySelectorAll('script[src]')].map((s) => s.src)," +
        "...[...document.querySelectorAll('link[href]')].map((l) => l.href)];",
    );
    const fetched = [
      ...new Set(
        urls
          .map((u) => new URL(u).pathname.replace(/^\//, ''))
          .filter((f) => /\.(m?js|css)$/.test(f)),
      ),
    ];
    printPage('JS + CSS the sign-in page loaded in the window', gzipSizes(dist, fetched));
    const predicted = new Set(staticClosure(dist));
    const unforeseen = fetched.filter((f) => !predicted.has(f));
    console.log(
      unforeseen.length
        ? `  not named by index.html (fetched later, one after another): ${unforeseen.join(', ')}`
        : '  all of them named by index.html (fetched with the entry script)',
    );
    // Idle on the sign-in page.
    const signInIdle = await idleCpu(driver.pid, app);
    // Idle on a signed-in screen: a stand-in token, the server still not answering.
    await session.executeAsync(
      'const done = arguments[arguments.length - 1];' +
        "window.go.main.App.SetToken('access_token', 'figures').then(() => done(true), (e) => done(String(e)));",
    );
    await session.execute("location.hash = '#/app/sync'; return true");
    await waitFor(
      () =>
        session.execute(
          "return location.hash.startsWith('#/app/sync') && !!document.querySelector('h1')",
        ),
      30000,
      'the sync screen',
    );
    // Idle once the screen has taken in that the server does not answer: the title-bar dot keeps
    // its colour for longer than its few blinks after a change last.
    let tone = null;
    let since = Date.now();
    await waitFor(
      async () => {
        const now = await session.execute(
          "const d = document.querySelector('[data-tone]'); return d ? d.dataset.tone : null",
        );
        if (now !== tone) {
          tone = now;
          since = Date.now();
        }
        return tone !== null && Date.now() - since > 5000;
      },
      90000,
      'the title-bar dot to settle',
    );
    const signedInIdle = await idleCpu(driver.pid, app);
    await session.close();
    const bareSession = await Session.create(base, bare);
    const bareIdle = await idleCpu(driver.pid, bare);
    await bareSession.close();
    const pct = (v) => `${v.percent.toFixed(2)} %`;
    console.log(
      `CPU while idle, % of one core over ${idleMs / 1000} s after ${settleMs / 1000} s (server not answering):`,
    );
    console.log(
      `  sign-in page ${pct(signInIdle)}; sync screen, signed in ${pct(signedInIdle)}; bare window ${pct(bareIdle)}`,
    );
    console.log(`  processes counted: ${signInIdle.names.join(', ')}`);
  } finally {
    await session.close();
  }
} finally {
  driver.kill();
}
