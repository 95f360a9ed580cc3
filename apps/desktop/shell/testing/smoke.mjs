// Desktop smoke test: starts the real program under the caller's X display with automation on,
// checks that the page was served from inside the program and that a bridge call answers the
// version, and saves a screenshot. Usage: node smoke.mjs <corbellane-app> <screenshot.png>
import { writeFileSync } from 'node:fs';
import { startDriver, Session, waitFor } from './webdriver.mjs';

const [binary, shot] = process.argv.slice(2);
const env = { ...process.env, CORBELLANE_AUTOMATION: '1' };
const { base, proc } = await startDriver({ env });
let session;
let failed = false;
let passed = 0;
let failures = 0;
const check = (ok, what) => {
  console.log(`${ok ? 'ok  ' : 'FAIL'} ${what}`);
  if (ok) passed++;
  else failures++;
  if (!ok) failed = true;
};
try {
  session = await Session.create(base, binary);
  await session.setScriptTimeout(20000);
  const url = await waitFor(
    async () => ((await session.url_()).startsWith('corbellane://app/') ? session.url_() : null),
    20000,
    'the start page',
  );
  // The fragment is the interface's own address (it moves to the sign-in page at once).
  check(url.split('#')[0] === 'corbellane://app/', `start page is corbellane://app/ (got ${url})`);
  await waitFor(
    async () => (await session.execute('return document.readyState')) === 'complete',
    20000,
    'the page to load',
  );
  check((await session.title()) === 'corbellane-app', 'page title is corbellane-app');
  const origin = await session.execute('return window.location.origin');
  check(origin === 'corbellane://app', `page origin is corbellane://app (got ${origin})`);
  const api = await session.execute('return window.__CORB_API_URL__');
  check(
    api === process.env.VITE_API_URL,
    `the page learns the host's server address before its scripts run (got ${api})`,
  );
  const secure = await session.execute('return window.isSecureContext');
  check(secure === true, 'the page is a secure context');
  const version = await session.executeAsync(
    'const done = arguments[arguments.length - 1];' +
      "window.go.main.App.GetAppVersion().then(done, (e) => done('error: ' + e));",
  );
  check(version === '1.0.0', `GetAppVersion answers 1.0.0 (got ${JSON.stringify(version)})`);
  const rejected = await session.executeAsync(
    'const done = arguments[arguments.length - 1];' +
      "window.go.main.App.LocalList(42).then(() => done('resolved'), (e) => done(e.message));",
  );
  check(
    rejected === 'LocalList: argument 1 (table): must be a string, got number',
    `a call with a wrong argument rejects with the host's text (got ${JSON.stringify(rejected)})`,
  );
  // A message that did not come through the injected bridge (as from a sub-frame) is refused.
  const refused = await session.executeAsync(
    'const done = arguments[arguments.length - 1];' +
      'window.webkit.messageHandlers.corbellaneBridge' +
      "  .postMessage(JSON.stringify({ method: 'GetAppVersion', args: [] }))" +
      "  .then((r) => done(r), (e) => done('rejected: ' + e));",
  );
  check(
    typeof refused === 'string' && refused.includes("accepted only from the program's own page"),
    `a message without the bridge's secret is refused (got ${JSON.stringify(refused)})`,
  );
  // The built interface replaces the placeholder page: then its sign-in page must come up (the
  // server address here answers nothing, so the sign-in page is shown after its pre-check).
  const built = await session.execute("return document.getElementById('app') !== null");
  if (built) {
    const heading = await waitFor(
      async () => {
        const t = await session.execute("return document.querySelector('h1')?.textContent");
        return t === 'Welcome back' ? t : null;
      },
      15000,
      'the sign-in page',
    ).catch(() => null);
    check(heading === 'Welcome back', 'the interface shows its sign-in page');
  } else {
    const shown = await waitFor(
      async () => {
        const t = await session.execute("return document.getElementById('version')?.textContent");
        return t === '1.0.0' ? t : null;
      },
      10000,
      'the page to show the version',
    ).catch(() => null);
    check(shown === '1.0.0', 'the page shows the version it got through the bridge');
  }
  writeFileSync(shot, await session.screenshot());
  console.log(`screenshot: ${shot}`);

  // The page's local storage outlives the program: a second run reads what the first wrote.
  const mark = `kept-${Date.now()}`;
  await session.execute("localStorage.setItem('corb-smoke', arguments[0])", [mark]);
  await session.close();
  session = await Session.create(base, binary);
  await waitFor(
    async () => (await session.execute('return document.readyState')) === 'complete',
    20000,
    'the page to load again',
  );
  const kept = await session.execute("return localStorage.getItem('corb-smoke')");
  check(kept === mark, `local storage is kept between runs (got ${JSON.stringify(kept)})`);
} catch (e) {
  console.log(`FAIL ${e.message}`);
  failed = true;
} finally {
  if (session) await session.close();
  proc.kill();
}
console.log(`desktop smoke: ${passed} passed, ${failures} failed`);
process.exit(failed ? 1 : 0);
